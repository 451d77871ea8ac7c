// One WebSocket to the gateway and the network thread it runs on. Every socket read runs on that
// thread; other threads reach a link only through its frame queue or by posting to the thread.
#include "gateway/gateway_link.hpp"

#include "common/log.hpp"
#include "gateway/gateway_connection_url.hpp"
#include "gateway/gateway_port_owner.hpp"
#include "common/crash_log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace pelmar::gateway {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using net::ip::tcp;
using nlohmann::json;

namespace detail {

Runtime::Runtime() : state_(std::make_shared<State>()), work_(state_->io.get_executor()) {
  // A handler that fails is recorded and the loop goes on with the next one.
  thread_ = std::thread([state = state_] {
    while (!run_task([&] { state->io.run(); })) {
    }
  });
}

Runtime::~Runtime() {
  work_.reset();
  state_->io.stop();
  // The last owner of a client can be a connection task on the network thread itself; the
  // thread then keeps the io_context alive until run() returns.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

std::shared_ptr<Runtime> start_network_thread() { return std::make_shared<Runtime>(); }

Link::Link(net::any_io_executor executor, std::size_t capacity)
    : executor_(executor), gate_(executor, capacity), ws_(executor, gate_), inbox_wake_(executor) {}

void Link::open_gate() { gate_.open(socket(), weak_from_this()); }

void Link::finish() {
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

Status Link::push_frame(std::string frame) { return gate_.send_request(client_text_frame(frame)); }

void Link::start_reading() {
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    if (!handshake_phase_ || kind == websocket::frame_type::close) return;
    push_incoming({kind == websocket::frame_type::ping ? Incoming::Kind::Ping : Incoming::Kind::Pong,
                   std::string(payload)});
  });
  net::co_spawn(executor_, read_pump(shared_from_this()), record_failure_and_end_task);
}

net::awaitable<Link::Wait> Link::next_incoming(std::optional<Clock::time_point> deadline, Incoming& out) {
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

void Link::report_write_errors(std::weak_ptr<GatewayClient> client, std::shared_ptr<AppHandle> app) {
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

void Link::push_incoming(Incoming incoming) {
  inbox_.push_back(std::move(incoming));
  inbox_wake_.cancel();
}

net::awaitable<void> Link::read_pump(std::shared_ptr<Link> self) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, size] = co_await self->ws_.async_read(buffer, kAwait);
    if (self->finished_) co_return;
    if (ec == websocket::error::closed) {
      const auto& reason = self->ws_.reason().reason;
      self->push_incoming({Incoming::Kind::Close, std::string(reason.data(), reason.size())});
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

namespace {

// The time limit of one step of a socket's opening: when it runs out the link is finished (and
// `also` runs), which ends the step under way.
class StepLimit {
 public:
  StepLimit(Link& link, std::function<void()> also) : link_(link.weak_from_this()), timer_(link.executor()), also_(std::move(also)) {}
  ~StepLimit() { stop(); }
  StepLimit(const StepLimit&) = delete;
  StepLimit& operator=(const StepLimit&) = delete;

  void start(std::chrono::milliseconds limit) {
    stop();
    timer_.expires_after(limit);
    timer_.async_wait([state = state_, step = state_->step, link = link_, also = also_](beast::error_code ec) {
      // A step that ended as its limit ran out must not be charged with it.
      if (ec || state->step != step) return;
      state->expired = true;
      if (also) also();
      if (auto alive = link.lock()) alive->finish();
    });
  }
  void stop() {
    ++state_->step;
    timer_.cancel();
  }
  bool expired() const { return state_->expired; }

 private:
  struct State {
    std::uint64_t step = 0;
    bool expired = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::weak_ptr<Link> link_;
  net::steady_timer timer_;
  std::function<void()> also_;
};

net::awaitable<Result<std::string>> open_socket(Link& link, const std::string& url, std::chrono::milliseconds limit) {
  auto address = parse_ws_address(url);
  if (!address) co_return fail(address.error());
  auto resolver = std::make_shared<tcp::resolver>(link.executor());
  StepLimit step(link, [resolver] { resolver->cancel(); });
  const std::string within = time_limit_text(limit);

  step.start(limit);
  auto [resolve_error, endpoints] = co_await resolver->async_resolve(address->host, address->port, kAwait);
  step.stop();
  if (step.expired()) co_return fail(fmt::format("cannot find the host {} within {}", address->host, within));
  if (resolve_error) co_return fail(fmt::format("cannot find the host {}: {}", address->host, resolve_error.message()));

  step.start(limit);
  auto [connect_error, endpoint] = co_await net::async_connect(link.socket(), endpoints, kAwait);
  step.stop();
  if (step.expired()) co_return fail(fmt::format("cannot reach {}: no answer within {}", address->host_header, within));
  if (connect_error)
    co_return fail(fmt::format("cannot reach {}: {}", address->host_header, connect_error.message()));
  // Nothing, the upgrade request included, goes to a program of another user on this machine.
  if (auto foreign = foreign_peer(link.socket().native_handle())) co_return fail(*foreign);
  link.open_gate();
  // The connection is made first, as for any address, and given up before the upgrade.
  if (address->secure) co_return fail("wss:// needs TLS, which the gateway connection does not speak; use ws://");

  step.start(limit);
  auto [handshake_error] = co_await link.ws().async_handshake(address->host_header, address->target, kAwait);
  step.stop();
  if (step.expired()) co_return fail(fmt::format("the WebSocket upgrade got no answer within {}", within));
  if (handshake_error) co_return fail(fmt::format("the WebSocket upgrade failed: {}", handshake_error.message()));
  co_return std::string();
}

}  // namespace

net::awaitable<Result<std::string>> open_link(Link& link, const std::string& url, std::chrono::milliseconds limit) {
  log::info(log::kGateway, "Connecting to Gateway: {}", url);
  if (auto opened = co_await open_socket(link, url, limit); !opened)
    co_return fail(fmt::format("WS connect: {}", opened.error()));
  log::info(log::kGateway, "WebSocket connected");
  link.ws().auto_fragment(false);
  link.ws().text(true);
  link.start_reading();
  co_return std::string();
}

net::awaitable<Result<Incoming>> next_handshake_message(Link& link, std::chrono::milliseconds limit, WaitTexts texts) {
  Incoming message;
  switch (co_await link.next_incoming(Clock::now() + limit, message)) {
    case Link::Wait::Timeout: co_return fail(texts.timeout);
    case Link::Wait::Ended: co_return fail(texts.ended);
    case Link::Wait::Message: break;
  }
  if (message.kind == Incoming::Kind::Error) co_return fail(fmt::format("{}: {}", texts.error, message.data));
  co_return message;
}

}  // namespace detail

Status FrameSender::send(std::string frame) const { return link_->push_frame(std::move(frame)); }

void FrameSender::end_connection() const {
  net::post(link_->executor(), [link = link_] { link->finish(); });
}

}  // namespace pelmar::gateway
