#pragma once
// Edits and readings of the gateway's configuration document (openclaw.json) as a JSON tree.
// Pure functions: loading, locking and saving the file are the caller's.
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/openclaw_config.hpp"
#include "gateway_config/provider_catalog.hpp"
#include "gateway_config/wecom_account.hpp"

namespace pelmar::gateway_config {

// Display form of a stored key: never more than a third of its characters, "已配置" for short keys.
std::string mask_api_key(std::string_view key);

using gateway::new_gateway_token;

// --- AI provider ---
struct AiProviderChange {
  std::string provider;
  std::string api_key;
  std::string base_url;  // already chosen: the argument or the preset's
  ProviderPreset preset;
};
// Applies the change to a document whose top level is an object. Answers whether a new
// gateway token was made (by make_token).
bool apply_ai_provider(nlohmann::json& document, const AiProviderChange& change,
                       const std::function<std::string()>& make_token = new_gateway_token);
// AiProviderConfig of a parsed document; nullptr stands for a missing or unparsable file.
nlohmann::json ai_provider_config(const nlohmann::json* document);
bool has_ai_provider(const nlohmann::json* document);

// --- web search ---
std::string read_web_search_key(const nlohmann::json& document, const std::string& provider);
void set_web_search_key(nlohmann::json& document, const std::string& provider, const std::string& key,
                        bool set_enabled, const std::optional<std::string>& region);
struct WebSearchChange {
  std::optional<std::string> minimax_key;  // absent: unchanged; otherwise stored trimmed
  std::optional<std::string> tavily_key;
};
// Applies the change (keys are trimmed here) and answers the active provider ("" for none).
// A document whose top level is not an object is left as it is.
std::string apply_web_search(nlohmann::json& document, const WebSearchChange& change);
// The log word of one argument: "不动", "清空" or "已填".
std::string web_search_argument_word(const std::optional<std::string>& argument);
nlohmann::json web_search_config(const nlohmann::json* document);

// --- WeCom ---
// Writes the WeCom channel and rebuilds the WeCom bindings of a document whose top level is an object.
void apply_wecom_accounts(nlohmann::json& document, const std::vector<WecomAccount>& accounts);

}  // namespace pelmar::gateway_config
