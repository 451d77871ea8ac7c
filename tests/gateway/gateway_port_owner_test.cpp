// The token goes only to a program of this user: a listener of another user on the gateway's
// port is never spoken to, and the connect says why.
#include "gateway/agent_chat.hpp"
#include "gateway/gateway_client.hpp"
#include "support/foreign_listener.hpp"
#include "support/gateway_waits.hpp"
#include "support/recording_app_handle.hpp"

#include <gtest/gtest.h>


namespace pelmar::gateway {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::ForeignListener;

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

}  // namespace
}  // namespace pelmar::gateway
