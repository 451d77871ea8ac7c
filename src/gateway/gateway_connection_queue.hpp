#pragma once
// The frame queue between the threads that send requests and the connection's network thread,
// and the socket layer that routes the WebSocket stream's own writes through it. Included only
// by the connection code: it pulls in Asio and Beast.
#include "common/result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace pelmar::gateway::detail {

// A masked, unfragmented client text frame.
std::string client_text_frame(std::string_view payload);

// The one way bytes reach the socket once it is connected. Sending threads write their request
// frames themselves, without a hand-off to the network thread, and the WebSocket stream's own
// writes (the upgrade request, the connect request, answers to pings and closes) come through
// here too, so whole frames never interleave: a writer sends only when nothing waits before it,
// without blocking, under the gate's lock. What the socket does not take at once waits in order
// and the network thread finishes it. Request frames count against the queue's bound, and a
// sender waits for room while it is full.
class SendGate {
 public:
  SendGate(boost::asio::any_io_executor executor, std::size_t capacity) : executor_(executor), capacity_(capacity) {}

  // Network thread, before any write: from now on writes go to this socket. `owner` keeps the
  // gate alive while a drain or a report it posted is pending.
  void open(boost::asio::ip::tcp::socket& socket, std::weak_ptr<void> owner);

  // Any thread: one request frame, queued when it cannot go out at once.
  Status send_request(std::string frame);

  // Network thread: bytes the WebSocket stream writes. Either written, or queued to be written
  // in order: the stream counts them as sent.
  boost::beast::error_code send_stream_bytes(std::string bytes);

  // Network thread: no more writes; queued frames are dropped and waiting senders fail.
  void close();

  // Where a failed write is reported (on the network thread); set before the first send.
  std::function<void(std::string)> on_write_error;

 private:
  struct Pending {
    std::string bytes;
    std::size_t sent = 0;
    bool request = false;
  };

  long write_now(const std::string& bytes, std::size_t from);
  int write_or_queue(std::string bytes, bool request);
  void drain();
  void fail_write(int error);

  boost::asio::any_io_executor executor_;
  std::weak_ptr<void> owner_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Pending> queue_;
  std::size_t requests_queued_ = 0;
  std::size_t capacity_;
  boost::asio::ip::tcp::socket* socket_ = nullptr;
  int fd_ = -1;
  bool closed_ = false;
  bool failed_ = false;
};

// The stream's lowest layer: reads go to the socket, writes through the send gate.
class GatedSocket {
 public:
  using socket_type = boost::asio::ip::tcp::socket;
  using executor_type = socket_type::executor_type;
  using next_layer_type = socket_type;

  GatedSocket(boost::asio::any_io_executor executor, SendGate& gate) : socket_(executor), gate_(gate) {}
  executor_type get_executor() noexcept { return socket_.get_executor(); }
  socket_type& next_layer() noexcept { return socket_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const Buffers& data) {
          const std::size_t size = boost::asio::buffer_size(data);
          boost::beast::error_code ec = gate_.send_stream_bytes(boost::beast::buffers_to_string(data));
          boost::asio::post(socket_.get_executor(),
                            boost::beast::bind_front_handler(std::move(handler), ec, ec ? 0 : size));
        },
        token, buffers);
  }

  friend void teardown(boost::beast::role_type role, GatedSocket& s, boost::beast::error_code& ec) {
    boost::beast::websocket::teardown(role, s.socket_, ec);
  }
  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, GatedSocket& s, Handler&& handler) {
    boost::beast::websocket::async_teardown(role, s.socket_, std::forward<Handler>(handler));
  }

 private:
  socket_type socket_;
  SendGate& gate_;
};

}  // namespace pelmar::gateway::detail
