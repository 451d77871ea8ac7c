/*
 * Polls a gateway's ready endpoint until a handshake is worth trying. Each round of
 * wait_gateway_ready asks go_on, checks who holds the port, takes one look through
 * probe_gateway_readiness and then consults the start watch. A returned text means give up; an
 * empty result covers ready, out of time and stopped by go_on alike.
 */
#include "gateway/gateway_readiness.hpp"

#include <fmt/format.h>

#include <thread>

#include "common/log.hpp"
#include "gateway/gateway_port_owner.hpp"
#include "shell/http_client.hpp"

namespace pelmar::gateway {

GatewayReadiness probe_gateway_readiness(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
  http::Request request{
      .url = fmt::format("http://{}:{}/readyz", host, port),
      .connect_timeout = std::min(limit, std::chrono::milliseconds(1'000)),
      .total_timeout = limit,
      .max_redirects = 0,
      .max_body_bytes = 64 * 1024,
  };
  auto answer = http::perform(request);
  if (!answer) {
    switch (answer.error().kind) {
      case http::ErrorKind::Connect: return GatewayReadiness::NotListening;
      case http::ErrorKind::Timeout: return GatewayReadiness::Silent;
      case http::ErrorKind::Body:
        // A body cut off by the time limit keeps the wait going, while another body failure ends
        // it and leaves the verdict to the handshake.
        if (answer.error().timed_out) return GatewayReadiness::Silent;
        return GatewayReadiness::NoReadyEndpoint;
      default:
        // Something listens but speaks no HTTP we know: let the handshake say.
        return GatewayReadiness::NoReadyEndpoint;
    }
  }
  if (answer->status == 503) return GatewayReadiness::Starting;
  if (answer->status >= 200 && answer->status < 300) return GatewayReadiness::Ready;
  return GatewayReadiness::NoReadyEndpoint;
}

std::optional<std::string> wait_gateway_ready(const GatewayClientOptions& options,
                                              const std::function<GatewayStartWatch()>& watch,
                                              const std::function<void()>& while_starting,
                                              const std::function<bool()>& go_on) {
  using Clock = std::chrono::steady_clock;
  // Five attempts 2 seconds apart give 8 seconds. One attempt or none gives zero, yet the loop
  // still looks once, since the time is checked after the look.
  const auto limit = options.probe_interval * std::max(options.probe_attempts - 1, 0);
  const auto start = Clock::now();
  GatewayReadiness seen = GatewayReadiness::NotListening;
  for (;;) {
    if (go_on && !go_on()) return std::nullopt;
    // The look itself sends nothing secret, but a foreign listener is never spoken to at all.
    if (auto foreign = foreign_port_listener(options.probe_port, options.probe_host)) {
      log::warn(log::kGateway, "connect_gateway: {}; not connecting", *foreign);
      return foreign;
    }
    seen = probe_gateway_readiness(options.probe_host, options.probe_port, options.ready_look_timeout);
    if (seen == GatewayReadiness::Ready || seen == GatewayReadiness::NoReadyEndpoint) return std::nullopt;
    // Only a 503 answer leads here; a Silent look does not call it.
    if (seen == GatewayReadiness::Starting && while_starting) while_starting();
    // Asked after the look, so a gateway that already answers wins over a reported failure. Unlike
    // the other two callbacks, watch is called without a check for empty.
    if (auto check = watch(); check.failure) return std::move(check.failure);
    // Checked between rounds only, so a slow last look can overrun the limit.
    if (Clock::now() - start >= limit) break;
    std::this_thread::sleep_for(std::min(options.ready_poll_interval, options.probe_interval));
  }
  // The number of pauses: 180 seconds at the program's interval of one second.
  const int seconds = std::max(options.probe_attempts - 1, 0);
  if (seen == GatewayReadiness::NotListening)
    log::warn(log::kGateway, "gateway 未在 {} 秒内监听 {}，继续尝试连接（由外层重连兜底）", seconds, options.probe_port);
  else
    log::warn(log::kGateway, "gateway 未在 {} 秒内就绪 {}，继续尝试连接（由外层重连兜底）", seconds, options.probe_port);
  return std::nullopt;
}

}  // namespace pelmar::gateway
