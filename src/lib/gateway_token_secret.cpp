/*
 * Stores the gateway token as one named entry of the credential store through the shared
 * secret-entry helpers, and binds the two page commands to it.
 */
#include "lib/gateway_token_secret.hpp"

#include "lib/secret_entry.hpp"

namespace pelmar {

Result<std::optional<std::string>> read_gateway_token_secret(platform::CredentialStore& store) {
  return read_secret_entry(store, kGatewayTokenEntry, "gateway token");
}

Status write_gateway_token_secret(platform::CredentialStore& store, const std::string& token) {
  return write_secret_entry(store, kGatewayTokenEntry, token, "gateway token");
}

void bind_gateway_token_commands(Services& services, std::shared_ptr<platform::CredentialStore> store) {
  // Each command holds a share of the store, which keeps it alive as long as either slot is bound.
  services.shell.get_gateway_token_secret = [store]() -> CommandResult {
    return secret_entry_answer(read_gateway_token_secret(*store));
  };
  services.shell.set_gateway_token_secret = [store](std::string token) -> CommandResult {
    return secret_entry_answer(write_gateway_token_secret(*store, token));
  };
}

}  // namespace pelmar
