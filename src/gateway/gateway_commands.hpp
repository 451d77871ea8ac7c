#pragma once
// Binds the gateway host's commands into the registry's services, sharing one client.
#include "gateway/gateway_client.hpp"
#include "lib/services.hpp"

namespace pelmar::gateway {

// The client of start-up: default settings, the token of openclaw.json as it is now.
GatewayConfig default_gateway_config();

// The program's one client, created once by start-up: default settings, and the supervision of
// the gateway process behind connect_gateway.
GatewayClientPtr manage_gateway_client();

// Makes the gateway run on a thread of its own, started by start-up right after the
// newest-instance rule, so the gateway comes up while the window and the page load; the page's
// first connect_gateway joins that start.
void start_gateway_at_launch();

void bind_gateway_commands(Services& services, GatewayClientPtr client, AppHandlePtr app);

}  // namespace pelmar::gateway
