// The connect waits for the gateway's ready endpoint, not just for its port.
#include "gateway/gateway_readiness.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "support/http_test_server.hpp"
#include "support/recording_app_handle.hpp"

using namespace pelmar;
using namespace pelmar::gateway;
using namespace pelmar::testing;
using namespace std::chrono_literals;

namespace {

TEST(GatewayReadiness, ReadsTheReadyEndpoint) {
  const std::pair<int, GatewayReadiness> cases[] = {
      {503, GatewayReadiness::Starting},
      {200, GatewayReadiness::Ready},
      {404, GatewayReadiness::Ready},  // a server without the endpoint: the handshake decides
  };
  for (const auto& [status, expected] : cases) {
    SCOPED_TRACE(status);
    HttpTestServer server([status = status](const RecordedRequest&) { return CannedResponse{.status = status}; });
    EXPECT_EQ(probe_gateway_readiness("127.0.0.1", server.port()), expected);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/readyz");
  }
  EXPECT_EQ(probe_gateway_readiness("127.0.0.1", 1), GatewayReadiness::NotListening);
}

TEST(GatewayReadiness, ConnectTriesTheHandshakeOnlyOnceTheGatewayIsReady) {
  // Listening but starting for the first few looks, as the gateway is for seconds.
  std::atomic<int> looks{0};
  HttpTestServer server([&](const RecordedRequest& request) {
    if (request.target == "/readyz") return CannedResponse{.status = ++looks > 3 ? 200 : 503};
    return CannedResponse{.status = 404};
  });
  GatewayClientOptions options;
  options.probe_port = server.port();
  options.probe_attempts = 181;
  options.probe_interval = 1s;
  options.ready_poll_interval = 5ms;
  options.starting_retry_window = 0ms;
  auto client = GatewayClient::create(GatewayConfig{.url = server.url("/").replace(0, 4, "ws"), .token = "t"}, options);
  auto app = std::make_shared<RecordingAppHandle>();
  EXPECT_FALSE(connect_gateway(client, app, std::nullopt, std::nullopt));  // no WebSocket server here

  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(requests[i].target, "/readyz") << i;
  EXPECT_NE(requests[4].target, "/readyz") << "the handshake came before the gateway was ready";
}

TEST(GatewayReadiness, AStartThatFailsEndsTheWait) {
  HttpTestServer server([](const RecordedRequest&) { return CannedResponse{.status = 503}; });
  GatewayClientOptions options;
  options.probe_port = server.port();
  options.ready_poll_interval = 1ms;
  std::atomic<int> watched{0};
  auto failure = wait_gateway_ready(options, [&] {
    GatewayStartWatch watch;
    if (++watched >= 3) watch.failure = "网关启动失败 (退出码 1): boom";
    return watch;
  });
  EXPECT_EQ(failure, std::optional<std::string>("网关启动失败 (退出码 1): boom"));
  EXPECT_EQ(watched.load(), 3);
}

}  // namespace
