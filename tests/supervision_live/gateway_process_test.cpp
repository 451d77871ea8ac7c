#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "gateway/gateway_commands.hpp"
#include "gateway/gateway_readiness.hpp"
#include "gateway/gateway_temp.hpp"
#include "gateway_config/config_commands.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/openclaw_home.hpp"
#include "gateway/supervisor.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"
#include "platform/port_holders.hpp"
#include "platform/processes.hpp"
#include "support/foreign_listener.hpp"
#include "support/log_capture.hpp"
#include "support/port_lock.hpp"
#include "support/real_gateway.hpp"
#include "support/recording_app_handle.hpp"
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
using Clock = std::chrono::steady_clock;

namespace {

template <class F>
bool wait_until(F&& done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// A gateway home in a temporary folder, our build's runtime, and the gateway stopped at the end.
class LiveGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_path_overrides({.profile = dir_ / "profile", .executable_dir = pelmar::testing::gateway_runtime_dir().parent_path()});
    ASSERT_TRUE(local_node_path().has_value()) << "run tools/setup.sh: no runtime in " << pelmar::testing::gateway_runtime_dir();
    fs::create_directories(dir_ / ".openclaw");
    write_file(dir_ / ".openclaw" / "openclaw.json",
               pelmar::testing::loopback_gateway_config("0123456789abcdef0123456789abcdef").dump(2));
    // The one-time upgrade is covered with a fake node; here the marker says it is done.
    fs::create_directories(dir_ / "profile" / ".pelmar");
    write_file(dir_ / "profile" / ".pelmar" / "v81_upgrade_done", "v81");
    if (gateway_port_open()) stop_gateway_process();  // a leftover from an earlier run
  }
  void TearDown() override {
    stop_gateway_process();
    wait_until([] { return !gateway_port_open(); }, std::chrono::seconds(10));
    platform::set_path_overrides({});
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& r : logs_.records())
      if (r.level >= log::Level::Info) out.push_back(r.message);
    return out;
  }
  size_t count(const std::string& prefix) {
    size_t n = 0;
    for (const auto& line : lines()) n += line.rfind(prefix, 0) == 0;
    return n;
  }

  pelmar::testing::GatewayPortLock port_lock_;
  TempDir dir_;
  ScopedEnv openclaw_home_{"OPENCLAW_HOME", dir_.path().c_str()};
  ScopedEnv home_{"HOME", dir_.path().c_str()};
  ScopedEnv path_{"PATH", "/usr/bin:/bin"};
  LogCapture logs_;
  fs::path gateway_log_ = dir_ / "profile" / ".pelmar" / "logs" / "gateway.log";
};

}  // namespace

TEST_F(LiveGateway, ReplacesAForeignHolderStartsOnceAndStops) {
  // A foreign holder: a server started from outside the runtime folder.
  auto foreign = platform::start_detached(
      {.argv = {"/usr/bin/node", "-e", "require('net').createServer().listen(18789, '127.0.0.1')"}});
  ASSERT_TRUE(foreign.has_value()) << foreign.error();
  ASSERT_TRUE(wait_until([] { return gateway_port_open(); }, std::chrono::seconds(20)));

  const auto start = Clock::now();
  ensure_gateway_running();
  EXPECT_EQ(count("ensure_gateway_running: 18789 occupied by non-bundled gateway, replacing with bundled"), 1u);
  EXPECT_EQ(count("stop_gateway_process: kill -9 " + std::to_string(foreign->pid)), 1u);
  EXPECT_TRUE(wait_until([&] { return !alive(foreign->pid); }, std::chrono::seconds(5)));
  EXPECT_EQ(count("ensure_gateway_running: spawning bundled gateway ("), 1u);

  ASSERT_TRUE(wait_until([] { return gateway_port_open(); }, std::chrono::seconds(90))) << read_file(gateway_log_);
  std::cout << "gateway port answered after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() << " ms\n";
  const auto runtime = local_runtime_dir();
  ASSERT_TRUE(runtime.has_value());
  const auto holders = platform::tcp_port_holders(kGatewayPort);
  ASSERT_FALSE(holders.empty());
  for (pid_t pid : holders) EXPECT_TRUE(is_bundled_gateway_process(pid, *runtime)) << pid;
  const auto log_size = fs::file_size(gateway_log_);
  EXPECT_GT(log_size, 0u);
  // Only owner-readable: the log can carry the gateway's own output about the configuration.
  EXPECT_EQ(fs::status(gateway_log_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Our own gateway already listens: only the clean-up runs, nothing is written or started.
  const auto config_before = read_file(dir_ / ".openclaw" / "openclaw.json");
  ensure_gateway_running();
  EXPECT_EQ(count("ensure_gateway_running: spawning bundled gateway ("), 1u);
  EXPECT_EQ(read_file(dir_ / ".openclaw" / "openclaw.json"), config_before);
  EXPECT_EQ(platform::tcp_port_holders(kGatewayPort), holders);

  stop_gateway_process();
  for (pid_t pid : holders) EXPECT_EQ(count("stop_gateway_process: kill -9 " + std::to_string(pid)), 1u);
  EXPECT_TRUE(wait_until([] { return !gateway_port_open(); }, std::chrono::seconds(10)));
  for (pid_t pid : holders) EXPECT_TRUE(wait_until([&] { return !alive(pid); }, std::chrono::seconds(5))) << pid;
}

TEST_F(LiveGateway, ConnectOnAFreshHomeStartsTheGatewayAndAuthenticates) {
  ASSERT_FALSE(gateway_port_open());
  auto app = std::make_shared<pelmar::testing::RecordingAppHandle>();
  // As the program makes it: the token from the home's configuration, the real supervision.
  GatewayClientPtr client = manage_gateway_client();

  const auto start = Clock::now();
  auto connected = connect_gateway(client, app, std::nullopt, std::nullopt);
  std::cout << "connect_gateway to Authenticated after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() << " ms\n";
  ASSERT_EQ(connected, Result<std::string>("connected")) << read_file(gateway_log_);
  EXPECT_EQ(get_connection_state(*client), "Authenticated");
  EXPECT_EQ(app->count("gateway:connected"), 1u);
  EXPECT_EQ(app->count("gateway:error"), 0u);
  EXPECT_EQ(count("ensure_gateway_running: spawning bundled gateway ("), 1u);
  const auto runtime = local_runtime_dir();
  ASSERT_TRUE(runtime.has_value());
  for (pid_t pid : platform::tcp_port_holders(kGatewayPort)) EXPECT_TRUE(is_bundled_gateway_process(pid, *runtime)) << pid;
  EXPECT_GT(fs::file_size(gateway_log_), 0u);

  // The connection carries requests: the gateway answers one by its id.
  auto status = gateway_rpc_wait(*client, "channels.status", nlohmann::json::object(), 10);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_TRUE(status->is_object()) << status->dump();

  EXPECT_EQ(connect_gateway(client, app, std::nullopt, std::nullopt), Result<std::string>("already connected"));
  EXPECT_EQ(count("ensure_gateway_running: spawning bundled gateway ("), 1u);
  EXPECT_EQ(app->count("gateway:connected"), 1u);
  disconnect_gateway(*client);
}

TEST_F(LiveGateway, EditsMillisecondsApartAndEveryLaterOneReachTheServingGateway) {
  auto app = std::make_shared<pelmar::testing::RecordingAppHandle>();
  GatewayClientPtr client = manage_gateway_client();
  ASSERT_EQ(connect_gateway(client, app, std::nullopt, std::nullopt), Result<std::string>("connected"))
      << read_file(gateway_log_);
  auto write_diagnostics = [](bool enabled) {
    ASSERT_TRUE(edit_openclaw_config([&](OpenclawConfigRead& read) -> Result<bool> {
      read.document["diagnostics"]["enabled"] = enabled;
      return true;
    }));
  };
  auto applied_since = [&](size_t offset) {
    return wait_until([&] { return read_file(gateway_log_).find("config hot reload applied", offset) != std::string::npos; },
                      std::chrono::seconds(30));
  };
  // Two commands right after each other (a provider saved, then the search keys) replace the
  // file twice within milliseconds; with watchers that follow the inode one round in a few left
  // the gateway deaf to every later change.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    auto offset = read_file(gateway_log_).size();
    write_diagnostics(true);
    write_diagnostics(false);
    write_diagnostics(true);
    ASSERT_TRUE(applied_since(offset)) << read_file(gateway_log_).substr(offset);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    offset = read_file(gateway_log_).size();
    write_diagnostics(false);
    ASSERT_TRUE(applied_since(offset)) << "a later edit was not taken\n" << read_file(gateway_log_).substr(offset);
  }
  disconnect_gateway(*client);
}

TEST_F(LiveGateway, SignalOneOpensNoInspector) {
  ensure_gateway_running();
  ASSERT_TRUE(wait_until([] { return gateway_port_open(); }, std::chrono::seconds(120))) << read_file(gateway_log_);
  const auto holders = platform::tcp_port_holders(kGatewayPort);
  ASSERT_FALSE(holders.empty());
  for (pid_t pid : holders) ASSERT_TRUE(platform::kill_process(pid, SIGUSR1)) << pid;
  // Node's inspector would open 9229 and say so on its standard error, which is gateway.log.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(gateway_port_open(9229));
  EXPECT_EQ(read_file(gateway_log_).find("Debugger listening"), std::string::npos) << read_file(gateway_log_);
  for (pid_t pid : holders) EXPECT_TRUE(alive(pid)) << pid;
  EXPECT_TRUE(gateway_port_open());
}

TEST_F(LiveGateway, RefusedConfigurationFailsTheConnectWithTheGatewaysReason) {
  auto config = pelmar::testing::loopback_gateway_config("0123456789abcdef0123456789abcdef");
  config["channels"]["pelmar-none"] = {{"enabled", true}};
  write_file(dir_ / ".openclaw" / "openclaw.json", config.dump(2));
  auto app = std::make_shared<pelmar::testing::RecordingAppHandle>();
  GatewayClientPtr client = manage_gateway_client();

  const auto start = Clock::now();
  auto connected = connect_gateway(client, app, std::nullopt, std::nullopt);
  std::cout << "refusal reported after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() << " ms\n";
  const std::string reason = "网关配置无效: channels.pelmar-none: unknown channel id: pelmar-none";
  EXPECT_EQ(connected, Result<std::string>(fail(reason))) << read_file(gateway_log_);
  EXPECT_EQ(get_connection_state(*client), "Error");
  EXPECT_EQ(app->payloads("gateway:error"), std::vector<nlohmann::json>{nlohmann::json(reason)});
  // Not after the three minutes of probes: the refusal ended them.
  EXPECT_EQ(count("gateway 未在"), 0u);
  EXPECT_FALSE(gateway_port_open());
}

TEST_F(LiveGateway, ConfigurationSavedDuringTheFirstStartEndsConnectedOnIt) {
  // A first run: nothing in the gateway's home, the page connecting, and the wizard saving a
  // provider while that gateway starts.
  fs::remove(dir_ / ".openclaw" / "openclaw.json");
  ScopedEnv no_update{"OPENCLAW_NO_AUTO_UPDATE", "1"};
  auto app = std::make_shared<pelmar::testing::RecordingAppHandle>();
  GatewayClientPtr client = manage_gateway_client();
  EXPECT_EQ(client->config.get().token, "");
  auto pending = std::async(std::launch::async, [&] { return connect_gateway(client, app, std::nullopt, std::nullopt); });
  ASSERT_TRUE(wait_until([&] { return count("ensure_gateway_running: spawning bundled gateway (") == 1; },
                         std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_EQ(gateway_config::configure_ai_provider(*client, "deepseek", "sk-first-run", std::string("http://127.0.0.1:9/v1")),
            Result<std::string>("ok"));

  auto connected = pending.get();
  ASSERT_EQ(connected, Result<std::string>("connected")) << read_file(gateway_log_);
  EXPECT_EQ(app->count("gateway:connected"), 1u);
  EXPECT_EQ(app->count("gateway:error"), 0u);
  const std::string output = read_file(gateway_log_);
  EXPECT_EQ(output.find("refusing to report the gateway ready"), std::string::npos) << output;
  // The gateway that serves is the one that read the saved provider.
  EXPECT_NE(output.find("agent model: deepseek/deepseek-v4-pro"), std::string::npos) << output;
  const auto written = nlohmann::json::parse(read_file(dir_ / ".openclaw" / "openclaw.json"));
  EXPECT_EQ(client->config.get().token, written["gateway"]["auth"]["token"]);
  EXPECT_EQ(written["gateway"]["bind"], "loopback");
  disconnect_gateway(*client);
}

TEST_F(LiveGateway, CompileCacheWithWecomStaysBoundedOverStarts) {
  ScopedEnv no_update{"OPENCLAW_NO_AUTO_UPDATE", "1"};
  auto config = pelmar::testing::loopback_gateway_config("0123456789abcdef0123456789abcdef");
  config["channels"]["wecom"] = {{"enabled", true},
                                 {"connectionMode", "websocket"},
                                 {"accounts", {{"a1", {{"name", "a1"}, {"botId", "bot-1"}, {"secret", "s-1"}}}}}};
  write_file(dir_ / ".openclaw" / "openclaw.json", config.dump(2));
  const fs::path cache = gateway_compile_cache_dir();
  // Each start copies the plugin afresh; Node writes its compile cache as the gateway ends.
  auto start_and_stop = [&] {
    ensure_gateway_running();
    ASSERT_TRUE(wait_until([] { return probe_gateway_readiness("127.0.0.1", kGatewayPort) == GatewayReadiness::Ready; },
                           std::chrono::seconds(180)))
        << read_file(gateway_log_);
    const auto holders = platform::tcp_port_holders(kGatewayPort);
    for (pid_t pid : holders) (void)platform::kill_process(pid, SIGTERM);
    for (pid_t pid : holders) ASSERT_TRUE(wait_until([&] { return !alive(pid); }, std::chrono::seconds(60))) << pid;
  };
  // The trim keeps one start's unread files: the count is steady from the third start on.
  constexpr int kStarts = 4;
  size_t after_two = 0;
  for (int start = 1; start <= kStarts; ++start) {
    start_and_stop();
    if (HasFatalFailure()) return;
    std::cout << "compile cache after start " << start << ": " << pelmar::testing::regular_file_count(cache) << " files\n";
    if (start == 2) after_two = pelmar::testing::regular_file_count(cache);
  }
  EXPECT_GT(after_two, 1000u) << "the gateway's compile cache is not in " << cache;
  EXPECT_LE(pelmar::testing::regular_file_count(cache), after_two);
}

// Another user's program that listens on 18789 first is neither ended (as root we could) nor
// replaced by a gateway of ours, and no connect speaks to it.
TEST_F(LiveGateway, AnotherUsersListenerOnThePortIsLeftAloneAndNeverGetsTheToken) {
  pelmar::testing::ForeignListener foreign(kGatewayPort);
  if (!foreign.error().empty()) GTEST_SKIP() << foreign.error();
  ensure_gateway_running();
  stop_gateway_process();
  EXPECT_TRUE(foreign.alive());
  EXPECT_EQ(count("stop_gateway_process: kill -9"), 0u);
  EXPECT_EQ(count("ensure_gateway_running: spawning bundled gateway ("), 0u);
  EXPECT_EQ(count("ensure_gateway_running: port 18789 is held by another user's program; the gateway is not started"), 1u);

  auto app = std::make_shared<pelmar::testing::RecordingAppHandle>();
  GatewayClientPtr client = manage_gateway_client();
  const std::string refused = "port 18789 is held by another user's program";
  EXPECT_EQ(connect_gateway(client, app, std::nullopt, std::nullopt), Result<std::string>(fail(refused)));
  EXPECT_EQ(app->payloads("gateway:error"), std::vector<nlohmann::json>{nlohmann::json(refused)});
  EXPECT_EQ(count("ensure_gateway_running: spawning bundled gateway ("), 0u);
  EXPECT_EQ(foreign.connections(), 0);
  EXPECT_TRUE(foreign.alive());
}

// A configuration change while no page is connected: a gateway that is ready applies the file
// itself, even when the page could not authenticate to it (a wrong token), so it is not
// restarted; only one still starting is.
TEST_F(LiveGateway, AnEditLeavesAReadyGatewayThePageCouldNotAuthenticateToRunning) {
  ensure_gateway_running();
  ASSERT_TRUE(wait_until([] { return probe_gateway_readiness("127.0.0.1", kGatewayPort) == GatewayReadiness::Ready; },
                         std::chrono::seconds(180)))
      << read_file(gateway_log_);
  const auto holders = platform::tcp_port_holders(kGatewayPort);
  ASSERT_FALSE(holders.empty());

  auto app = std::make_shared<pelmar::testing::RecordingAppHandle>();
  GatewayClientPtr client = manage_gateway_client();
  auto refused = connect_gateway(client, app, std::nullopt, std::string(32, '0'));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Authentication failed: ")) << refused.error();

  reload_gateway(*client);
  EXPECT_EQ(count("reload_gateway: the gateway is still starting; starting it again on the new configuration"), 0u);
  EXPECT_EQ(count("ensure_gateway_running: spawning bundled gateway ("), 1u);
  EXPECT_EQ(platform::tcp_port_holders(kGatewayPort), holders);
  for (pid_t pid : holders) EXPECT_TRUE(alive(pid)) << pid;
}

namespace {

// Where in the first start the wizard's save falls.
enum class SavePoint {
  RightAfterTheSpawn,
  // While the gateway looks up a plugin with npm, among its start-up migrations: it holds its
  // state database leases then (about 5-6 s into a start on an idle machine).
  DuringItsMigrations,
  ListeningNotYetReady,  // the last stretch before ready
};

std::string save_point_name(const ::testing::TestParamInfo<SavePoint>& info) {
  switch (info.param) {
    case SavePoint::RightAfterTheSpawn: return "RightAfterTheSpawn";
    case SavePoint::DuringItsMigrations: return "DuringItsMigrations";
    case SavePoint::ListeningNotYetReady: return "ListeningNotYetReady";
  }
  return "unknown";
}

// The first run, the page connecting, and npm answering at once as without a network.
class SaveDuringTheFirstStart : public LiveGateway, public ::testing::WithParamInterface<SavePoint> {
 protected:
  void SetUp() override {
    LiveGateway::SetUp();
    fs::remove(dir_ / ".openclaw" / "openclaw.json");
    for (const auto& [name, value] : pelmar::testing::offline_gateway_env())
      offline_.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
  }
  // npm, run by the gateway, has begun to look up a package: its log of the run says so.
  bool npm_looks_up_a_package() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_ / ".npm" / "_logs", ec))
      if (read_file(entry.path()).find("verbose title npm view") != std::string::npos) return true;
    return false;
  }
  std::vector<std::unique_ptr<ScopedEnv>> offline_;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// On a first run the wizard's save of the provider starts the gateway, and the page connects;
// the next save (the key corrected, the search keys) comes while that start runs. It costs at
// most one start: no start is refused over what an ended one held, at most one more start
// follows, and the gateway that serves has the saved file.
TEST_P(SaveDuringTheFirstStart, CostsAtMostOneStart) {
  auto app = std::make_shared<pelmar::testing::RecordingAppHandle>();
  GatewayClientPtr client = manage_gateway_client();
  const std::string spawning = "ensure_gateway_running: spawning bundled gateway (";
  const std::string base_url = "http://127.0.0.1:9/v1";
  ASSERT_EQ(gateway_config::configure_ai_provider(*client, "deepseek", "sk-first", base_url), Result<std::string>("ok"));
  ASSERT_EQ(count(spawning), 1u);
  const auto spawned = Clock::now();
  auto pending = std::async(std::launch::async, [&] { return connect_gateway(client, app, std::nullopt, std::nullopt); });
  switch (GetParam()) {
    case SavePoint::RightAfterTheSpawn:
      break;
    case SavePoint::DuringItsMigrations:
      ASSERT_TRUE(wait_until([&] { return npm_looks_up_a_package(); }, std::chrono::seconds(120))) << read_file(gateway_log_);
      break;
    case SavePoint::ListeningNotYetReady:
      ASSERT_TRUE(wait_until([] { return probe_gateway_readiness("127.0.0.1", kGatewayPort, std::chrono::seconds(1)) ==
                                         GatewayReadiness::Starting; },
                             std::chrono::seconds(120)))
          << read_file(gateway_log_);
      break;
  }
  const auto saved = Clock::now();
  ASSERT_EQ(gateway_config::configure_ai_provider(*client, "deepseek", "sk-second", base_url), Result<std::string>("ok"));

  // When the gateway that ends up serving was spawned.
  auto serving_spawned = spawned;
  size_t spawns = 1;
  auto note_spawns = [&] {
    if (const size_t now = count(spawning); now != spawns) {
      spawns = now;
      serving_spawned = Clock::now();
    }
  };
  while (pending.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) note_spawns();
  const auto connected_at = Clock::now();
  note_spawns();
  const auto connected = pending.get();
  std::cout << "saved " << seconds(saved - spawned) << " s after the spawn; connected " << seconds(connected_at - saved)
            << " s after the save; the serving start took " << seconds(connected_at - serving_spawned) << " s; "
            << spawns << " start(s)\n";
  ASSERT_TRUE(connected.has_value()) << connected.error() << "\n" << read_file(gateway_log_);
  EXPECT_EQ(app->count("gateway:connected"), 1u);
  EXPECT_EQ(app->count("gateway:error"), 0u);
  EXPECT_LE(spawns, 2u);
  for (int n = 0; n <= 5; ++n) {
    const fs::path log = n == 0 ? gateway_log_ : fs::path(gateway_log_.string() + "." + std::to_string(n));
    const std::string output = read_file(log);
    EXPECT_EQ(output.find("is held by"), std::string::npos) << log << "\n" << output;
    EXPECT_EQ(output.find("Failing check"), std::string::npos) << log << "\n" << output;
  }
  // The serving gateway runs on the saved file: it started on it or applies it from its watcher.
  nlohmann::json snapshot;
  EXPECT_TRUE(wait_until(
      [&] {
        auto answer = gateway_rpc_wait(*client, "config.get", nlohmann::json::object(), 10);
        if (answer) snapshot = *answer;
        return answer && answer->is_object() && answer->contains("configRevisionHash") &&
               answer->value("appliedConfigHash", nlohmann::json()) == (*answer)["configRevisionHash"];
      },
      std::chrono::seconds(30)))
      << snapshot.dump() << "\n" << read_file(gateway_log_);
  disconnect_gateway(*client);
}

INSTANTIATE_TEST_SUITE_P(Points, SaveDuringTheFirstStart,
                         ::testing::Values(SavePoint::RightAfterTheSpawn, SavePoint::DuringItsMigrations,
                                           SavePoint::ListeningNotYetReady),
                         save_point_name);
