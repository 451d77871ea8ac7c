/*
 * Formats log lines, prints them at once and queues them for a background thread that appends them
 * to one file per UTC day. init() prepares a sink, starts its writer and makes it current; write()
 * filters, prints and queues, and the writer takes the queue in batches. With no current sink, a
 * console-only one set up from the environment serves instead. Releasing the guard withdraws the
 * sink and waits while its writer drains the queue. The sink's mutex guards the queue and the
 * counters that flush() waits on.
 */
#include "common/log.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "common/private_dirs.hpp"

namespace pelmar::log {

using std::chrono::system_clock;

namespace detail {

// The day is fixed when the line is logged, so a line written after midnight still asks for the
// file of its own day.
struct Entry {
  std::int64_t day;  // UTC days since the epoch
  std::string line;
};

// Everything one init() set up. Sinks are never freed, so a thread that read the current
// pointer can keep using it while another thread installs a new one.
struct Sink {
  Filter filter;
  bool colour = true;
  Clock clock;
  std::function<void(std::string_view)> console;

  // File side; the queue and counters are guarded by mutex.
  std::filesystem::path dir;
  std::size_t capacity = kQueueCapacity;
  std::function<void()> gate;
  std::mutex mutex;
  // wake is for the writer; written_cv is for callers of flush().
  std::condition_variable wake;
  std::condition_variable written_cv;
  std::vector<Entry> queue;
  bool running = false;
  bool stopping = false;
  // True only while the writer sleeps, so write() can skip a notify that nobody would receive.
  bool writer_waiting = false;
  bool finished = false;  // writer joined
  // Both counters only grow, so flush() can wait for a fixed target while other threads go on
  // logging.
  std::uint64_t queued = 0;
  std::uint64_t written = 0;
  std::thread writer;
  // Kept apart from `writer` so that flush() need not touch the thread object while stop() joins
  // it.
  std::thread::id writer_id;

  // Owned by the writer thread after start.
  int fd = -1;
  std::int64_t file_day = 0;
  // The last day whose file could not be opened; the start value matches no real day.
  std::int64_t failed_day = INT64_MIN;
};

}  // namespace detail

namespace {

using detail::Entry;
using detail::Sink;

constexpr auto kWriterPoll = std::chrono::milliseconds(10);
constexpr std::size_t kWakeBacklog = 4096;

std::vector<Sink*>& all_sinks() {
  static auto* sinks = new std::vector<Sink*>;  // reachable for the whole run, on purpose
  return *sinks;
}
std::mutex sinks_mutex;
std::atomic<Sink*> current_sink{nullptr};

// write() may take only part of the data: when 60 of 100 bytes are accepted, the loop goes on with
// the other 40.
void write_fd(int fd, std::string_view data) noexcept {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // output errors are ignored
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void notice_to_stderr(std::string_view text) {
  std::string line = "pelmar: ";
  line += text;
  line += '\n';
  write_fd(2, line);
}

// Built once, on first use. Its `running` stays false, so write() prints to the console and
// returns before queueing.
Sink* console_sink() {
  static Sink* sink = [] {
    auto* s = new Sink;
    const char* env = std::getenv(kDirectiveVariable);
    s->filter = Filter::build(env ? std::optional<std::string_view>(env) : std::nullopt, notice_to_stderr);
    s->colour = colour_from_env();
    std::lock_guard lock(sinks_mutex);
    all_sinks().push_back(s);
    return s;
  }();
  return sink;
}

Sink* sink() noexcept {
  // Acquire pairs with the release store in init(), so the sink's settings are visible along with
  // its pointer.
  Sink* s = current_sink.load(std::memory_order_acquire);
  return s ? s : console_sink();
}

std::mutex capture_mutex;
Capture capture_fn;
std::atomic<bool> capturing{false};

std::int64_t utc_day(system_clock::time_point t) {
  // floor rather than truncation, so a time just before the epoch falls on day -1 and not on day
  // 0.
  return std::chrono::floor<std::chrono::days>(t).time_since_epoch().count();
}

// Needs v below 100; 7 gives "07".
void put2(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

void append_date(std::string& out, std::chrono::sys_days day) {
  std::chrono::year_month_day ymd(day);
  int y = static_cast<int>(ymd.year());
  if (y >= 0 && y <= 9999) {
    out += static_cast<char>('0' + y / 1000);
    out += static_cast<char>('0' + y / 100 % 10);
    out += static_cast<char>('0' + y / 10 % 10);
    out += static_cast<char>('0' + y % 10);
  } else {
    out += std::to_string(y);
  }
  out += '-';
  put2(out, static_cast<unsigned>(ymd.month()));
  out += '-';
  put2(out, static_cast<unsigned>(ymd.day()));
}

void append_timestamp(std::string& out, system_clock::time_point utc) {
  // Shifting the time and then splitting it makes the result independent of the system's time
  // zone: 2024-01-01 20:30:00.007 UTC becomes 2024-01-02T04:30:00.007+08:00.
  auto local = std::chrono::floor<std::chrono::milliseconds>(utc) + std::chrono::hours(8);
  auto day = std::chrono::floor<std::chrono::days>(local);
  auto ms = (local - day).count();
  append_date(out, day);
  out += 'T';
  put2(out, static_cast<unsigned>(ms / 3600000));
  out += ':';
  put2(out, static_cast<unsigned>(ms / 60000 % 60));
  out += ':';
  put2(out, static_cast<unsigned>(ms / 1000 % 60));
  out += '.';
  unsigned frac = static_cast<unsigned>(ms % 1000);
  out += static_cast<char>('0' + frac / 100);
  put2(out, frac % 100);
  out += "+08:00";
}

// ---- writer thread ----

bool open_day(Sink& s, std::int64_t day, std::string* error) {
  if (auto made = create_private_dirs(s.dir); !made) {
    if (error) *error = made.error();
    return false;
  }
  auto path = s.dir / daily_file_name(system_clock::time_point(std::chrono::days(day)));
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = path.string() + ": " + os_error_text(errno);
    return false;
  }
  if (s.fd >= 0) ::close(s.fd);
  s.fd = fd;
  s.file_day = day;
  return true;
}

void roll_to(Sink& s, std::int64_t day) {
  // After a failure file_day keeps its old value, so each further line of the new day comes here
  // again; this stops repeated attempts and notices.
  if (day == s.failed_day) return;
  std::string error;
  if (!open_day(s, day, &error)) {
    s.failed_day = day;
    notice_to_stderr("cannot start the next log file (" + error + "); still writing to " +
                     daily_file_name(system_clock::time_point(std::chrono::days(s.file_day))));
  }
}

void writer_loop(Sink* s) {
  pthread_setname_np(pthread_self(), "pelmar-log");
  std::vector<Entry> batch;
  std::string buffer;
  for (;;) {
    {
      std::unique_lock lock(s->mutex);
      // Loggers wake the writer only for a large backlog, a flush or the stop; otherwise it looks
      // every few milliseconds, so a log call rarely pays for a wake-up.
      while (s->queue.empty() && !s->stopping) {
        s->writer_waiting = true;
        s->wake.wait_for(lock, kWriterPoll);
        s->writer_waiting = false;
      }
      // The queue can be empty here only when stopping, so lines queued before the stop are still
      // written.
      if (s->queue.empty()) break;
    }
    // Runs without the mutex, so loggers can go on queueing while the gate blocks.
    if (s->gate) s->gate();
    {
      std::lock_guard lock(s->mutex);
      // The swap keeps the lock short and hands the loggers an emptied vector that keeps its
      // capacity.
      batch.swap(s->queue);
    }
    buffer.clear();
    for (auto& e : batch) {
      // Text gathered so far belongs to the file now open and must go out before the switch. A
      // batch with days 5, 5, 6 makes two writes.
      if (e.day != s->file_day) {
        write_fd(s->fd, buffer);
        buffer.clear();
        roll_to(*s, e.day);
      }
      buffer += e.line;
    }
    write_fd(s->fd, buffer);
    {
      std::lock_guard lock(s->mutex);
      // Counted after the write, so flush() does not succeed while lines still sit in the buffer.
      s->written += batch.size();
    }
    s->written_cv.notify_all();
    batch.clear();
  }
  if (s->fd >= 0) ::close(s->fd);
  s->fd = -1;
}

void stop(Sink* s) noexcept {
  // Later lines go to the console only, with the environment's settings.
  Sink* expected = s;
  // Clears the pointer only if it still names this sink; one installed by a later init() stays
  // current.
  current_sink.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  {
    std::lock_guard lock(s->mutex);
    // A thread that fetched this sink earlier sees `running` false under the same mutex and queues
    // nothing more, so the writer can finish.
    if (!s->running) return;
    s->running = false;
    s->stopping = true;
  }
  s->wake.notify_one();
  if (s->writer.joinable()) {
    // A thread cannot join itself, so a release on the writer thread detaches it instead.
    if (s->writer.get_id() == std::this_thread::get_id())
      s->writer.detach();
    else
      s->writer.join();
  }
  {
    std::lock_guard lock(s->mutex);
    s->finished = true;
  }
  // Wakes flush() callers, who accept `finished` even when their target was not reached.
  s->written_cv.notify_all();
}

}  // namespace

// ---- layout ----

std::string format_log_timestamp(system_clock::time_point utc) {
  std::string out;
  append_timestamp(out, utc);
  return out;
}

std::string format_line(system_clock::time_point utc, Level level, std::string_view target, std::string_view message,
                        bool colour) {
  static constexpr std::string_view names[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
  static constexpr std::string_view colours[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
  constexpr std::string_view dim = "\x1b[2m", reset = "\x1b[0m";
  // The level's number picks from both tables, so their order must match the enum. Names are
  // padded to five characters, which lines up the targets.
  auto i = static_cast<size_t>(level);
  std::string out;
  out.reserve(64 + target.size() + message.size());
  if (colour) out += dim;
  append_timestamp(out, utc);
  if (colour) out += reset;
  out += ' ';
  if (colour) out += colours[i];
  out += names[i];
  if (colour) out += reset;
  out += ' ';
  if (colour) out += dim;
  out += target;
  out += ':';
  if (colour) out += reset;
  out += ' ';
  out += message;
  out += '\n';
  return out;
}

std::string daily_file_name(system_clock::time_point utc) {
  std::string out(kFilePrefix);
  out += '.';
  // The file follows the UTC day while timestamps show +08:00, so a line stamped 04:30 on January
  // 2 goes to the file of January 1.
  append_date(out, std::chrono::floor<std::chrono::days>(utc));
  return out;
}

bool colour_from_env() {
  const char* v = std::getenv("NO_COLOR");
  // An empty or ill-formed NO_COLOR counts as unset and leaves colour on.
  return !(v && *v && is_valid_utf8(v));
}

// ---- process-wide ----

Options options_from_env(std::filesystem::path dir) {
  Options o;
  o.dir = std::move(dir);
  if (const char* env = std::getenv(kDirectiveVariable)) o.directives = env;
  o.colour = colour_from_env();
  return o;
}

Guard& Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // Stops the sink held so far before taking the other one; the exchange leaves `other` empty,
    // so a sink is stopped by one guard only.
    release();
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

void Guard::release() noexcept {
  if (auto* s = std::exchange(sink_, nullptr)) stop(s);
}

Result<Guard> init(Options options) {
  auto* s = new Sink;
  {
    std::lock_guard lock(sinks_mutex);
    all_sinks().push_back(s);
  }
  s->filter = Filter::build(options.directives, notice_to_stderr);
  s->colour = options.colour;
  s->clock = std::move(options.clock);
  s->console = std::move(options.console);
  s->dir = std::move(options.dir);
  s->capacity = options.queue_capacity;
  s->gate = std::move(options.writer_gate);

  auto now = s->clock ? s->clock() : system_clock::now();
  std::string error;
  // Without a first file init() fails, whereas a failure on a later day only prints a notice.
  if (!open_day(*s, utc_day(now), &error)) return fail("cannot open the log file " + error);
  s->running = true;
  try {
    s->writer = std::thread(writer_loop, s);
  } catch (const std::exception& e) {
    s->running = false;
    ::close(s->fd);
    return fail(std::string("cannot start the log writer thread: ") + e.what());
  }
  s->writer_id = s->writer.get_id();
  // Published last: from here other threads may use the sink, so its settings and writer_id must
  // already be in place.
  current_sink.store(s, std::memory_order_release);
  return Guard(s);
}

bool flush(std::chrono::milliseconds timeout) {
  Sink* s = sink();
  // The writer would be waiting for itself. The console sink has a default id that matches no
  // running thread, and its zero counters let the wait succeed at once.
  if (std::this_thread::get_id() == s->writer_id) return false;
  std::unique_lock lock(s->mutex);
  // With 7 lines queued and 5 written it waits for 7; lines logged later do not extend the wait.
  auto target = s->queued;
  s->wake.notify_one();
  return s->written_cv.wait_for(lock, timeout, [&] { return s->written >= target || s->finished; });
}

void set_capture(Capture capture) {
  std::lock_guard lock(capture_mutex);
  capture_fn = std::move(capture);
  capturing = static_cast<bool>(capture_fn);
}

bool enabled(Level level, std::string_view target) noexcept {
  // While a capture is set, every level counts as enabled, because the capture also gets lines
  // that the filter rejects.
  return capturing.load(std::memory_order_relaxed) || sink()->filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
  // Exceptions end here, so a failed allocation or a throwing callback costs the line and not the
  // caller.
  try {
    if (capturing.load(std::memory_order_relaxed)) {
      std::lock_guard lock(capture_mutex);
      // Checked again under the lock, since the capture may have been removed meanwhile. It runs
      // with the mutex held, so it must not log or call set_capture() itself.
      if (capture_fn) capture_fn(level, target, message);
    }
    Sink* s = sink();
    if (!s->filter.enabled(level, target)) return;
    auto now = s->clock ? s->clock() : system_clock::now();
    std::string line = format_line(now, level, target, message, s->colour);
    if (s->console)
      s->console(line);
    else
      write_fd(1, line);
    std::unique_lock lock(s->mutex);
    if (!s->running || s->queue.size() >= s->capacity) return;  // full: dropped from the file only
    // The queued text is the printed line, colour codes included, and its day comes from the same
    // clock reading as its timestamp.
    s->queue.push_back({utc_day(now), std::move(line)});
    ++s->queued;
    // Equality wakes the writer as the backlog reaches the mark, not again for each line beyond
    // it.
    bool wake = s->writer_waiting && s->queue.size() == kWakeBacklog;
    // Unlocked first, so the woken writer does not run straight into a held mutex.
    lock.unlock();
    if (wake) s->wake.notify_one();
  } catch (...) {
  }
}

}  // namespace pelmar::log
