#pragma once
// The front end's local gateway token, kept in the credential store and never in a file. The
// page reads and writes it through the commands get_gateway_token_secret and
// set_gateway_token_secret.
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "lib/services.hpp"
#include "platform/credential_store.hpp"

namespace pelmar {

// Service name of the credential-store entry, and the entry's name.
inline constexpr const char* kGatewayTokenService = "pelmar-gateway";
inline constexpr const char* kGatewayTokenEntry = "gwToken";

// The stored token, nothing when none is stored. Fails with the store's text when the store
// can't be used.
Result<std::optional<std::string>> read_gateway_token_secret(platform::CredentialStore& store);

// Files the token; an empty token removes the entry. Fails with the store's text when the store
// can't be used, and then keeps the token nowhere.
Status write_gateway_token_secret(platform::CredentialStore& store, const std::string& token);

// Binds get_gateway_token_secret (answers the token, or null when none is stored) and
// set_gateway_token_secret (answers null) to the store.
void bind_gateway_token_commands(Services& services, std::shared_ptr<platform::CredentialStore> store);

}  // namespace pelmar
