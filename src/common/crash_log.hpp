#pragma once
// The crash log: every fatal failure is reported once on standard error and appended to
// <log dir>/panic.log as "[local time] PANIC: <what> Backtrace: <frames>".
//
// Failures covered: exceptions that escape a thread or a task, std::terminate, panic(), and the
// fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. A fatal stop on the main thread ends
// the process with exit code 101. On a worker, a failure inside run_task() ends only that task;
// a failure that escapes a thread's own function still ends the process (101), since C++ cannot
// end one thread from std::terminate.
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace pelmar {

inline constexpr int kFatalExitCode = 101;
// How long the end of the process waits for queued log lines to reach the file.
inline constexpr std::chrono::milliseconds kExitFlushLimit{1000};

// Installs the handlers (terminate handler and fatal-signal handlers) and remembers `log_dir`
// for panic.log. Call once, on the main thread: that thread's fatal stops exit with 101.
void install_crash_log_hook(const std::filesystem::path& log_dir);

// Records one failure: "PANIC: <description> Backtrace: <backtrace of the calling thread>" and a
// line break to standard error, and the same message as one entry of panic.log (created when
// missing, 0600). Never fails; when panic.log cannot be opened only standard error gets it.
void crash_log_hook(std::string_view description) noexcept;

// A fatal internal failure raised by panic(): its description carries the source location, and
// the backtrace is taken where it was raised.
class Panic : public std::exception {
 public:
  Panic(std::string description, std::string backtrace)
      : description_(std::move(description)), backtrace_(std::move(backtrace)) {}
  const char* what() const noexcept override { return description_.c_str(); }
  const std::string& backtrace() const noexcept { return backtrace_; }

 private:
  std::string description_;
  std::string backtrace_;
};

// Stops the current task (or, on the main thread, the program) with a recorded failure.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// Records the failure held by `failure` once (a Panic with the backtrace of where it was raised,
// any other exception with its type and message). For task runners and co_spawn completions.
void record_task_failure(std::exception_ptr failure) noexcept;

// Runs one task; a failure escaping it is recorded and ends only that task (returns false).
template <class F>
bool run_task(F&& task) noexcept {
  try {
    std::forward<F>(task)();
    return true;
  } catch (...) {
    record_task_failure(std::current_exception());
    return false;
  }
}

// Completion handler of co_spawn for tasks nobody waits for: records a failure that escaped the
// coroutine (asio's `detached` would drop it silently).
struct RecordTaskFailure {
  void operator()(std::exception_ptr failure) const noexcept { record_task_failure(failure); }
};
inline constexpr RecordTaskFailure record_failure_and_end_task{};

// Ends the process with `code` once the log lines queued so far are in the file, waiting at most
// kExitFlushLimit for them; standard output and error are flushed too.
[[noreturn]] void end_process(int code) noexcept;

// A fatal stop outside any task (start-up, the event loop): records `description` as
// crash_log_hook does, then ends the process with 101.
[[noreturn]] void fatal_stop(std::string_view description) noexcept;

// Runs the main thread's work: its result, or 101 after recording a failure that escaped it.
int run_main(const std::function<int()>& body) noexcept;

// "uncaught exception std::runtime_error: boom", or a Panic's own description.
std::string describe_exception(std::exception_ptr failure);

}  // namespace pelmar
