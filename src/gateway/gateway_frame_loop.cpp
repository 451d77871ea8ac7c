// The connection task: every frame of an authenticated connection goes to the page and, when it
// answers a request, to the request's waiter; the connection's end sets the state.
#include "gateway/gateway_frame_loop.hpp"

#include "common/log.hpp"
#include "common/strict_json.hpp"
#include "gateway/gateway_link.hpp"
#include "common/crash_log.hpp"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <array>

namespace pelmar::gateway {

namespace net = boost::asio;
using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 5> kWatchedEvents = {"chat", "health", "presence", "session.ended",
                                                            "session.message"};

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

}  // namespace

void start_frame_loop(std::shared_ptr<detail::Link> link, GatewayClientPtr client, AppHandlePtr app) {
  auto executor = link->executor();
  net::co_spawn(executor, connection_task(std::move(link), std::move(client), std::move(app)), record_failure_and_end_task);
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

}  // namespace pelmar::gateway
