#include "platform/processes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

using pelmar::platform::kill_process;
using pelmar::platform::kill_refusal;
using pelmar::platform::list_processes;
using pelmar::platform::max_pid;

TEST(Processes, NeverTargetsProtectedPids) {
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
    _exit(127);
  }
  bool seen = false;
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

TEST(Processes, ProgramFileOfAnExeLink) {
  struct Case {
    const char* link;
    const char* file;
  };
  for (const auto& c : {Case{"/usr/bin/pelmar", "/usr/bin/pelmar"},
                        Case{"/usr/bin/pelmar (deleted)", "/usr/bin/pelmar"},
                        Case{"/opt/a (deleted)/pelmar", "/opt/a (deleted)/pelmar"},
                        Case{"/opt/pelmar (deleted) (deleted)", "/opt/pelmar (deleted)"}}) {
    EXPECT_EQ(pelmar::platform::program_file(c.link), std::filesystem::path(c.file)) << c.link;
  }
}
