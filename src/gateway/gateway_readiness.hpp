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
  NotListening,     // nothing accepts on the port
  Silent,           // something accepts but did not answer within the look's limit: not ready
  Starting,         // the gateway answers that it is not ready yet
  Ready,            // the ready endpoint answers that it is ready
  NoReadyEndpoint,  // a server that answers without the endpoint (or speaks no HTTP): the handshake decides
};

// One look at http://<host>:<port>/readyz, straight to the server, waiting at most `limit` for
// its answer.
GatewayReadiness probe_gateway_readiness(const std::string& host, std::uint16_t port,
                                         std::chrono::milliseconds limit = std::chrono::milliseconds(10'000));

// Looks every `ready_poll_interval` until the gateway is ready, the port turns out to be held by
// another user's program or the start watch reports a failure (both returned), `go_on` says to
// stop (nothing returned), or (probe_attempts - 1) * probe_interval passed (logged; the handshake
// is tried anyway). Before each look the port's listener is checked. `while_starting` is called
// after each look that found the gateway listening, not ready.
std::optional<std::string> wait_gateway_ready(const GatewayClientOptions& options,
                                              const std::function<GatewayStartWatch()>& watch,
                                              const std::function<void()>& while_starting = {},
                                              const std::function<bool()>& go_on = {});

}  // namespace pelmar::gateway
