/*
 * Makes a process fail in several ways and checks what it leaves behind: the exit code, the report
 * on standard error and the entries of panic.log. Most tests hand a failing call to die_with
 * inside EXPECT_EXIT, so the hook and the failure run in a forked child and the parent reads the
 * child's log afterwards. Failed tasks are tried in the test process itself, since they are
 * expected to leave it running.
 */
#include "common/crash_log.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <stdexcept>
#include <thread>

#include "common/log.hpp"
#include "support/temp_dir.hpp"

namespace pelmar {
namespace {

using testing::read_file;
using testing::TempDir;

class CrashLog : public ::testing::Test {
 protected:
  // The child is forked, so it writes into this test's folder.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }

  // The entries of panic.log: each starts with "[YYYY-MM-DD HH:MM:SS] PANIC: ".
  std::vector<std::string> entries() {
    std::string text = read_file(dir / "panic.log");
    std::vector<std::string> out;
    // A 'd' in the shape stands for one digit and any other character for itself, so a header is
    // recognised whatever its time.
    auto is_start = [&](size_t i) {
      static const std::string shape = "[dddd-dd-dd dd:dd:dd] PANIC: ";
      if (i + shape.size() > text.size()) return false;
      for (size_t k = 0; k < shape.size(); ++k)
        if (shape[k] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i + k])) : shape[k] != text[i + k])
          return false;
      return true;
    };
    for (size_t i = 0; i < text.size(); ++i)
      if ((i == 0 || text[i - 1] == '\n') && is_start(i)) {
        // The previous entry was taken through to the end of the text, so its surplus is cut off
        // here. With headers at 0 and 120 in 200 characters, the first entry starts 200 long and
        // loses 80.
        if (!out.empty()) out.back().resize(out.back().size() - (text.size() - i));
        out.push_back(text.substr(i));
      }
    return out;
  }

  TempDir dir;
};

// Runs in the child. The hook goes in before the failure, and a failure that returns ends in exit
// code 0 instead of the expected 101, so a stop that does not happen fails the test.
[[noreturn]] void die_with(const std::function<void()>& failure, const std::filesystem::path& log_dir) {
  install_crash_log_hook(log_dir);
  failure();
  std::exit(0);
}

TEST_F(CrashLog, FatalStopsExitWith101AndLeaveOneEntry) {
  struct Case {
    const char* name;
    std::function<void()> failure;
    std::string expected;  // in the description
  };
  const std::vector<Case> cases = {
      {"panic on the main thread",
       [] { std::exit(run_main([]() -> int { panic("settings are gone"); })); },
       "crash_log_test.cpp:"},
      {"exception out of main",
       [] { std::exit(run_main([]() -> int { throw std::runtime_error("boom"); })); },
       "uncaught exception std::runtime_error: boom"},
      {"exception out of a thread",
       [] { std::thread([] { throw std::logic_error("worker broke"); }).join(); },
       "uncaught exception std::logic_error: worker broke"},
      {"terminate", [] { std::terminate(); }, "std::terminate called without an active exception"},
      {"segfault", [] { ::raise(SIGSEGV); }, "fatal signal SIGSEGV"},
      {"abort", [] { std::abort(); }, "fatal signal SIGABRT"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One folder serves all cases, so the last case's entry has to go before the count of one
    // below can hold.
    std::filesystem::remove(dir / "panic.log");
    EXPECT_EXIT(die_with(c.failure, dir.path()), ::testing::ExitedWithCode(101), "PANIC: .* Backtrace: ");
    auto list = entries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0].find(c.expected), std::string::npos) << list[0];
    EXPECT_NE(list[0].find(" Backtrace: \n"), std::string::npos) << list[0];
    EXPECT_EQ(list[0].back(), '\n');
  }
}

TEST_F(CrashLog, PanicDescribesItsSourceLocation) {
  EXPECT_EXIT(die_with([] { std::exit(run_main([]() -> int { panic("no context thread"); })); }, dir.path()),
              ::testing::ExitedWithCode(101), "PANIC: panicked at .*crash_log_test.cpp:[0-9]+:[0-9]+: no context thread");
}

TEST_F(CrashLog, FailedTaskEndsOnlyThatTask) {
  install_crash_log_hook(dir.path());
  std::atomic<int> finished{0};
  std::thread worker([&] {
    // run_task reports a throw or a panic as false and lets the worker go on, so the third task
    // still runs on the same thread.
    EXPECT_FALSE(run_task([] { throw std::runtime_error("task one"); }));
    EXPECT_FALSE(run_task([] { panic("task two"); }));
    EXPECT_TRUE(run_task([&] { ++finished; }));
  });
  worker.join();
  EXPECT_EQ(finished, 1);
  auto list = entries();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_NE(list[0].find("uncaught exception std::runtime_error: task one"), std::string::npos);
  EXPECT_NE(list[1].find("panicked at "), std::string::npos);
  EXPECT_NE(list[1].find(": task two Backtrace: "), std::string::npos);
  // The hook was installed in the test process this time, so a terminate handler it set would
  // otherwise stay for later tests.
  std::set_terminate(nullptr);
}

TEST_F(CrashLog, UnwritablePanicLogStillReachesStandardError) {
  // A regular file stands where the log folder should be, so no panic.log can be opened below it.
  // The exit code and the report must not depend on that.
  testing::write_file(dir / "blocker", "x");
  EXPECT_EXIT(die_with([] { std::terminate(); }, dir / "blocker"), ::testing::ExitedWithCode(101),
              "PANIC: std::terminate called without an active exception Backtrace: ");
  EXPECT_EQ(read_file(dir / "blocker"), "x");
}

// Ending the process writes out the lines still queued for the log file, waiting a bounded
// time for a writer that does not get through.
TEST_F(CrashLog, EndingTheProcessWritesOutTheLogQueue) {
  struct Case {
    const char* name;
    std::chrono::milliseconds writer_delay;
    bool line_in_file;
  };
  const Case cases[] = {
      {"a slow writer", std::chrono::milliseconds(300), true},
      {"a writer that never gets through", std::chrono::hours(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir logs;
    // Logging starts inside the child, as a fork carries over only the calling thread. Exit code 3
    // tells a failed init from the expected 7.
    EXPECT_EXIT(
        {
          log::Options options;
          options.dir = logs.path();
          options.colour = false;
          options.console = [](std::string_view) {};
          options.writer_gate = [delay = c.writer_delay] { std::this_thread::sleep_for(delay); };
          auto guard = log::init(std::move(options));
          if (!guard) std::exit(3);
          log::info(log::kLib, "the last line before the end");
          end_process(7);
        },
        ::testing::ExitedWithCode(7), "");
    // The clock is the real one here, so the file name depends on the day; all files are joined
    // instead of naming one.
    std::string file;
    for (const auto& entry : std::filesystem::directory_iterator(logs.path())) file += read_file(entry.path());
    EXPECT_EQ(file.find("INFO pelmar_lib: the last line before the end\n") != std::string::npos, c.line_in_file) << file;
  }
}

TEST_F(CrashLog, FatalStopRecordsAndEndsWith101) {
  EXPECT_EXIT(die_with([] { fatal_stop("Failed to setup app: no tray"); }, dir.path()), ::testing::ExitedWithCode(101),
              "PANIC: Failed to setup app: no tray Backtrace: ");
  auto list = entries();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NE(list[0].find("PANIC: Failed to setup app: no tray Backtrace: \n"), std::string::npos) << list[0];
}

// A std::exception gives its type and text, an int only its type, and a Panic its own message
// without the "uncaught exception" prefix.
TEST(DescribeException, Table) {
  EXPECT_EQ(describe_exception(std::make_exception_ptr(std::runtime_error("x"))),
            "uncaught exception std::runtime_error: x");
  EXPECT_EQ(describe_exception(std::make_exception_ptr(42)), "uncaught exception of type int");
  EXPECT_EQ(describe_exception(std::make_exception_ptr(Panic("panicked at a.cpp:1:2: m", ""))),
            "panicked at a.cpp:1:2: m");
}

}  // namespace
}  // namespace pelmar
