// Commands and request routing of the gateway client; the socket side is gateway_connection.cpp.
#include "gateway/gateway_client.hpp"

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "common/uuid.hpp"
#include "gateway/gateway_readiness.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

namespace pelmar::gateway {

using nlohmann::json;

namespace detail {

// The one-shot channel behind a pending request: one payload, or closed without one.
class ReplySlot {
 public:
  enum class Outcome { Value, Closed, Timeout };

  void deliver(json payload) {
    {
      std::lock_guard lock(mutex_);
      if (value_ || closed_) return;
      value_ = std::move(payload);
    }
    ready_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      closed_ = true;
    }
    ready_.notify_one();
  }
  // A value that is there when the deadline passes still wins.
  Outcome wait_until(std::chrono::steady_clock::time_point deadline, json& out) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [&] { return value_.has_value() || closed_; });
    if (value_) {
      out = std::move(*value_);
      return Outcome::Value;
    }
    return closed_ ? Outcome::Closed : Outcome::Timeout;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<json> value_;
  bool closed_ = false;
};

class MessageQueue {
 public:
  explicit MessageQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Status send(ChannelMessage message) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return fail("channel closed");
    items_.push_back(std::move(message));
    return {};
  }
  std::optional<ChannelMessage> try_receive() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    ChannelMessage front = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return front;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      items_.clear();
    }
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

namespace {

constexpr std::array<std::string_view, 5> kWatchedEvents = {"chat", "health", "presence", "session.ended",
                                                            "session.message"};

std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string_view connection_state_name(ConnectionState state) {
  switch (state) {
    case ConnectionState::Disconnected: return "Disconnected";
    case ConnectionState::Connecting: return "Connecting";
    case ConnectionState::Connected: return "Connected";
    case ConnectionState::Authenticating: return "Authenticating";
    case ConnectionState::Authenticated: return "Authenticated";
    case ConnectionState::Error: return "Error";
  }
  return "Error";
}

std::string GatewayClient::new_request_id() const {
  return options_.new_request_id ? options_.new_request_id() : uuid_v4();
}

PendingReply& PendingReply::operator=(PendingReply&& other) noexcept {
  if (this != &other) {
    if (slot_) slot_->close();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

PendingReply::~PendingReply() {
  if (slot_) slot_->close();
}

void PendingReply::deliver(json payload) {
  if (slot_) slot_->deliver(std::move(payload));
  slot_.reset();
}

Status MessageSender::send(ChannelMessage message) const { return queue_->send(std::move(message)); }

MessageReceiver::~MessageReceiver() {
  if (queue_) queue_->close();
}

std::optional<ChannelMessage> MessageReceiver::try_receive() { return queue_->try_receive(); }

std::pair<MessageSender, MessageReceiver> make_message_queue(std::size_t capacity) {
  auto queue = std::make_shared<detail::MessageQueue>(capacity);
  return {MessageSender(queue), MessageReceiver(queue)};
}

json operator_scopes() { return json::array({"operator.read", "operator.write", "operator.admin"}); }

std::string rpc_request_frame(const std::string& id, const std::string& method, const json& params) {
  json frame = json::object();
  frame["type"] = "req";
  frame["id"] = id;
  frame["method"] = method;
  frame["params"] = params;
  return dump_compact(frame);
}

std::string connect_request_frame(const std::string& id, const std::string& token, const std::string& locale) {
  json params = {
      {"minProtocol", 3},
      {"maxProtocol", 4},
      {"client", {{"id", "gateway-client"}, {"version", "1.0.0"}, {"platform", "linux"}, {"mode", "backend"}}},
      {"role", "operator"},
      {"scopes", operator_scopes()},
      {"caps", json::array()},
      {"commands", json::array()},
      {"permissions", json::object()},
      {"auth", {{"token", token}}},
      {"locale", locale},
      {"userAgent", "pelmar-desktop/1.0.0"},
  };
  return rpc_request_frame(id, "connect", params);
}

std::string get_connection_state(const GatewayClient& client) {
  return client.state.read([](ConnectionState s) { return std::string(connection_state_name(s)); });
}

json get_gateway_diag(const GatewayClient& client) {
  json diag = json::object();
  std::optional<std::string> last = client.last_error.get();
  diag["lastError"] = last ? json(*last) : json(nullptr);
  diag["state"] = get_connection_state(client);
  return diag;
}

std::string disconnect_gateway(GatewayClient& client) {
  std::optional<FrameSender> ended;
  {
    std::unique_lock message_lock(client.message_sender.mutex());
    client.message_sender.unguarded().reset();
    std::unique_lock frame_lock(client.frame_sender.mutex());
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
  bool present = client.message_sender.read([](const auto& slot) { return slot.has_value(); });
  if (!present) return fail("not connected");
  return json::array();
}

Result<std::string> send_message(const GatewayClient& client, std::string channel, std::string content) {
  std::optional<MessageSender> sender = client.message_sender.get();
  if (!sender) return fail("not connected");
  if (auto sent = sender->send({std::move(channel), std::move(content)}); !sent) return fail(sent.error());
  return std::string("message sent");
}

Result<json> gateway_rpc(const GatewayClient& client, std::string method, json params) {
  std::optional<FrameSender> sender = client.frame_sender.get();
  if (!sender) return fail("not connected");
  std::string id = client.new_request_id();
  if (auto sent = sender->send(rpc_request_frame(id, method, params)); !sent) return fail(sent.error());
  json answer = json::object();
  answer["id"] = id;
  answer["sent"] = true;
  return answer;
}

Result<json> gateway_rpc_wait(GatewayClient& client, std::string method, json params, std::uint64_t timeout_secs) {
  std::optional<FrameSender> sender = client.frame_sender.get();
  if (!sender) return fail("Gateway not connected");
  std::string id = client.new_request_id();
  auto slot = std::make_shared<detail::ReplySlot>();
  client.pending.write([&](auto& map) { map.insert_or_assign(id, PendingReply(slot)); });
  auto remove_entry = [&] { client.pending.write([&](auto& map) { map.erase(id); }); };

  if (auto sent = sender->send(rpc_request_frame(id, method, std::move(params))); !sent) {
    remove_entry();
    return fail(fmt::format("Send failed: {}", sent.error()));
  }
  log::info(log::kGateway, "gateway_rpc_wait: sent req id={} method={}", id, method);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs);
  json payload;
  switch (slot->wait_until(deadline, payload)) {
    case detail::ReplySlot::Outcome::Value:
      log::info(log::kGateway, "gateway_rpc_wait: got response for id={}", id);
      return payload;
    case detail::ReplySlot::Outcome::Timeout:
      remove_entry();
      return fail(fmt::format("RPC timeout after {}s", timeout_secs));
    case detail::ReplySlot::Outcome::Closed:
      break;
  }
  remove_entry();
  return fail("RPC channel closed");
}

bool is_authenticated(const GatewayClient& client) {
  return client.state.get() == ConnectionState::Authenticated &&
         client.frame_sender.read([](const auto& slot) { return slot.has_value(); });
}

void reload_gateway(const GatewayClient& client) {
  // The gateway has no reload request: its file watcher applies openclaw.json once the file
  // validates, so a connected gateway is asked nothing.
  if (is_authenticated(client)) {
    log::info(log::kGateway, "reload_gateway: openclaw.json is applied by the gateway's file watcher");
    return;
  }
  if (client.options().restart_gateway_unless_serving) {
    // Nobody is connected: a gateway that is still starting would abandon its start over the
    // changed file, and one that is not running would never see it.
    client.options().restart_gateway_unless_serving();
  }
  log::info(log::kGateway, "reload_gateway: not connected; the gateway reads openclaw.json when it starts");
}

void handle_gateway_message(const json& frame, AppHandle& app, GatewayClient& client) {
  app.emit("gateway:event", frame);
  if (!frame.is_object()) return;

  if (auto event = frame.find("event"); event != frame.end() && event->is_string()) {
    const auto& name = event->get_ref<const std::string&>();
    bool watched = std::find(kWatchedEvents.begin(), kWatchedEvents.end(), name) != kWatchedEvents.end();
    if (!watched)
      log::debug(log::kGateway, "Other event: {}", name);
    else if (frame.contains("payload"))
      log::debug(log::kGateway, "Gateway event [{}]", name);
  }

  auto type = frame.find("type");
  if (type == frame.end() || !type->is_string() || type->get_ref<const std::string&>() != "res") return;
  auto payload = frame.find("payload");
  if (auto id = frame.find("id"); id != frame.end() && id->is_string()) {
    const auto& key = id->get_ref<const std::string&>();
    bool routed = client.pending.write([&](auto& map) {
      auto entry = map.find(key);
      if (entry == map.end()) return false;
      entry->second.deliver(payload != frame.end() ? *payload : json(nullptr));
      map.erase(entry);
      log::debug(log::kGateway, "RPC response routed for id={}", key);
      return true;
    });
    if (routed) return;
  }
  if (log::enabled(log::Level::Debug, log::kGateway))
    log::debug(log::kGateway, "RPC response (unmatched): {}",
               payload != frame.end() ? dump_compact(*payload) : std::string("None"));
}

struct GatewayClient::ConnectFlight {
  // The target: a call for another address or token does not share this connect's outcome.
  std::string url;
  std::string token;
  bool home_token = false;  // no token was given: the connect uses the one in the gateway's home
  std::promise<Result<std::string>> done;
  std::shared_future<Result<std::string>> result = done.get_future().share();
};

namespace {

// Fails the connect as the command reports every failure: state Error, then the event.
Result<std::string> fail_connect(GatewayClient& client, AppHandle& app, std::string text) {
  client.last_error.set(text);
  client.state.write([&](ConnectionState& state) {
    state = ConnectionState::Error;
    app.emit("gateway:error", json(text));
  });
  return fail(std::move(text));
}

// The connect itself, run by the one call that is not joining another, with the settings that
// call stored.
Result<std::string> run_connect(const GatewayClientPtr& client, const AppHandlePtr& app, GatewayConfig settings) {
  client->state.set(ConnectionState::Connecting);

  const GatewayClientOptions& options = client->options();
  auto watch = [&] { return options.check_gateway_start ? options.check_gateway_start() : GatewayStartWatch{}; };
  if (options.ensure_gateway_running) options.ensure_gateway_running();
  // Read at each round: a start (or a restart) may have written another token into the home.
  auto follow_home_token = [&] {
    if ((!settings.token.empty() && !settings.token_from_home) || !options.read_gateway_token) return;
    std::string token = options.read_gateway_token();
    if (token.empty() || token == settings.token) return;
    settings.token = token;
    settings.token_from_home = true;
    client->config.write([&](GatewayConfig& config) {
      if (!config.token.empty() && !config.token_from_home) return;
      config.token = token;
      config.token_from_home = true;
    });
  };

  // A gateway that abandons its start is started again by the watch; the handshake that lost
  // its socket to it then waits for the new one.
  constexpr int kMaxRounds = 4;
  for (int round = 1;; ++round) {
    const std::uint64_t launch = watch().launch;
    EarlySocket early;
    if (auto failure = wait_gateway_ready(options, watch, [&] { early.open(*client, settings.url); }))
      return fail_connect(*client, *app, std::move(*failure));

    follow_home_token();
    Result<std::string> connected = gateway_connect(client, settings.url, settings.token, settings.locale, app, &early);
    if (connected) {
      if (options.gateway_serving) options.gateway_serving();
      return connected;
    }
    GatewayStartWatch seen = watch();
    if (seen.failure) return fail_connect(*client, *app, std::move(*seen.failure));
    if (seen.launch == launch || round == kMaxRounds) return fail_connect(*client, *app, std::move(connected.error()));
    log::info(log::kGateway, "connect_gateway: the gateway was started again; waiting for it");
  }
}

// Whether a call with these settings asks for the connect in flight. A connect without a token
// of its own uses the home's, so a call that gives that token asks for the same connect.
bool same_target(const GatewayClient& client, const GatewayClient::ConnectFlight& flight, const GatewayConfig& call) {
  if (flight.url != call.url) return false;
  if (flight.token == call.token) return true;
  const bool call_home_token = call.token.empty() || call.token_from_home;
  if (flight.home_token && call_home_token) return true;
  if (flight.home_token == call_home_token || !client.options().read_gateway_token) return false;
  const std::string home = client.options().read_gateway_token();
  return !home.empty() && home == (flight.home_token ? call.token : flight.token);
}

// Ends the flight for every call that joined it and lets the next call start afresh, also when
// the connect threw.
class FlightEnd {
 public:
  FlightEnd(GatewayClient& client, std::shared_ptr<GatewayClient::ConnectFlight> flight)
      : client_(client), flight_(std::move(flight)) {}
  ~FlightEnd() { end(fail(std::string("connect failed"))); }
  FlightEnd(const FlightEnd&) = delete;
  FlightEnd& operator=(const FlightEnd&) = delete;
  void end(const Result<std::string>& outcome) {
    if (!flight_) return;
    {
      std::lock_guard lock(client_.connect_mutex);
      if (client_.connect_flight == flight_) client_.connect_flight.reset();
    }
    flight_->done.set_value(outcome);
    flight_.reset();
  }

 private:
  GatewayClient& client_;
  std::shared_ptr<GatewayClient::ConnectFlight> flight_;
};

}  // namespace

Result<std::string> connect_gateway(const GatewayClientPtr& client, const AppHandlePtr& app,
                                    std::optional<std::string> url, std::optional<std::string> token) {
  GatewayConfig target = client->config.write([&](GatewayConfig& config) {
    if (url) config.url = std::move(*url);
    if (token) {
      std::string trimmed(trim_unicode_space(*token));
      if (!trimmed.empty()) {
        config.token = std::move(trimmed);
        config.token_from_home = false;
      }
    }
    return config;
  });
  if (client->state.get() == ConnectionState::Authenticated) return std::string("already connected");

  // One connect at a time: a call for the same address and token made while another is on its
  // way (a page that reloaded, a second listener) shares that one's outcome, so one gateway is
  // started and one connection authenticates. A call for another target waits for the one in
  // flight to end and then connects with its own settings.
  std::shared_ptr<GatewayClient::ConnectFlight> flight;
  for (bool waited = false;;) {
    {
      std::lock_guard lock(client->connect_mutex);
      if (!client->connect_flight) {
        client->connect_flight = std::make_shared<GatewayClient::ConnectFlight>();
        client->connect_flight->url = target.url;
        client->connect_flight->token = target.token;
        client->connect_flight->home_token = target.token.empty() || target.token_from_home;
        flight = client->connect_flight;
        break;
      }
      flight = client->connect_flight;
    }
    if (same_target(*client, *flight, target)) {
      log::info(log::kGateway, "connect_gateway: joining the connect in flight");
      return flight->result.get();
    }
    if (!waited) log::info(log::kGateway, "connect_gateway: waiting for the connect in flight to another target");
    waited = true;
    flight->result.wait();
  }

  FlightEnd end(*client, flight);
  Result<std::string> outcome = fail(std::string());
  try {
    outcome = run_connect(client, app, std::move(target));
  } catch (const std::exception& e) {
    outcome = fail_connect(*client, *app, fmt::format("connect failed: {}", e.what()));
  }
  end.end(outcome);
  return outcome;
}

}  // namespace pelmar::gateway
