// The gateway client against a scripted fake gateway on 127.0.0.1.
#include "gateway/gateway_client.hpp"
#include "support/fake_gateway.hpp"
#include "support/gateway_waits.hpp"
#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"
#include "support/recording_app_handle.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <future>
#include <stdexcept>
#include <thread>

namespace pelmar::gateway {
namespace {

using nlohmann::json;
using testing::FakeGateway;
using testing::connect_within;
using testing::eventually;
using testing::LogCapture;
using testing::RecordingAppHandle;
using namespace std::chrono_literals;
using Kind = FakeGateway::Received::Kind;

// Handed out for every request while fixed_ids is set, which makes a frame comparable byte for
// byte.
constexpr const char* kFixedId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

// Sends a request from inside the "gateway:connected" listener, as the page may.
class RequestOnConnectHandle : public RecordingAppHandle {
 public:
  // The event is recorded first, then the request is sent from within the emit call. It can only
  // go out if the client has its frame sender in place before it announces the connection.
  void emit(const std::string& event, const json& payload) override {
    RecordingAppHandle::emit(event, payload);
    if (event == "gateway:connected" && client) sent = gateway_rpc(*client, "sessions.list", json::object());
  }
  // Set after the client is made, because the client is made with this handle. It counts as a
  // reference to the client, so the test has to clear it before teardown.
  GatewayClientPtr client;
  std::optional<Result<json>> sent;
};

// Holds a fake gateway, a recording app and a client wired to both. The test thread plays the
// gateway while connect calls run on threads of their own. Settings such as retry_window and
// connect_limit are copied into the client when it is made, so a test that changes them must call
// make_client afterwards.
class GatewayClientTest : public ::testing::Test {
 protected:
  void SetUp() override { make_client(); }

  // Handshake windows stay long unless a test waits for one to run out.
  void make_client(std::shared_ptr<RecordingAppHandle> handle = std::make_shared<RecordingAppHandle>(),
                   std::chrono::milliseconds window = 10s) {
    app = std::move(handle);
    GatewayClientOptions options;
    options.challenge_timeout = window;
    options.hello_timeout = window;
    // The probes look at the fake gateway's own port, which is already listening, so they succeed
    // without waiting.
    options.probe_port = server.port();
    options.probe_attempts = 3;
    options.probe_interval = 10ms;
    options.starting_retry_window = retry_window;
    options.connect_timeout = connect_limit;
    // The call is counted before on_ensure runs. A test can therefore see the count rise while
    // on_ensure still blocks, and on_ensure can tell from the count which call it is in. It is
    // looked up at each call, so it may be set after the client was made.
    options.ensure_gateway_running = [this] {
      ++ensure_calls;
      if (on_ensure) on_ensure();
    };
    options.new_request_id = [this] { return next_id(); };
    client = GatewayClient::create(GatewayConfig{.url = server.url(), .token = "secret-token"}, std::move(options));
  }

  void TearDown() override { drop_client(); }

  // Disconnects first so that connection tasks come to an end, then waits up to 500 times 2 ms,
  // one second, for their references to go. With no client left it does nothing, so a test may
  // drop the client itself.
  void drop_client() {
    if (!client) return;
    disconnect_gateway(*client);
    // Let ended connection tasks drop their references before the client goes.
    for (int i = 0; i < 500 && client.use_count() > 1; ++i) std::this_thread::sleep_for(2ms);
    client.reset();
  }

  // Gives "id-1", "id-2" and so on, counted over the whole test and not per client, unless
  // fixed_ids asks for the one fixed id.
  std::string next_id() {
    if (fixed_ids) return kFixedId;
    return "id-" + std::to_string(++id_counter);
  }

  // connect_gateway blocks until the handshake is over, so it needs its own thread while the test
  // answers as the gateway. A future from std::async also waits in its destructor, so a test that
  // returns early still waits for the call to end.
  std::future<Result<std::string>> start_connect(std::optional<std::string> url = std::nullopt,
                                                 std::optional<std::string> token = std::nullopt) {
    return std::async(std::launch::async, [this, url, token] { return connect_gateway(client, app, url, token); });
  }

  // A connection that went through the whole handshake.
  std::unique_ptr<FakeGateway::Connection> connect_ok() {
    // The order matters: the result is asked for only after the handshake was answered, since
    // waiting for it earlier would block the one thread that can answer.
    auto pending = start_connect();
    auto connection = server.accept();
    EXPECT_TRUE(connection);
    if (!connection) return nullptr;
    connection->accept_handshake();
    auto result = pending.get();
    EXPECT_EQ(result, Result<std::string>("connected"));
    return connection;
  }

  // Declared before the client, so it is destroyed after it and the client never outlives the
  // gateway it talks to.
  FakeGateway server;
  std::shared_ptr<RecordingAppHandle> app;
  GatewayClientPtr client;
  // Atomic, like id_counter, because connect threads change it while the test thread reads it.
  std::atomic<int> ensure_calls{0};
  std::atomic<int> id_counter{0};
  bool fixed_ids = false;
  std::chrono::milliseconds retry_window = 10s;
  std::chrono::milliseconds connect_limit = 300s;
  // Run by ensure_gateway_running after counting; set only while no connect is on its way.
  std::function<void()> on_ensure;
};

// A TCP listener on 127.0.0.1 that never answers: it leaves every connection unanswered in its
// queue, or, `full`, has its queue full already, so a connect to it is never completed.
class SilentListener {
 public:
  // The address is zeroed, so the port is 0 and the system picks a free one; getsockname then
  // reads it back into the same struct, which the fillers connect to.
  explicit SilentListener(bool full) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, full ? 0 : 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("no listener");
    port_ = ntohs(addr.sin_port);
    // Backlog 0 holds one connection; the SYNs of the next are dropped.
    for (int i = 0; full && i < 3; ++i) {
      // Non-blocking, so a connect that can never complete returns at once. Its result does not
      // matter; the attempt alone takes up room in the queue.
      const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      (void)connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      // Kept open until the destructor, because closing a filler would end its claim on the queue.
      fillers_.push_back(filler);
    }
  }
  ~SilentListener() {
    for (int filler : fillers_) close(filler);
    close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// Waits until some log record carries exactly this message.
bool wait_logged(const LogCapture& capture, const std::string& message) {
  // Looks every 5 ms for about five seconds. Tests use it to know that another thread has reached
  // a certain point, which a fixed sleep could not tell them.
  for (int i = 0; i < 1000; ++i) {
    auto messages = capture.messages();
    if (std::find(messages.begin(), messages.end(), message) != messages.end()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST_F(GatewayClientTest, FreshClientIsDisconnectedAndItsCommandsAnswer) {
  EXPECT_EQ(get_connection_state(*client), "Disconnected");
  EXPECT_EQ(get_gateway_diag(*client).dump(), R"({"lastError":null,"state":"Disconnected"})");
  EXPECT_EQ(get_channels(*client), Result<json>(fail("not connected")));
  EXPECT_EQ(send_message(*client, "general", "hi"), Result<std::string>(fail("not connected")));
  EXPECT_EQ(gateway_rpc(*client, "channels.list", json::object()), Result<json>(fail("not connected")));
  // The waiting call has its own wording, "Gateway not connected", where the other commands say
  // "not connected".
  EXPECT_EQ(gateway_rpc_wait(*client, "agents.list", json::object(), 5), Result<json>(fail("Gateway not connected")));
  reload_gateway(*client);
  EXPECT_EQ(disconnect_gateway(*client), "disconnected");
  EXPECT_EQ(get_connection_state(*client), "Disconnected");
  EXPECT_TRUE(app->events().empty());
  // The failed gateway_rpc_wait left no waiter behind.
  EXPECT_TRUE(client->pending.read([](const auto& map) { return map.empty(); }));
}

TEST_F(GatewayClientTest, StateNamesAreTheFrontEndsWords) {
  const std::pair<ConnectionState, const char*> names[] = {
      {ConnectionState::Disconnected, "Disconnected"}, {ConnectionState::Connecting, "Connecting"},
      {ConnectionState::Connected, "Connected"},       {ConnectionState::Authenticating, "Authenticating"},
      {ConnectionState::Authenticated, "Authenticated"}, {ConnectionState::Error, "Error"},
  };
  // The state is set by hand, without a connection, so that every name can be reached. No error
  // text is stored along the way, and lastError stays null even in the Error state.
  for (auto [state, name] : names) {
    client->state.set(state);
    EXPECT_EQ(get_connection_state(*client), name);
    EXPECT_EQ(get_gateway_diag(*client), (json{{"lastError", nullptr}, {"state", name}}));
  }
}

TEST_F(GatewayClientTest, ConnectRequestBytesAreCompactAndSorted) {
  // The keys are in alphabetical order at every level and there is no white space, while the
  // scopes keep the order of their list. The token is the one make_client stores.
  const std::string expected =
      std::string(R"({"id":")") + kFixedId +
      R"(","method":"connect","params":{"auth":{"token":"secret-token"},"caps":[],"client":{"id":"gateway-client",)"
      R"("mode":"backend","platform":"linux","version":"1.0.0"},"commands":[],"locale":"zh-CN","maxProtocol":4,)"
      R"("minProtocol":3,"permissions":{},"role":"operator","scopes":["operator.read","operator.write",)"
      R"("operator.admin"],"userAgent":"pelmar-desktop/1.0.0"},"type":"req"})";
  EXPECT_EQ(connect_request_frame(kFixedId, "secret-token", "zh-CN"), expected);

  // The first check covered the function that builds the frame; from here the same bytes are
  // expected on the wire. The flag has to be set before the connect starts, since the id is drawn
  // on the connect's thread.
  fixed_ids = true;
  auto pending = start_connect();
  auto connection = server.accept();
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->accept_handshake(), expected);
  EXPECT_EQ(pending.get(), Result<std::string>("connected"));
  // One connect makes sure once that the gateway runs.
  EXPECT_EQ(ensure_calls, 1);

  // An empty token still goes out as a string.
  EXPECT_NE(connect_request_frame(kFixedId, "", "zh-CN").find(R"("auth":{"token":""})"), std::string::npos);
}

TEST_F(GatewayClientTest, AcceptedHelloAuthenticatesAndReportsTheRequestedScopes) {
  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  EXPECT_EQ(get_connection_state(*client), "Authenticated");
  // Exactly one event, and its payload names the three scopes of the connect request.
  auto connected = app->payloads("gateway:connected");
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].dump(), R"({"scopes":["operator.read","operator.write","operator.admin"]})");
  EXPECT_EQ(app->count("gateway:error"), 0u);
  // A second call changes nothing but the stored url.
  EXPECT_EQ(connect_gateway(client, app, "ws://127.0.0.1:1", std::nullopt), Result<std::string>("already connected"));
  // The new url is kept for a later connect; the live connection goes on with the old one. Nothing
  // tried the new address, as the unchanged ensure count shows.
  EXPECT_EQ(client->config.get().url, "ws://127.0.0.1:1");
  EXPECT_EQ(app->count("gateway:connected"), 1u);
  EXPECT_EQ(ensure_calls, 1);
}

// One refused handshake. A hello that parses but is refused gives two error events with the same
// text, one that cannot be parsed gives a single event, and error_events says which is expected.
struct HelloCase {
  const char* name;
  const char* hello;  // text frame; nullptr for a closing frame without reason
  std::string error;  // expected error (prefix for parser texts)
  bool error_is_prefix = false;
  std::size_t error_events = 2;
};

class HelloCases : public GatewayClientTest, public ::testing::WithParamInterface<HelloCase> {};

// Runs a handshake up to the hello, answers with the row's frame, and then checks that result,
// state, events and diagnosis all tell the same error.
TEST_P(HelloCases, RefusedHelloFailsTheConnect) {
  const HelloCase& c = GetParam();
  auto pending = start_connect();
  auto connection = server.accept();
  ASSERT_TRUE(connection);
  connection->send_ping("challenge");  // a ping counts as the challenge
  // Reading the connect request first makes sure that the client is past the challenge, so the
  // next frame is taken as the hello.
  ASSERT_EQ(connection->read().kind, Kind::Text);
  if (c.hello)
    connection->send_text(c.hello);
  else
    connection->close();
  auto result = pending.get();
  ASSERT_FALSE(result);
  if (c.error_is_prefix)
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
  else
    EXPECT_EQ(result.error(), c.error);
  EXPECT_EQ(get_connection_state(*client), "Error");
  auto errors = app->payloads("gateway:error");
  ASSERT_EQ(errors.size(), c.error_events);
  // Whatever the number of events, each one carries the text the caller got.
  for (const auto& e : errors) EXPECT_EQ(e, json(result.error()));
  EXPECT_EQ(get_gateway_diag(*client), (json{{"lastError", result.error()}, {"state", "Error"}}));
  EXPECT_EQ(app->count("gateway:connected"), 0u);
  // Without a frame sender, a later request answers "not connected" instead of writing to a dead
  // connection.
  EXPECT_FALSE(client->frame_sender.get().has_value());
}

// Only a boolean true in "ok" accepts: the string "true" is refused, and so is an event frame that
// arrives in the hello's place. A missing or non-string message becomes "unknown". A "retryable"
// given as a string starts no retry. For the parser failures only the prefix is compared, since
// the rest is the parser's own wording.
INSTANTIATE_TEST_SUITE_P(
    Gateway, HelloCases,
    ::testing::Values(
        HelloCase{"message", R"({"type":"res","ok":false,"error":{"message":"token mismatch"}})",
                  "Authentication failed: token mismatch"},
        HelloCase{"ok_as_string", R"({"type":"res","ok":"true"})", "Authentication failed: unknown"},
        HelloCase{"array", R"([true])", "Authentication failed: unknown"},
        HelloCase{"event_taken_as_hello", R"({"type":"event","event":"tick","payload":{"ts":1}})",
                  "Authentication failed: unknown"},
        HelloCase{"retryable_not_boolean", R"({"ok":false,"error":{"message":"busy","retryable":"true"}})",
                  "Authentication failed: busy"},
        HelloCase{"message_not_string", R"({"ok":false,"error":{"message":7}})", "Authentication failed: unknown"},
        HelloCase{"not_json", "hello?", "Failed to parse hello: ", true, 1},
        HelloCase{"close_without_reason", nullptr, "Failed to parse hello: ", true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewayClientTest, SilentGatewayGivesChallengeTimeout) {
  make_client(std::make_shared<RecordingAppHandle>(), 300ms);
  // Calls the handshake function without the command around it, to see which state the handshake
  // leaves behind by itself.
  auto pending = std::async(std::launch::async, [this] {
    return gateway_connect(client, server.url(), "t", "zh-CN", app);
  });
  auto connection = server.accept();
  ASSERT_TRUE(connection);
  EXPECT_EQ(pending.get(), Result<std::string>(fail("Challenge timeout")));
  // The handshake leaves Connected; the command sets Error.
  EXPECT_EQ(get_connection_state(*client), "Connected");
  // Running out of time also closes the socket.
  EXPECT_TRUE(connection->wait_ended());

  auto again = start_connect();
  auto second = server.accept();
  ASSERT_TRUE(second);
  EXPECT_EQ(again.get(), Result<std::string>(fail("Challenge timeout")));
  EXPECT_EQ(get_connection_state(*client), "Error");
  // One event for two failed attempts: the direct call reported nothing, and the command reported
  // its own failure once.
  EXPECT_EQ(app->payloads("gateway:error"), std::vector<json>{json("Challenge timeout")});
}

// A refusal that asks for another try. "retryable" is a boolean here, unlike the string in the
// hello table, and the 20 ms delay keeps the tests short.
constexpr const char* kStarting =
    R"({"type":"res","ok":false,"error":{"code":"UNAVAILABLE","message":"gateway starting; retry shortly",)"
    R"("retryable":true,"retryAfterMs":20}})";

// Challenge, then the given hello, on one accepted connection.
void answer_hello(FakeGateway::Connection& connection, const char* hello) {
  // An ASSERT in a helper leaves only the helper, so after a failure here the calling test still
  // goes on to its next line.
  connection.send_text(R"({"event":"connect.challenge","payload":{"nonce":"n-1"},"type":"event"})");
  ASSERT_EQ(connection.read().kind, Kind::Text);
  connection.send_text(hello);
}

TEST_F(GatewayClientTest, StartingGatewayIsAskedAgainUntilItAccepts) {
  // A single call has to survive both refusals; the test never connects again by itself.
  auto pending = start_connect();
  for (int refusal = 0; refusal < 2; ++refusal) {
    auto connection = server.accept();
    ASSERT_TRUE(connection) << refusal;
    answer_hello(*connection, kStarting);
    EXPECT_TRUE(connection->wait_ended()) << "a refused connection is dropped before the next try";
  }
  // The third socket belongs to the same call, and its accepted handshake is what the caller
  // finally gets to see.
  auto accepted = server.accept();
  ASSERT_TRUE(accepted);
  accepted->accept_handshake();
  EXPECT_EQ(pending.get(), Result<std::string>("connected"));
  EXPECT_EQ(get_connection_state(*client), "Authenticated");
  EXPECT_EQ(app->count("gateway:error"), 0u) << "a refusal that is retried is not the page's business";
  EXPECT_EQ(app->count("gateway:connected"), 1u);
}

TEST_F(GatewayClientTest, StartingGatewayRefusalFailsOnceTheRetryWindowIsOver) {
  // Must come before make_client, which copies the window into the options. With no time to retry,
  // the first refusal is final.
  retry_window = 0ms;
  make_client();
  auto pending = start_connect();
  auto connection = server.accept();
  ASSERT_TRUE(connection);
  answer_hello(*connection, kStarting);
  EXPECT_EQ(pending.get(), Result<std::string>(fail("Authentication failed: gateway starting; retry shortly")));
  EXPECT_EQ(get_connection_state(*client), "Error");
  // Two events, as for the refused hellos in the table above, now that the refusal is passed on.
  EXPECT_EQ(app->count("gateway:error"), 2u);
  // The refusal asked for a retry after 20 ms, so a further try would show up well within these
  // 200 ms.
  EXPECT_FALSE(server.accept(200ms)) << "no further try after the window";
}

TEST_F(GatewayClientTest, RequestFromTheConnectedListenerGoesOut) {
  auto handle = std::make_shared<RequestOnConnectHandle>();
  make_client(handle);
  // connect_ok uses the app member, which make_client has set to this same handle, so the event
  // will reach it.
  handle->client = client;
  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  // The request was made while the event was being emitted, so its result is there once the
  // connect has returned.
  ASSERT_TRUE(handle->sent.has_value());
  ASSERT_TRUE(handle->sent->has_value()) << handle->sent->error();
  auto frame = connection->read();
  ASSERT_EQ(frame.kind, Kind::Text);
  EXPECT_EQ(json::parse(frame.data).value("method", ""), "sessions.list");
  // The handle holds a reference to the client. Left in place, it would keep the use count above
  // one, and drop_client would wait its full second for nothing.
  handle->client.reset();
}

TEST_F(GatewayClientTest, SilenceAfterTheRequestGivesHelloTimeout) {
  // The 300 ms apply to the challenge and to the hello alike; the challenge is answered at once,
  // so only the second wait can run out.
  make_client(std::make_shared<RecordingAppHandle>(), 300ms);
  auto pending = start_connect();
  auto connection = server.accept();
  ASSERT_TRUE(connection);
  // A challenge without a payload is enough to get the connect request sent.
  connection->send_text(R"({"type":"event","event":"connect.challenge"})");
  EXPECT_EQ(connection->read().kind, Kind::Text);
  EXPECT_EQ(pending.get(), Result<std::string>(fail("Hello timeout")));
}

TEST_F(GatewayClientTest, NothingListeningGivesWsConnectAfterTheProbes) {
  // Builds a client of its own because the fixture's options point at a gateway that does listen.
  GatewayClientOptions options;
  options.probe_port = 1;  // nothing listens there
  options.probe_attempts = 3;
  options.probe_interval = 1ms;
  options.ensure_gateway_running = [this] { ++ensure_calls; };
  auto lonely = GatewayClient::create(GatewayConfig{.url = "ws://127.0.0.1:1", .token = ""}, options);
  // Both arguments are left out, so address and token come from the stored configuration. The
  // probes fail first, and the connect is then tried all the same.
  auto result = connect_gateway(lonely, app, std::nullopt, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("WS connect: ")) << result.error();
  EXPECT_EQ(get_connection_state(*lonely), "Error");
  EXPECT_EQ(app->payloads("gateway:error"), std::vector<json>{json(result.error())});
  EXPECT_EQ(ensure_calls, 1);

  EXPECT_EQ(result.error(), "WS connect: cannot reach 127.0.0.1:1: Connection refused");

  // A wss address is given up once its TCP connection is made.
  const std::string wss = "wss://127.0.0.1:" + std::to_string(server.port()) + "/";
  // The rows follow the order of the checks: an absolute address, then the scheme, then the port,
  // then the TCP connection, and TLS last. That is why wss to a closed port reports the refused
  // connection, while wss to the listening port reports the missing TLS.
  const std::pair<std::string, std::string> cases[] = {
      {"", "WS connect: the address is not an absolute ws:// URL"},
      {"http://127.0.0.1:1/", "WS connect: the gateway is reached over ws://, not http://"},
      {"ws://127.0.0.1:99999/", "WS connect: the port 99999 is not a number from 0 to 65535"},
      {"wss://127.0.0.1:1/", "WS connect: cannot reach 127.0.0.1:1: Connection refused"},
      {wss, "WS connect: wss:// needs TLS, which the gateway connection does not speak; use ws://"},
  };
  for (const auto& [url, error] : cases)
    EXPECT_EQ(connect_gateway(lonely, app, url, std::nullopt), Result<std::string>(fail(error))) << url;

  // Something that is not a gateway answers the upgrade with a plain page; the request it got
  // asked for the address's path and query.
  testing::HttpTestServer web([](const testing::RecordedRequest&) { return testing::CannedResponse{.body = "hi"}; });
  auto declined = connect_gateway(lonely, app, "ws://127.0.0.1:" + std::to_string(web.port()) + "/gw?x=1#f",
                                  std::nullopt);
  ASSERT_FALSE(declined);
  EXPECT_TRUE(declined.error().starts_with("WS connect: the WebSocket upgrade failed: ")) << declined.error();
  // The declined upgrade is not tried again, and the address's fragment "#f" is not part of the
  // request.
  ASSERT_EQ(web.requests().size(), 1u);
  EXPECT_EQ(web.requests()[0].target, "/gw?x=1");
  EXPECT_EQ(web.requests()[0].header("Host"), "127.0.0.1:" + std::to_string(web.port()));
}

TEST_F(GatewayClientTest, TokenArgumentIsTrimmedAndBlankKeepsTheStoredOne) {
  // The rows run in order against one client and build on each other: the blank ones expect the
  // token that the first row stored. White space is trimmed at the ends only, also where it takes
  // several bytes in UTF-8, and "in side" keeps its inner space.
  const std::pair<const char*, const char*> cases[] = {
      {"  new-token \t", "new-token"},
      {"", "new-token"},
      {" \n ", "new-token"},
      {"\xe3\x80\x80wide\xc2\xa0", "wide"},
      {"in side", "in side"},
  };
  // Pretending to be authenticated makes each connect return right after it has stored its
  // arguments, so no socket is needed.
  client->state.set(ConnectionState::Authenticated);
  for (auto [given, stored] : cases) {
    EXPECT_EQ(connect_gateway(client, app, std::nullopt, given), Result<std::string>("already connected"));
    EXPECT_EQ(client->config.get().token, stored) << given;
  }
  // Unlike a blank token, an empty url replaces the stored one.
  EXPECT_EQ(connect_gateway(client, app, "", std::nullopt), Result<std::string>("already connected"));
  EXPECT_EQ(client->config.get().url, "");
  EXPECT_EQ(ensure_calls, 0);
  EXPECT_TRUE(app->events().empty());
}

TEST_F(GatewayClientTest, RpcFramesAreSortedAndAnswerWithTheirId) {
  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  // The keys are given out of order at both levels, and the frame is expected to have them sorted
  // at both.
  auto sent = gateway_rpc(*client, "channels.list", json{{"b", 1}, {"a", {{"z", 1}, {"y", 2}}}});
  ASSERT_TRUE(sent);
  ASSERT_TRUE((*sent)["id"].is_string());
  // The id is drawn inside the call, so the test takes it from the answer and expects the same one
  // in the frame the gateway reads.
  std::string id = (*sent)["id"];
  EXPECT_EQ(sent->dump(), R"({"id":")" + id + R"(","sent":true})");
  auto frame = connection->read();
  ASSERT_EQ(frame.kind, Kind::Text);
  EXPECT_EQ(frame.data, R"({"id":")" + id + R"(","method":"channels.list","params":{"a":{"y":2,"z":1},"b":1},"type":"req"})");
}

TEST_F(GatewayClientTest, UuidRequestIdsByDefault) {
  // Made without options, so this is the client's own id generator and not the fixture's counter.
  auto plain = GatewayClient::create();
  std::string id = plain->new_request_id();
  ASSERT_EQ(id.size(), 36u);
  // The form of a random UUID: the version digit 4 stands at index 14, and the variant digit at
  // index 19 is one of 8, 9, a or b.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-');
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_NE(plain->new_request_id(), id);
}

TEST_F(GatewayClientTest, AnswersInReverseOrderReachTheirOwnWaiters) {
  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  // The request is read before the second call starts, so the first frame is surely the one for
  // "a".
  auto first = std::async(std::launch::async, [&] { return gateway_rpc_wait(*client, "a", json{{"n", 1}}, 10); });
  auto request_a = json::parse(connection->read().data);
  auto second = std::async(std::launch::async, [&] { return gateway_rpc_wait(*client, "b", json{{"n", 2}}, 10); });
  auto request_b = json::parse(connection->read().data);
  ASSERT_EQ(request_a["method"], "a");
  ASSERT_EQ(request_b["method"], "b");
  // The later request is answered first. Were answers handed out by order of arrival and not by
  // id, the two callers would get each other's results.
  connection->send_text(json{{"type", "res"}, {"id", request_b["id"]}, {"payload", "for b"}}.dump());
  connection->send_text(json{{"type", "res"}, {"id", request_a["id"]}, {"ok", false}}.dump());
  EXPECT_EQ(second.get(), Result<json>("for b"));
  // "ok": false does not make the call fail: the waiter is given the payload, and a caller that
  // wants to know of a refusal has to look elsewhere.
  EXPECT_EQ(first.get(), Result<json>(nullptr));  // no payload gives null
  // An answered waiter is removed from the map.
  EXPECT_TRUE(client->pending.read([](const auto& map) { return map.empty(); }));
  EXPECT_TRUE(app->wait_for("gateway:event", 2));  // answers reach the page too
}

TEST_F(GatewayClientTest, LateAnswerTimesOutAndStillReachesThePage) {
  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  // The limit is given in seconds, and the error text names it.
  auto waiting = std::async(std::launch::async, [&] { return gateway_rpc_wait(*client, "slow", json::object(), 1); });
  auto request = json::parse(connection->read().data);
  EXPECT_EQ(waiting.get(), Result<json>(fail("RPC timeout after 1s")));
  // Running out of time removes the waiter as well. The late answer then finds nobody waiting and
  // goes to the page alone.
  EXPECT_TRUE(client->pending.read([](const auto& map) { return map.empty(); }));
  json late = {{"type", "res"}, {"id", request["id"]}, {"payload", {{"late", true}}}};
  connection->send_text(late.dump());
  ASSERT_TRUE(app->wait_for("gateway:event"));
  EXPECT_EQ(app->payloads("gateway:event").back(), late);
}

TEST_F(GatewayClientTest, OnlyAnswersWithTheirStringIdReachTheWaiter) {
  struct Case {
    const char* frame;  // "ID" stands for the request's id
    // Empty when the frame must not reach the waiter; the fallback answer sent after it is then
    // what the call returns.
    std::optional<json> delivered;
  };
  // The type must be exactly "res" and the id must be a string. A refusal without a payload still
  // answers with null, and an extra "event" field does not stop a "res" frame from being
  // delivered.
  const Case cases[] = {
      {R"({"type":"res","id":"ID","payload":{"v":1}})", json{{"v", 1}}},
      {R"({"type":"res","id":"ID","payload":null})", json(nullptr)},
      {R"({"type":"res","id":"ID","ok":false,"error":{"message":"no"}})", json(nullptr)},
      {R"({"type":"res","event":"chat","id":"ID","payload":2})", json(2)},
      {R"({"type":"RES","id":"ID","payload":1})", std::nullopt},
      {R"({"type":"res ","id":"ID","payload":1})", std::nullopt},
      {R"({"type":"res","id":["ID"],"payload":1})", std::nullopt},
      {R"({"type":"event","event":"chat","id":"ID","payload":1})", std::nullopt},
      {R"(["ID"])", std::nullopt},
      {R"(42)", std::nullopt},
  };
  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  for (const auto& c : cases) {
    // One app serves all rows, so each row counts from the events already there.
    std::size_t events_before = app->count("gateway:event");
    auto waiting = std::async(std::launch::async, [&] { return gateway_rpc_wait(*client, "m", json::object(), 10); });
    std::string id = json::parse(connection->read().data)["id"];
    std::string frame = c.frame;
    // Puts the drawn id in place of the first "ID". A row without one, such as 42, is sent
    // unchanged.
    if (auto at = frame.find("ID"); at != std::string::npos) frame.replace(at, 2, id);
    connection->send_text(frame);
    connection->send_text("not json at all");  // dropped without an event
    connection->send_binary("\x01\x02");      // ignored
    // Ends the wait in every row. If the row's frame was delivered already, this answer is
    // unmatched but still reaches the page, so two new events are expected either way.
    json fallback = {{"type", "res"}, {"id", id}, {"payload", "fallback"}};
    connection->send_text(fallback.dump());
    auto result = waiting.get();
    ASSERT_TRUE(result) << frame;
    EXPECT_EQ(*result, c.delivered.value_or(json("fallback"))) << frame;
    ASSERT_TRUE(app->wait_for("gateway:event", events_before + 2));
    auto events = app->payloads("gateway:event");
    // Both events come in the order they were sent, and the text and binary frames between them
    // left none.
    EXPECT_EQ(events[events_before], json::parse(frame));
    EXPECT_EQ(events[events_before + 1], fallback);
  }
  EXPECT_TRUE(client->pending.read([](const auto& map) { return map.empty(); }));
}

// Declared here because the next test needs it before its definition further down.
std::vector<std::string> gateway_lines(const LogCapture& capture, log::Level level);

TEST_F(GatewayClientTest, HostileFramesAreDroppedAndTheConnectionGoesOn) {
  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  // Started after the handshake, so the lines of the connect are not among those compared below.
  LogCapture capture;
  const std::size_t events_before = app->count("gateway:event");
  // 58,000 levels used to crash the program from the network thread when the frame was copied.
  connection->send_text(std::string(58000, '[') + std::string(58000, ']'));
  // A complete object followed by a null byte and more text. A parser that stopped at the null
  // byte would accept it, so it has to be read to its full length and dropped.
  connection->send_text(R"({"type":"event","event":"a","payload":{"x":1}})" + std::string(1, '\0') + "junk");
  json after = {{"type", "event"}, {"event", "tick"}, {"payload", 1}};
  // A proper frame after the bad ones. Frames are handled in order, so its event means that the
  // earlier ones have been dealt with.
  connection->send_text(after.dump());
  ASSERT_TRUE(app->wait_for("gateway:event", events_before + 1));
  auto events = app->payloads("gateway:event");
  ASSERT_EQ(events.size(), events_before + 1);
  EXPECT_EQ(events.back(), after);
  EXPECT_EQ(client->state.get(), ConnectionState::Authenticated);
  // Only the nesting gives a warning; the frame with the trailing text is dropped without one.
  EXPECT_EQ(gateway_lines(capture, log::Level::Warn),
            std::vector<std::string>{"Dropped a gateway frame: JSON text nested deeper than 512 levels"});
}

// Requests go out from the sending thread while the socket takes them; once the gateway stops
// reading and the socket is full, up to 256 of them wait in the queue, and the next sender
// waits for room. Nothing is lost or reordered when the gateway reads again.
TEST_F(GatewayClientTest, FullQueueMakesTheSenderWaitWithoutLossOrReordering) {
  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  // From now on the fake gateway leaves incoming bytes in the socket, which is what makes the
  // client's side fill up.
  connection->hold_reading(true);
  const std::string filler(64 * 1024, 'x');
  constexpr int kFrames = 1000;  // 64 MB: more than the socket buffers and the queue hold
  std::atomic<int> sent{0};
  auto sender = std::async(std::launch::async, [&] {
    for (int n = 0; n < kFrames; ++n) {
      if (!gateway_rpc(*client, "m", json{{"n", n}, {"fill", filler}})) return false;
      // Counts the requests that were accepted. While a call waits for room the count stands
      // still, and that is what the loop below looks for.
      sent = n + 1;
    }
    return true;
  });
  // The sender stalls once the socket and the queue are full: no request for a while. A loaded
  // machine can hold the sender back before that, so a pause counts only past the queue's size.
  int seen = -1;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Ends when two looks 300 ms apart give the same count and that count is 256 or more. If the
  // count stands at 40 for a while, the loop goes on. The deadline keeps a sender that never gets
  // that far from hanging the test.
  while ((seen != sent.load() || seen < 256) && std::chrono::steady_clock::now() < deadline) {
    seen = sent.load();
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_LT(seen, kFrames) << "no back-pressure";
  EXPECT_GE(seen, 256);  // the socket took some, the queue holds 256 more
  // The sender is still inside a call, so it waits for room and has not given up with an error.
  EXPECT_EQ(sender.wait_for(0ms), std::future_status::timeout);
  // Has to come before the sender's result is asked for, as the sender cannot finish until its
  // frames are read.
  connection->hold_reading(false);
  for (int n = 0; n < kFrames; ++n) {
    auto frame = connection->read();
    ASSERT_EQ(frame.kind, Kind::Text) << n;
    // The numbers must come as 0, 1, 2 and so on; a lost frame or a swapped pair breaks the run at
    // once.
    ASSERT_EQ(json::parse(frame.data)["params"]["n"], n);
  }
  EXPECT_TRUE(sender.get());
}

TEST_F(GatewayClientTest, CloseFrameGivesDisconnectedAndLaterSendsFailChannelClosed) {
  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  connection->close("bye");
  ASSERT_TRUE(app->wait_for("gateway:disconnected"));
  // The payload is null although the gateway gave the reason "bye".
  EXPECT_EQ(app->payloads("gateway:disconnected"), std::vector<json>{json(nullptr)});
  EXPECT_EQ(get_connection_state(*client), "Disconnected");
  EXPECT_EQ(app->count("gateway:error"), 0u);
  // The ended connection's sender stays in its slot, so the error is "channel closed". Only
  // disconnect_gateway empties the slot, after which the same call says "not connected".
  EXPECT_EQ(gateway_rpc(*client, "m", json::object()), Result<json>(fail("channel closed")));
  EXPECT_EQ(gateway_rpc_wait(*client, "m", json::object(), 5), Result<json>(fail("Send failed: channel closed")));
  // The waiter was entered before the send failed or not at all; in either case none is left over.
  EXPECT_TRUE(client->pending.read([](const auto& map) { return map.empty(); }));
  reload_gateway(*client);  // a closed queue is ignored
  EXPECT_EQ(disconnect_gateway(*client), "disconnected");
  EXPECT_EQ(gateway_rpc(*client, "m", json::object()), Result<json>(fail("not connected")));
}

TEST_F(GatewayClientTest, AbruptResetGivesErrorWithTheReadErrorsText) {
  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  connection->reset();
  // A connection that breaks is reported as an error, one that the gateway closes properly as a
  // disconnect. The checks below make sure that only one of the two events comes.
  ASSERT_TRUE(app->wait_for("gateway:error"));
  auto errors = app->payloads("gateway:error");
  ASSERT_EQ(errors.size(), 1u);
  ASSERT_TRUE(errors[0].is_string());
  // The wording comes from the system, so the test asks only for some text and then for the same
  // text in the diagnosis.
  EXPECT_FALSE(errors[0].get<std::string>().empty());
  EXPECT_EQ(get_connection_state(*client), "Error");
  EXPECT_EQ(get_gateway_diag(*client), (json{{"lastError", errors[0]}, {"state", "Error"}}));
  EXPECT_EQ(app->count("gateway:disconnected"), 0u);
  EXPECT_EQ(gateway_rpc(*client, "m", json::object()), Result<json>(fail("channel closed")));
}

// Follows the error text through three states: it is set by a refused hello, survives a
// disconnect, and is cleared only by the next handshake that succeeds.
TEST_F(GatewayClientTest, DiagReportsTheLastErrorUntilAHandshakeSucceeds) {
  auto pending = start_connect();
  auto refused = server.accept();
  ASSERT_TRUE(refused);
  refused->send_ping("challenge");
  ASSERT_EQ(refused->read().kind, Kind::Text);
  refused->send_text(R"({"type":"res","ok":false,"error":{"message":"token mismatch"}})");
  ASSERT_FALSE(pending.get());
  EXPECT_EQ(get_gateway_diag(*client),
            (json{{"lastError", "Authentication failed: token mismatch"}, {"state", "Error"}}));
  // still reported while disconnected, so the indicator can show why
  disconnect_gateway(*client);
  EXPECT_EQ(get_gateway_diag(*client),
            (json{{"lastError", "Authentication failed: token mismatch"}, {"state", "Disconnected"}}));

  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  // The successful handshake has cleared the text.
  EXPECT_EQ(get_gateway_diag(*client), (json{{"lastError", nullptr}, {"state", "Authenticated"}}));
}

// Our own end of the TCP connection whose local port is `port`.
int own_socket_with_port(std::uint16_t port) {
  // Both ends of the connection live in this process, so the client's socket can be found by
  // trying descriptors, starting after the three standard streams. getsockname fails for closed
  // descriptors and for those that are no sockets, and these are passed over. The fake gateway's
  // end has the server's port as its local port and does not match.
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in addr{};
    socklen_t size = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0 && addr.sin_family == AF_INET &&
        ntohs(addr.sin_port) == port)
      return fd;
  }
  return -1;
}

TEST_F(GatewayClientTest, WriteErrorSetsErrorInsteadOfStayingAuthenticated) {
  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  // Writing fails while reading still works: shut our sending side.
  int fd = own_socket_with_port(connection->peer_port());
  ASSERT_GE(fd, 0);
  // Done behind the client's back: it learns of the closed direction only when it next writes.
  ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
  // The call itself succeeds, because it reports that the request was taken for sending. The
  // failed write shows up afterwards as the error event.
  ASSERT_TRUE(gateway_rpc(*client, "m", json::object()));
  ASSERT_TRUE(app->wait_for("gateway:error"));
  EXPECT_EQ(get_connection_state(*client), "Error");
  auto errors = app->payloads("gateway:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors[0].get<std::string>().empty());
  EXPECT_EQ(gateway_rpc(*client, "m", json::object()), Result<json>(fail("channel closed")));
  EXPECT_EQ(app->count("gateway:disconnected"), 0u);
}

TEST_F(GatewayClientTest, DisconnectEndsTheConnectionAndItsFramesStop) {
  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  // Shows that events do arrive on this connection, so their absence after the disconnect means
  // something.
  connection->send_text(R"({"type":"event","event":"presence","payload":{}})");
  ASSERT_TRUE(app->wait_for("gateway:event"));
  EXPECT_EQ(disconnect_gateway(*client), "disconnected");
  EXPECT_EQ(get_connection_state(*client), "Disconnected");
  // Waits for the end of the old connection before sending on it again, so the frame cannot slip
  // in ahead of the disconnect.
  EXPECT_TRUE(connection->wait_ended());
  connection->send_text(R"({"type":"event","event":"presence","payload":{}})");
  EXPECT_EQ(gateway_rpc(*client, "m", json::object()), Result<json>(fail("not connected")));
  // A fresh connection's frames arrive once; nothing came from the old socket.
  auto fresh = connect_ok();
  ASSERT_TRUE(fresh);
  fresh->send_text(R"({"type":"event","event":"health","payload":{"n":2}})");
  ASSERT_TRUE(app->wait_for("gateway:event", 2));
  auto events = app->payloads("gateway:event");
  // The presence event from before and the health event from the new connection. A third one would
  // have come from the old socket.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["payload"]["n"], 2);
  EXPECT_EQ(get_connection_state(*client), "Authenticated");
  // A disconnect that was asked for is not announced to the page as a lost connection.
  EXPECT_EQ(app->count("gateway:disconnected"), 0u);
  EXPECT_EQ(app->count("gateway:error"), 0u);
}

TEST_F(GatewayClientTest, NewerConnectEndsTheReplacedConnection) {
  auto older = connect_ok();
  ASSERT_TRUE(older);
  client->state.set(ConnectionState::Error);  // lets a second connect through
  auto newer = connect_ok();
  ASSERT_TRUE(newer);
  // The older socket is closed once the newer connection has taken over, and not left open beside
  // it.
  EXPECT_TRUE(older->wait_ended());
  older->send_text(R"({"type":"event","event":"chat","payload":"old"})");
  newer->send_text(R"({"type":"event","event":"chat","payload":"new"})");
  ASSERT_TRUE(app->wait_for("gateway:event"));
  // The request must leave through the newer connection; the matching id read there proves it.
  auto sent = gateway_rpc(*client, "m", json::object());
  ASSERT_TRUE(sent);
  EXPECT_EQ(json::parse(newer->read().data)["id"], (*sent)["id"]);
  // Of the two chat frames only the newer connection's one became an event.
  EXPECT_EQ(app->payloads("gateway:event"), std::vector<json>{json::parse(R"({"type":"event","event":"chat","payload":"new"})")});
  EXPECT_EQ(get_connection_state(*client), "Authenticated");
  EXPECT_EQ(app->count("gateway:connected"), 2u);
}

TEST_F(GatewayClientTest, FramesRightAfterTheHelloReachThePage) {
  auto pending = start_connect();
  auto connection = server.accept();
  ASSERT_TRUE(connection);
  connection->send_text(R"({"type":"event","event":"connect.challenge"})");
  ASSERT_EQ(connection->read().kind, Kind::Text);
  // The hello and two events are sent together, so the events may already have arrived while the
  // hello is being handled. They must not be lost when the handshake hands the connection over.
  connection->send_all({R"({"type":"res","ok":true})", R"({"type":"event","event":"health","payload":1})",
                        R"({"type":"event","event":"health","payload":2})"});
  EXPECT_EQ(pending.get(), Result<std::string>("connected"));
  ASSERT_TRUE(app->wait_for("gateway:event", 2));
  auto events = app->payloads("gateway:event");
  EXPECT_EQ(events[0]["payload"], 1);
  EXPECT_EQ(events[1]["payload"], 2);
  auto all = app->events();
  // The page has to learn of the connection before it gets events from it.
  EXPECT_EQ(all[0].name, "gateway:connected");  // the hello itself is not an event
}

// The gateway has no "config.reload" (it answers "unknown method"): its file watcher applies the
// file, so a connected gateway is asked nothing.
TEST_F(GatewayClientTest, ReloadLeavesTheFileToTheGatewaysWatcher) {
  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  reload_gateway(*client);
  // Frames go out in order, so if the first one read after the reload is "after", the reload sent
  // nothing.
  ASSERT_TRUE(gateway_rpc(*client, "after", json::object()));
  auto frame = connection->read();
  ASSERT_EQ(frame.kind, Kind::Text);
  EXPECT_EQ(json::parse(frame.data)["method"], "after");
  // The reload did not leave a waiter behind either.
  EXPECT_TRUE(client->pending.read([](const auto& map) { return map.empty(); }));
}

// get_channels and send_message depend on message_sender alone, which is a slot apart from the one
// that carries requests to the gateway. The test fills it by hand.
TEST_F(GatewayClientTest, MessageSlotOnlyAnswersWhenSomethingFillsIt) {
  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  // A live connection does not fill the slot.
  EXPECT_EQ(get_channels(*client), Result<json>(fail("not connected")));
  EXPECT_EQ(send_message(*client, "c", "x"), Result<std::string>(fail("not connected")));

  // A queue with room for four messages; the receiving end stays here so that the test can see
  // what arrives.
  auto [sender, receiver] = make_message_queue(4);
  client->message_sender.set(sender);
  // With the slot filled the answer is an empty list, and no question is put into the queue.
  EXPECT_EQ(get_channels(*client), Result<json>(json::array()));
  EXPECT_EQ(send_message(*client, "general", "hello"), Result<std::string>("message sent"));
  auto queued = receiver.try_receive();
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->channel, "general");
  EXPECT_EQ(queued->content, "hello");
  { auto gone = std::move(receiver); }
  // The receiver was moved into a scope that has ended, so the queue has no reader any more.
  EXPECT_EQ(send_message(*client, "general", "again"), Result<std::string>(fail("channel closed")));
  disconnect_gateway(*client);
  // Disconnecting empties this slot too, which turns the error from "channel closed" back into
  // "not connected".
  EXPECT_FALSE(client->message_sender.get().has_value());
  EXPECT_EQ(get_channels(*client), Result<json>(fail("not connected")));
}

std::vector<std::string> gateway_lines(const LogCapture& capture, log::Level level);

TEST_F(GatewayClientTest, ConcurrentConnectsJoinTheOneInFlight) {
  auto first = start_connect();
  auto a = server.accept();
  ASSERT_TRUE(a);
  // The page reloaded while the connect waits, and asks again; so does a second listener.
  auto second = start_connect();
  auto third = start_connect();
  // Besides proving that no second socket is opened, the half second gives the two later calls
  // time to join before the handshake goes on.
  EXPECT_FALSE(server.accept(500ms)) << "a joined connect opened a socket of its own";
  a->accept_handshake();
  // Pointers, because a future cannot be copied into the list.
  for (auto* pending : {&first, &second, &third}) EXPECT_EQ(pending->get(), Result<std::string>("connected"));
  EXPECT_EQ(ensure_calls, 1);
  EXPECT_EQ(app->count("gateway:connected"), 1u);
  EXPECT_EQ(get_connection_state(*client), "Authenticated");
  // The one connection carries the requests, and a connect after it finds it.
  ASSERT_TRUE(gateway_rpc(*client, "m", json::object()));
  EXPECT_EQ(a->read().kind, Kind::Text);
  EXPECT_EQ(connect_gateway(client, app, std::nullopt, std::nullopt), Result<std::string>("already connected"));
  EXPECT_EQ(ensure_calls, 1);
}

TEST_F(GatewayClientTest, JoinedConnectsShareAFailureReportedOnce) {
  auto first = start_connect();
  auto a = server.accept();
  ASSERT_TRUE(a);
  auto second = start_connect();
  // Gives the second call time to join before the connection is broken.
  EXPECT_FALSE(server.accept(500ms));
  a->reset();
  auto failed = first.get();
  ASSERT_FALSE(failed);
  // The joined call gets the very same error text, while the page is told only once.
  EXPECT_EQ(second.get(), failed);
  EXPECT_EQ(app->payloads("gateway:error"), std::vector<json>{json(failed.error())});
  EXPECT_EQ(ensure_calls, 1);
  // The next connect is a new attempt of its own.
  auto again = start_connect();
  auto b = server.accept();
  ASSERT_TRUE(b);
  b->accept_handshake();
  EXPECT_EQ(again.get(), Result<std::string>("connected"));
  // An ended connect is not kept for later calls: this one made sure anew that the gateway runs.
  EXPECT_EQ(ensure_calls, 2);
}

// A call for another address or token never shares the outcome of a connect to a different
// target: it waits for that one to end, then connects with its own settings.
TEST_F(GatewayClientTest, ConnectForAnotherTargetWaitsAndThenUsesItsOwn) {
  FakeGateway other;
  struct Case {
    const char* name;
    FakeGateway* target;
    std::optional<std::string> token;
    // A token that the call leaves out is taken from the stored configuration, so the other
    // address is still given "secret-token".
    std::string sent_token;
  } cases[] = {
      {"another address", &other, std::nullopt, "secret-token"},
      {"another token", &server, "other-token", "other-token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh client, as the one before it ends up connected.
    drop_client();
    make_client();
    ensure_calls = 0;
    LogCapture capture;
    auto first = start_connect();
    auto a = server.accept();
    ASSERT_TRUE(a);
    auto second = start_connect(c.target == &other ? std::optional<std::string>(other.url()) : std::nullopt, c.token);
    // Waiting for the log line makes sure that the second call has met the first one in flight.
    // Without it the first might end before the second begins, and nothing would be tested.
    ASSERT_TRUE(wait_logged(capture, "connect_gateway: waiting for the connect in flight to another target"));
    EXPECT_FALSE(c.target->accept(300ms)) << "the waiting connect opened a socket before the first one ended";
    // Ends the first connect and so lets the waiting one go ahead.
    a->accept_handshake();
    EXPECT_EQ(first.get(), Result<std::string>("connected"));

    auto b = c.target->accept();
    ASSERT_TRUE(b) << "the second connect shared the first one's outcome";
    // The token in the request shows whose settings the second connect used.
    const json request = json::parse(b->accept_handshake());
    EXPECT_EQ(request["params"]["auth"]["token"], c.sent_token);
    // The first connect has left the client authenticated by now, yet the second call makes its
    // own connection and does not settle for "already connected".
    EXPECT_EQ(second.get(), Result<std::string>("connected"));
    EXPECT_EQ(ensure_calls, 2);
    EXPECT_EQ(app->count("gateway:connected"), 2u);
    // The newer connection carries the requests.
    ASSERT_TRUE(gateway_rpc(*client, "m", json::object()));
    EXPECT_EQ(b->read().kind, Kind::Text);
  }
}

// A connect that throws ends its flight with an error for the calls that joined it, and the
// next call starts afresh instead of waiting for ever.
TEST_F(GatewayClientTest, ConnectThatThrowsEndsItsFlightWithAnError) {
  // Holds the first connect inside its start step until the second call has joined, so that the
  // exception has two callers to reach.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // Needs no new client, because the fixture's callback looks on_ensure up when it is called. The
  // shared future is copied, the other captures are references.
  on_ensure = [&, opened] {
    opened.wait();
    throw std::runtime_error("spawn failed");
  };
  LogCapture capture;
  auto first = start_connect();
  auto joined = start_connect();
  ASSERT_TRUE(wait_logged(capture, "connect_gateway: joining the connect in flight"));
  gate.set_value();
  // The exception's own text follows the prefix "connect failed: ".
  const Result<std::string> failed = fail(std::string("connect failed: spawn failed"));
  EXPECT_EQ(first.get(), failed);
  EXPECT_EQ(joined.get(), failed);
  // The joined call did not run the start step itself.
  EXPECT_EQ(ensure_calls, 1);
  EXPECT_EQ(get_connection_state(*client), "Error");
  EXPECT_EQ(app->payloads("gateway:error"), std::vector<json>{json(failed.error())});

  // No connect is running at this point, so the member can be changed without another thread
  // reading it.
  on_ensure = nullptr;
  auto again = start_connect();
  auto connection = server.accept();
  ASSERT_TRUE(connection);
  connection->accept_handshake();
  EXPECT_EQ(again.get(), Result<std::string>("connected"));
  EXPECT_EQ(ensure_calls, 2);
}

// The connection the gateway closed still sits in the frame-sender slot; dropping the client
// then must end its timers and socket before the network thread's io_context.
TEST_F(GatewayClientTest, ClientCanBeDroppedAfterTheGatewayClosedItsConnection) {
  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  connection->close("bye");
  ASSERT_TRUE(app->wait_for("gateway:disconnected"));
  // Waits as drop_client does, but without disconnect_gateway, which would empty the slot that
  // this test needs filled.
  for (int i = 0; i < 500 && client.use_count() > 1; ++i) std::this_thread::sleep_for(2ms);
  // Must be the last reference; otherwise the reset below would not destroy the client.
  ASSERT_EQ(client.use_count(), 1);
  ASSERT_TRUE(client->frame_sender.get().has_value());
  // The client's destructor runs here, on the test's thread. TearDown then finds no client and
  // returns at once.
  client.reset();
}

TEST_F(GatewayClientTest, GatewayThatRefusesToStartEndsTheProbesAtOnce) {
  GatewayClientOptions options;
  options.probe_port = 1;  // the refused gateway never listens
  options.probe_attempts = 181;
  options.probe_interval = 1ms;
  // Declared before the client that uses it, so it is still there whenever the callback runs.
  std::atomic<int> looks{0};
  // The first two looks report a start in progress and the third one a failure. The probes must
  // stop at that point, though 181 attempts are allowed.
  options.check_gateway_start = [&] {
    GatewayStartWatch watch{.launch = 1};
    if (++looks >= 3) watch.failure = "网关配置无效: channels.wecom: unknown channel id: wecom";
    return watch;
  };
  auto refused = GatewayClient::create(GatewayConfig{.url = "ws://127.0.0.1:1", .token = "t"}, options);
  LogCapture capture;
  auto result = connect_gateway(refused, app, std::nullopt, std::nullopt);
  // The failure text is passed on word for word, without the "WS connect: " prefix of a failed
  // connection.
  EXPECT_EQ(result, Result<std::string>(fail("网关配置无效: channels.wecom: unknown channel id: wecom")));
  EXPECT_EQ(get_connection_state(*refused), "Error");
  EXPECT_EQ(app->payloads("gateway:error"), std::vector<json>{json(result.error())});
  EXPECT_LT(looks.load(), 10) << "the probes went on after the refusal";
  // The warning for probes that have run out must not appear, since these were ended early.
  EXPECT_TRUE(gateway_lines(capture, log::Level::Warn).empty());
}

TEST_F(GatewayClientTest, HandshakeLostToARestartedGatewayWaitsForTheNewOne) {
  // A changed launch number is how the client can tell that the gateway it was talking to has been
  // replaced.
  std::atomic<std::uint64_t> launch{1};
  GatewayClientOptions options;
  options.probe_port = server.port();
  options.probe_interval = 10ms;
  options.ensure_gateway_running = [this] { ++ensure_calls; };
  options.check_gateway_start = [&] { return GatewayStartWatch{.launch = launch.load()}; };
  std::atomic<int> serving{0};
  options.gateway_serving = [&] { ++serving; };
  auto restarting = GatewayClient::create(GatewayConfig{.url = server.url(), .token = "t"}, options);
  auto pending = std::async(std::launch::async, [&] { return connect_gateway(restarting, app, std::nullopt, std::nullopt); });
  auto a = server.accept();
  ASSERT_TRUE(a);
  // The gateway abandons its start and is started again; its socket goes with it.
  launch = 2;
  a->reset();
  // The second socket comes from the same call, which is still waiting for its result.
  auto b = server.accept();
  ASSERT_TRUE(b) << "no second handshake";
  b->accept_handshake();
  EXPECT_EQ(pending.get(), Result<std::string>("connected"));
  // The client waits for the gateway that was already started again and does not start another
  // one.
  EXPECT_EQ(ensure_calls, 1);
  // The flight's thread notes the serving gateway after it answered the connect, and its
  // callback reads this frame: wait for it.
  ASSERT_TRUE(eventually([&] { return serving == 1; }));
  // The lost handshake stays hidden from the page, because the call went on and succeeded.
  EXPECT_TRUE(app->payloads("gateway:error").empty());
  // The callbacks refer to locals of this test, so the connection is ended before they go.
  disconnect_gateway(*restarting);
}

TEST_F(GatewayClientTest, ReloadWithoutAConnectionRestartsAGatewayThatIsNotServing) {
  std::atomic<int> restarts{0};
  GatewayClientOptions options;
  options.probe_port = server.port();
  // Counts how often a reload asks for a restart. It should do so only while there is no live
  // connection.
  options.restart_gateway_unless_serving = [&] { ++restarts; };
  auto fresh = GatewayClient::create(GatewayConfig{.url = server.url(), .token = "t"}, options);
  reload_gateway(*fresh);
  EXPECT_EQ(restarts, 1);
  auto pending = std::async(std::launch::async, [&] { return connect_gateway(fresh, app, std::nullopt, std::nullopt); });
  auto a = server.accept();
  ASSERT_TRUE(a);
  a->accept_handshake();
  ASSERT_EQ(pending.get(), Result<std::string>("connected"));
  // Connected: the gateway reloads its file itself, and is asked nothing.
  reload_gateway(*fresh);
  EXPECT_EQ(restarts, 1);
  ASSERT_TRUE(gateway_rpc(*fresh, "after", json::object()));
  // The first frame after the reload is the test's own request, so the reload sent none.
  EXPECT_EQ(json::parse(a->read().data)["method"], "after");
  // The gateway closed the link: the sender left in its slot is no connection.
  a->close("bye");
  ASSERT_TRUE(app->wait_for("gateway:disconnected"));
  reload_gateway(*fresh);
  // The state decides here, and not whether a sender is still stored: the slot was never emptied,
  // and yet the restart is asked for.
  EXPECT_EQ(restarts, 2);
  disconnect_gateway(*fresh);
}

TEST_F(GatewayClientTest, TokenWrittenByTheFirstStartIsUsed) {
  GatewayClientOptions options;
  options.probe_port = server.port();
  // Supplies a token that was not known when the client was made.
  options.read_gateway_token = [] { return std::string("written-at-start"); };
  auto fresh = GatewayClient::create(GatewayConfig{.url = server.url(), .token = ""}, options);
  auto pending = std::async(std::launch::async, [&] { return connect_gateway(fresh, app, std::nullopt, std::nullopt); });
  auto a = server.accept();
  ASSERT_TRUE(a);
  auto request = json::parse(a->accept_handshake());
  EXPECT_EQ(request["params"]["auth"]["token"], "written-at-start");
  ASSERT_EQ(pending.get(), Result<std::string>("connected"));
  // The token is also stored, so later connects start out with it.
  EXPECT_EQ(fresh->config.get().token, "written-at-start");
  disconnect_gateway(*fresh);
}

TEST_F(GatewayClientTest, GatewayStartedAgainOnANewHomeTokenGetsThatToken) {
  // The home's token changes while the first start is abandoned: the handshake with the new
  // gateway carries what the home says then; a token the caller gave is never replaced.
  struct Case {
    std::string given;
    std::string sent;
  } cases[] = {{"", "after-restart"}, {"given-by-page", "given-by-page"}};
  for (const auto& c : cases) {
    std::atomic<std::uint64_t> launch{1};
    // Locked, because the client reads the token on its own thread while the test changes it.
    Locked<std::string> home_token{std::string("before-restart")};
    GatewayClientOptions options;
    options.probe_port = server.port();
    options.probe_interval = 10ms;
    options.check_gateway_start = [&] { return GatewayStartWatch{.launch = launch.load()}; };
    options.read_gateway_token = [&] { return home_token.get(); };
    // Hides the fixture's client of the same name; that one is not used here and is left to
    // TearDown.
    auto client = GatewayClient::create(GatewayConfig{.url = server.url(), .token = ""}, options);
    // The empty string in the table means that no token is passed at all, and not that a blank one
    // is.
    std::optional<std::string> given;
    if (!c.given.empty()) given = c.given;
    auto pending = std::async(std::launch::async, [&] { return connect_gateway(client, app, std::nullopt, given); });
    auto a = server.accept();
    ASSERT_TRUE(a) << c.given;
    // The new token is in place before the launch number changes and before the socket breaks, so
    // whichever the client notices first, it reads the new token for its second try.
    home_token.set("after-restart");
    launch = 2;
    a->reset();
    auto b = server.accept();
    ASSERT_TRUE(b) << c.given;
    // In the first row the second handshake carries "after-restart", read anew; in the second the
    // page's token wins over both of the home's.
    EXPECT_EQ(json::parse(b->accept_handshake())["params"]["auth"]["token"], c.sent) << c.given;
    ASSERT_EQ(pending.get(), Result<std::string>("connected")) << c.given;
    EXPECT_EQ(client->config.get().token, c.sent) << c.given;
    disconnect_gateway(*client);
  }
}

// Messages of `level` and target pelmar_lib::gateway, in order.
std::vector<std::string> gateway_lines(const LogCapture& capture, log::Level level) {
  std::vector<std::string> lines;
  for (const auto& record : capture.at(level))
    if (record.target == log::kGateway) lines.push_back(record.message);
  return lines;
}

TEST_F(GatewayClientTest, EveryFrameIsEmittedAndLoggedByItsKind) {
  struct Case {
    const char* frame;
    std::vector<std::string> debug_lines;
  };
  // A frame without a payload logs nothing as an event, while a null payload counts as present.
  // Event names are compared with their case, so "Chat" is an other event. For answers nobody
  // waits for, None means no payload at all, whereas the JSON string "None" keeps its quotes. A
  // "res" frame that also names an event logs both lines.
  const Case cases[] = {
      {R"({"type":"event","event":"chat","payload":{"a":1}})", {"Gateway event [chat]"}},
      {R"({"type":"event","event":"session.message","payload":null})", {"Gateway event [session.message]"}},
      {R"({"type":"event","event":"chat"})", {}},
      {R"({"type":"event","event":"Chat","payload":1})", {"Other event: Chat"}},
      {R"({"type":"event","event":"session","payload":1})", {"Other event: session"}},
      {R"({"type":"event","event":5,"payload":1})", {}},
      {R"({"type":"res","id":"nobody","payload":{"x":[1,2]}})", {R"(RPC response (unmatched): {"x":[1,2]})"}},
      {R"({"type":"res","id":"nobody"})", {"RPC response (unmatched): None"}},
      {R"({"type":"res","id":"nobody","payload":"None"})", {R"(RPC response (unmatched): "None")"}},
      {R"({"type":"res","id":"nobody","payload":null})", {"RPC response (unmatched): null"}},
      {R"({"type":"res","payload":3})", {"RPC response (unmatched): 3"}},
      {R"({"type":"res","event":"health","payload":true})",
       {"Gateway event [health]", "RPC response (unmatched): true"}},
      {R"([1,2])", {}},
      {R"("text")", {}},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    // A new sink and a new capture for each row, so that events and lines can be compared as a
    // whole.
    auto sink = std::make_shared<RecordingAppHandle>();
    json frame = json::parse(c.frame);
    // Handles the parsed frame directly; no connection is needed, and no waiter is registered.
    handle_gateway_message(frame, *sink, *client);
    EXPECT_EQ(gateway_lines(capture, log::Level::Debug), c.debug_lines) << c.frame;
    ASSERT_EQ(sink->events().size(), 1u);
    EXPECT_EQ(sink->events()[0].name, "gateway:event");
    // The page gets the frame unchanged whatever its kind, even an array or a bare string.
    EXPECT_EQ(sink->events()[0].payload, frame);
  }
}

TEST_F(GatewayClientTest, RequestsLogWhatTheyDo) {
  {
    // The block ends this capture before the next one starts, so the two sets of lines stay apart.
    LogCapture capture;
    reload_gateway(*client);
    EXPECT_EQ(gateway_lines(capture, log::Level::Info),
              std::vector<std::string>{"reload_gateway: not connected; the gateway reads openclaw.json when it starts"});
  }
  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  LogCapture capture;
  reload_gateway(*client);
  auto waiting = std::async(std::launch::async, [&] { return gateway_rpc_wait(*client, "late", json::object(), 1); });
  std::string id = json::parse(connection->read().data)["id"];
  // The call has run out of time after one second, so the answer sent next is an unmatched one.
  EXPECT_FALSE(waiting.get());
  connection->send_text(json{{"type", "res"}, {"id", id}, {"payload", 1}}.dump());
  ASSERT_TRUE(app->wait_for("gateway:event"));
  auto info = gateway_lines(capture, log::Level::Info);
  // The connection was made before the capture began, so only the reload and the request are
  // counted.
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0], "reload_gateway: openclaw.json is applied by the gateway's file watcher");
  EXPECT_EQ(info[1], "gateway_rpc_wait: sent req id=" + id + " method=late");
  // The event reaches the page before the frame's routing logs the unmatched answer.
  const auto logged_unmatched = [&] {
    auto debug = gateway_lines(capture, log::Level::Debug);
    return std::find(debug.begin(), debug.end(), "RPC response (unmatched): 1") != debug.end();
  };
  // Looks up to 200 times, 10 ms apart, which is about two seconds.
  for (int attempt = 0; attempt < 200 && !logged_unmatched(); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(logged_unmatched());
}

TEST_F(GatewayClientTest, ConnectRoadLogsItsSteps) {
  LogCapture capture;
  auto connection = connect_ok();
  ASSERT_TRUE(connection);
  auto info = gateway_lines(capture, log::Level::Info);
  // The exact count matters as much as the texts: a further line at this level would fail the
  // test.
  ASSERT_EQ(info.size(), 4u);
  EXPECT_EQ(info[0], "Connecting to Gateway: " + server.url());
  EXPECT_EQ(info[1], "WebSocket connected");
  EXPECT_EQ(info[2], "Sent connect request");
  // The fake gateway's hello names no protocol, server or connection, and the line says none for
  // each.
  EXPECT_EQ(info[3], R"(Received hello: type "hello-ok", protocol none, server none, connection none)");
  auto debug = gateway_lines(capture, log::Level::Debug);
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(debug[0], R"(Received challenge: {"event":"connect.challenge","payload":{"nonce":"n-1"},"type":"event"})");
  // Only the start is compared; the hello is logged whole at this level.
  EXPECT_TRUE(debug[1].starts_with(R"(Hello: {"id":)")) << debug[1];
  // The probes found the listening server, so they gave no warning.
  EXPECT_TRUE(gateway_lines(capture, log::Level::Warn).empty());
}

// The hello holds the granted scopes, a recovery scope and capability URLs with their tokens:
// the log names its protocol, server and connection, and no line at any level holds a secret.
TEST_F(GatewayClientTest, HelloSecretsStayOutOfTheLog) {
  // The secrets sit in different places: in a URL's path, in a query inside a map, in a string
  // within a list, and in an object within a list. Hiding them by top-level key alone would miss
  // some.
  const json hello = {
      {"type", "res"}, {"id", "id-1"}, {"ok", true},
      {"payload",
       {{"type", "hello-ok"}, {"protocol", 4},
        {"server", {{"version", "2026.3.1"}, {"connId", "conn-7"}, {"bootId", "b-1"}}},
        {"canvasHostUrl", "http://127.0.0.1:18789/__canvas__/cap-url-secret"},
        {"pluginSurfaceUrls", {{"wecom", "http://127.0.0.1:18789/p?token=surface-secret"}}},
        {"snapshot", {{"links", json::array({"see http://127.0.0.1:18789/x?t=list-secret", "plain"})}}},
        {"auth",
         {{"method", "token"}, {"role", "operator"}, {"scopes", {"operator.admin"}},
          {"recoveryScope", "recovery-scope-secret"}, {"deviceToken", "device-token-secret"},
          {"deviceTokens", json::array({{{"token", "second-token-secret"}}})}}}}}};
  LogCapture capture;
  auto pending = start_connect();
  auto connection = server.accept();
  ASSERT_TRUE(connection);
  // Kept in a variable because answer_hello is given a pointer into it.
  const std::string text = hello.dump();
  answer_hello(*connection, text.c_str());
  ASSERT_EQ(pending.get(), Result<std::string>("connected"));
  auto info = gateway_lines(capture, log::Level::Info);
  ASSERT_EQ(info.size(), 4u);
  EXPECT_EQ(info[3], R"(Received hello: type "hello-ok", protocol 4, server "2026.3.1", connection "conn-7")");
  auto debug = gateway_lines(capture, log::Level::Debug);
  ASSERT_EQ(debug.size(), 2u);
  // Harmless fields are still logged, so the hello is not simply left out.
  EXPECT_NE(debug[1].find(R"("bootId":"b-1")"), std::string::npos) << debug[1];
  // The list entry with a URL is replaced as a whole, while its neighbour "plain" stays.
  EXPECT_NE(debug[1].find(R"("links":["[redacted]","plain"])"), std::string::npos) << debug[1];
  // Goes through the records of every level and target. The last entry, "secret-token", is the
  // client's own token, which must not show up through the connect request either.
  for (const auto& record : capture.records()) {
    for (const char* secret : {"cap-url-secret", "surface-secret", "list-secret", "operator.admin", "recovery-scope-secret",
                               "device-token-secret", "second-token-secret", "secret-token"})
      EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
  }
}

TEST_F(GatewayClientTest, ProbeWarnsAfterItsLastAttempt) {
  GatewayClientOptions options;
  // Nothing listens on this port, so all four attempts fail and the connect after them fails as
  // well.
  options.probe_port = 1;
  options.probe_attempts = 4;
  options.probe_interval = 1ms;
  auto lonely = GatewayClient::create(GatewayConfig{.url = "ws://127.0.0.1:1", .token = ""}, options);
  LogCapture capture;
  EXPECT_FALSE(connect_gateway(lonely, app, std::nullopt, std::nullopt));
  auto warn = gateway_lines(capture, log::Level::Warn);
  // One warning for the whole run of probes, not one per attempt.
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0], "gateway 未在 3 秒内监听 1，继续尝试连接（由外层重连兜底）");
}

}  // namespace
}  // namespace pelmar::gateway

namespace pelmar::gateway {
namespace {

// Every step of the connect has its limit: against a listener that never answers (the ready
// look, the TCP connect, the upgrade) each call ends within them, as a connect of its own.
TEST_F(GatewayClientTest, SilentListenerEndsTheConnectWithinItsLimits) {
  struct Case {
    const char* name;
    bool full;
    std::string error;
  } cases[] = {
      {"accepts and never answers", false, "WS connect: the WebSocket upgrade got no answer within 200 ms"},
      {"takes no connection", true, "WS connect: cannot reach 127.0.0.1:{}: no answer within 200 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made before the client and so destroyed after it, which keeps the port silent for the
    // client's whole life.
    SilentListener silent(c.full);
    GatewayClientOptions options;
    options.probe_port = silent.port();
    options.probe_attempts = 3;
    options.probe_interval = 10ms;
    // The two limits differ, and the expected texts name 200 ms, so it is the limit on opening the
    // connection that ends the call.
    options.ready_look_timeout = 100ms;
    options.open_timeout = 200ms;
    std::atomic<int> ensured{0};
    options.ensure_gateway_running = [&] { ++ensured; };
    auto silent_client = GatewayClient::create(GatewayConfig{.url = silent.url(), .token = "t"}, options);
    // The pattern comes from the table at run time, so it has to be marked as such. The first row
    // has no braces, and its unused argument is ignored.
    const std::string error = fmt::format(fmt::runtime(c.error), silent.port());
    for (int call = 1; call <= 2; ++call) {
      // Waits ten seconds at most, far beyond the limits above. An empty outcome means that the
      // call was still hanging.
      auto outcome = connect_within(silent_client, app, 10s);
      ASSERT_TRUE(outcome.has_value()) << "call " << call << " did not end";
      EXPECT_EQ(*outcome, Result<std::string>(fail(error))) << call;
      // The count grows by one with each call: the second one made a new attempt and did not join
      // the first.
      EXPECT_EQ(ensured, call) << "a call joined a connect that had ended";
    }
    EXPECT_EQ(get_connection_state(*silent_client), "Error");
  }
}

// A step without a limit of its own (here the gateway's start) hangs: the calls waiting for the
// connect are answered at the connect's limit, and the next call starts afresh. The hung one,
// once it goes on, changes nothing.
TEST_F(GatewayClientTest, AHungStepEndsTheConnectAtItsLimitAndTheNextStartsAfresh) {
  // Long enough for the next call's whole connect on a loaded machine.
  connect_limit = 3s;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The count is raised before this runs, so it is 1 only during the first connect. That one
  // hangs, and the later one passes straight through.
  on_ensure = [this, released] {
    if (ensure_calls == 1) released.wait();
  };
  make_client();
  LogCapture capture;
  auto first = start_connect();
  auto joined = start_connect();
  ASSERT_TRUE(wait_logged(capture, "connect_gateway: joining the connect in flight"));
  const Result<std::string> timed_out = fail(std::string("Connect timed out: no connection within 3 s"));
  // Both callers are answered while the start step is still blocked; the test has not released it
  // yet.
  EXPECT_EQ(first.get(), timed_out);
  EXPECT_EQ(joined.get(), timed_out);
  EXPECT_EQ(get_connection_state(*client), "Error");
  EXPECT_EQ(app->payloads("gateway:error"), std::vector<json>{json(timed_out.error())});
  EXPECT_EQ(get_gateway_diag(*client)["lastError"], timed_out.error());

  // The first connect still hangs in its start step at this point, and the new one must not wait
  // for it.
  auto again = start_connect();
  auto connection = server.accept();
  ASSERT_TRUE(connection) << "the next call waited for the hung connect";
  connection->accept_handshake();
  EXPECT_EQ(again.get(), Result<std::string>("connected"));
  EXPECT_EQ(ensure_calls, 2);

  // Lets the hung connect go on, now that another connection is in use. The checks below show that
  // it opens no socket, changes no state and sends no event.
  release.set_value();
  EXPECT_FALSE(server.accept(300ms)) << "the connect that ran out opened a socket";
  EXPECT_EQ(get_connection_state(*client), "Authenticated");
  EXPECT_EQ(app->count("gateway:connected"), 1u);
  EXPECT_EQ(app->count("gateway:error"), 1u);
}

// disconnect_gateway answers "disconnected": the connect under way, wherever it is, never
// authenticates afterwards and the state stays Disconnected until the next connect.
TEST_F(GatewayClientTest, DisconnectDuringAConnectLeavesItDisconnected) {
  // Holds the gateway's start of the next connect while closed.
  struct Gate {
    // A door that can be closed again for the next round, which a promise could not do as it is
    // fulfilled only once.
    std::mutex mutex;
    std::condition_variable opened;
    bool closed = false;
    void set(bool close) {
      {
        std::lock_guard lock(mutex);
        closed = close;
      }
      opened.notify_all();
    }
    void pass() {
      std::unique_lock lock(mutex);
      // The condition is checked under the lock before each wait, so an open gate lets the caller
      // through at once and a stray wake-up does not.
      opened.wait(lock, [&] { return !closed; });
    }
  } gate;
  // Refers to the local gate, so the client has to be gone before this test returns; the last line
  // sees to that.
  on_ensure = [&gate] { gate.pass(); };
  enum class Phase { StartingTheGateway, AwaitingTheHello };
  for (Phase phase : {Phase::StartingTheGateway, Phase::AwaitingTheHello}) {
    SCOPED_TRACE(phase == Phase::StartingTheGateway ? "while the gateway is made to run" : "while the hello is awaited");
    // Each phase starts with a fresh client. The count is set back as well, because the first
    // phase waits for it to reach 1.
    drop_client();
    ensure_calls = 0;
    make_client();
    // Closed only for the phase that is to be caught in the start step; in the other one the
    // connect passes through to the handshake.
    gate.set(phase == Phase::StartingTheGateway);
    auto pending = start_connect();
    std::unique_ptr<FakeGateway::Connection> connection;
    if (phase == Phase::StartingTheGateway) {
      // The count is raised just before the gate is reached, so from here on the connect is held
      // in its start step.
      ASSERT_TRUE(eventually([&] { return ensure_calls == 1; }));
    } else {
      connection = server.accept();
      ASSERT_TRUE(connection);
      connection->send_text(R"({"event":"connect.challenge","payload":{"nonce":"n-1"},"type":"event"})");
      // Once the connect request has been read, the client can only be waiting for the hello.
      ASSERT_EQ(connection->read().kind, Kind::Text);
    }
    EXPECT_EQ(disconnect_gateway(*client), "disconnected");
    // In the first phase the gate is still closed here, so the answer must come from the
    // disconnect and not from the connect getting any further.
    EXPECT_EQ(pending.get(), Result<std::string>(fail(std::string(kConnectCancelled))));
    if (phase == Phase::StartingTheGateway) {
      // Opens the gate only after the cancelled call was answered, so the held connect goes on
      // when it has already lost its purpose.
      gate.set(false);
      EXPECT_FALSE(server.accept(300ms)) << "the cancelled connect opened a socket";
    } else {
      // An accepting hello that comes too late. It must not bring the state back to Authenticated.
      connection->send_text(R"({"type":"res","ok":true,"payload":{"type":"hello-ok"}})");
      EXPECT_TRUE(connection->wait_ended()) << "the cancelled connect kept its socket";
    }
    EXPECT_EQ(get_connection_state(*client), "Disconnected");
    EXPECT_EQ(gateway_rpc(*client, "m", json::object()), Result<json>(fail("not connected")));
    // A cancelled connect is neither a success nor a failure for the page: no event is sent and no
    // error text is stored.
    EXPECT_EQ(app->count("gateway:connected"), 0u);
    EXPECT_EQ(app->count("gateway:error"), 0u);
    EXPECT_EQ(get_gateway_diag(*client)["lastError"], nullptr);
    // The next connect is a connect of its own.
    ASSERT_TRUE(connect_ok());
    EXPECT_EQ(get_connection_state(*client), "Authenticated");
  }
  // Ends the client while the gate still exists, since on_ensure would otherwise refer to a local
  // that is gone.
  drop_client();
}

}  // namespace
}  // namespace pelmar::gateway
