#pragma once
// The front end's gateway-configuration commands: each edit of openclaw.json is one locked
// read-modify-write through the atomic write, followed by a reload request to the gateway.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "gateway_config/wecom_account.hpp"
#include "platform/credential_store.hpp"

namespace pelmar::gateway {
class GatewayClient;
}

namespace pelmar::gateway_config {

Result<std::string> configure_ai_provider(gateway::GatewayClient& client, const std::string& provider,
                                          const std::string& api_key, const std::optional<std::string>& base_url);
nlohmann::json get_ai_provider_config();
bool has_ai_provider();
std::string get_openclaw_token();

Result<std::string> configure_web_search(gateway::GatewayClient& client, const std::optional<std::string>& minimax_key,
                                         const std::optional<std::string>& tavily_key);
nlohmann::json get_web_search_config();

Result<nlohmann::json> get_wecom_status(gateway::GatewayClient& client);
nlohmann::ordered_json get_wecom_accounts_answer(platform::CredentialStore& secrets);
Result<std::string> save_wecom_accounts(gateway::GatewayClient& client, platform::CredentialStore& secrets,
                                        std::vector<WecomAccount> accounts);

}  // namespace pelmar::gateway_config
