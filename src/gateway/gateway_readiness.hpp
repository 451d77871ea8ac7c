#pragma once
// When a starting gateway can take a handshake. It listens long before it is ready (it refuses
// hellos as "gateway starting" meanwhile); its ready endpoint says the moment it is.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "gateway/gateway_client.hpp"

namespace pelmar::gateway {

enum class GatewayReadiness {
  NotListening,  // nothing accepts on the port
  Starting,      // the gateway answers that it is not ready yet
  Ready,         // ready, or a server without a ready endpoint: the handshake decides
};

// One look at http://<host>:<port>/readyz, straight to the server.
GatewayReadiness probe_gateway_readiness(const std::string& host, std::uint16_t port);

// Looks every `ready_poll_interval` until the gateway is ready, the start watch reports a
// failure (returned), or (probe_attempts - 1) * probe_interval passed (logged; the handshake is
// tried anyway). `while_starting` is called after each look that found it listening, not ready.
std::optional<std::string> wait_gateway_ready(const GatewayClientOptions& options,
                                              const std::function<GatewayStartWatch()>& watch,
                                              const std::function<void()>& while_starting = {});

}  // namespace pelmar::gateway
