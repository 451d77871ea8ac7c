// ensure_gateway_running with a fake runtime: the port is free (we hold its lock), so every call
// goes to the start checks and the start itself.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "gateway/openclaw_config.hpp"
#include "gateway/supervisor.hpp"
#include "platform/child_process.hpp"
#include "platform/processes.hpp"
#include "platform/paths.hpp"
#include "support/log_capture.hpp"
#include "support/port_lock.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar;
using namespace pelmar::gateway;
using pelmar::testing::LogCapture;
using pelmar::testing::read_file;
using pelmar::testing::ScopedEnv;
using pelmar::testing::TempDir;
using pelmar::testing::write_file;
using pelmar::testing::write_script;
namespace fs = std::filesystem;

namespace {

class StartChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_path_overrides({.profile = dir_ / "profile", .executable_dir = dir_ / "exe"});
    fs::create_directories(dir_ / "exe");
    fs::create_directories(dir_ / "bin");
    ASSERT_FALSE(gateway_port_open()) << "port 18789 is held by something else";
  }
  void TearDown() override { platform::set_path_overrides({}); }
  std::vector<std::string> lines(log::Level level) {
    std::vector<std::string> out;
    for (const auto& r : logs_.at(level)) out.push_back(r.message);
    return out;
  }
  fs::path runtime() { return dir_ / "exe" / "runtime"; }
  fs::path node() { return runtime() / "node" / "bin" / "node"; }
  fs::path script() { return runtime() / "openclaw" / "openclaw.mjs"; }
  // A node that records each run and, as the gateway, writes to its output and leaves a note.
  void fake_node() {
    fs::create_directories(node().parent_path());
    write_script(node(), "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" + (dir_ / "runs").string() +
                             "'; echo >> '" + (dir_ / "runs").string() +
                             "'\n"
                             "if [ \"$1 $3 $4\" = '--disable-sigusr1 gateway run' ]; then echo 'gateway says hello'; echo started > '" +
                             (dir_ / "started").string() + "'; fi\nexit 0");
  }
  bool wait_for(const fs::path& file) {
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(file);
  }

  pelmar::testing::GatewayPortLock port_lock_;
  TempDir dir_;
  ScopedEnv openclaw_home_{"OPENCLAW_HOME", dir_.path().c_str()};
  ScopedEnv home_{"HOME", dir_.path().c_str()};
  ScopedEnv path_{"PATH", (dir_ / "bin").c_str()};  // no npm here: its clean-up is skipped
  LogCapture logs_;
  fs::path config_ = dir_ / ".openclaw" / "openclaw.json";
};

}  // namespace

TEST_F(StartChecks, MissingPiecesEndTheCallWithAWarning) {
  ensure_gateway_running();
  EXPECT_EQ(lines(log::Level::Warn), std::vector<std::string>{"ensure_gateway_running: bundled node not found"});
  fake_node();
  ensure_gateway_running();
  EXPECT_EQ(lines(log::Level::Warn).back(), "ensure_gateway_running: openclaw.mjs not found: " + script().string());
  EXPECT_FALSE(fs::exists(config_));  // nothing written
  EXPECT_FALSE(fs::exists(dir_ / "runs"));  // nothing started
}

TEST_F(StartChecks, PreparesTheConfigurationUpgradesAndStartsDetached) {
  fake_node();
  fs::create_directories(script().parent_path());
  write_file(script(), "// entry");
  fs::create_directories(config_.parent_path());
  write_file(config_, R"({"agents": {"defaults": {}}, "gateway": {"bind": "loopback"}})");
  ensure_gateway_running();

  EXPECT_EQ(lines(log::Level::Info).front(),
            "ensure_gateway_running: spawning bundled gateway (" + node().string() + " " + script().string() + ")");
  ASSERT_TRUE(wait_for(dir_ / "started"));
  const auto runs = read_file(dir_ / "runs");
  EXPECT_NE(runs.find("[" + script().string() + "][doctor][--fix]\n"), std::string::npos) << runs;
  EXPECT_TRUE(runs.ends_with("[--disable-sigusr1][" + script().string() + "][gateway][run][--allow-unconfigured]\n")) << runs;
  EXPECT_EQ(read_file(dir_ / "profile/.pelmar/v81_upgrade_done"), "v81");
  auto doc = load_openclaw_config_for_reading();
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["tools"]["exec"]["mode"], "full");
  EXPECT_EQ((*doc)["agents"]["defaults"]["compaction"]["mode"], "safeguard");
  EXPECT_EQ((*doc)["agents"]["ownership"], "explicit");
  // No token yet: the start wrote one, beside the bind that was there.
  EXPECT_EQ((*doc)["gateway"]["bind"], "loopback");
  EXPECT_EQ((*doc)["gateway"]["auth"]["mode"], "token");
  EXPECT_EQ((*doc)["gateway"]["auth"]["token"].get<std::string>().size(), 32u);
  const auto log_file = dir_ / "profile/.pelmar/logs/gateway.log";
  for (int i = 0; i < 500 && read_file(log_file).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_file(log_file), "gateway says hello\n");
}

TEST_F(StartChecks, AFreshHomeSkipsTheUpgradeRunsAndMarksItDone) {
  fake_node();
  fs::create_directories(script().parent_path());
  write_file(script(), "// entry");
  ASSERT_FALSE(fs::exists(config_.parent_path()));  // nothing in the gateway's home yet
  ensure_gateway_running();
  ASSERT_TRUE(wait_for(dir_ / "started"));
  EXPECT_EQ(read_file(dir_ / "runs"), "[--disable-sigusr1][" + script().string() + "][gateway][run][--allow-unconfigured]\n");
  EXPECT_EQ(read_file(dir_ / "profile/.pelmar/v81_upgrade_done"), "v81");
  // The start's own settings are written all the same.
  auto doc = load_openclaw_config_for_reading();
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["gateway"]["auth"]["token"].get<std::string>().size(), 32u);
}

TEST_F(StartChecks, StartsEvenWhenTheLogCannotBeOpened) {
  fake_node();
  fs::create_directories(script().parent_path());
  write_file(script(), "// entry");
  fs::create_directories(dir_ / "profile/.pelmar/logs/gateway.log");  // a folder in its place
  ensure_gateway_running();
  EXPECT_TRUE(wait_for(dir_ / "started"));
}


// Shell text that waits (at most 10 s) until `file` exists; PATH holds nothing here.
std::string wait_for_file(const fs::path& file) {
  return "i=0; while [ ! -e '" + file.string() + "' ] && [ $i -lt 500 ]; do /bin/sleep 0.02; i=$((i + 1)); done; ";
}

// A gateway still running from before writes to the gateway.log it was given. Its lines (here:
// its own abandoned start) must not decide how our start ended.
TEST_F(StartChecks, AnotherGatewaysOutputDoesNotDecideHowOurStartEnded) {
  const auto log_file = dir_ / "profile/.pelmar/logs/gateway.log";
  fs::create_directories(log_file.parent_path());
  write_file(log_file, "an earlier start\n");
  // The other gateway: once ours has started, it reports an abandoned start of its own.
  auto other = platform::start_detached(
      {.argv = {"/bin/sh", "-c",
                wait_for_file(dir_ / "started") +
                    "echo 'config changed during startup; refusing to report the gateway ready'; : > '" +
                    (dir_ / "written").string() + "'; exec /bin/sleep 60"},
       .output_file = log_file});
  ASSERT_TRUE(other.has_value()) << other.error();
  // Ours fails on its own, after the other one has spoken.
  fs::create_directories(node().parent_path());
  write_script(node(), "echo started > '" + (dir_ / "started").string() + "'\n" + wait_for_file(dir_ / "written") +
                           "\necho 'Error: listen EADDRINUSE: address already in use 127.0.0.1:18789'\nexit 1");
  fs::create_directories(script().parent_path());
  write_file(script(), "// entry");
  write_file(dir_ / "profile/.pelmar/v81_upgrade_done", "v81");

  ensure_gateway_running();
  std::optional<std::string> failure;
  for (int i = 0; i < 500 && !failure; ++i) {
    failure = check_gateway_start().failure;
    if (!failure) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  (void)platform::kill_process(other->pid, SIGKILL);
  ASSERT_TRUE(failure.has_value()) << "the start was taken for abandoned and started again";
  EXPECT_EQ(*failure, "网关启动失败 (退出码 1): Error: listen EADDRINUSE: address already in use 127.0.0.1:18789");
  for (const auto& line : lines(log::Level::Info)) EXPECT_EQ(line.find("abandoned its start"), std::string::npos) << line;
  // Both outputs are kept, each in its own file.
  EXPECT_NE(read_file(log_file).find("EADDRINUSE"), std::string::npos);
  EXPECT_EQ(read_file(log_file).find("refusing to report"), std::string::npos);
  const auto earlier = read_file(fs::path(log_file.string() + ".1"));
  EXPECT_TRUE(earlier.starts_with("an earlier start\n")) << earlier;
  EXPECT_NE(earlier.find("refusing to report"), std::string::npos) << earlier;
}

namespace {

bool still_runs(pid_t pid) { return ::kill(pid, 0) == 0; }

size_t thread_count() {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

}  // namespace

// A configuration change while our gateway starts does not end it: ended from outside in the
// middle of its start it would keep its state leases and refuse the next starts for minutes.
// Once it abandons the start over the change it is started again at once, with nobody
// connecting; a start that fails otherwise is left for the connect's look to report.
TEST_F(StartChecks, AChangeDuringAStartLetsItFinishAndStartsItAgainOnlyWhenItAbandons) {
  const fs::path runs = dir_ / "runs";
  fs::create_directories(node().parent_path());
  // Each run notes its pid; the first abandons its start once told, the second fails once told.
  write_script(node(), "echo $$ >> '" + runs.string() + "'\n"
                       "if [ \"$(/usr/bin/wc -l < '" + runs.string() + "')\" -eq 1 ]; then\n  " +
                           wait_for_file(dir_ / "abandon") +
                           "\n  echo 'OpenClaw migration inputs changed during startup (authored config file contents changed); "
                           "refusing to report the gateway ready.'; exit 78\nfi\n" +
                           wait_for_file(dir_ / "fail") + "\necho 'Error: the second start broke'; exit 1");
  fs::create_directories(script().parent_path());
  write_file(script(), "// entry");
  write_file(dir_ / "profile/.pelmar/v81_upgrade_done", "v81");
  auto pids = [&] {
    std::vector<pid_t> out;
    std::istringstream text(read_file(runs));
    for (pid_t pid; text >> pid;) out.push_back(pid);
    return out;
  };
  auto wait_runs = [&](size_t n) {
    for (int i = 0; i < 500 && pids().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return pids().size() >= n;
  };

  ensure_gateway_running();
  ASSERT_TRUE(wait_runs(1));
  const pid_t first = pids()[0];
  restart_gateway_unless_serving();
  restart_gateway_unless_serving();  // a second change follows the same start
  EXPECT_TRUE(still_runs(first)) << "the starting gateway was ended";
  EXPECT_EQ(pids().size(), 1u);

  write_file(dir_ / "abandon", "");
  ASSERT_TRUE(wait_runs(2)) << "the abandoned start was not started again";
  const auto info = lines(log::Level::Info);
  EXPECT_EQ(std::count(info.begin(), info.end(),
                       "ensure_gateway_running: the gateway abandoned its start (OpenClaw migration inputs changed during "
                       "startup (authored config file contents changed); refusing to report the gateway ready.); starting it again"),
            1);

  restart_gateway_unless_serving();
  write_file(dir_ / "fail", "");
  std::optional<std::string> failure;
  for (int i = 0; i < 500 && !failure; ++i) {
    failure = check_gateway_start().failure;
    if (!failure) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(*failure, "网关启动失败 (退出码 1): Error: the second start broke");
  EXPECT_EQ(pids().size(), 2u);
}

// The user's npm that never answers: the start goes on without the legacy clean-up once its
// time limit has passed, and leaves neither a waiting thread nor the npm behind.
TEST_F(StartChecks, AnNpmThatNeverAnswersDelaysTheStartOnlyByItsTimeLimit) {
  write_script(dir_ / "bin" / "npm", "echo $$ >> '" + (dir_ / "npm-runs").string() + "'; exec /bin/sleep 600");
  fake_node();
  fs::create_directories(script().parent_path());
  write_file(script(), "// entry");
  write_file(dir_ / "profile/.pelmar/v81_upgrade_done", "v81");
  const size_t threads_before = thread_count();

  std::promise<void> returned;
  auto done = returned.get_future();
  std::thread call([&] {
    ensure_gateway_running();
    returned.set_value();
  });
  const bool in_time = done.wait_for(std::chrono::seconds(40)) == std::future_status::ready;
  if (!in_time) {  // unblock the call, so that the test ends
    std::istringstream text(read_file(dir_ / "npm-runs"));
    for (pid_t pid; text >> pid;) (void)platform::kill_process(pid, SIGKILL);
  }
  call.join();
  ASSERT_TRUE(in_time) << "the start waited for npm past its time limit";
  EXPECT_EQ(lines(log::Level::Warn),
            std::vector<std::string>{"cleanup_legacy_gateway: `npm root -g` gave no answer within 10 s; going on without it"});
  EXPECT_TRUE(wait_for(dir_ / "started"));
  const pid_t npm = std::stoi(read_file(dir_ / "npm-runs"));
  EXPECT_FALSE(still_runs(npm));
  // Only the clean-up's threads: the one that collects our fake gateway's end goes with it.
  bool back = false;
  for (int i = 0; i < 500 && !(back = thread_count() <= threads_before); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(back) << thread_count() << " threads, " << threads_before << " before";

  // The clean-up ran once: a later start does not wait for npm again.
  ensure_gateway_running();
  EXPECT_EQ(read_file(dir_ / "npm-runs"), std::to_string(npm) + "\n");
}
