// The handshake: the socket (the early one while it is open, else a new one), the challenge, the
// connect request and the hello; on acceptance the frame-sender slot and the frame loop.
#include "common/log.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/gateway_early_link.hpp"
#include "gateway/gateway_early_socket.hpp"
#include "gateway/gateway_frame_loop.hpp"
#include "gateway/gateway_hello.hpp"
#include "gateway/gateway_link.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/websocket.hpp>

#include <future>
#include <variant>

namespace pelmar::gateway {

namespace net = boost::asio;
using nlohmann::json;
using detail::Clock;
using detail::kAwait;

json operator_scopes() { return json::array({"operator.read", "operator.write", "operator.admin"}); }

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

namespace {

// Another try at once, on a fresh socket: the gateway dropped the early socket as the connect
// request went out.
struct Reopen {};
// A hello refusal the gateway marks retryable, as it does while it is still starting.
using Attempt = std::variant<Result<std::string>, RetryLater, Reopen>;

// One try of the handshake, on the early socket when it is still open. With `may_retry`, a
// retryable refusal is handed back without any state change or event, so the caller can try again.
net::awaitable<Attempt> handshake(GatewayClientPtr client, std::string url, std::string token, std::string locale,
                                  AppHandlePtr app, bool may_retry, std::shared_ptr<detail::EarlyLink> early,
                                  std::shared_ptr<ConnectAttempt> attempt) {
  const GatewayClientOptions& options = client->options();
  const auto cancelled = [] { return Result<std::string>(fail(std::string(kConnectCancelled))); };
  std::optional<detail::EarlyLink::Taken> taken;
  // An opening under way gets what is left of its steps; past that a fresh socket is opened.
  if (early) taken = co_await early->take(Clock::now() + options.open_timeout + options.challenge_timeout);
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
    if (auto opened = co_await detail::open_link(*link, url, options.open_timeout); !opened) co_return fail(opened.error());
  }
  if (!attempt->set_state(*client, ConnectionState::Connected)) co_return cancelled();

  Result<detail::Incoming> challenge = fail(std::string());
  if (taken)
    challenge = std::move(taken->challenge);
  else
    challenge = co_await detail::next_handshake_message(*link, options.challenge_timeout, detail::kChallengeTexts);
  if (!challenge) co_return fail(challenge.error());
  if (log::enabled(log::Level::Debug, log::kGateway))
    log::debug(log::kGateway, "Received challenge: {}", is_valid_utf8(challenge->data) ? challenge->data : std::string());
  if (attempt->cancelled()) co_return cancelled();

  std::string request = connect_request_frame(client->new_request_id(), token, locale);
  if (auto [ec, written] = co_await link->ws().async_write(net::buffer(request), kAwait); ec) {
    if (taken) co_return Reopen{};
    co_return fail(fmt::format("Send error: {}", ec.message()));
  }
  log::info(log::kGateway, "Sent connect request");

  auto hello = co_await detail::next_handshake_message(*link, options.hello_timeout,
                                                       {"Hello timeout", "No hello response", "Hello error"});
  // The gateway closes a socket that waited too long for its handshake; on the early socket
  // that can cross the request, and what came back is no hello.
  if (taken && !link->open_for_handshake() && (!hello || hello->kind == detail::Incoming::Kind::Close))
    co_return Reopen{};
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
    link->end_handshake_phase();
    link->report_write_errors(client, app);
    // The sender is in place before the page hears of the connection, so a request made at once
    // from its listener goes out instead of failing with "not connected". A disconnect that came
    // first leaves the slot alone; one that comes after empties it again.
    std::optional<FrameSender> replaced;
    const bool placed = client->frame_sender.write([&](std::optional<FrameSender>& slot) {
      if (!attempt->accept()) return false;
      replaced = std::exchange(slot, FrameSender(link));
      return true;
    });
    if (!placed) co_return cancelled();
    // The replaced connection would otherwise pass every frame to the page a second time.
    if (replaced) replaced->end_connection();
    json connected = json::object();
    connected["scopes"] = operator_scopes();
    // The event goes out under the state's lock, so a disconnect answers only after it.
    if (!attempt->set_state(*client, ConnectionState::Authenticated, [&] {
          client->last_error.set(std::nullopt);
          app->emit("gateway:connected", connected);
        }))
      co_return cancelled();
    guard.keep = true;
    start_frame_loop(link, client, app);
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
  if (!attempt->set_state(*client, ConnectionState::Error, [&] {
        client->last_error.set(refused);
        app->emit("gateway:error", json(refused));
      }))
    co_return cancelled();
  co_return fail(refused);
}

}  // namespace

Result<std::string> gateway_connect(const GatewayClientPtr& client, std::string url, std::string token,
                                    std::string locale, const AppHandlePtr& app, const EarlySocket* early,
                                    std::shared_ptr<ConnectAttempt> attempt) {
  if (!attempt) attempt = std::make_shared<ConnectAttempt>();
  auto run = [&]() -> net::awaitable<Result<std::string>> {
    try {
      const auto retry_until = Clock::now() + client->options().starting_retry_window;
      // Only the first try can take the early socket: a refusal closes it.
      std::shared_ptr<detail::EarlyLink> early_link = early ? early->link() : nullptr;
      for (;;) {
        Attempt tried = co_await handshake(client, url, token, locale, app, Clock::now() < retry_until,
                                           std::exchange(early_link, nullptr), attempt);
        if (auto* done = std::get_if<Result<std::string>>(&tried)) co_return std::move(*done);
        if (attempt->cancelled()) co_return fail(std::string(kConnectCancelled));
        if (std::holds_alternative<Reopen>(tried)) {
          log::info(log::kGateway, "The gateway dropped the early socket; opening a new one");
          continue;
        }
        const RetryLater& later = std::get<RetryLater>(tried);
        log::info(log::kGateway, "Gateway not ready ({}); retrying in {} ms", later.reason, later.pause.count());
        if (!attempt->set_state(*client, ConnectionState::Connecting)) co_return fail(std::string(kConnectCancelled));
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
