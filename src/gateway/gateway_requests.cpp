// Requests by id: the frames, the pending-request map's one-shot channels, and the reload.
#include "gateway/gateway_client.hpp"

#include "common/log.hpp"
#include "common/strict_json.hpp"

#include <condition_variable>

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

}  // namespace detail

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

std::string rpc_request_frame(const std::string& id, const std::string& method, const json& params) {
  json frame = json::object();
  frame["type"] = "req";
  frame["id"] = id;
  frame["method"] = method;
  frame["params"] = params;
  return dump_compact(frame);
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

}  // namespace pelmar::gateway
