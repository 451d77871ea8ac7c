#pragma once
// The frame loop of an authenticated connection: it reads every frame the gateway sends, routes
// each (handle_gateway_message in gateway_client.hpp) and reports the connection's end.
#include "gateway/gateway_client.hpp"

#include <memory>

namespace pelmar::gateway {

namespace detail {
class Link;
}

// Starts the loop on the link's network thread; it owns the link from now on. Call it there.
void start_frame_loop(std::shared_ptr<detail::Link> link, GatewayClientPtr client, AppHandlePtr app);

}  // namespace pelmar::gateway
