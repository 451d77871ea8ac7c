// The connect waits for the gateway's ready endpoint, not just for its port.
#include "gateway/gateway_readiness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/fake_gateway.hpp"
#include "support/http_test_server.hpp"
#include "support/recording_app_handle.hpp"

using namespace pelmar;
using namespace pelmar::gateway;
using namespace pelmar::testing;
using namespace std::chrono_literals;

namespace {

TEST(GatewayReadiness, ReadsTheReadyEndpoint) {
  const struct {
    int status;
    std::chrono::milliseconds delay;
    std::chrono::milliseconds limit;
    GatewayReadiness expected;
  } cases[] = {
      {503, 0ms, 10s, GatewayReadiness::Starting},
      {200, 0ms, 10s, GatewayReadiness::Ready},
      {404, 0ms, 10s, GatewayReadiness::NoReadyEndpoint},  // a server without the endpoint: the handshake decides
      // A starting gateway whose event loop is busy answers late, and is still starting.
      {503, 2500ms, 10s, GatewayReadiness::Starting},
      // A holder that stays silent past the look's limit is not ready.
      {200, 1500ms, 300ms, GatewayReadiness::Silent},
  };
  for (const auto& [status, delay, limit, expected] : cases) {
    SCOPED_TRACE(::testing::Message() << status << " after " << delay.count() << " ms");
    HttpTestServer server([status = status, delay = delay](const RecordedRequest&) {
      std::this_thread::sleep_for(delay);
      return CannedResponse{.status = status};
    });
    EXPECT_EQ(probe_gateway_readiness("127.0.0.1", server.port(), limit), expected);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/readyz");
  }
  EXPECT_EQ(probe_gateway_readiness("127.0.0.1", 1), GatewayReadiness::NotListening);
}

// A gateway that listens but says it is starting until the test lets it be ready; its
// WebSocket side is the fake gateway.
class StartingGateway {
 public:
  StartingGateway()
      : readyz_([this](const RecordedRequest& request) {
          if (request.target != "/readyz") return CannedResponse{.status = 404};
          if (!ready_) return CannedResponse{.status = 503};
          answered_ready_ = true;
          return CannedResponse{.status = 200};
        }) {}

  GatewayClientPtr client(const std::function<void(GatewayClientOptions&)>& adjust = {}) {
    GatewayClientOptions options;
    options.probe_port = readyz_.port();
    options.probe_attempts = 181;
    options.probe_interval = 1s;
    options.ready_poll_interval = 5ms;
    options.starting_retry_window = 0ms;
    if (adjust) adjust(options);
    return GatewayClient::create(GatewayConfig{.url = ws.url(), .token = "t"}, options);
  }
  void become_ready() { ready_ = true; }
  bool answered_ready() const { return answered_ready_; }

  FakeGateway ws;

 private:
  std::atomic<bool> ready_{false};
  std::atomic<bool> answered_ready_{false};
  HttpTestServer readyz_;
};

constexpr const char* kChallenge = R"({"event":"connect.challenge","payload":{"nonce":"n-1"},"type":"event"})";

// Reads the client's connect request and accepts it; its text, empty when none came.
std::string accept_connect_request(FakeGateway::Connection& connection) {
  auto request = connection.read();
  EXPECT_EQ(request.kind, FakeGateway::Received::Kind::Text) << request.data;
  if (request.kind != FakeGateway::Received::Kind::Text) return {};
  auto frame = nlohmann::json::parse(request.data);
  EXPECT_EQ(frame["method"], "connect");
  nlohmann::json hello = {{"type", "res"}, {"ok", true}, {"id", frame["id"]}, {"payload", {{"type", "hello-ok"}}}};
  EXPECT_TRUE(connection.send_text(hello.dump()));
  return request.data;
}

std::future<Result<std::string>> connect_in_background(
    const GatewayClientPtr& client, std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>()) {
  return std::async(std::launch::async, [client, app] { return connect_gateway(client, app, std::nullopt, std::nullopt); });
}

// The early socket the connect opens while the gateway starts, given its challenge.
std::unique_ptr<FakeGateway::Connection> challenged_early_socket(StartingGateway& gateway) {
  auto early = gateway.ws.accept();
  if (early) EXPECT_TRUE(early->send_text(kChallenge));
  return early;
}

TEST(GatewayReadiness, TheSocketOpenedWhileStartingCarriesTheConnectRequestOnceReady) {
  StartingGateway gateway;
  auto client = gateway.client();
  auto connected = connect_in_background(client);

  // The socket is opened and upgraded while the gateway still says it is starting.
  auto early = gateway.ws.accept();
  ASSERT_NE(early, nullptr);
  ASSERT_FALSE(gateway.answered_ready());
  ASSERT_TRUE(early->send_text(kChallenge));
  EXPECT_EQ(get_connection_state(*client), "Connecting");
  gateway.become_ready();

  ASSERT_FALSE(accept_connect_request(*early).empty());
  EXPECT_TRUE(gateway.answered_ready()) << "the connect request went out before the gateway was ready";
  auto outcome = connected.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(get_connection_state(*client), "Authenticated");
  EXPECT_EQ(gateway.ws.accept(200ms), nullptr) << "a second socket was opened";
  disconnect_gateway(*client);
}

TEST(GatewayReadiness, AnEarlySocketTheGatewayClosedIsOpenedAgain) {
  StartingGateway gateway;
  auto client = gateway.client();
  auto connected = connect_in_background(client);

  // As the gateway drops a socket that waited too long for its handshake.
  auto first = gateway.ws.accept();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->send_text(kChallenge));
  ASSERT_TRUE(first->close("handshake timeout"));

  auto second = gateway.ws.accept();
  ASSERT_NE(second, nullptr) << "no new socket after the first one ended";
  ASSERT_TRUE(second->send_text(kChallenge));
  gateway.become_ready();
  ASSERT_FALSE(accept_connect_request(*second).empty());
  auto outcome = connected.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(get_connection_state(*client), "Authenticated");
  disconnect_gateway(*client);
}

// The gateway drops an early socket that waited too long for its handshake; when that crosses
// the connect request, a new socket carries the handshake instead of the close being read as
// the hello.
TEST(GatewayReadiness, AnEarlySocketDroppedAsTheRequestGoesOutIsReplaced) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    StartingGateway gateway;
    auto client = gateway.client();
    auto app = std::make_shared<RecordingAppHandle>();
    auto connected = connect_in_background(client, app);
    auto early = challenged_early_socket(gateway);
    ASSERT_NE(early, nullptr);
    gateway.become_ready();
    auto request = early->read();
    ASSERT_EQ(request.kind, FakeGateway::Received::Kind::Text);
    if (reset)
      early->reset();
    else
      ASSERT_TRUE(early->close("handshake timeout"));

    auto fresh = gateway.ws.accept();
    ASSERT_NE(fresh, nullptr) << "no new socket after the early one was dropped";
    EXPECT_FALSE(fresh->accept_handshake().empty());
    auto outcome = connected.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(get_connection_state(*client), "Authenticated");
    EXPECT_EQ(app->count("gateway:error"), 0u);
    disconnect_gateway(*client);
  }
}

// A disconnect while the early socket waits for the gateway to be ready ends the connect: its
// socket is closed and the connect request never goes out.
TEST(GatewayReadiness, ADisconnectWhileTheEarlySocketWaitsCancelsTheConnect) {
  StartingGateway gateway;
  auto client = gateway.client();
  auto app = std::make_shared<RecordingAppHandle>();
  auto connected = connect_in_background(client, app);
  auto early = challenged_early_socket(gateway);
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(disconnect_gateway(*client), "disconnected");
  EXPECT_EQ(connected.get(), Result<std::string>(fail(std::string(kConnectCancelled))));
  EXPECT_TRUE(early->wait_ended()) << "the early socket stayed open";
  gateway.become_ready();
  EXPECT_EQ(gateway.ws.accept(300ms), nullptr) << "the cancelled connect opened another socket";
  EXPECT_EQ(get_connection_state(*client), "Disconnected");
  EXPECT_EQ(app->count("gateway:connected"), 0u);
  EXPECT_EQ(app->count("gateway:error"), 0u);
}

TEST(GatewayReadiness, AStartThatFailsClosesTheEarlySocket) {
  StartingGateway gateway;
  std::atomic<bool> exited{false};
  auto client = gateway.client([&](GatewayClientOptions& options) {
    options.check_gateway_start = [&] {
      GatewayStartWatch watch;
      if (exited) watch.failure = "网关启动失败 (退出码 1): boom";
      return watch;
    };
  });
  auto connected = connect_in_background(client);

  auto early = gateway.ws.accept();
  ASSERT_NE(early, nullptr);
  ASSERT_TRUE(early->send_text(kChallenge));
  exited = true;
  auto outcome = connected.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "网关启动失败 (退出码 1): boom");
  EXPECT_TRUE(early->wait_ended()) << "the early socket stayed open after the connect failed";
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
