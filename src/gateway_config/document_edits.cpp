/*
 * Reads and rewrites the parts of the configuration tree that hold the AI provider, the web-search
 * keys and the WeCom channel. The apply functions create missing objects on the way down and
 * change the caller's document in place; the reading functions take a const document and mask keys
 * before handing them out. Both sides rely on the same conventions: the default model is written
 * as "provider/model", and an empty key means none is set. An apply function may be run again on a
 * freshly read document, since its result depends only on that document, its arguments and, for
 * the gateway token, the generator passed in.
 */
#include "gateway_config/document_edits.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "gateway/openclaw_config.hpp"

namespace pelmar::gateway_config {

using nlohmann::json;
using gateway::ensure_object_member;
using gateway::find_member;


// Lengths are counted in characters, not bytes, so a multi-byte character is never split or
// counted twice.
std::string mask_api_key(std::string_view key) {
  const auto count = utf8_char_count(key);
  if (count <= 8) return "已配置";
  // At most a third of the key shows: six leading and four trailing characters once the key
  // is long enough, fewer for shorter keys.
  const std::size_t budget = count / 3;
  // Nine characters give a budget of 3, so 2 lead and 1 trails; 30 give 10, so 5 and 4; from 33 on
  // it is the full 6 and 4.
  const std::size_t head = std::min<std::size_t>(6, (budget + 1) / 2);
  const std::size_t tail = std::min<std::size_t>(4, budget - head);
  return fmt::format("{}****{}", utf8_first_chars(key, head), tail ? utf8_last_chars(key, tail) : "");
}

// Works in three steps: the provider's entry, the agents' default model, then the gateway's mode
// and token. The answer speaks of this run only, so a caller that repeats the edit must take the
// last one.
bool apply_ai_provider(json& document, const AiProviderChange& change, const std::function<std::string()>& make_token) {
  auto& models = ensure_object_member(document, "models");
  if (!models.contains("providers")) models["providers"] = json::object();
  auto& providers = models["providers"];
  if (providers.is_object()) {
    // The entry is built afresh and replaces an old one whole, so fields that an earlier entry had
    // beyond these do not survive.
    json entry = {{"baseUrl", change.base_url},
                  {"api", change.preset.api},
                  {"apiKey", change.api_key},
                  {"models", change.preset.models}};
    if (change.preset.auth_header) entry["authHeader"] = true;
    providers[change.provider] = std::move(entry);
    // Only the chosen provider keeps a key. The others keep their address and models, but with an
    // empty key they no longer count as configured in has_ai_provider.
    for (auto& [name, value] : providers.items())
      if (name != change.provider && value.is_object()) value["apiKey"] = "";
  }

  const auto& preset_models = change.preset.models;
  // The first model in the list becomes the default, so the preset's order matters: "deepseek"
  // yields "deepseek/deepseek-v4-pro". Without a usable first model the document's present default
  // stays.
  if (preset_models.is_array() && !preset_models.empty() && preset_models[0].is_object()) {
    auto id = preset_models[0].find("id");
    if (id != preset_models[0].end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
      auto& defaults = ensure_object_member(ensure_object_member(document, "agents"), "defaults");
      defaults["model"] = json{{"primary", change.provider + "/" + id->get<std::string>()}};
    }
  }

  auto& gateway = ensure_object_member(document, "gateway");
  if (!gateway.contains("mode")) gateway["mode"] = "local";
  auto& auth = ensure_object_member(gateway, "auth");
  bool generated = false;
  auto token = auth.find("token");
  // A usable token is kept, so whoever already holds it can go on using it; a missing, empty or
  // non-string one is replaced. The auth mode below is set in either case.
  if (token == auth.end() || !token->is_string() || token->get_ref<const std::string&>().empty()) {
    auth["token"] = make_token();
    generated = true;
  }
  auth["mode"] = "token";
  return generated;
}

// Starts from the agents' default model, not from the provider list: the part before the slash
// names the provider whose entry is then looked up. A break anywhere in that chain reads as not
// configured.
json ai_provider_config(const json* document) {
  const json not_configured = {{"configured", false}};
  if (!document) return not_configured;
  const json* model = find_member(*document, {"agents", "defaults", "model"});
  if (!model) return not_configured;
  std::string primary;
  // The model may be an object with "primary", the form apply_ai_provider writes, or a plain
  // string.
  if (model->is_object()) {
    auto it = model->find("primary");
    if (it == model->end() || !it->is_string()) return not_configured;
    primary = it->get<std::string>();
  } else if (model->is_string()) {
    primary = model->get<std::string>();
  } else {
    return not_configured;
  }
  // The first slash divides the two, so a model id may contain slashes itself: "custom/org/m1" is
  // provider "custom" with model "org/m1".
  const auto slash = primary.find('/');
  if (slash == std::string::npos || slash == 0) return not_configured;
  const std::string provider = primary.substr(0, slash);
  const json* providers = find_member(*document, {"models", "providers"});
  if (!providers || !providers->is_object()) return not_configured;
  auto entry = providers->find(provider);
  if (entry == providers->end()) return not_configured;
  std::string key;
  std::string base_url;
  if (entry->is_object()) {
    if (auto k = entry->find("apiKey"); k != entry->end() && k->is_string()) key = k->get<std::string>();
    if (auto b = entry->find("baseUrl"); b != entry->end() && b->is_string()) base_url = b->get<std::string>();
  }
  if (trim_unicode_space(key).empty()) return not_configured;
  return {{"apiKeyMasked", mask_api_key(key)},
          {"baseUrl", base_url},
          {"configured", true},
          {"model", primary.substr(slash + 1)},
          {"provider", provider}};
}

// Looser than ai_provider_config: one entry with a non-blank key is enough, whatever the default
// model says.
bool has_ai_provider(const json* document) {
  if (!document) return false;
  const json* providers = find_member(*document, {"models", "providers"});
  if (!providers || !providers->is_object()) return false;
  for (const auto& [name, entry] : providers->items()) {
    if (!entry.is_object()) continue;
    auto key = entry.find("apiKey");
    if (key != entry.end() && key->is_string() && !trim_unicode_space(key->get_ref<const std::string&>()).empty()) return true;
  }
  return false;
}

// A missing key, a key of another type and a cleared key all read as the empty string.
std::string read_web_search_key(const json& document, const std::string& provider) {
  const json* key = find_member(document, {"plugins", "entries", provider, "config", "webSearch", "apiKey"});
  return key && key->is_string() ? key->get<std::string>() : std::string();
}

void set_web_search_key(json& document, const std::string& provider, const std::string& key, bool set_enabled,
                        const std::optional<std::string>& region) {
  auto& entry = ensure_object_member(ensure_object_member(ensure_object_member(document, "plugins"), "entries"), provider);
  // With set_enabled the plugin is switched on or off along with its key; without it the flag
  // stays as it was found.
  if (set_enabled) entry["enabled"] = !key.empty();
  auto& web_search = ensure_object_member(ensure_object_member(entry, "config"), "webSearch");
  web_search["apiKey"] = key;
  if (region) web_search["region"] = *region;
}

std::string web_search_argument_word(const std::optional<std::string>& argument) {
  if (!argument) return "不动";
  return trim_unicode_space(*argument).empty() ? "清空" : "已填";
}

// For each key an absent argument keeps the stored one, while an empty or blank argument clears
// it.
std::string apply_web_search(json& document, const WebSearchChange& change) {
  const auto trimmed = [](const std::optional<std::string>& arg) -> std::optional<std::string> {
    if (!arg) return std::nullopt;
    return std::string(trim_unicode_space(*arg));
  };
  const auto minimax = trimmed(change.minimax_key);
  const auto tavily = trimmed(change.tavily_key);
  const bool is_object = document.is_object();
  const auto stored = [&](const char* provider) { return is_object ? read_web_search_key(document, provider) : ""; };
  // The keys in force are worked out before anything is written, from the argument if given and
  // from the document otherwise. MiniMax wins when both exist: clearing it while a Tavily key is
  // stored makes "tavily" active, and adding a Tavily key beside a stored MiniMax key changes
  // nothing in the choice.
  const std::string effective_minimax = minimax ? *minimax : stored("minimax");
  const std::string effective_tavily = tavily ? *tavily : stored("tavily");
  const std::string active = !effective_minimax.empty() ? "minimax" : !effective_tavily.empty() ? "tavily" : "";
  if (!is_object) return active;

  auto& search = ensure_object_member(ensure_object_member(ensure_object_member(document, "tools"), "web"), "search");
  search["enabled"] = !active.empty();
  // With no key left the provider name is removed too, so web_search_config does not go on
  // reporting a provider that has none.
  if (active.empty())
    search.erase("provider");
  else
    search["provider"] = active;
  // Only keys that were passed are written. The MiniMax call leaves the plugin's enabled flag
  // alone and sets the region; the Tavily call does the reverse.
  if (minimax) set_web_search_key(document, "minimax", *minimax, false, std::string("cn"));
  if (tavily) set_web_search_key(document, "tavily", *tavily, true, std::nullopt);
  return active;
}

json web_search_config(const json* document) {
  if (!document) return {{"configured", false}};
  std::string provider;
  if (const json* p = find_member(*document, {"tools", "web", "search", "provider"}); p && p->is_string())
    provider = p->get<std::string>();
  const auto minimax = read_web_search_key(*document, "minimax");
  const auto tavily = read_web_search_key(*document, "tavily");
  return {{"configured", !minimax.empty() || !tavily.empty()},
          {"minimaxKeyConfigured", !minimax.empty()},
          {"minimaxKeyMasked", minimax.empty() ? "" : mask_api_key(minimax)},
          {"provider", provider},
          {"tavilyKeyConfigured", !tavily.empty()},
          {"tavilyKeyMasked", tavily.empty() ? "" : mask_api_key(tavily)}};
}

namespace {

// Drops at most one prefix: "openclaw/main" and "openclaw-main" both become "main", and an id
// without either passes unchanged.
std::string binding_agent_id(const std::string& bound) {
  for (std::string_view prefix : {"openclaw/", "openclaw-"})
    if (bound.starts_with(prefix)) return bound.substr(prefix.size());
  return bound;
}

}  // namespace

void apply_wecom_accounts(json& document, const std::vector<WecomAccount>& accounts) {
  auto& channels = ensure_object_member(document, "channels");
  if (!channels.contains("wecom")) channels["wecom"] = json::object();
  auto& wecom = channels["wecom"];
  if (wecom.is_object()) {
    // An empty list switches the channel off.
    wecom["enabled"] = !accounts.empty();
    wecom["connectionMode"] = "websocket";
    if (!wecom.contains("accounts")) wecom["accounts"] = json::object();
    auto& entries = wecom["accounts"];
    if (entries.is_object())
      for (const auto& a : accounts)
        entries[a.account_id] = json{{"name", a.name}, {"botId", a.bot_id}, {"secret", a.secret}};
  }

  // The list is rebuilt instead of appended to, otherwise each save would add the WeCom bindings
  // once more. Bindings of other channels keep their order and come first.
  json bindings = json::array();
  if (auto old = document.find("bindings"); old != document.end() && old->is_array()) {
    for (const auto& element : *old) {
      const json* channel = find_member(element, {"match", "channel"});
      if (channel && channel->is_string() && channel->get_ref<const std::string&>() == "wecom") continue;
      bindings.push_back(element);
    }
  }
  for (const auto& a : accounts) {
    // An account without a bound agent is still written to the channel above, but gets no binding.
    if (!a.bound_agent_id || a.bound_agent_id->empty()) continue;
    bindings.push_back({{"agentId", binding_agent_id(*a.bound_agent_id)},
                        {"match", {{"channel", "wecom"}, {"accountId", a.account_id}}}});
  }
  document["bindings"] = std::move(bindings);
}

}  // namespace pelmar::gateway_config
