#pragma once
// One WebSocket to the gateway (Link) on its client's network thread: opened, upgraded, read by
// one reader that hands every message on, and written only through the send gate. Shared by the
// early socket, the handshake and the frame loop; it pulls in Asio and Beast, so nothing outside
// the connection code includes it.
#include "common/result.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/gateway_connection_queue.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace pelmar::gateway::detail {

using Clock = std::chrono::steady_clock;
inline constexpr auto kAwait = boost::asio::as_tuple(boost::asio::use_awaitable);

// The network thread of one client: every socket of the client runs on it.
class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  boost::asio::any_io_executor executor() { return state_->io.get_executor(); }

 private:
  struct State {
    boost::asio::io_context io{1};
  };
  std::shared_ptr<State> state_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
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
  Link(boost::asio::any_io_executor executor, std::size_t capacity);

  boost::asio::any_io_executor executor() const { return executor_; }
  boost::beast::websocket::stream<GatedSocket>& ws() { return ws_; }
  boost::asio::ip::tcp::socket& socket() { return ws_.next_layer().next_layer(); }
  bool finished() const { return finished_; }

  // Network thread, once the socket is connected: every write goes through the gate from now on.
  void open_gate();

  // Network thread. Closes the socket and the frame queue, so sends fail "channel closed"
  // before anyone hears of the end; whoever reports the end checks finished() first.
  void finish();

  // Any thread.
  Status push_frame(std::string frame);

  void start_reading();

  enum class Wait { Message, Timeout, Ended };
  // Next message of the socket, waiting until the deadline (none: for ever).
  boost::asio::awaitable<Wait> next_incoming(std::optional<Clock::time_point> deadline, Incoming& out);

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
  void report_write_errors(std::weak_ptr<GatewayClient> client, std::shared_ptr<AppHandle> app);

 private:
  void push_incoming(Incoming incoming);
  static boost::asio::awaitable<void> read_pump(std::shared_ptr<Link> self);

  boost::asio::any_io_executor executor_;
  SendGate gate_;
  boost::beast::websocket::stream<GatedSocket> ws_;
  // Network thread only.
  std::deque<Incoming> inbox_;
  bool inbox_closed_ = false;
  boost::asio::steady_timer inbox_wake_;
  bool handshake_phase_ = true;
  bool finished_ = false;
  std::function<void(std::string_view)> on_text_;
};

// Opens the socket to `url`, upgrades it and starts its reader, each step within `limit`; fails
// with "WS connect: ...". A socket whose far end on this machine is another user's is given up
// before anything is sent.
boost::asio::awaitable<Result<std::string>> open_link(Link& link, const std::string& url, std::chrono::milliseconds limit);

// The failure texts of one wait of the handshake.
struct WaitTexts {
  const char* timeout;
  const char* ended;
  const char* error;  // followed by ": " and the read error
};
inline constexpr WaitTexts kChallengeTexts{"Challenge timeout", "No challenge received", "Challenge error"};

// The next message of the handshake within `limit`, or the failure text of that wait.
boost::asio::awaitable<Result<Incoming>> next_handshake_message(Link& link, std::chrono::milliseconds limit,
                                                                WaitTexts texts);

}  // namespace pelmar::gateway::detail
