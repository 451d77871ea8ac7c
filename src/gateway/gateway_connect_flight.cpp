// The connect flight: connect_gateway's settings, the one connect in flight that later calls
// join, and its road: the gateway made to run, its readiness awaited, the handshake.
#include "gateway/gateway_client.hpp"

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "gateway/gateway_early_socket.hpp"
#include "gateway/gateway_readiness.hpp"

#include <future>

namespace pelmar::gateway {

using nlohmann::json;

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
