#pragma once
// Binds the gateway-configuration commands into the registry's services.
#include <memory>

#include "lib/services.hpp"
#include "platform/credential_store.hpp"

namespace pelmar::gateway {
class GatewayClient;
}

namespace pelmar::gateway_config {

void bind_config_commands(Services& services, std::shared_ptr<gateway::GatewayClient> client,
                          std::shared_ptr<platform::CredentialStore> secrets);

}  // namespace pelmar::gateway_config
