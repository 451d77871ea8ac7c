/*
 * Runs a WebSocket server on one network thread while the test thread drives it through blocking
 * calls. Accepted connections wait in a queue for accept(), and each has a read loop that fills an
 * inbox under a mutex, from which read() takes frames. Sends go the other way: they are posted to
 * the network thread, queued there and written one after another by a write loop, whose outcome
 * returns through a promise. Write queue, hold and answer settings belong to the network thread
 * and need no lock; inbox and end flag are shared and do.
 */
#include "support/fake_gateway.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace pelmar::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using net::ip::tcp;
namespace {
// Awaited calls hand back their error code as the first tuple element instead of throwing it, so
// the loops can end or report normally.
constexpr auto kAwait = net::as_tuple(net::use_awaitable);
}

struct FakeGateway::Connection::Impl : std::enable_shared_from_this<Impl> {
  enum class Op { Text, Binary, Ping, Close, Raw };
  struct Write {
    Op op;
    std::string data;
    // Null for automatic answers, where no caller waits for the outcome.
    std::shared_ptr<std::promise<bool>> done;
  };

  explicit Impl(tcp::socket socket) : ws(std::move(socket)) {
    beast::error_code ec;
    // Taken while the socket is still connected, so the port can be asked for after the connection
    // has gone. On an error it is 0.
    peer_port = ws.next_layer().remote_endpoint(ec).port();
  }

  std::uint16_t peer_port = 0;
  websocket::stream<tcp::socket> ws;
  // Network thread only.
  std::deque<Write> writes;
  // True while a write_loop exists for this connection. The stream allows one outstanding write at
  // a time, so a second loop must not start beside it.
  bool writing = false;
  bool answering = false;
  bool reading_held = false;
  std::unique_ptr<net::steady_timer> resume_reading;
  nlohmann::json answer_payload;
  // Shared with the test thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Received> inbox;
  // Kept apart from the inbox so that wait_ended() notices the end even when unread frames are
  // queued before it.
  bool ended = false;

  void push(Received received) {
    {
      std::lock_guard lock(mutex);
      if (received.kind == Received::Kind::Ended) ended = true;
      inbox.push_back(std::move(received));
    }
    changed.notify_all();
  }

  // Network thread.
  void enqueue(Write write) {
    writes.push_back(std::move(write));
    if (!writing) {
      // Set before the spawn: a further enqueue() may come before the new loop has run, and must
      // then only add to the queue.
      writing = true;
      net::co_spawn(ws.get_executor(), write_loop(shared_from_this()), net::detached);
    }
  }

  static net::awaitable<void> write_loop(std::shared_ptr<Impl> self) {
    while (!self->writes.empty()) {
      // Moved into the coroutine's own frame, because the buffers passed to the asynchronous
      // writes must stay alive until those complete.
      Write write = std::move(self->writes.front());
      self->writes.pop_front();
      beast::error_code ec;
      switch (write.op) {
        case Op::Text:
        case Op::Binary:
          // Chooses the opcode of the next message: text when true, binary when false.
          self->ws.text(write.op == Op::Text);
          std::tie(ec, std::ignore) = co_await self->ws.async_write(net::buffer(write.data), kAwait);
          break;
        case Op::Ping:
          std::tie(ec) = co_await self->ws.async_ping(websocket::ping_data(write.data), kAwait);
          break;
        case Op::Raw:
          // Goes to the TCP socket beneath the WebSocket stream, so the data must already consist
          // of complete frames.
          std::tie(ec, std::ignore) = co_await net::async_write(self->ws.next_layer(), net::buffer(write.data), kAwait);
          break;
        case Op::Close: {
          websocket::close_reason reason(websocket::close_code::normal);
          reason.reason = write.data;
          if (write.data.empty()) reason = websocket::close_reason();
          std::tie(ec) = co_await self->ws.async_close(reason, kAwait);
          break;
        }
      }
      if (write.done) write.done->set_value(!ec);
    }
    // Nothing suspends between the empty check and this line, so on the single network thread no
    // write can slip in and be left without a loop.
    self->writing = false;
  }

  static net::awaitable<void> read_loop(std::shared_ptr<Impl> self) {
    beast::flat_buffer buffer;
    for (;;) {
      while (self->reading_held) {
        // A timer that never expires serves as a wake-up signal: cancelling it ends the wait. The
        // surrounding loop then checks the flag again, so a hold renewed in the meantime still
        // counts.
        self->resume_reading = std::make_unique<net::steady_timer>(self->ws.get_executor(), net::steady_timer::time_point::max());
        co_await self->resume_reading->async_wait(kAwait);
      }
      auto [ec, size] = co_await self->ws.async_read(buffer, kAwait);
      if (ec) {
        // The loop ends here, which makes Ended the last entry of the inbox.
        self->push({Received::Kind::Ended, ec.message()});
        co_return;
      }
      std::string data = beast::buffers_to_string(buffer.data());
      buffer.consume(size);
      bool text = self->ws.got_text();
      if (text && self->answering) {
        // Exceptions are off, so text that isn't JSON gives a discarded value, fails the object
        // check and reaches the inbox like other frames.
        auto frame = nlohmann::json::parse(data, nullptr, false);
        if (frame.is_object() && frame.value("type", "") == "req" && frame.contains("id")) {
          nlohmann::json answer = {{"type", "res"}, {"id", frame["id"]}, {"payload", self->answer_payload}};
          self->enqueue({Op::Text, answer.dump(), nullptr});
          // A request answered here does not enter the inbox, so read() will not return it.
          continue;
        }
      }
      self->push({text ? Received::Kind::Text : Received::Kind::Binary, std::move(data)});
    }
  }

  bool run(Op op, std::string data) {
    // Shared with the posted write, so that a write finishing after the wait below has run out
    // still has a promise to fulfil.
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    net::post(ws.get_executor(), [self = shared_from_this(), op, data = std::move(data), done]() mutable {
      self->enqueue({op, std::move(data), done});
    });
    // False covers both a failed write and one not finished within 10 seconds.
    return result.wait_for(std::chrono::seconds(10)) == std::future_status::ready && result.get();
  }
};

struct FakeGateway::Impl {
  net::io_context io{1};
  // Port 0 lets the system pick a free port, which port() reads back from the acceptor.
  tcp::acceptor acceptor{io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Connection::Impl>> accepted;

  static net::awaitable<void> accept_loop(Impl* self) {
    for (;;) {
      auto [ec, socket] = co_await self->acceptor.async_accept(kAwait);
      if (ec) co_return;
      auto connection = std::make_shared<Connection::Impl>(std::move(socket));
      auto [accept_error] = co_await connection->ws.async_accept(kAwait);
      if (accept_error) continue;
      // Reading starts before the test takes the connection, so frames sent early collect in the
      // inbox.
      net::co_spawn(self->io, Connection::Impl::read_loop(connection), net::detached);
      {
        std::lock_guard lock(self->mutex);
        self->accepted.push_back(connection);
      }
      self->changed.notify_all();
    }
  }
};

FakeGateway::Connection::~Connection() = default;

bool FakeGateway::Connection::send_text(const std::string& text) { return impl_->run(Impl::Op::Text, text); }
bool FakeGateway::Connection::send_binary(const std::string& data) { return impl_->run(Impl::Op::Binary, data); }
bool FakeGateway::Connection::send_ping(const std::string& payload) { return impl_->run(Impl::Op::Ping, payload); }
bool FakeGateway::Connection::close(const std::string& reason) { return impl_->run(Impl::Op::Close, reason); }

namespace {
// Unmasked, unfragmented server text frames, back to back, so the socket takes many at once.
std::string server_text_frames(const std::vector<std::string>& texts) {
  std::string bytes;
  std::size_t total = 0;
  // 10 bytes is the longest header used here: two fixed bytes and an eight-byte length.
  for (const auto& text : texts) total += text.size() + 10;
  bytes.reserve(total);
  for (const auto& text : texts) {
    bytes.push_back(static_cast<char>(0x81));  // FIN, text
    const std::uint64_t n = text.size();
    if (n < 126) {
      bytes.push_back(static_cast<char>(n));
    } else if (n <= 0xffff) {
      bytes.push_back(static_cast<char>(126));
      // Length in network byte order: 300 is 0x012c, so the bytes after 126 are 0x01 and 0x2c.
      for (int shift = 8; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((n >> shift) & 0xff));
    } else {
      bytes.push_back(static_cast<char>(127));
      for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((n >> shift) & 0xff));
    }
    bytes += text;
  }
  return bytes;
}
}  // namespace

bool FakeGateway::Connection::send_all(const std::vector<std::string>& texts) {
  return impl_->run(Impl::Op::Raw, server_text_frames(texts));
}

void FakeGateway::Connection::reset() {
  std::promise<void> done;
  net::post(impl_->ws.get_executor(), [impl = impl_, &done] {
    beast::error_code ignored;
    // With a linger time of zero, close() discards unsent data and sends a reset instead of the
    // normal TCP shutdown.
    impl->ws.next_layer().set_option(net::socket_base::linger(true, 0), ignored);
    impl->ws.next_layer().close(ignored);
    done.set_value();
  });
  // The posted handler refers to the local promise, so this frame must not be left before the
  // handler has run.
  done.get_future().wait();
}

FakeGateway::Received FakeGateway::Connection::read(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  // Running out of time leaves the inbox untouched, so a later read() can still return a frame.
  if (!impl_->changed.wait_for(lock, limit, [&] { return !impl_->inbox.empty(); }))
    return {Received::Kind::Ended, "wait ran out"};
  Received front = std::move(impl_->inbox.front());
  // A real Ended stays at the front, so later reads return it at once instead of waiting out their
  // limit.
  if (front.kind != Received::Kind::Ended) impl_->inbox.pop_front();
  return front;
}

std::string FakeGateway::Connection::accept_handshake() {
  send_text(R"({"event":"connect.challenge","payload":{"nonce":"n-1"},"type":"event"})");
  Received request = read();
  if (request.kind != Received::Kind::Text) return {};
  auto frame = nlohmann::json::parse(request.data, nullptr, false);
  nlohmann::json hello = {{"type", "res"}, {"ok", true}, {"payload", {{"type", "hello-ok"}}}};
  // The reply must carry the request's own id for the client to match them.
  if (frame.is_object() && frame.contains("id")) hello["id"] = frame["id"];
  send_text(hello.dump());
  return request.data;
}

void FakeGateway::Connection::answer_requests(nlohmann::json payload) {
  std::promise<void> done;
  net::post(impl_->ws.get_executor(), [impl = impl_, &payload, &done] {
    impl->answer_payload = std::move(payload);
    impl->answering = true;
    done.set_value();
  });
  done.get_future().wait();
}

void FakeGateway::Connection::hold_reading(bool held) {
  std::promise<void> done;
  net::post(impl_->ws.get_executor(), [impl = impl_, held, &done] {
    impl->reading_held = held;
    // No timer exists if the read loop has never paused; clearing the flag is then enough.
    if (!held && impl->resume_reading) impl->resume_reading->cancel();
    done.set_value();
  });
  done.get_future().wait();
}

std::uint16_t FakeGateway::Connection::peer_port() const { return impl_->peer_port; }

bool FakeGateway::Connection::wait_ended(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->ended; });
}

FakeGateway::FakeGateway() : impl_(std::make_shared<Impl>()) {
  // Spawned before the thread starts, because run() returns at once when the context has no work.
  net::co_spawn(impl_->io, Impl::accept_loop(impl_.get()), net::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeGateway::~FakeGateway() {
  // Makes run() return although an accept is still pending; the join then ensures that no handler
  // is running when the state is released.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t FakeGateway::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeGateway::url() const { return "ws://127.0.0.1:" + std::to_string(port()); }

std::unique_ptr<FakeGateway::Connection> FakeGateway::accept(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->changed.wait_for(lock, limit, [&] { return !impl_->accepted.empty(); })) return nullptr;
  auto connection = std::move(impl_->accepted.front());
  impl_->accepted.pop_front();
  return std::make_unique<Connection>(std::move(connection));
}

}  // namespace pelmar::testing
