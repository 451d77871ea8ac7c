#pragma once
// The one client of the local gateway: connection state, settings, the two sender slots and
// the table of requests waiting for an answer, each behind its own lock. The WebSocket side
// (gateway_link, gateway_early_socket, gateway_handshake, gateway_frame_loop) keeps Asio and
// Beast to itself; nothing here pulls them in.
//
// The functions below block their calling thread (commands run on worker threads). They must
// not be called from the gateway's own network thread.
#include "common/result.hpp"
#include "lib/app_handle.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pelmar::gateway {

enum class ConnectionState : std::uint8_t {
  Disconnected = 0,
  Connecting = 1,
  Connected = 2,
  Authenticating = 3,
  Authenticated = 4,
  Error = 5,
};

// The names the front end sees.
std::string_view connection_state_name(ConnectionState state);

// A time limit as the connect road's texts give it: "10 s", or "250 ms" when not whole seconds.
std::string time_limit_text(std::chrono::milliseconds limit);

inline constexpr std::string_view kDefaultGatewayUrl = "ws://127.0.0.1:18789";

struct GatewayConfig {
  std::string url = std::string(kDefaultGatewayUrl);
  std::string token;
  std::string locale = "zh-CN";
  // The token was read from the gateway's home, not given: it is read there again before each
  // handshake, as a gateway started on a rewritten configuration holds what the file says now.
  bool token_from_home = false;
};

// What the connect road learns about the gateway's start between its probes.
struct GatewayStartWatch {
  std::uint64_t launch = 0;             // changes when the gateway was started again
  std::optional<std::string> failure;   // it refused to start: why
};

// Time limits and the port probe of the connect road. The defaults are the program's values;
// tests shorten them.
struct GatewayClientOptions {
  // The whole connect: a call that has no outcome within it fails, and the next call starts a
  // connect of its own.
  std::chrono::milliseconds connect_timeout{300'000};
  // Each step of a socket's opening (name lookup, TCP connect, WebSocket upgrade).
  std::chrono::milliseconds open_timeout{10'000};
  std::chrono::milliseconds challenge_timeout{10'000};
  std::chrono::milliseconds hello_timeout{10'000};
  // One look at the gateway's ready endpoint. A starting gateway can leave it unanswered for
  // seconds while its event loop is busy; a look without an answer counts as not ready.
  std::chrono::milliseconds ready_look_timeout{10'000};
  std::string probe_host = "127.0.0.1";
  std::uint16_t probe_port = 18789;
  int probe_attempts = 181;
  std::chrono::milliseconds probe_interval{1'000};
  // How often the gateway's ready endpoint is asked while it starts (the wait's length stays
  // (probe_attempts - 1) * probe_interval).
  std::chrono::milliseconds ready_poll_interval{25};
  std::size_t frame_queue_capacity = 256;
  // How long the handshake is tried again while the gateway refuses it as retryable
  // ("gateway starting; retry shortly"), at the pause the refusal asks for.
  std::chrono::milliseconds starting_retry_window{120'000};
  // Draws request ids; empty means a fresh UUID v4 each time.
  std::function<std::string()> new_request_id;
  // Makes sure the local gateway process runs; its outcome is not looked at.
  std::function<void()> ensure_gateway_running;
  // Asked between probes: how the start goes (see check_gateway_start in supervisor.hpp). A
  // failure ends the connect at once; a new launch lets a failed handshake wait again.
  std::function<GatewayStartWatch()> check_gateway_start;
  // Told when a handshake succeeded, so the gateway counts as serving.
  std::function<void()> gateway_serving;
  // Looks up a token the settings lack once the gateway was made to run (a first run writes one).
  std::function<std::string()> read_gateway_token;
  // Used by reload_gateway without a connection (a gateway that is not serving yet).
  std::function<void()> restart_gateway_unless_serving;
};

namespace detail {
class EarlyLink;
class Link;
class MessageQueue;
class ReplySlot;
}  // namespace detail

// Sending end of one connection's frame queue. Copies share the queue.
class FrameSender {
 public:
  explicit FrameSender(std::shared_ptr<detail::Link> link) : link_(std::move(link)) {}
  // Queues one complete text frame, waiting for room while the queue is full.
  // Fails with "channel closed" once the connection task has ended.
  Status send(std::string frame) const;
  // Ends the connection's task and closes its socket, without any state change or event.
  void end_connection() const;
  bool same_queue(const FrameSender& other) const { return link_ == other.link_; }

 private:
  std::shared_ptr<detail::Link> link_;
};

struct ChannelMessage {
  std::string channel;
  std::string content;
};

// Sending end of a queue of outgoing channel messages. Nothing in the program fills the
// message-sender slot; the type gives the slot and its two commands (get_channels, send_message) their answers.
class MessageSender {
 public:
  explicit MessageSender(std::shared_ptr<detail::MessageQueue> queue) : queue_(std::move(queue)) {}
  Status send(ChannelMessage message) const;

 private:
  std::shared_ptr<detail::MessageQueue> queue_;
};

// Receiving end of a message queue; dropping it closes the queue.
class MessageReceiver {
 public:
  explicit MessageReceiver(std::shared_ptr<detail::MessageQueue> queue) : queue_(std::move(queue)) {}
  ~MessageReceiver();
  MessageReceiver(MessageReceiver&&) = default;
  std::optional<ChannelMessage> try_receive();

 private:
  std::shared_ptr<detail::MessageQueue> queue_;
};

std::pair<MessageSender, MessageReceiver> make_message_queue(std::size_t capacity);

// The sending end of a one-shot channel in the pending-request map. Dropping it undelivered
// wakes the waiter with "RPC channel closed".
class PendingReply {
 public:
  explicit PendingReply(std::shared_ptr<detail::ReplySlot> slot) : slot_(std::move(slot)) {}
  PendingReply(PendingReply&&) noexcept = default;
  PendingReply& operator=(PendingReply&&) noexcept;
  ~PendingReply();
  // Hands the payload over; never blocks. A waiter that has gone is ignored.
  void deliver(nlohmann::json payload);

 private:
  std::shared_ptr<detail::ReplySlot> slot_;
};

// One value behind a reader-writer lock. The lock is held only for the call of fn.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  template <class F>
  decltype(auto) read(F&& fn) const {
    std::shared_lock lock(mutex_);
    return fn(static_cast<const T&>(value_));
  }
  template <class F>
  decltype(auto) write(F&& fn) {
    std::unique_lock lock(mutex_);
    return fn(value_);
  }
  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }
  std::shared_mutex& mutex() const { return mutex_; }
  T& unguarded() { return value_; }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

namespace detail {
class Runtime;
// The client's network thread, which every socket of the client runs on.
std::shared_ptr<Runtime> start_network_thread();
}  // namespace detail

class GatewayClient {
 private:
  // Declared first so they go last: the connection in the frame-sender slot holds timers and a
  // socket of the runtime's io_context.
  GatewayClientOptions options_;
  std::shared_ptr<detail::Runtime> runtime_;

 public:
  // Parts in their order. Only disconnect_gateway holds more than one lock at a time, in the
  // order message_sender, frame_sender, state.
  Locked<ConnectionState> state{ConnectionState::Disconnected};
  Locked<GatewayConfig> config;
  Locked<std::optional<MessageSender>> message_sender;
  Locked<std::optional<FrameSender>> frame_sender;
  Locked<std::unordered_map<std::string, PendingReply>> pending;
  // The text of the last "gateway:error", for get_gateway_diag; cleared by a successful
  // handshake. Set just before the error is reported, at most under the lock of `state`.
  Locked<std::optional<std::string>> last_error;

  static std::shared_ptr<GatewayClient> create(GatewayConfig config = {}, GatewayClientOptions options = {});
  ~GatewayClient();
  GatewayClient(const GatewayClient&) = delete;
  GatewayClient& operator=(const GatewayClient&) = delete;

  const GatewayClientOptions& options() const { return options_; }
  std::string new_request_id() const;
  detail::Runtime& runtime() const { return *runtime_; }

  // The connect in flight, which later connect_gateway calls join instead of starting their own.
  struct ConnectFlight;
  std::mutex connect_mutex;
  std::shared_ptr<ConnectFlight> connect_flight;

 private:
  GatewayClient(GatewayConfig config, GatewayClientOptions options);
};

using GatewayClientPtr = std::shared_ptr<GatewayClient>;
using AppHandlePtr = std::shared_ptr<AppHandle>;

// One connect under way. A disconnect, or the connect's own time limit, cancels it: from then on
// it sets no state, emits nothing and never fills the frame-sender slot.
class ConnectAttempt {
 public:
  bool cancelled() const;
  // disconnect_gateway: whatever the attempt did so far.
  void cancel();
  // The time limit: unless the gateway already accepted the hello. Answers whether it did.
  bool give_up();
  // The hello was accepted; from now on only a disconnect cancels it. False when cancelled.
  bool accept();
  // Sets the state under its lock unless cancelled, and runs `while_locked` there too (the error
  // text and the event that go with the state). Answers whether it did.
  bool set_state(GatewayClient& client, ConnectionState state, const std::function<void()>& while_locked = {}) const;

 private:
  enum class Phase { Running, Accepted, Cancelled };
  mutable std::mutex mutex_;
  Phase phase_ = Phase::Running;
};

class EarlySocket;

// True while the link is authenticated and live. The frame-sender slot alone keeps the sending
// end of a connection the gateway closed.
bool is_authenticated(const GatewayClient& client);

// Commands of the front end.
std::string get_connection_state(const GatewayClient& client);
nlohmann::json get_gateway_diag(const GatewayClient& client);
// A connect under way is cancelled first: it never authenticates after this answer.
std::string disconnect_gateway(GatewayClient& client);
Result<nlohmann::json> get_channels(const GatewayClient& client);
Result<std::string> send_message(const GatewayClient& client, std::string channel, std::string content);
// Stores the given settings, makes sure the gateway runs, waits for its port and runs the
// handshake. Answers "connected" or "already connected", or fails with the handshake's text.
Result<std::string> connect_gateway(const GatewayClientPtr& client, const AppHandlePtr& app,
                                    std::optional<std::string> url, std::optional<std::string> token);
// Queues a request and answers {"id", "sent": true} at once.
Result<nlohmann::json> gateway_rpc(const GatewayClient& client, std::string method, nlohmann::json params);

// For native callers: sends a request and waits for the payload of the answer with its id.
Result<nlohmann::json> gateway_rpc_wait(GatewayClient& client, std::string method, nlohmann::json params,
                                        std::uint64_t timeout_secs);
// After openclaw.json changed: a connected gateway applies the file from its own watcher and is
// asked nothing; without a connection a gateway that is not serving yet is started again on it.
// Never fails.
void reload_gateway(const GatewayClient& client);

// The handshake alone: opens the socket (or takes the early one while it is still open), takes
// the challenge, sends the connect request and reads the hello; on acceptance fills the
// frame-sender slot and starts the connection task. Every state change and event goes through
// `attempt` (a new one when none is given).
Result<std::string> gateway_connect(const GatewayClientPtr& client, std::string url, std::string token,
                                    std::string locale, const AppHandlePtr& app, const EarlySocket* early = nullptr,
                                    std::shared_ptr<ConnectAttempt> attempt = nullptr);

// Ends the connect in flight for the calls waiting on it and cancels its attempt, so the next
// connect starts afresh.
void cancel_connect_in_flight(GatewayClient& client);

// The answer of a connect that a disconnect cancelled.
inline constexpr std::string_view kConnectCancelled = "Disconnected while connecting";

// Routes one incoming frame: emits it as "gateway:event" and hands an answer's payload to
// the request waiting for its id.
void handle_gateway_message(const nlohmann::json& frame, AppHandle& app, GatewayClient& client);

// Frame texts: compact JSON, keys sorted at every depth.
std::string rpc_request_frame(const std::string& id, const std::string& method, const nlohmann::json& params);
std::string connect_request_frame(const std::string& id, const std::string& token, const std::string& locale);

// The scopes the connect request asks for and "gateway:connected" reports.
nlohmann::json operator_scopes();

}  // namespace pelmar::gateway
