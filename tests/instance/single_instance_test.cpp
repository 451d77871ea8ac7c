#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "common/log.hpp"
#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace pelmar {
namespace {

using platform::ProcessInfo;

ProcessInfo proc(pid_t pid, std::string exe, std::vector<std::string> argv, uid_t uid = 1000) {
  return {.pid = pid, .name = "", .exe = exe, .argv = std::move(argv), .uid = uid};
}

TEST(InstanceCandidates, SameExecutableNameOfTheSameUserButNeverOurselves) {
  const std::vector<ProcessInfo> all = {
      proc(10, "/opt/pelmar/pelmar", {"/opt/pelmar/pelmar"}),
      proc(11, "/home/u/old/pelmar (deleted)", {"pelmar"}),
      proc(12, "/opt/pelmar/pelmar", {"pelmar"}, 0),  // another user's copy
      proc(13, "/usr/bin/pelmar-helper", {"pelmar-helper"}),
      proc(14, "", {"pelmar"}),  // unreadable executable
      proc(20, "/opt/pelmar/pelmar", {"pelmar"}),  // ourselves
      proc(21, "/usr/bin/bash", {"pelmar"}),
  };
  EXPECT_EQ(other_instances(all, "/opt/pelmar/pelmar", 20, 1000), (std::vector<pid_t>{10, 11}));
  EXPECT_TRUE(other_instances(all, "", 20, 1000).empty());
}

TEST(GatewayCandidates, NodeWithOpenclawAndGatewayInAnyCase) {
  const std::vector<ProcessInfo> all = {
      proc(30, "/rt/node/bin/node", {"/rt/node/bin/node", "/rt/openclaw/openclaw.mjs", "gateway", "run"}),
      proc(31, "/usr/bin/node", {"node", "C:/X/OPENCLAW.MJS", "Gateway"}),
      proc(32, "/usr/bin/node", {"node", "openclaw.mjs", "doctor"}),
      proc(33, "/usr/bin/node", {"node", "server.js", "gateway"}),
      proc(34, "/usr/bin/python3", {"python3", "openclaw.mjs", "gateway"}),
      proc(35, "/tmp/x/sleep", {"node", "openclaw.mjs gateway"}),  // named node by its argv[0]
      proc(36, "/usr/bin/node", {"node", "openclaw.mjs", "gateway"}, 0),  // another user's
      proc(37, "/usr/bin/node", {"node", "openclaw.mjs", "gateway"}),  // ourselves
      proc(38, "/usr/bin/nodejs-wrapper", {"/usr/bin/nodejs-wrapper", "openclaw.mjs", "gateway"}),
  };
  EXPECT_EQ(legacy_gateways(all, 37, 1000), (std::vector<pid_t>{30, 31, 35}));
}

TEST(Sweeps, KillEachCandidateOnceAndLogEvenWhenTheKillFails) {
  const pid_t self = getpid();
  const uid_t uid = geteuid();
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  std::vector<pid_t> killed;
  std::vector<std::string> lines;
  SweepSystem system{
      .list_processes =
          [&] {
            return std::vector<ProcessInfo>{
                proc(self, exe, {"x"}, uid),
                proc(900001, exe, {"old"}, uid),
                proc(900002, "/usr/bin/node", {"node", "openclaw.mjs", "gateway"}, uid),
                proc(900003, "/usr/bin/node", {"node", "openclaw.mjs"}, uid),
            };
          },
      .kill =
          [&](pid_t pid) -> Status {
            killed.push_back(pid);
            return fail("No such process");
          },
  };
  log::set_capture([&](log::Level level, std::string_view target, std::string_view message) {
    if (level == log::Level::Info && target == log::kGateway) lines.emplace_back(message);
  });
  ensure_single_instance(system);
  log::set_capture({});
  EXPECT_EQ(killed, (std::vector<pid_t>{900001, 900002}));
  EXPECT_EQ(lines, (std::vector<std::string>{"ensure_single_instance: killed old pelmar pid 900001",
                                             "kill_legacy_gateway: killed gateway node pid 900002"}));
}

// The leftover gateways are killed, then waited for within one bounded time, so the start that
// follows does not find one that is still ending.
TEST(Sweeps, KilledGatewaysAreWaitedForBeforeTheSweepReturns) {
  for (const bool ends : {true, false}) {
    std::vector<std::string> steps;
    std::vector<std::string> warnings;
    log::set_capture([&](log::Level level, std::string_view target, std::string_view message) {
      if (level == log::Level::Warn && target == log::kGateway) warnings.emplace_back(message);
    });
    kill_legacy_gateway(SweepSystem{
        .list_processes =
            [&] {
              return std::vector<ProcessInfo>{proc(900002, "/usr/bin/node", {"node", "openclaw.mjs", "gateway"}, geteuid()),
                                              proc(900004, "/usr/bin/node", {"node", "openclaw.mjs", "gateway"}, geteuid())};
            },
        .kill =
            [&](pid_t pid) -> Status {
              steps.push_back("kill " + std::to_string(pid));
              return {};
            },
        .wait_for_end =
            [&](pid_t pid, std::chrono::milliseconds limit) {
              steps.push_back("wait " + std::to_string(pid));
              EXPECT_LE(limit, kLegacyGatewayEndWait);
              EXPECT_GT(limit, std::chrono::milliseconds(0));
              return ends;
            },
    });
    log::set_capture({});
    EXPECT_EQ(steps, (std::vector<std::string>{"kill 900002", "kill 900004", "wait 900002", "wait 900004"}));
    if (ends)
      EXPECT_TRUE(warnings.empty());
    else
      EXPECT_EQ(warnings, (std::vector<std::string>{"kill_legacy_gateway: gateway node pid 900002 has not ended yet",
                                                    "kill_legacy_gateway: gateway node pid 900004 has not ended yet"}));
  }
}

// The copy that restarted this one is left to end on its own within the grace; only one that
// is still there after it is killed. Other copies are killed without waiting.
TEST(Sweeps, TheRestartingCopyGetsTimeToEndBeforeItIsKilled) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  const uid_t uid = geteuid();
  struct Case {
    const char* name;
    bool ends_in_time;
    std::vector<pid_t> killed;
  };
  for (const auto& c : {Case{"ends in time", true, {900002}}, Case{"still running", false, {900001, 900002}}}) {
    std::vector<pid_t> killed;
    std::vector<std::pair<pid_t, std::chrono::milliseconds>> waits;
    ensure_single_instance(SweepSystem{
        .list_processes =
            [&] {
              return std::vector<ProcessInfo>{proc(900001, exe, {"restarter"}, uid), proc(900002, exe, {"other"}, uid)};
            },
        .kill =
            [&](pid_t pid) -> Status {
              killed.push_back(pid);
              return {};
            },
        .wait_for_end =
            [&](pid_t pid, std::chrono::milliseconds limit) {
              waits.emplace_back(pid, limit);
              return c.ends_in_time;
            },
        .restarted_from = 900001,
    });
    EXPECT_EQ(killed, c.killed) << c.name;
    ASSERT_EQ(waits.size(), 1u) << c.name;
    EXPECT_EQ(waits[0].first, 900001) << c.name;
    EXPECT_EQ(waits[0].second, kRestartGrace) << c.name;
  }
}

// Runs the real sweep over real processes inside a private pid namespace, where nothing but
// the helper's own children can be a candidate.
TEST(Sweeps, EndExactlyOlderCopiesAndLeftoverGatewaysOfRealProcesses) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private pid namespace";
  testing::TempDir folder;
  auto run = platform::run_child({.argv = {"unshare", "--pid", "--fork", "--mount-proc", INSTANCE_HELPER, "scenario",
                                           folder.path().string()},
                                  .timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(run) << run.error();
  if (run->exit_code != 0 && run->stdout_bytes.empty() && run->stderr_bytes.find("unshare") != std::string::npos)
    GTEST_SKIP() << "no private pid namespace here: " << run->stderr_bytes;
  ASSERT_EQ(run->exit_code, 0) << run->stderr_bytes;

  std::map<std::string, std::pair<std::string, int>> children;  // role -> pid, signal
  std::vector<std::string> logs;
  std::istringstream lines(run->stdout_bytes);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "CHILD") {
      std::string role, pid;
      int signal = 0;
      words >> role >> pid >> signal;
      children[role] = {pid, signal};
    } else if (kind == "LOG") {
      logs.push_back(line.substr(4));
    }
  }
  const std::map<std::string, int> expected = {
      {"same-binary", SIGKILL},         {"copied-binary", SIGKILL},         {"gateway", SIGKILL},
      {"gateway-upper-case", SIGKILL},  {"node-without-gateway", SIGTERM},  {"node-without-openclaw", SIGTERM},
      {"bystander", SIGTERM},
  };
  ASSERT_EQ(children.size(), expected.size()) << run->stdout_bytes << run->stderr_bytes;
  for (const auto& [role, signal] : expected) EXPECT_EQ(children[role].second, signal) << role;
  const std::vector<std::string> expected_logs = {
      "ensure_single_instance: killed old pelmar pid " + children["same-binary"].first,
      "ensure_single_instance: killed old pelmar pid " + children["copied-binary"].first,
      "kill_legacy_gateway: killed gateway node pid " + children["gateway"].first,
      "kill_legacy_gateway: killed gateway node pid " + children["gateway-upper-case"].first,
  };
  EXPECT_EQ(logs, expected_logs);
}

}  // namespace
}  // namespace pelmar
