// Our connect request and requests by id against the real gateway, started from runtime/ with a
// throw-away home that keeps it on 127.0.0.1, and stopped at the end.
#include "common/uuid.hpp"
#include "gateway/gateway_client.hpp"
#include "platform/child_process.hpp"
#include "platform/processes.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace pelmar::gateway {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint16_t kPort = 18789;

bool port_answers() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

bool wait_port(bool answering, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (port_answers() == answering) return true;
    std::this_thread::sleep_for(100ms);
  }
  return port_answers() == answering;
}

// Other worktrees run these tests too; the lock keeps their gateways apart.
class PortLock {
 public:
  PortLock() : fd_(::open("/tmp/pelmar-port-18789.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~PortLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

class RunningGateway {
 public:
  RunningGateway(const fs::path& home, const std::string& token) {
    fs::create_directories(home / ".openclaw");
    json config = {{"gateway",
                    {{"auth", {{"mode", "token"}, {"token", token}}},
                     {"bind", "loopback"},
                     {"mode", "local"},
                     {"port", kPort}}}};
    testing::write_file(home / ".openclaw" / "openclaw.json", config.dump(2));
    fs::path runtime = PELMAR_RUNTIME_DIR;
    auto started = platform::start_detached({
        .argv = {(runtime / "node" / "bin" / "node").string(), (runtime / "openclaw" / "openclaw.mjs").string(),
                 "gateway", "run", "--allow-unconfigured"},
        .env = {{"OPENCLAW_HOME", home.string()}, {"HOME", home.string()}},
        .cwd = home,
        .output_file = home / "gateway.log",
    });
    if (started) pid_ = started->pid;
    else error_ = started.error();
  }
  ~RunningGateway() {
    if (pid_ <= 0) return;
    auto members = family();
    signal_all(members, SIGTERM);
    if (!wait_port(false, 5s)) signal_all(members, SIGKILL);
    wait_port(false, 10s);
    signal_all(members, SIGKILL);  // helpers that outlived it
  }
  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }

 private:
  struct Stat {
    pid_t parent = 0;
    pid_t session = 0;
    unsigned long long started = 0;  // ticks after boot; tells a reused pid apart
  };
  static std::optional<Stat> stat_of(pid_t pid) {
    std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    Stat found;
    pid_t group = 0;
    fields >> state >> found.parent >> group >> found.session;
    std::string skip;
    for (int field = 7; field < 22 && fields >> skip; ++field) {
    }
    fields >> found.started;
    return found;
  }
  // The gateway, the rest of its session and every process below it (its helpers start
  // sessions of their own).
  std::map<pid_t, unsigned long long> family() const {
    std::map<pid_t, Stat> stats;
    for (const auto& process : platform::list_processes())
      if (auto stat = stat_of(process.pid)) stats[process.pid] = *stat;
    std::map<pid_t, unsigned long long> members;
    auto own = stats.find(pid_);
    if (own == stats.end()) return members;
    members[pid_] = own->second.started;
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [pid, stat] : stats)
        if (!members.contains(pid) && (stat.session == own->second.session || members.contains(stat.parent))) {
          members[pid] = stat.started;
          grew = true;
        }
    }
    return members;
  }
  static void signal_all(const std::map<pid_t, unsigned long long>& members, int signal) {
    for (auto [pid, started] : members)
      if (auto now = stat_of(pid); now && now->started == started) (void)platform::kill_process(pid, signal);
  }

  pid_t pid_ = 0;
  std::string error_;
};

TEST(RealGateway, AcceptsOurConnectRequestAndAnswersById) {
  const fs::path runtime = PELMAR_RUNTIME_DIR;
  ASSERT_TRUE(fs::exists(runtime / "node" / "bin" / "node") && fs::exists(runtime / "openclaw" / "openclaw.mjs"))
      << "no gateway runtime in " << runtime << "; run tools/setup.sh and build";
  PortLock lock;
  ASSERT_TRUE(lock.held());
  ASSERT_TRUE(wait_port(false, 30s)) << "something else holds port 18789";

  testing::TempDir home;
  std::string token = uuid_v4();
  std::erase(token, '-');
  RunningGateway gateway(home.path(), token);
  ASSERT_GT(gateway.pid(), 0) << gateway.error();

  std::mutex ids_mutex;
  std::vector<std::string> ids;
  GatewayClientOptions options;
  options.probe_attempts = 120;
  options.probe_interval = 500ms;
  options.new_request_id = [&] {
    std::lock_guard guard(ids_mutex);
    return ids.emplace_back(uuid_v4());
  };
  auto app = std::make_shared<testing::RecordingAppHandle>();
  auto client = GatewayClient::create(GatewayConfig{.token = token}, options);
  // While its side services start, the gateway refuses with a retryable "gateway starting"; the
  // front end would connect again, and so does the test.
  auto connected = connect_gateway(client, app, std::nullopt, std::nullopt);
  for (int retry = 0; retry < 60 && !connected && connected.error().find("gateway starting") != std::string::npos;
       ++retry) {
    std::this_thread::sleep_for(1s);
    connected = connect_gateway(client, app, std::nullopt, std::nullopt);
  }
  ASSERT_EQ(connected, Result<std::string>("connected")) << (connected ? std::string() : connected.error()) << "\n"
                                                          << testing::read_file(home / "gateway.log");
  EXPECT_EQ(get_connection_state(*client), "Authenticated");
  EXPECT_EQ(app->count("gateway:connected"), 1u);

  auto status = gateway_rpc_wait(*client, "channels.status", json{{"channel", "wecom"}}, 8);
  ASSERT_TRUE(status) << status.error();
  std::string request_id;
  {
    std::lock_guard guard(ids_mutex);
    request_id = ids.back();
  }
  bool answered = false;
  for (const auto& frame : app->payloads("gateway:event"))
    answered |= frame.is_object() && frame.value("type", "") == "res" && frame.value("id", "") == request_id;
  EXPECT_TRUE(answered) << "no answer carried id " << request_id;
  disconnect_gateway(*client);

  // A wrong token is refused with the gateway's reason, reported twice.
  auto wrong_app = std::make_shared<testing::RecordingAppHandle>();
  auto wrong = GatewayClient::create(GatewayConfig{.token = std::string(32, '0')}, options);
  auto refused = connect_gateway(wrong, wrong_app, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Authentication failed: ")) << refused.error();
  EXPECT_NE(refused.error(), "Authentication failed: unknown");
  EXPECT_EQ(wrong_app->payloads("gateway:error"), (std::vector<json>{json(refused.error()), json(refused.error())}));
  EXPECT_EQ(get_connection_state(*wrong), "Error");
}

}  // namespace
}  // namespace pelmar::gateway
