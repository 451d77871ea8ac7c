// The client record and its small commands: state, diagnosis, disconnect and the message slot.
#include "gateway/gateway_client.hpp"

#include "common/uuid.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>

namespace pelmar::gateway {

using nlohmann::json;

namespace detail {

// Bounded first-in, first-out queue shared by the sending and receiving ends. One mutex guards the
// items and the closed flag; senders sleep on the condition variable until there is room or the
// queue closes, while receiving never waits. Closing is final.
class MessageQueue {
 public:
  // A capacity of 0 is raised to 1, since with no room at all a sender would wait until the queue
  // closed.
  explicit MessageQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Status send(ChannelMessage message) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    // Tested before the push because closing empties the queue, so a woken sender would find room
    // as well.
    if (closed_) return fail("channel closed");
    items_.push_back(std::move(message));
    return {};
  }
  std::optional<ChannelMessage> try_receive() {
    std::lock_guard lock(mutex_);
    // An empty result does not tell an open queue with nothing in it from a closed one.
    if (items_.empty()) return std::nullopt;
    ChannelMessage front = std::move(items_.front());
    items_.pop_front();
    // One message taken frees one place, so waking a single sender is enough.
    room_.notify_one();
    return front;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      // Messages not yet received are dropped.
      items_.clear();
    }
    // Every waiting sender has to wake and fail, not just one.
    room_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<ChannelMessage> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

}  // namespace detail

std::string_view connection_state_name(ConnectionState state) {
  switch (state) {
    case ConnectionState::Disconnected: return "Disconnected";
    case ConnectionState::Connecting: return "Connecting";
    case ConnectionState::Connected: return "Connected";
    case ConnectionState::Authenticating: return "Authenticating";
    case ConnectionState::Authenticated: return "Authenticated";
    case ConnectionState::Error: return "Error";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "Error";
}

std::string time_limit_text(std::chrono::milliseconds limit) {
  // 10000 ms gives "10 s", while 1500 ms stays "1500 ms" rather than being rounded.
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

std::string GatewayClient::new_request_id() const {
  return options_.new_request_id ? options_.new_request_id() : uuid_v4();
}

GatewayClient::GatewayClient(GatewayConfig config, GatewayClientOptions options)
    : options_(std::move(options)), runtime_(detail::start_network_thread()), config(std::move(config)) {}

GatewayClient::~GatewayClient() = default;

std::shared_ptr<GatewayClient> GatewayClient::create(GatewayConfig config, GatewayClientOptions options) {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<GatewayClient>(new GatewayClient(std::move(config), std::move(options)));
}

Status MessageSender::send(ChannelMessage message) const { return queue_->send(std::move(message)); }

MessageReceiver::~MessageReceiver() {
  // A receiver that was moved from holds no queue and must not close the one its successor now
  // owns.
  if (queue_) queue_->close();
}

std::optional<ChannelMessage> MessageReceiver::try_receive() { return queue_->try_receive(); }

std::pair<MessageSender, MessageReceiver> make_message_queue(std::size_t capacity) {
  auto queue = std::make_shared<detail::MessageQueue>(capacity);
  return {MessageSender(queue), MessageReceiver(queue)};
}

std::string get_connection_state(const GatewayClient& client) {
  return client.state.read([](ConnectionState s) { return std::string(connection_state_name(s)); });
}

json get_gateway_diag(const GatewayClient& client) {
  json diag = json::object();
  // The error and the state are read under separate locks, so the pair may straddle a change.
  std::optional<std::string> last = client.last_error.get();
  diag["lastError"] = last ? json(*last) : json(nullptr);
  diag["state"] = get_connection_state(client);
  return diag;
}

std::string disconnect_gateway(GatewayClient& client) {
  // Comes before the slots are cleared, so that a connect still under way cannot fill the
  // frame-sender slot again afterwards.
  cancel_connect_in_flight(client);
  std::optional<FrameSender> ended;
  {
    // The three locks are held together so the slots and the state change as one step. Direct
    // access through unguarded() is needed here, as set() or write() would lock the same mutex a
    // second time.
    std::unique_lock message_lock(client.message_sender.mutex());
    client.message_sender.unguarded().reset();
    std::unique_lock frame_lock(client.frame_sender.mutex());
    // Moved out rather than destroyed in place, so the connection is ended after the locks are
    // released.
    ended = std::exchange(client.frame_sender.unguarded(), std::nullopt);
    std::unique_lock state_lock(client.state.mutex());
    client.state.unguarded() = ConnectionState::Disconnected;
    // Released in reverse order of taking.
  }
  // The old connection would otherwise go on passing the gateway's frames to the page.
  if (ended) ended->end_connection();
  return "disconnected";
}

Result<json> get_channels(const GatewayClient& client) {
  // Only the presence of a sender is checked; a filled slot gives an empty list.
  bool present = client.message_sender.read([](const auto& slot) { return slot.has_value(); });
  if (!present) return fail("not connected");
  return json::array();
}

Result<std::string> send_message(const GatewayClient& client, std::string channel, std::string content) {
  // Works on a copy of the sender, because send can block on a full queue and holding the slot's
  // lock meanwhile would stall a disconnect.
  std::optional<MessageSender> sender = client.message_sender.get();
  if (!sender) return fail("not connected");
  if (auto sent = sender->send({std::move(channel), std::move(content)}); !sent) return fail(sent.error());
  return std::string("message sent");
}

bool is_authenticated(const GatewayClient& client) {
  return client.state.get() == ConnectionState::Authenticated &&
         client.frame_sender.read([](const auto& slot) { return slot.has_value(); });
}

}  // namespace pelmar::gateway
