#include "gateway_config/config_commands.hpp"

#include <fmt/format.h>

#include <mutex>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/openclaw_home.hpp"
#include "gateway/wecom_plugin.hpp"
#include "gateway_config/connection_test.hpp"
#include "gateway_config/document_edits.hpp"
#include "gateway_config/wecom_store.hpp"
#include "platform/paths.hpp"

namespace pelmar::gateway_config {
namespace {

using nlohmann::json;

// One edit of openclaw.json by a command: `edit` runs only on a document whose top level is an
// object (another top level is left as it is); a file that cannot be read or parsed is left
// untouched and fails the command. `edit` may run more than once (see edit_openclaw_config).
template <class Edit>
Status edit_config(Edit&& edit) {
  return gateway::edit_openclaw_config([&](gateway::OpenclawConfigRead& read) -> Result<bool> {
    if (auto editable = gateway::editable_openclaw_config(read); !editable)
      return fail(fmt::format("读取配置失败: {}", editable.error()));
    if (!read.document.is_object()) return false;
    return edit(read.document);
  });
}

const json* as_pointer(const std::optional<json>& document) { return document ? &*document : nullptr; }

}  // namespace

Result<std::string> configure_ai_provider(gateway::GatewayClient& client, const std::string& provider,
                                          const std::string& api_key, const std::optional<std::string>& base_url) {
  if (provider.empty() || api_key.empty()) return fail("provider 和 api_key 不能为空");
  AiProviderChange change{provider, api_key, "", provider_preset(provider)};
  change.base_url = base_url && !base_url->empty() ? *base_url : change.preset.base_url;
  if (change.base_url.empty()) return fail("自定义提供商需要提供 API 地址");
  // A provider outside the catalog brings no model: without one the agents would keep a model of
  // another provider, and the saved key would serve nobody. The provider's own list names one.
  if (change.preset.models.empty()) {
    if (auto model = first_listed_model(change.base_url, api_key)) {
      change.preset.models = json::array({{{"id", *model}, {"name", *model}}});
      log::info(log::kGateway, "configure_ai_provider: model '{}' from the provider's list", *model);
    }
  }

  bool generated_token = false;
  if (auto edited = edit_config([&](json& document) {
        generated_token = apply_ai_provider(document, change);
        return Result<bool>(true);
      });
      !edited)
    return fail(edited.error());
  if (generated_token) log::info(log::kGateway, "configure_ai_provider: generated new gateway auth token");
  log::info(log::kGateway, "configure_ai_provider: wrote provider '{}' api={} to {}", provider, change.preset.api,
            gateway::openclaw_config_path().string());
  gateway::reload_gateway(client);
  return std::string("ok");
}

json get_ai_provider_config() { return ai_provider_config(as_pointer(gateway::load_openclaw_config_for_reading())); }

bool has_ai_provider() { return has_ai_provider(as_pointer(gateway::load_openclaw_config_for_reading())); }

std::string get_openclaw_token() {
  auto token = gateway::read_gateway_token();
  return token.empty() ? "(未检测到)" : token;
}

Result<std::string> configure_web_search(gateway::GatewayClient& client, const std::optional<std::string>& minimax_key,
                                         const std::optional<std::string>& tavily_key) {
  std::string active;
  auto edited = edit_config([&](json& document) {
    active = apply_web_search(document, {minimax_key, tavily_key});
    return Result<bool>(true);
  });
  if (!edited) return fail(edited.error());
  log::info(log::kGateway, "configure_web_search: provider={} minimax={} tavily={} -> {}", active,
            web_search_argument_word(minimax_key), web_search_argument_word(tavily_key),
            gateway::openclaw_config_path().string());
  gateway::reload_gateway(client);
  return std::string("ok");
}

json get_web_search_config() { return web_search_config(as_pointer(gateway::load_openclaw_config_for_reading())); }

Result<json> get_wecom_status(gateway::GatewayClient& client) {
  return gateway::gateway_rpc_wait(client, "channels.status", {{"channel", "wecom"}}, 8);
}

nlohmann::ordered_json get_wecom_accounts_answer(platform::CredentialStore& secrets) {
  auto answer = nlohmann::ordered_json::array();
  for (const auto& account : get_wecom_accounts(secrets)) answer.push_back(wecom_account_answer(account));
  return answer;
}

Result<std::string> save_wecom_accounts(gateway::GatewayClient& client, platform::CredentialStore& secrets,
                                        std::vector<WecomAccount> accounts) {
  if (auto problem = check_wecom_accounts(accounts)) return fail(*problem);
  // The id that passed the checks is the id that is stored.
  for (auto& account : accounts) account.account_id = std::string(trim_unicode_space(account.account_id));
  // Without its plugin the gateway refuses a file that names the WeCom channel.
  const auto plugin = gateway::local_wecom_plugin_dir();
  if (!plugin) {
    const auto expected = gateway::wecom_plugin_dir(platform::executable_dir() / "runtime");
    return fail(fmt::format("缺少企业微信插件: {}", utf8_lossy(expected.native())));
  }

  // WeCom saves go one at a time: the undo of one puts back the list and secrets it found.
  static std::mutex wecom_saves;
  std::lock_guard one_save(wecom_saves);
  // A file that cannot be edited fails the save before the credential store is asked.
  if (auto editable = gateway::editable_openclaw_config(gateway::read_openclaw_config()); !editable)
    return fail(fmt::format("读取配置失败: {}", editable.error()));
  // The secrets and the account list first, openclaw.json last: whichever step fails, the
  // steps before it are undone, so the gateway's file and the credential store stay as they were.
  // The store may wait for the user at a keyring prompt, so it is asked outside openclaw.json's
  // edit: other edits go on meanwhile.
  auto stored = store_wecom_accounts(accounts, secrets);
  if (!stored) return fail(fmt::format("保存账号失败: {}", stored.error()));
  auto edited = edit_config([&](json& document) {
    apply_wecom_accounts(document, accounts);
    gateway::apply_wecom_plugin(document, *plugin);
    return true;
  });
  if (!edited) {
    stored->undo();
    return fail(edited.error());
  }
  stored->keep();
  gateway::reload_gateway(client);
  log::info(log::kGateway, "save_wecom_accounts: saved {} accounts", accounts.size());
  return std::string("ok");
}

}  // namespace pelmar::gateway_config
