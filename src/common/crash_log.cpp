/*
 * Records why the process is dying, with a backtrace, on stderr and in panic.log, then ends it
 * with a fixed exit code. Fatal signals, std::terminate and fatal_stop first claim the stop, so
 * one thread reports while others wait. Ordinary code goes through record, which may allocate and
 * lock; the signal handler writes its entry by itself from data prepared beforehand.
 * install_crash_log_hook prepares that data and has to run early: until then entries reach only
 * stderr. Task failures and run_main record an exception without claiming the stop.
 */
#include "common/crash_log.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <typeinfo>

#include <fmt/format.h>

#include "common/log.hpp"

namespace pelmar {
namespace {

// Set once by install_crash_log_hook, read by the signal handler (no allocation there).
char g_panic_path[4096];
// Stored with release after the path bytes are in place and loaded with acquire, so a reader that
// sees true also sees the whole path.
std::atomic<bool> g_have_path{false};
// Thread id of the thread recording a fatal stop; others wait for the process to end.
std::atomic<long> g_fatal_tid{0};
// The local zone's offset at install time, for stamping from the signal handler.
long g_utc_offset = 0;
// Keeps entries of different threads from mixing. The signal handler does not take it, as the
// thread it interrupted might hold it.
std::mutex g_record_mutex;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;

long current_tid() { return static_cast<long>(::syscall(SYS_gettid)); }

// write may take only part of the data, hence the loop. An interrupted call is repeated; on
// another error the rest is dropped, as there is nowhere left to report it.
void write_all(int fd, const char* data, size_t size) noexcept {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}
void write_str(int fd, const char* text) noexcept { write_all(fd, text, std::strlen(text)); }

// "[YYYY-MM-DD HH:MM:SS] " for `seconds` of local time since the epoch; async-signal-safe.
void format_stamp(long long seconds, char out[32]) noexcept {
  // Rounds down for times before 1970 too: -1 gives day -1 and rem 86399, which is 23:59:59 of the
  // day before.
  long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  long long rem = seconds - days * 86400;
  // Civil date from days since 1970-01-01.
  long long z = days + 719468;
  // z counts from 1 March of year 0, which puts the leap day at the end of a year. An era is 400
  // years, or 146097 days.
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before. Day 0 gives yoe 369, y
  // 1969, doy 306, mp 10, d 1 and m 1, and this step makes it 1970-01-01.
  if (m <= 2) ++y;
  long long fields[] = {y, m, d, rem / 3600, rem / 60 % 60, rem % 60};
  const char seps[] = {'-', '-', ' ', ':', ':', ']'};
  char* p = out;
  *p++ = '[';
  // Digits are filled from the right to a fixed width, so 7 becomes "07". The stamp takes 22
  // characters and a NUL.
  for (int i = 0; i < 6; ++i) {
    long long v = fields[i];
    int width = i == 0 ? 4 : 2;
    char digits[8];
    for (int k = width - 1; k >= 0; --k) {
      digits[k] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    for (int k = 0; k < width; ++k) *p++ = digits[k];
    *p++ = seps[i];
  }
  *p++ = ' ';
  *p = '\0';
}

std::string local_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "[%Y-%m-%d %H:%M:%S] ", &tm);
  return buf;
}

std::string demangle(const char* name) {
  int status = 0;
  // __cxa_demangle returns memory from malloc, hence std::free. A name that is not a mangled one,
  // such as "main", fails and is returned as it is.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// One frame per line, each line preceded by a line break.
std::string capture_backtrace(int skip) {
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  // One malloc block holds the array and its strings, so only the outer pointer is freed. If it is
  // null, the loop prints raw addresses.
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, n), std::free);
  std::string out;
  // A skip of 1 leaves out capture_backtrace itself; the printed numbers still start at 0.
  for (int i = skip; i < n; ++i) {
    std::string line = symbols ? symbols.get()[i] : fmt::format("{}", frames[i]);
    // "binary(mangled+0x1f) [0x...]": show the demangled function name.
    auto open = line.find('('), plus = line.find('+', open == std::string::npos ? 0 : open);
    // The last test passes over "app(+0x1f)", which has no name. "app(_Z3foov+0x1f)" becomes
    // "app(foo()+0x1f)".
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1)
      line = line.substr(0, open + 1) + demangle(line.substr(open + 1, plus - open - 1).c_str()) + line.substr(plus);
    out += fmt::format("\n  {:>2}: {}", i - skip, line);
  }
  return out;
}

void record(std::string_view description, std::string_view backtrace) noexcept {
  try {
    std::string message = "PANIC: ";
    message += description;
    message += " Backtrace: ";
    message += backtrace;
    std::lock_guard lock(g_record_mutex);
    std::string line = message + "\n";
    // stderr comes first, so the message is out even when there is no log path or the file cannot
    // be opened.
    write_all(2, line.data(), line.size());
    if (!g_have_path.load(std::memory_order_acquire)) return;
    int fd = ::open(g_panic_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string entry = local_stamp() + line;
    write_all(fd, entry.data(), entry.size());
    ::close(fd);
  } catch (...) {
  }
}

// Only the first fatal stop is recorded; a second failing thread waits for the process to end.
bool claim_fatal_stop() noexcept {
  long tid = current_tid();
  long expected = 0;
  // On failure the exchange puts the holder's thread id into expected, which the next line
  // compares. No thread has id 0, so 0 can mean unclaimed.
  if (g_fatal_tid.compare_exchange_strong(expected, tid)) return true;
  if (expected == tid) ::_exit(kFatalExitCode);  // failed again while recording
  for (;;) ::pause();
}

[[noreturn]] void on_terminate() noexcept {
  claim_fatal_stop();
  try {
    if (auto failure = std::current_exception()) {
      try {
        // Rethrown to learn the type: a Panic brings the backtrace taken where it was thrown,
        // while for others only the current stack is available.
        std::rethrow_exception(failure);
      } catch (const Panic& p) {
        record(p.what(), p.backtrace());
      } catch (...) {
        record(describe_exception(failure), capture_backtrace(1));
      }
    } else {
      record("std::terminate called without an active exception", capture_backtrace(1));
    }
  } catch (...) {
  }
  end_process(kFatalExitCode);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
  }
  return "signal";
}

void hex(uintptr_t v, char out[24]) {
  char digits[20];
  int n = 0;
  // The body runs at least once, so 0 gives "0x0". A 64-bit value needs 16 digits, which with the
  // prefix and NUL makes 19 characters.
  do {
    digits[n++] = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v);
  char* p = out;
  *p++ = '0';
  *p++ = 'x';
  while (n) *p++ = digits[--n];
  *p = '\0';
}

// Async-signal-safe: only write(2), open(2), clock_gettime and the pre-loaded unwinder.
void on_fatal_signal(int sig, siginfo_t* info, void*) {
  claim_fatal_stop();
  // The longest text, a SIGSEGV with a full 64-bit address, has 50 characters and so fits.
  char description[128] = "fatal signal ";
  std::strcat(description, signal_name(sig));
  if ((sig == SIGSEGV || sig == SIGBUS) && info) {
    char address[24];
    hex(reinterpret_cast<uintptr_t>(info->si_addr), address);
    std::strcat(description, " at address ");
    std::strcat(description, address);
  }
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  auto emit = [&](int fd) {
    write_str(fd, "PANIC: ");
    write_str(fd, description);
    write_str(fd, " Backtrace: \n");
    if (n > 1) ::backtrace_symbols_fd(frames + 1, n - 1, fd);  // frame 0 is this handler
    else write_str(fd, "\n");
  };
  emit(2);
  if (g_have_path.load(std::memory_order_acquire)) {
    int fd = ::open(g_panic_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      char stamp[32];
      // Uses the offset saved at install time because localtime_r is not among the functions
      // allowed in a signal handler.
      format_stamp(static_cast<long long>(now.tv_sec) + g_utc_offset, stamp);
      write_str(fd, stamp);
      emit(fd);
      ::close(fd);
    }
  }
  ::_exit(kFatalExitCode);
}

}  // namespace

void install_crash_log_hook(const std::filesystem::path& log_dir) {
  auto path = (log_dir / "panic.log").string();
  // The strict comparison leaves room for the NUL. A longer path is not stored, and entries then
  // go to stderr alone.
  if (path.size() < sizeof g_panic_path) {
    std::memcpy(g_panic_path, path.c_str(), path.size() + 1);
    g_have_path.store(true, std::memory_order_release);
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  g_utc_offset = tm.tm_gmtoff;

  // The first backtrace() loads the unwinder; do it now, not inside a signal handler.
  void* warm[2];
  ::backtrace(warm, 2);

  // A stack for the handler, so a stack overflow of this thread is still recorded.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  ::sigaltstack(&ss, nullptr);

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  // SA_SIGINFO selects the three-argument handler that receives the fault address; SA_ONSTACK
  // makes it run on the stack set above.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // With an empty mask a different fatal signal can arrive inside the handler; claim_fatal_stop
  // then finds its own thread id and exits.
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &action, nullptr);

  std::set_terminate(on_terminate);
}

void crash_log_hook(std::string_view description) noexcept {
  try {
    record(description, capture_backtrace(1));
  } catch (...) {
  }
}

// _exit runs no atexit handlers or static destructors and flushes no streams, so the log, stdout
// and stderr are flushed by hand first.
void end_process(int code) noexcept {
  try {
    (void)log::flush(kExitFlushLimit);
  } catch (...) {
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

void fatal_stop(std::string_view description) noexcept {
  claim_fatal_stop();
  crash_log_hook(description);
  end_process(kFatalExitCode);
}

// The backtrace is taken before the throw, while the failing frames are still on the stack, and
// travels inside the exception.
void panic(std::string_view message, std::source_location where) {
  throw Panic(fmt::format("panicked at {}:{}:{}: {}", where.file_name(), where.line(), where.column(), message),
              capture_backtrace(1));
}

// Records and returns, so the process goes on. A null pointer means there was no failure.
void record_task_failure(std::exception_ptr failure) noexcept {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const Panic& p) {
    record(p.what(), p.backtrace());
  } catch (...) {
    try {
      record(describe_exception(failure), capture_backtrace(1));
    } catch (...) {
    }
  }
}

// Catching everything here keeps an exception from reaching the noexcept boundary, which would
// call std::terminate. The exit code is returned to the caller.
int run_main(const std::function<int()>& body) noexcept {
  try {
    return body();
  } catch (...) {
    record_task_failure(std::current_exception());
    return kFatalExitCode;
  }
}

std::string describe_exception(std::exception_ptr failure) {
  if (!failure) return "no exception";
  try {
    std::rethrow_exception(failure);
  } catch (const Panic& p) {
    return p.what();
  } catch (const std::exception& e) {
    // typeid on the reference gives the thrown type, not std::exception.
    return "uncaught exception " + demangle(typeid(e).name()) + ": " + e.what();
  } catch (...) {
    // Covers thrown values outside std::exception: throw 42 is described with type "int".
    auto* type = abi::__cxa_current_exception_type();
    return "uncaught exception of type " + (type ? demangle(type->name()) : std::string("unknown"));
  }
}

}  // namespace pelmar
