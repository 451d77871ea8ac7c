// The token goes only to a program of this user: a listener of another user on the gateway's
// port is never spoken to, and the connect says why.
#include "gateway/agent_chat.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/gateway_port_owner.hpp"
#include "gateway/gateway_readiness.hpp"
#include "platform/child_process.hpp"
#include "support/foreign_listener.hpp"
#include "support/gateway_waits.hpp"
#include "support/http_test_server.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>


namespace pelmar::gateway {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::ForeignListener;
using testing::HttpTestServer;
using testing::RecordedRequest;

TEST(GatewayPortOwner, AListenerOfAnotherUserIsNeverSentTheToken) {
  ForeignListener foreign;
  if (!foreign.error().empty()) GTEST_SKIP() << foreign.error();
  const std::string url = "ws://127.0.0.1:" + std::to_string(foreign.port());
  const std::string refused = "port " + std::to_string(foreign.port()) + " is held by another user's program";

  GatewayClientOptions options;
  options.probe_port = foreign.port();
  options.probe_attempts = 181;
  options.probe_interval = 1s;
  options.ready_look_timeout = 200ms;
  options.open_timeout = 500ms;
  std::atomic<int> ensured{0};
  options.ensure_gateway_running = [&] { ++ensured; };
  auto client = GatewayClient::create(GatewayConfig{.url = url, .token = "secret-token"}, options);
  auto app = std::make_shared<testing::RecordingAppHandle>();

  auto refusal = testing::connect_within(client, app, 20s);
  ASSERT_TRUE(refusal.has_value()) << "the connect went on into the listener";
  EXPECT_EQ(*refusal, Result<std::string>(fail(refused)));
  EXPECT_EQ(get_connection_state(*client), "Error");
  EXPECT_EQ(app->payloads("gateway:error"), std::vector<json>{json(refused)});
  EXPECT_EQ(get_gateway_diag(*client)["lastError"], refused);
  EXPECT_EQ(foreign.connections(), 0) << "the listener was spoken to";

  // The handshake alone looks at the far end of its socket before it sends anything.
  auto direct = gateway_connect(client, url, "secret-token", "zh-CN", app);
  EXPECT_EQ(direct, Result<std::string>(fail("WS connect: " + refused)));
  ASSERT_TRUE(testing::eventually([&] { return foreign.connections() == 1; }));
  EXPECT_EQ(foreign.bytes(), 0u) << "bytes went to another user's program";
  EXPECT_TRUE(foreign.alive());
}

// The HTTP road with the token (a chat turn; the agent list takes the same check) looks at the
// far end once connected, before the request's first byte.
TEST(GatewayPortOwner, AnHttpRequestWithTheTokenNeverReachesAnotherUsersListener) {
  ForeignListener foreign;
  if (!foreign.error().empty()) GTEST_SKIP() << foreign.error();
  const std::string refused = "port " + std::to_string(foreign.port()) + " is held by another user's program";

  auto reply = chat_with_agent("main", "private words",
                               {.url = "http://127.0.0.1:" + std::to_string(foreign.port()) + "/v1/chat/completions",
                                .time_limit = 10s});
  ASSERT_FALSE(reply) << "a reply came from another user's program";
  EXPECT_NE(reply.error().find(refused), std::string::npos) << reply.error();
  ASSERT_TRUE(testing::eventually([&] { return foreign.connections() == 1; }));
  EXPECT_EQ(foreign.bytes(), 0u) << "bytes went to another user's program";
}

// The connection goes to 127.0.0.1: another user's listener on 127.0.0.2 at the same port
// neither stops the wait for our gateway nor is spoken to, while one on the address in use is.
TEST(GatewayPortOwner, OnlyAListenerOnTheAddressInUseCounts) {
  HttpTestServer ready([](const RecordedRequest&) { return testing::CannedResponse{.status = 200}; });
  ForeignListener beside(ready.port(), "127.0.0.2");
  if (!beside.error().empty()) GTEST_SKIP() << beside.error();
  const std::string refused = "port " + std::to_string(ready.port()) + " is held by another user's program";

  GatewayClientOptions options;
  options.probe_port = ready.port();
  options.probe_interval = 10ms;
  options.probe_attempts = 3;
  auto watch = [] { return GatewayStartWatch{}; };
  EXPECT_EQ(wait_gateway_ready(options, watch, {}, {}), std::nullopt);
  EXPECT_EQ(ready.requests().size(), 1u);
  EXPECT_EQ(beside.connections(), 0);

  const struct {
    const char* host;
    std::optional<std::string> refusal;
  } cases[] = {
      {"127.0.0.1", std::nullopt},
      {"::ffff:127.0.0.1", std::nullopt},
      {"127.0.0.2", refused},
      {"::ffff:127.0.0.2", refused},
      {"localhost", "the gateway address localhost is not an IP address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(foreign_port_listener(ready.port(), c.host), c.refusal);
  }
  options.probe_host = "127.0.0.2";
  EXPECT_EQ(wait_gateway_ready(options, watch, {}, {}), refused);
  EXPECT_EQ(beside.connections(), 0);
}

namespace {

// An address of this machine that is not loopback: the test below runs again inside a network
// namespace of its own whose loopback interface also carries it.
constexpr const char* kOwnAddressEnv = "PELMAR_TEST_OWN_ADDRESS";
constexpr const char* kOwnAddress = "10.213.0.1";

// A socket connected to address:port; -1 when the connect fails.
int connect_to(const char* address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(GatewayPortOwner, AnotherAddressOfThisMachineGetsTheSameOwnerCheck) {
  if (!std::getenv(kOwnAddressEnv)) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string script = std::string("ip link set lo up && ip addr add ") + kOwnAddress +
                               "/32 dev lo && exec \"$0\" \"$@\"";
    auto run = platform::run_child(
        {.argv = {"unshare", "--net", "--", "sh", "-c", script, self,
                  "--gtest_filter=GatewayPortOwner.AnotherAddressOfThisMachineGetsTheSameOwnerCheck"},
         .env = {{kOwnAddressEnv, kOwnAddress}},
         .timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(run) << run.error();
    if (run->exit_code != 0 && run->stdout_bytes.empty())
      GTEST_SKIP() << "no network namespace with an address of its own here: " << run->stderr_bytes;
    EXPECT_EQ(run->exit_code, 0) << run->stdout_bytes << run->stderr_bytes;
    EXPECT_NE(run->stdout_bytes.find("[  PASSED  ] 1 test"), std::string::npos) << run->stdout_bytes;
    return;
  }

  ForeignListener foreign(0, kOwnAddress);
  ASSERT_EQ(foreign.error(), "");
  const std::string at = std::string(kOwnAddress) + ":" + std::to_string(foreign.port());
  const std::string refused = "port " + std::to_string(foreign.port()) + " is held by another user's program";

  // The token's roads: the gateway's WebSocket and the HTTP requests that carry it.
  GatewayClientOptions options;
  options.open_timeout = 2s;
  auto client = GatewayClient::create(GatewayConfig{.url = "ws://" + at, .token = "secret-token"}, options);
  auto app = std::make_shared<testing::RecordingAppHandle>();
  EXPECT_EQ(gateway_connect(client, "ws://" + at, "secret-token", "zh-CN", app), Result<std::string>(fail("WS connect: " + refused)));
  auto reply = chat_with_agent("main", "private words", {.url = "http://" + at + "/v1/chat/completions", .time_limit = 2s});
  ASSERT_FALSE(reply) << "a reply came from another user's program";
  EXPECT_NE(reply.error().find(refused), std::string::npos) << reply.error();
  // A proxy named in the environment is passed by, as for loopback: through it the token would
  // reach the listener unseen.
  {
    HttpTestServer proxy([](const RecordedRequest&) { return testing::CannedResponse{.body = "via proxy"}; });
    testing::ScopedEnv http_proxy("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
    auto proxied = chat_with_agent("main", "private words", {.url = "http://" + at + "/v1/chat/completions", .time_limit = 2s});
    ASSERT_FALSE(proxied) << "a reply came through the proxy";
    EXPECT_NE(proxied.error().find(refused), std::string::npos) << proxied.error();
    EXPECT_TRUE(proxy.requests().empty()) << "the request went to the proxy";
  }
  ASSERT_TRUE(testing::eventually([&] { return foreign.connections() == 3; }));
  EXPECT_EQ(foreign.bytes(), 0u) << "bytes went to another user's program";

  // A listener of ours there passes the same check.
  const int own = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, kOwnAddress, &addr.sin_addr);
  socklen_t size = sizeof addr;
  ASSERT_EQ(::bind(own, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(own, 4), 0);
  ASSERT_EQ(::getsockname(own, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  const int to_own = connect_to(kOwnAddress, ntohs(addr.sin_port));
  const int to_foreign = connect_to(kOwnAddress, foreign.port());
  ASSERT_GE(to_own, 0);
  ASSERT_GE(to_foreign, 0);
  EXPECT_EQ(foreign_peer(to_own), std::nullopt);
  EXPECT_EQ(foreign_peer(to_foreign), refused);
  ::close(to_own);
  ::close(to_foreign);
  ::close(own);
}

}  // namespace
}  // namespace pelmar::gateway
