/*
 * Keeps the gateway token in the credential store and offers reading and writing it as two shell
 * commands. The commands call the read and write functions, which log the outcome without the
 * token itself, and turn their results into command answers.
 */
#include "shell/gateway_token_secret.hpp"

#include "common/log.hpp"

namespace pelmar {

// Success with an empty optional means that no token is stored, which is distinct from a failed
// read.
Result<std::optional<std::string>> read_gateway_token_secret(platform::CredentialStore& store) {
  auto token = store.read(kGatewayTokenEntry);
  if (!token) log::warn(log::kLib, "gateway token: read failed: {}", token.error());
  return token;
}

Status write_gateway_token_secret(platform::CredentialStore& store, const std::string& token) {
  // An empty token is a request to remove the entry.
  auto done = token.empty() ? store.erase(kGatewayTokenEntry) : store.write(kGatewayTokenEntry, token);
  if (!done) {
    log::warn(log::kLib, "gateway token: {} failed: {}", token.empty() ? "remove" : "store", done.error());
    return done;
  }
  log::info(log::kLib, "gateway token: {} the credential store", token.empty() ? "removed from" : "stored in");
  return {};
}

void bind_gateway_token_commands(Services& services, std::shared_ptr<platform::CredentialStore> store) {
  // Each lambda holds its own shared_ptr copy, so the store lives as long as the commands do.
  services.shell.get_gateway_token_secret = [store]() -> CommandResult {
    auto token = read_gateway_token_secret(*store);
    if (!token) return fail(std::move(token).error());
    if (!*token) return nullptr;
    return **token;
  };
  services.shell.set_gateway_token_secret = [store](std::string token) -> CommandResult {
    if (auto done = write_gateway_token_secret(*store, token); !done) return fail(std::move(done).error());
    return nullptr;
  };
}

}  // namespace pelmar
