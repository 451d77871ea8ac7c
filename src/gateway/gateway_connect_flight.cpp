// The connect flight: connect_gateway's settings, the one connect in flight that later calls
// join, and its road: the gateway made to run, its readiness awaited, the handshake. The road runs
// on a thread of its own, so every call waiting for it is answered within the connect's limit,
// also when a step of the road hangs.
#include "gateway/gateway_client.hpp"

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "gateway/gateway_early_socket.hpp"
#include "gateway/gateway_readiness.hpp"
#include "common/crash_log.hpp"

#include <condition_variable>
#include <thread>

namespace pelmar::gateway {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

bool ConnectAttempt::cancelled() const {
  std::lock_guard lock(mutex_);
  return phase_ == Phase::Cancelled;
}

void ConnectAttempt::cancel() {
  std::lock_guard lock(mutex_);
  phase_ = Phase::Cancelled;
}

bool ConnectAttempt::give_up() {
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::Running) return false;
  phase_ = Phase::Cancelled;
  return true;
}

bool ConnectAttempt::accept() {
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::Cancelled) return false;
  phase_ = Phase::Accepted;
  return true;
}

bool ConnectAttempt::set_state(GatewayClient& client, ConnectionState state, const std::function<void()>& while_locked) const {
  return client.state.write([&](ConnectionState& current) {
    if (cancelled()) return false;
    current = state;
    if (while_locked) while_locked();
    return true;
  });
}

struct GatewayClient::ConnectFlight {
  // The target: a call for another address or token does not share this connect's outcome.
  std::string url;
  std::string token;
  bool home_token = false;  // no token was given: the connect uses the one in the gateway's home
  std::shared_ptr<ConnectAttempt> attempt = std::make_shared<ConnectAttempt>();
  Clock::time_point deadline;

  // The first outcome counts; answers whether this one did.
  bool end(Result<std::string> result) {
    {
      std::lock_guard lock(mutex);
      if (outcome) return false;
      outcome = std::move(result);
    }
    ended.notify_all();
    return true;
  }
  // The outcome, once there or when `until` passed (nothing then).
  std::optional<Result<std::string>> wait(Clock::time_point until) {
    std::unique_lock lock(mutex);
    ended.wait_until(lock, until, [&] { return outcome.has_value(); });
    return outcome;
  }

 private:
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<Result<std::string>> outcome;
};

namespace {

// Fails the connect as the command reports every failure: state Error, then the event. A
// cancelled attempt reports nothing: a disconnect has had the last word.
Result<std::string> fail_connect(GatewayClient& client, AppHandle& app, const ConnectAttempt& attempt, std::string text) {
  if (!attempt.set_state(client, ConnectionState::Error, [&] {
        client.last_error.set(text);
        app.emit("gateway:error", json(text));
      }))
    return fail(std::string(kConnectCancelled));
  return fail(std::move(text));
}

// The connect itself, for the flight, with the settings the call that started it stored.
Result<std::string> run_connect(const GatewayClientPtr& client, const AppHandlePtr& app, GatewayConfig settings,
                                const std::shared_ptr<ConnectAttempt>& attempt) {
  const auto cancelled = [&] { return fail(std::string(kConnectCancelled)); };
  if (!attempt->set_state(*client, ConnectionState::Connecting)) return cancelled();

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
    if (attempt->cancelled()) return cancelled();
    const std::uint64_t launch = watch().launch;
    EarlySocket early;
    auto failure = wait_gateway_ready(
        options, watch, [&] { early.open(*client, settings.url); }, [&] { return !attempt->cancelled(); });
    if (failure) return fail_connect(*client, *app, *attempt, std::move(*failure));
    if (attempt->cancelled()) return cancelled();

    follow_home_token();
    Result<std::string> connected =
        gateway_connect(client, settings.url, settings.token, settings.locale, app, &early, attempt);
    if (connected) return connected;
    if (attempt->cancelled()) return cancelled();
    GatewayStartWatch seen = watch();
    if (seen.failure) return fail_connect(*client, *app, *attempt, std::move(*seen.failure));
    if (seen.launch == launch || round == kMaxRounds)
      return fail_connect(*client, *app, *attempt, std::move(connected.error()));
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

// Lets the next call start a flight of its own.
void detach_flight(GatewayClient& client, const std::shared_ptr<GatewayClient::ConnectFlight>& flight) {
  std::lock_guard lock(client.connect_mutex);
  if (client.connect_flight == flight) client.connect_flight.reset();
}

// The flight's road, on its own thread. It ends the flight with its outcome unless the time
// limit or a disconnect ended it first.
void start_flight(const GatewayClientPtr& client, const AppHandlePtr& app, GatewayConfig settings,
                  std::shared_ptr<GatewayClient::ConnectFlight> flight) {
  std::thread([client, app, settings = std::move(settings), flight = std::move(flight)]() mutable {
    Result<std::string> outcome = fail(std::string("connect failed"));
    const bool finished = run_task([&] {
      try {
        outcome = run_connect(client, app, std::move(settings), flight->attempt);
      } catch (const std::exception& e) {
        outcome = fail_connect(*client, *app, *flight->attempt, fmt::format("connect failed: {}", e.what()));
      }
    });
    if (!finished) outcome = fail_connect(*client, *app, *flight->attempt, "connect failed");
    detach_flight(*client, flight);
    flight->end(outcome);
    // Only now: the look at the launched gateway may wait for a start that is under way.
    if (outcome && client->options().gateway_serving) client->options().gateway_serving();
  }).detach();
}

// Waits for the flight's outcome until its deadline. The first call to see the deadline pass
// ends the flight with the time-out; an attempt whose hello was already accepted is let finish.
Result<std::string> await_flight(GatewayClient& client, AppHandle& app,
                                 const std::shared_ptr<GatewayClient::ConnectFlight>& flight) {
  if (auto outcome = flight->wait(flight->deadline)) return std::move(*outcome);
  if (flight->attempt->give_up()) {
    const std::string text =
        fmt::format("Connect timed out: no connection within {}", time_limit_text(client.options().connect_timeout));
    log::warn(log::kGateway, "connect_gateway: {}", text);
    detach_flight(client, flight);
    client.state.write([&](ConnectionState& state) {
      state = ConnectionState::Error;
      client.last_error.set(text);
      app.emit("gateway:error", json(text));
    });
    flight->end(fail(text));
  }
  // Accepted at the last moment (what is left takes no wait), or ended by the call that gave up.
  if (auto outcome = flight->wait(Clock::now() + client.options().hello_timeout)) return std::move(*outcome);
  return fail(fmt::format("Connect timed out: no connection within {}", time_limit_text(client.options().connect_timeout)));
}

}  // namespace

void cancel_connect_in_flight(GatewayClient& client) {
  std::shared_ptr<GatewayClient::ConnectFlight> flight;
  {
    std::lock_guard lock(client.connect_mutex);
    flight = std::exchange(client.connect_flight, nullptr);
  }
  if (!flight) return;
  flight->attempt->cancel();
  if (flight->end(fail(std::string(kConnectCancelled))))
    log::info(log::kGateway, "disconnect_gateway: the connect under way was cancelled");
}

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
  for (bool waited = false;;) {
    std::shared_ptr<GatewayClient::ConnectFlight> flight;
    bool started = false;
    {
      std::lock_guard lock(client->connect_mutex);
      if (!client->connect_flight) {
        auto fresh = std::make_shared<GatewayClient::ConnectFlight>();
        fresh->url = target.url;
        fresh->token = target.token;
        fresh->home_token = target.token.empty() || target.token_from_home;
        fresh->deadline = Clock::now() + client->options().connect_timeout;
        client->connect_flight = fresh;
        started = true;
      }
      flight = client->connect_flight;
    }
    if (started) {
      start_flight(client, app, target, flight);
      return await_flight(*client, *app, flight);
    }
    if (same_target(*client, *flight, target)) {
      log::info(log::kGateway, "connect_gateway: joining the connect in flight");
      return await_flight(*client, *app, flight);
    }
    if (!waited) log::info(log::kGateway, "connect_gateway: waiting for the connect in flight to another target");
    waited = true;
    (void)await_flight(*client, *app, flight);
  }
}

}  // namespace pelmar::gateway
