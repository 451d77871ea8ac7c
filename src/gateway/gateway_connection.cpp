// The WebSocket side of the gateway client: the handshake with its retries and the connection
// task, on one network thread per client. Every socket read runs on that thread; other threads
// reach a connection only through its frame queue (gateway_connection_queue.hpp) or by posting
// to the thread.
#include "common/log.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/gateway_connection_queue.hpp"
#include "gateway/gateway_connection_url.hpp"
#include "gateway/gateway_hello.hpp"
#include "shell/crash_log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <deque>
#include <thread>
#include <variant>

namespace pelmar::gateway {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using net::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {
constexpr auto kAwait = net::as_tuple(net::use_awaitable);
}

namespace detail {

class Runtime {
 public:
  Runtime() : state_(std::make_shared<State>()), work_(state_->io.get_executor()) {
    // A handler that fails is recorded and the loop goes on with the next one.
    thread_ = std::thread([state = state_] {
      while (!run_task([&] { state->io.run(); })) {
      }
    });
  }
  ~Runtime() {
    work_.reset();
    state_->io.stop();
    // The last owner of a client can be a connection task on the network thread itself; the
    // thread then keeps the io_context alive until run() returns.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  net::any_io_executor executor() { return state_->io.get_executor(); }

 private:
  struct State {
    net::io_context io{1};
  };
  std::shared_ptr<State> state_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::thread thread_;
};

// One message as the socket delivered it: data frames, the control frames seen during the
// handshake, the closing frame (its reason) or a read error (its text).
struct Incoming {
  enum class Kind { Text, Binary, Ping, Pong, Close, Error } kind;
  std::string data;
};

class Link : public std::enable_shared_from_this<Link> {
 public:
  Link(net::any_io_executor executor, std::size_t capacity)
      : executor_(executor), gate_(executor, capacity), ws_(executor, gate_), inbox_wake_(executor) {}

  net::any_io_executor executor() const { return executor_; }
  websocket::stream<GatedSocket>& ws() { return ws_; }
  tcp::socket& socket() { return ws_.next_layer().next_layer(); }
  bool finished() const { return finished_; }

  // Network thread, once the socket is connected: every write goes through the gate from now on.
  void open_gate() { gate_.open(socket(), weak_from_this()); }

  // Network thread. Closes the socket and the frame queue, so sends fail "channel closed"
  // before anyone hears of the end; whoever reports the end checks finished() first.
  void finish() {
    if (finished_) return;
    finished_ = true;
    gate_.close();  // after this no sending thread touches the socket
    on_text_ = nullptr;
    inbox_closed_ = true;
    inbox_wake_.cancel();
    beast::error_code ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
  }

  // Any thread.
  Status push_frame(std::string frame) { return gate_.send_request(client_text_frame(frame)); }

  void start_reading() {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (!handshake_phase_ || kind == websocket::frame_type::close) return;
      push_incoming({kind == websocket::frame_type::ping ? Incoming::Kind::Ping : Incoming::Kind::Pong,
                     std::string(payload)});
    });
    net::co_spawn(executor_, read_pump(shared_from_this()), record_failure_and_end_task);
  }

  enum class Wait { Message, Timeout, Ended };
  // Next message of the socket, waiting until the deadline (none: for ever).
  net::awaitable<Wait> next_incoming(std::optional<Clock::time_point> deadline, Incoming& out) {
    for (;;) {
      if (!inbox_.empty()) {
        out = std::move(inbox_.front());
        inbox_.pop_front();
        co_return Wait::Message;
      }
      if (inbox_closed_) co_return Wait::Ended;
      if (deadline && Clock::now() >= *deadline) co_return Wait::Timeout;
      inbox_wake_.expires_at(deadline ? *deadline : Clock::time_point::max());
      co_await inbox_wake_.async_wait(kAwait);
    }
  }

  void end_handshake_phase() { handshake_phase_ = false; }

  // Network thread: the socket is open and its reader has not ended.
  bool open_for_handshake() const { return !finished_ && !inbox_closed_; }
  // Network thread: what arrived before the connect request was sent cannot answer it.
  void discard_waiting() { inbox_.clear(); }

  // Network thread: text frames that arrive once the messages already waiting are taken go to
  // `handler` as the reader gets them.
  void deliver_text(std::function<void(std::string_view)> handler) { on_text_ = std::move(handler); }

  // A failed write ends the connection: without a task behind it the state must not keep
  // reading Authenticated.
  void report_write_errors(std::weak_ptr<GatewayClient> client, AppHandlePtr app) {
    gate_.on_write_error = [this, client = std::move(client), app = std::move(app)](std::string text) {
      if (finished_) return;
      finish();
      log::error(log::kGateway, "Write error: {}", text);
      if (auto c = client.lock()) {
        c->last_error.set(text);
        c->state.write([&](ConnectionState& state) {
          state = ConnectionState::Error;
          app->emit("gateway:error", json(text));
        });
      }
    };
  }

 private:
  void push_incoming(Incoming incoming) {
    inbox_.push_back(std::move(incoming));
    inbox_wake_.cancel();
  }

  static net::awaitable<void> read_pump(std::shared_ptr<Link> self) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, size] = co_await self->ws_.async_read(buffer, kAwait);
      if (self->finished_) co_return;
      if (ec == websocket::error::closed) {
        self->push_incoming({Incoming::Kind::Close, std::string(self->ws_.reason().reason.data(), self->ws_.reason().reason.size())});
        self->inbox_closed_ = true;
        co_return;
      }
      if (ec) {
        self->push_incoming({Incoming::Kind::Error, ec.message()});
        self->inbox_closed_ = true;
        co_return;
      }
      auto kind = self->ws_.got_text() ? Incoming::Kind::Text : Incoming::Kind::Binary;
      if (kind == Incoming::Kind::Text && self->on_text_ && self->inbox_.empty()) {
        // Straight from the reader: an answer wakes its waiter without another turn of the loop.
        const auto data = buffer.cdata();
        self->on_text_(std::string_view(static_cast<const char*>(data.data()), data.size()));
      } else {
        self->push_incoming({kind, beast::buffers_to_string(buffer.data())});
      }
      buffer.consume(size);
    }
  }

  net::any_io_executor executor_;
  SendGate gate_;
  websocket::stream<GatedSocket> ws_;
  // Network thread only.
  std::deque<Incoming> inbox_;
  bool inbox_closed_ = false;
  net::steady_timer inbox_wake_;
  bool handshake_phase_ = true;
  bool finished_ = false;
  std::function<void(std::string_view)> on_text_;
};

// The socket behind an EarlySocket, on the network thread: opened and upgraded while the gateway
// starts, then holding the challenge until a handshake takes it.
class EarlyLink {
 public:
  explicit EarlyLink(net::any_io_executor executor) : executor_(executor), settled_(executor) {}

  net::any_io_executor executor() const { return executor_; }
  bool usable() const { return link_ && challenge_ && link_->open_for_handshake(); }
  bool opening() const { return opening_; }

  // A new socket replaces one that ended.
  std::shared_ptr<Link> begin(std::size_t capacity) {
    if (link_) link_->finish();
    link_ = std::make_shared<Link>(executor_, capacity);
    challenge_.reset();
    opening_ = true;
    return link_;
  }
  void settle(const std::shared_ptr<Link>& link, std::optional<Incoming> challenge) {
    if (link != link_) return;  // replaced meanwhile
    challenge_ = std::move(challenge);
    if (!challenge_) link_->finish();
    opening_ = false;
    settled_.cancel();
  }

  struct Taken {
    std::shared_ptr<Link> link;
    Incoming challenge;
  };
  // Waits for an opening under way; the socket with its challenge, or nothing when none is usable.
  net::awaitable<std::optional<Taken>> take() {
    while (opening_) {
      settled_.expires_at(Clock::time_point::max());
      co_await settled_.async_wait(kAwait);
    }
    if (!usable()) co_return std::nullopt;
    link_->discard_waiting();
    Taken taken{std::exchange(link_, nullptr), std::move(*challenge_)};
    challenge_.reset();
    co_return taken;
  }
  void close() {
    if (link_) link_->finish();
    link_.reset();
  }

 private:
  net::any_io_executor executor_;
  net::steady_timer settled_;
  std::shared_ptr<Link> link_;
  std::optional<Incoming> challenge_;
  bool opening_ = false;
};

}  // namespace detail

namespace {

net::awaitable<void> connection_task(std::shared_ptr<detail::Link> link, GatewayClientPtr client, AppHandlePtr app) {
  auto handle_text = [client = client.get(), app = app.get()](std::string_view text) {
    // Text that is not JSON is dropped silently; a frame past the nesting limit is worth a line.
    auto frame = parse_json_text(text);
    if (frame)
      handle_gateway_message(*frame, *app, *client);
    else if (frame.error() == json_too_deep_text())
      log::warn(log::kGateway, "Dropped a gateway frame: {}", frame.error());
  };
  // The task holds the client and the page while the reader may call this: finish() and the
  // end of the task take the handler away again.
  link->deliver_text(handle_text);
  detail::Incoming incoming;
  for (;;) {
    if (co_await link->next_incoming(std::nullopt, incoming) != detail::Link::Wait::Message) break;
    switch (incoming.kind) {
      case detail::Incoming::Kind::Text:
        handle_text(incoming.data);
        break;
      case detail::Incoming::Kind::Close:
        if (link->finished()) co_return;
        link->finish();
        log::info(log::kGateway, "Gateway closed connection");
        client->state.write([&](ConnectionState& state) {
          state = ConnectionState::Disconnected;
          app->emit("gateway:disconnected", nullptr);
        });
        co_return;
      case detail::Incoming::Kind::Error:
        if (link->finished()) co_return;
        link->finish();
        log::error(log::kGateway, "WebSocket error: {}", incoming.data);
        client->last_error.set(incoming.data);
        client->state.write([&](ConnectionState& state) {
          state = ConnectionState::Error;
          app->emit("gateway:error", json(incoming.data));
        });
        co_return;
      default:
        break;  // binary and control frames need nothing
    }
  }
  link->deliver_text(nullptr);
}

net::awaitable<Result<std::string>> open_socket(detail::Link& link, const std::string& url) {
  auto address = parse_ws_address(url);
  if (!address) co_return fail(address.error());
  tcp::resolver resolver(link.executor());
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(address->host, address->port, kAwait);
  if (resolve_error) co_return fail(fmt::format("cannot find the host {}: {}", address->host, resolve_error.message()));
  auto [connect_error, endpoint] = co_await net::async_connect(link.socket(), endpoints, kAwait);
  if (connect_error)
    co_return fail(fmt::format("cannot reach {}: {}", address->host_header, connect_error.message()));
  link.open_gate();
  // The connection is made first, as for any address, and given up before the upgrade.
  if (address->secure) co_return fail("wss:// needs TLS, which the gateway connection does not speak; use ws://");
  auto [handshake_error] = co_await link.ws().async_handshake(address->host_header, address->target, kAwait);
  if (handshake_error) co_return fail(fmt::format("the WebSocket upgrade failed: {}", handshake_error.message()));
  co_return std::string();
}

// The failure texts of one wait of the handshake.
struct WaitTexts {
  const char* timeout;
  const char* ended;
  const char* error;  // followed by ": " and the read error
};

// The next message of the handshake within `limit`, or the failure text of that wait.
net::awaitable<Result<detail::Incoming>> next_handshake_message(detail::Link& link, std::chrono::milliseconds limit,
                                                                WaitTexts texts) {
  detail::Incoming message;
  switch (co_await link.next_incoming(Clock::now() + limit, message)) {
    case detail::Link::Wait::Timeout: co_return fail(texts.timeout);
    case detail::Link::Wait::Ended: co_return fail(texts.ended);
    case detail::Link::Wait::Message: break;
  }
  if (message.kind == detail::Incoming::Kind::Error) co_return fail(fmt::format("{}: {}", texts.error, message.data));
  co_return message;
}

// A hello refusal the gateway marks retryable, as it does while it is still starting.
using Attempt = std::variant<Result<std::string>, RetryLater>;

// Opens the socket, upgrades it and starts its reader.
net::awaitable<Result<std::string>> open_link(detail::Link& link, const std::string& url) {
  log::info(log::kGateway, "Connecting to Gateway: {}", url);
  if (auto opened = co_await open_socket(link, url); !opened) co_return fail(fmt::format("WS connect: {}", opened.error()));
  log::info(log::kGateway, "WebSocket connected");
  link.ws().auto_fragment(false);
  link.ws().text(true);
  link.start_reading();
  co_return std::string();
}

constexpr WaitTexts kChallengeTexts{"Challenge timeout", "No challenge received", "Challenge error"};

// An early socket's opening: a failure leaves nothing to take, and the handshake opens its own.
net::awaitable<void> open_early(std::shared_ptr<detail::EarlyLink> early, std::shared_ptr<detail::Link> link,
                                std::string url, std::chrono::milliseconds challenge_limit) {
  std::optional<detail::Incoming> challenge;
  if (co_await open_link(*link, url)) {
    auto first = co_await next_handshake_message(*link, challenge_limit, kChallengeTexts);
    if (first) challenge = std::move(*first);
  }
  early->settle(link, std::move(challenge));
}

// One try of the handshake, on the early socket when it is still open. With `may_retry`, a
// retryable refusal is handed back without any state change or event, so the caller can try again.
net::awaitable<Attempt> handshake(GatewayClientPtr client, std::string url, std::string token, std::string locale,
                                  AppHandlePtr app, bool may_retry, std::shared_ptr<detail::EarlyLink> early) {
  const GatewayClientOptions& options = client->options();
  std::optional<detail::EarlyLink::Taken> taken;
  if (early) taken = co_await early->take();
  // No co_await inside a conditional expression: g++ 12 mishandles its temporaries there.
  std::shared_ptr<detail::Link> link;
  if (taken)
    link = taken->link;
  else
    link = std::make_shared<detail::Link>(co_await net::this_coro::executor, options.frame_queue_capacity);
  // Every failure drops the socket without a closing handshake.
  struct DropOnFailure {
    std::shared_ptr<detail::Link> link;
    bool keep = false;
    ~DropOnFailure() {
      if (!keep) link->finish();
    }
  } guard{link};

  if (!taken) {
    if (auto opened = co_await open_link(*link, url); !opened) co_return fail(opened.error());
  }
  client->state.set(ConnectionState::Connected);

  Result<detail::Incoming> challenge = fail(std::string());
  if (taken)
    challenge = std::move(taken->challenge);
  else
    challenge = co_await next_handshake_message(*link, options.challenge_timeout, kChallengeTexts);
  if (!challenge) co_return fail(challenge.error());
  if (log::enabled(log::Level::Debug, log::kGateway))
    log::debug(log::kGateway, "Received challenge: {}", is_valid_utf8(challenge->data) ? challenge->data : std::string());

  std::string request = connect_request_frame(client->new_request_id(), token, locale);
  if (auto [ec, written] = co_await link->ws().async_write(net::buffer(request), kAwait); ec)
    co_return fail(fmt::format("Send error: {}", ec.message()));
  log::info(log::kGateway, "Sent connect request");

  auto hello = co_await next_handshake_message(*link, options.hello_timeout,
                                               {"Hello timeout", "No hello response", "Hello error"});
  if (!hello) co_return fail(hello.error());
  // Data and control frames give their payload, a closing frame its reason.
  std::string text = std::move(hello->data);
  if (!is_valid_utf8(text)) co_return fail("Hello not text: invalid UTF-8 sequence");
  auto parsed = parse_json_text(text);
  if (!parsed) co_return fail(fmt::format("Failed to parse hello: {}", parsed.error()));
  json reply = std::move(*parsed);
  // The hello carries the granted scopes and capability URLs with their tokens.
  log::info(log::kGateway, "Received hello: {}", hello_summary(reply));
  if (log::enabled(log::Level::Debug, log::kGateway)) log::debug(log::kGateway, "Hello: {}", redacted_for_log(reply).dump());

  auto ok = reply.is_object() ? reply.find("ok") : reply.end();
  if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
    client->state.set(ConnectionState::Authenticated);
    client->last_error.set(std::nullopt);
    link->end_handshake_phase();
    link->report_write_errors(client, app);
    // The sender is in place before the page hears of the connection, so a request made at once
    // from its listener goes out instead of failing with "not connected".
    std::optional<FrameSender> replaced =
        client->frame_sender.write([&](std::optional<FrameSender>& slot) { return std::exchange(slot, FrameSender(link)); });
    // The replaced connection would otherwise pass every frame to the page a second time.
    if (replaced) replaced->end_connection();
    json connected = json::object();
    connected["scopes"] = operator_scopes();
    app->emit("gateway:connected", connected);
    guard.keep = true;
    net::co_spawn(link->executor(), connection_task(link, client, app), record_failure_and_end_task);
    co_return std::string("connected");
  }

  std::string reason = "unknown";
  if (reply.is_object()) {
    if (auto error = reply.find("error"); error != reply.end() && error->is_object()) {
      if (auto message = error->find("message"); message != error->end() && message->is_string())
        reason = message->get<std::string>();
    }
  }
  if (may_retry) {
    if (auto later = retryable_refusal(reply, reason)) co_return *later;
  }
  std::string refused = fmt::format("Authentication failed: {}", reason);
  client->last_error.set(refused);
  client->state.set(ConnectionState::Error);
  app->emit("gateway:error", json(refused));
  co_return fail(refused);
}

}  // namespace

Status FrameSender::send(std::string frame) const { return link_->push_frame(std::move(frame)); }

void EarlySocket::open(const GatewayClient& client, const std::string& url) {
  if (!link_) link_ = std::make_shared<detail::EarlyLink>(client.runtime().executor());
  const auto& options = client.options();
  net::post(link_->executor(), [early = link_, url, capacity = options.frame_queue_capacity,
                                limit = options.challenge_timeout] {
    if (early->opening() || early->usable()) return;
    auto link = early->begin(capacity);
    net::co_spawn(early->executor(), open_early(early, std::move(link), url, limit), record_failure_and_end_task);
  });
}

EarlySocket::~EarlySocket() {
  if (link_) net::post(link_->executor(), [early = link_] { early->close(); });
}

void FrameSender::end_connection() const {
  net::post(link_->executor(), [link = link_] { link->finish(); });
}

GatewayClient::GatewayClient(GatewayConfig config, GatewayClientOptions options)
    : options_(std::move(options)), runtime_(std::make_shared<detail::Runtime>()), config(std::move(config)) {}

GatewayClient::~GatewayClient() = default;

std::shared_ptr<GatewayClient> GatewayClient::create(GatewayConfig config, GatewayClientOptions options) {
  return std::shared_ptr<GatewayClient>(new GatewayClient(std::move(config), std::move(options)));
}

Result<std::string> gateway_connect(const GatewayClientPtr& client, std::string url, std::string token,
                                    std::string locale, const AppHandlePtr& app, const EarlySocket* early) {
  auto run = [&]() -> net::awaitable<Result<std::string>> {
    try {
      const auto retry_until = Clock::now() + client->options().starting_retry_window;
      // Only the first try can take the early socket: a refusal closes it.
      std::shared_ptr<detail::EarlyLink> early_link = early ? early->link() : nullptr;
      for (;;) {
        Attempt attempt =
            co_await handshake(client, url, token, locale, app, Clock::now() < retry_until, std::exchange(early_link, nullptr));
        if (auto* done = std::get_if<Result<std::string>>(&attempt)) co_return std::move(*done);
        const RetryLater& later = std::get<RetryLater>(attempt);
        log::info(log::kGateway, "Gateway not ready ({}); retrying in {} ms", later.reason, later.pause.count());
        client->state.set(ConnectionState::Connecting);
        net::steady_timer pause(co_await net::this_coro::executor, later.pause);
        co_await pause.async_wait(kAwait);
      }
    } catch (const std::exception& e) {
      co_return fail(fmt::format("WS connect: {}", e.what()));
    }
  };
  std::future<Result<std::string>> done = net::co_spawn(client->runtime().executor(), run(), net::use_future);
  return done.get();
}

}  // namespace pelmar::gateway
