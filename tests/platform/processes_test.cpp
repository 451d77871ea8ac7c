/*
 * Lists, kills and waits for processes, using forked children that run sleep as targets. Every
 * child is collected with waitpid after the kill, which also shows how it ended. The remaining
 * tests check two small readers: one takes a pid from an environment variable and removes it, the
 * other turns an exe link into a program path.
 */
#include "platform/processes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

using pelmar::platform::kill_process;
using pelmar::platform::kill_refusal;
using pelmar::platform::list_processes;
using pelmar::platform::max_pid;

TEST(Processes, NeverTargetsProtectedPids) {
  // To kill(), 0 means the caller's process group and -1 every process it may signal; 1 is init.
  // Its own pid and one above the system's maximum are refused too.
  for (pid_t pid : {pid_t{0}, pid_t{-1}, pid_t{1}, getpid(), static_cast<pid_t>(max_pid() + 1)}) {
    EXPECT_FALSE(kill_refusal(pid).empty()) << pid;
    EXPECT_FALSE(kill_process(pid).has_value()) << pid;
  }
}

TEST(Processes, ListsAndKillsAChild) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execlp("sleep", "sleep", "30", nullptr);
    // Reached only if exec fails; _exit ends the copy without running the test program's exit
    // handlers.
    _exit(127);
  }
  bool seen = false;
  // Between fork and exec the child still shows the test's own arguments, so the list is read
  // again for up to 200 times 10 ms.
  for (int attempt = 0; attempt < 200 && !seen; ++attempt) {
    auto all = list_processes();
    seen = std::any_of(all.begin(), all.end(), [&](const auto& p) {
      return p.pid == child && p.argv.size() == 2 && p.argv[0] == "sleep" && p.argv[1] == "30";
    });
    if (!seen) usleep(10000);
  }
  EXPECT_TRUE(seen);
  ASSERT_TRUE(kill_process(child).has_value());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// A process still running is waited for up to the limit; one that ended (a zombie not yet
// reaped, or gone) counts as ended at once.
TEST(Processes, WaitsForAProcessToEnd) {
  using pelmar::platform::wait_for_process_end;
  using namespace std::chrono_literals;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execlp("sleep", "sleep", "30", nullptr);
    _exit(127);
  }
  // The sleep lasts 30 seconds, so the wait has to run out.
  EXPECT_FALSE(wait_for_process_end(child, 100ms));
  ASSERT_TRUE(kill_process(child).has_value());
  EXPECT_TRUE(wait_for_process_end(child, 5s)) << "a zombie has ended";
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(wait_for_process_end(child, 0ms)) << "a reaped process has ended";
}

TEST(Processes, TheRestartingPidIsReadOnceAndOnlyWhenItIsAPid) {
  using pelmar::platform::take_restarted_from;
  struct Case {
    const char* value;
    std::optional<pid_t> pid;
  };
  for (const auto& c : {Case{"4242", 4242}, Case{"0", std::nullopt}, Case{"-7", std::nullopt},
                        Case{"12ab", std::nullopt}, Case{"", std::nullopt}}) {
    ASSERT_EQ(setenv("PELMAR_RESTARTED_FROM", c.value, 1), 0);
    EXPECT_EQ(take_restarted_from(), c.pid) << c.value;
    // The variable is removed even when its value is no valid pid, so a second read finds nothing.
    EXPECT_EQ(getenv("PELMAR_RESTARTED_FROM"), nullptr) << "removed after reading " << c.value;
    EXPECT_EQ(take_restarted_from(), std::nullopt);
  }
}

TEST(Processes, ProgramFileOfAnExeLink) {
  struct Case {
    const char* link;
    const char* file;
  };
  // Linux appends " (deleted)" to the exe link of a removed program. One such ending is cut off:
  // the text inside a folder name stays, and a doubled ending keeps its first.
  for (const auto& c : {Case{"/usr/bin/pelmar", "/usr/bin/pelmar"},
                        Case{"/usr/bin/pelmar (deleted)", "/usr/bin/pelmar"},
                        Case{"/opt/a (deleted)/pelmar", "/opt/a (deleted)/pelmar"},
                        Case{"/opt/pelmar (deleted) (deleted)", "/opt/pelmar (deleted)"}}) {
    EXPECT_EQ(pelmar::platform::program_file(c.link), std::filesystem::path(c.file)) << c.link;
  }
}
