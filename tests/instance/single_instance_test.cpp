#include "gateway/single_instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "common/log.hpp"
#include "platform/child_process.hpp"
#include "support/port_lock.hpp"
#include "support/real_gateway.hpp"
#include "support/temp_dir.hpp"

namespace pelmar::gateway {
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

// The bundled gateway is told by what it is: the runtime's node (through the build's link, or
// replaced on disk since it started) running the runtime's entry script with "gateway", or
// renamed to "openclaw-gateway"; a word in a command line alone makes nothing a gateway.
TEST(GatewayCandidates, TheGatewayOfOurRuntimeInEitherFormOfItsCommandLine) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "npm" / "bin");
  testing::write_file(dir / "npm" / "bin" / "node", "");
  std::filesystem::create_directories(dir / "runtime" / "openclaw");
  std::filesystem::create_directory_symlink(dir / "npm", dir / "runtime" / "node");
  testing::write_file(dir / "runtime" / "openclaw" / "openclaw.mjs", "");
  testing::write_file(dir / "runtime" / "bin-helper", "");
  const auto runtime = dir / "runtime";
  const auto node = (dir / "npm" / "bin" / "node").string();  // as /proc shows the linked node
  const auto script = (runtime / "openclaw" / "openclaw.mjs").string();
  const std::vector<ProcessInfo> all = {
      proc(30, node, {node, script, "gateway", "run", "--allow-unconfigured"}),
      proc(31, node, {"node", "--disable-sigusr1", script, "gateway"}),
      proc(32, node, {"openclaw-gateway"}),  // renamed itself
      proc(33, node, {"openclaw-gateway", "", "", ""}),  // padded up to the old length
      proc(34, node + " (deleted)", {"openclaw-gateway"}),  // the runtime was updated since
      proc(35, (runtime / "bin-helper").string(), {"x", script, "gateway"}),  // a program inside the runtime
      proc(40, node, {"openclaw-gateway", "run"}),
      proc(41, node, {"node", script, "doctor"}),
      proc(42, node, {"node", "/tmp/openclaw.mjs", "gateway"}),  // another script
      proc(43, "/usr/bin/node", {"node", script, "gateway"}),  // another node
      proc(44, "/usr/bin/node", {"openclaw-gateway"}),
      proc(45, "/usr/bin/node", {"node", "C:/X/OPENCLAW.MJS", "Gateway"}),
      proc(46, "/usr/bin/vim", {"vim", "openclaw-gateway.txt"}),
      proc(47, "", {"node", script, "gateway"}),  // unreadable executable
      proc(48, node, {}),
      proc(50, node, {"openclaw-gateway"}, 0),  // another user's
      proc(51, node, {"openclaw-gateway"}),  // ourselves
      proc(1, node, {"openclaw-gateway"}),
      proc(0, node, {"openclaw-gateway"}),
  };
  EXPECT_EQ(legacy_gateways(all, runtime, 51, 1000), (std::vector<pid_t>{30, 31, 32, 33, 34, 35}));
  EXPECT_TRUE(legacy_gateways(all, dir / "missing-runtime", 51, 1000).empty());
}

TEST(Sweeps, KillEachCandidateOnceAndLogEvenWhenTheKillFails) {
  const pid_t self = getpid();
  const uid_t uid = geteuid();
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  testing::TempDir runtime;
  std::filesystem::create_directories(runtime / "node" / "bin");
  testing::write_file(runtime / "node" / "bin" / "node", "");
  const auto node = (runtime / "node" / "bin" / "node").string();
  std::vector<pid_t> killed;
  std::vector<std::string> lines;
  SweepSystem system{
      .list_processes =
          [&] {
            return std::vector<ProcessInfo>{
                proc(self, exe, {"x"}, uid),
                proc(900001, exe, {"old"}, uid),
                proc(900002, node, {"openclaw-gateway"}, uid),
                proc(900003, "/usr/bin/node", {"openclaw-gateway"}, uid),
            };
          },
      .kill =
          [&](pid_t pid) -> Status {
            killed.push_back(pid);
            return fail("No such process");
          },
      .runtime_dir = [&]() -> std::optional<std::filesystem::path> { return runtime.path(); },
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
  testing::TempDir runtime;
  std::filesystem::create_directories(runtime / "node" / "bin");
  testing::write_file(runtime / "node" / "bin" / "node", "");
  const auto node = (runtime / "node" / "bin" / "node").string();
  for (const bool ends : {true, false}) {
    std::vector<std::string> steps;
    std::vector<std::string> warnings;
    log::set_capture([&](log::Level level, std::string_view target, std::string_view message) {
      if (level == log::Level::Warn && target == log::kGateway) warnings.emplace_back(message);
    });
    kill_legacy_gateway(SweepSystem{
        .list_processes =
            [&] {
              return std::vector<ProcessInfo>{proc(900002, node, {"openclaw-gateway"}, geteuid()),
                                              proc(900004, node, {"openclaw-gateway", ""}, geteuid())};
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
        .runtime_dir = [&]() -> std::optional<std::filesystem::path> { return runtime.path(); },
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
      {"same-binary", SIGKILL},
      {"copied-binary", SIGKILL},
      {"gateway", SIGKILL},
      {"renamed-gateway", SIGKILL},
      {"node-without-gateway", SIGTERM},
      {"other-runtimes-gateway", SIGTERM},
      {"other-runtimes-renamed-gateway", SIGTERM},
      {"bystander", SIGTERM},
  };
  ASSERT_EQ(children.size(), expected.size()) << run->stdout_bytes << run->stderr_bytes;
  for (const auto& [role, signal] : expected) EXPECT_EQ(children[role].second, signal) << role;
  const std::vector<std::string> expected_logs = {
      "ensure_single_instance: killed old pelmar pid " + children["same-binary"].first,
      "ensure_single_instance: killed old pelmar pid " + children["copied-binary"].first,
      "kill_legacy_gateway: killed gateway node pid " + children["gateway"].first,
      "kill_legacy_gateway: killed gateway node pid " + children["renamed-gateway"].first,
  };
  EXPECT_EQ(logs, expected_logs);
}

// The bundled gateway itself, left serving (renamed to "openclaw-gateway") by an earlier start,
// in a pid and network namespace of its own: the sweep ends it (its workers follow) and frees
// its port.
TEST(Sweeps, EndTheBundledGatewayLeftRunningByAnEarlierStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for private pid and network namespaces";
  if (!testing::gateway_runtime_present()) GTEST_SKIP() << "no gateway runtime in " << testing::gateway_runtime_dir();
  // A test that ends its own gateway ends every gateway of the runtime it sees, also this one in
  // its namespace: only one test runs a gateway of the runtime at a time.
  testing::GatewayPortLock one_gateway;
  testing::TempDir folder;
  auto run = platform::run_child({.argv = {"unshare", "--pid", "--net", "--fork", "--mount-proc", INSTANCE_HELPER,
                                           "real-gateway", folder.path().string()},
                                  .timeout = std::chrono::seconds(400)});
  ASSERT_TRUE(run) << run.error();
  if (run->exit_code != 0 && run->stdout_bytes.empty() && run->stderr_bytes.find("unshare") != std::string::npos)
    GTEST_SKIP() << "no private namespaces here: " << run->stderr_bytes;
  ASSERT_EQ(run->exit_code, 0) << run->stderr_bytes;
  const auto& out = run->stdout_bytes;
  ASSERT_EQ(out.find("NOT-STARTED"), std::string::npos) << out;
  ASSERT_NE(out.find("RENAMED yes\n"), std::string::npos) << "the gateway never took its new name:\n" << out;
  EXPECT_NE(out.find("LEFT 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("NODES 0\n"), std::string::npos) << "its workers outlived it:\n" << out;
  EXPECT_NE(out.find("PORT closed\n"), std::string::npos) << out;
  EXPECT_NE(out.find("LOG kill_legacy_gateway: killed gateway node pid "), std::string::npos) << out;
}

}  // namespace
}  // namespace pelmar::gateway
