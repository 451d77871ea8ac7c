#include "gateway/gateway_readiness.hpp"

#include <fmt/format.h>

#include <thread>

#include "common/log.hpp"
#include "shell/http_client.hpp"

namespace pelmar::gateway {

GatewayReadiness probe_gateway_readiness(const std::string& host, std::uint16_t port) {
  http::Request request{
      .url = fmt::format("http://{}:{}/readyz", host, port),
      .connect_timeout = std::chrono::milliseconds(1'000),
      // A starting gateway can leave requests unanswered for seconds while its event loop is
      // busy; only one that stays silent this long is left to the handshake.
      .total_timeout = std::chrono::milliseconds(10'000),
      .max_redirects = 0,
      .max_body_bytes = 64 * 1024,
      .direct = true,
  };
  auto answer = http::perform(request);
  if (!answer) {
    if (answer.error().kind == http::ErrorKind::Connect) return GatewayReadiness::NotListening;
    // Something listens but speaks no HTTP we know (or too slowly): let the handshake say.
    return GatewayReadiness::Ready;
  }
  return answer->status == 503 ? GatewayReadiness::Starting : GatewayReadiness::Ready;
}

std::optional<std::string> wait_gateway_ready(const GatewayClientOptions& options,
                                              const std::function<GatewayStartWatch()>& watch,
                                              const std::function<void()>& while_starting) {
  using Clock = std::chrono::steady_clock;
  const auto limit = options.probe_interval * std::max(options.probe_attempts - 1, 0);
  const auto start = Clock::now();
  GatewayReadiness seen = GatewayReadiness::NotListening;
  for (;;) {
    seen = probe_gateway_readiness(options.probe_host, options.probe_port);
    if (seen == GatewayReadiness::Ready) return std::nullopt;
    if (seen == GatewayReadiness::Starting && while_starting) while_starting();
    if (auto check = watch(); check.failure) return std::move(check.failure);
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
