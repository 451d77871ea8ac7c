/*
 * Fills the config command slots of Services with handlers that call this namespace's functions
 * and turn what they return into a CommandResult. Results that can fail go through answer, plain
 * json through ordered. Handlers that need the gateway client or the credential store hold a
 * shared pointer to it, so both live as long as the handlers do.
 */
#include "gateway_config/bind_commands.hpp"

#include "gateway/gateway_client.hpp"
#include "gateway_config/config_commands.hpp"
#include "gateway_config/connection_test.hpp"
#include "lib/command_registry.hpp"

namespace pelmar::gateway_config {
namespace {

template <class T>
CommandResult answer(Result<T> result) {
  // The error is moved out here and the value below, so the result must not be read again
  // afterwards.
  if (!result) return fail(std::move(result).error());
  return CommandValue(std::move(*result));
}

// Converts by way of JSON text; dump() throws when a string in the value is not valid UTF-8.
CommandValue ordered(const nlohmann::json& value) { return CommandValue::parse(value.dump()); }

}  // namespace

void bind_config_commands(Services& services, std::shared_ptr<gateway::GatewayClient> client,
                          std::shared_ptr<platform::CredentialStore> secrets) {
  auto& config = services.config;
  config.has_ai_provider = []() -> CommandResult { return has_ai_provider(); };
  config.get_openclaw_token = []() -> CommandResult { return get_openclaw_token(); };
  config.get_ai_provider_config = []() -> CommandResult { return ordered(get_ai_provider_config()); };
  config.get_web_search_config = []() -> CommandResult { return ordered(get_web_search_config()); };
  config.get_wecom_accounts = [secrets]() -> CommandResult { return get_wecom_accounts_answer(*secrets); };
  config.configure_ai_provider = [client](std::string provider, std::string key, OptionalText base_url) {
    return answer(configure_ai_provider(*client, provider, key, base_url));
  };
  config.test_ai_connection = [](std::string provider, std::string key, OptionalText base_url) {
    return answer(test_ai_connection(provider, key, base_url));
  };
  config.configure_web_search = [client](OptionalText minimax, OptionalText tavily) {
    return answer(configure_web_search(*client, minimax, tavily));
  };
  config.save_wecom_accounts = [client, secrets](nlohmann::json accounts) -> CommandResult {
    // The accounts arrive as raw json and are read into records first, so malformed input is
    // answered as an invalid argument before save_wecom_accounts is called.
    auto records = read_wecom_accounts(accounts);
    if (!records) return fail(invalid_args_text("accounts", "save_wecom_accounts", records.error()));
    return answer(save_wecom_accounts(*client, *secrets, std::move(*records)));
  };
  config.get_wecom_status = [client]() -> CommandResult {
    // Not passed to answer, because the json inside the result has to go through ordered.
    auto status = get_wecom_status(*client);
    if (!status) return fail(std::move(status).error());
    return ordered(*status);
  };
}

}  // namespace pelmar::gateway_config
