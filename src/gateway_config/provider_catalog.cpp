/*
 * Holds a constant table of known providers and turns a row into a preset on lookup, building the
 * JSON for its models each time. Callers get their own copy, so configure_ai_provider can add a
 * model to it without touching the table.
 */
#include "gateway_config/provider_catalog.hpp"

#include <array>

namespace pelmar::gateway_config {
namespace {

struct ModelRow {
  const char* id;
  const char* name;
  bool reasoning;
  bool image;
};

// Unused model slots are null and are skipped on lookup. The first model matters most:
// apply_ai_provider makes it the agents' default.
struct ProviderRow {
  const char* id;
  const char* api;
  const char* base_url;
  bool auth_header;
  std::array<const ModelRow*, 2> models;
};

// These two limits go into the description of every model in the catalog.
constexpr int kContextWindow = 1000000;
constexpr int kMaxTokens = 98304;

// The provider rows point at these objects, so they need to live as long as the table, which
// namespace scope gives them.
constexpr ModelRow qwen_max{"qwen3.8-max", "Qwen3.8 Max", false, false};
constexpr ModelRow glm{"glm-5.2", "GLM-5.2", false, false};
constexpr ModelRow gpt{"gpt-5.5", "GPT-5.5", false, true};
constexpr ModelRow minimax_m3{"MiniMax-M3", "MiniMax M3", true, true};
constexpr ModelRow deepseek_pro{"deepseek-v4-pro", "DeepSeek V4 Pro", true, false};
constexpr ModelRow deepseek_flash{"deepseek-v4-flash", "DeepSeek V4 Flash", false, false};
constexpr ModelRow kimi{"kimi-k3", "Kimi K3", false, false};
constexpr ModelRow claude{"claude-sonnet-5", "Claude Sonnet 5", false, true};

constexpr const char* kOpenAi = "openai-completions";

const ProviderRow kProviders[] = {
    {"qwen", kOpenAi, "https://dashscope.aliyuncs.com/compatible-mode/v1", false, {&qwen_max, nullptr}},
    {"zhipu", kOpenAi, "https://open.bigmodel.cn/api/paas/v4", false, {&glm, nullptr}},
    {"openai", kOpenAi, "https://api.openai.com/v1", false, {&gpt, nullptr}},
    {"minimax", kOpenAi, "https://api.minimaxi.com/v1", false, {&minimax_m3, nullptr}},
    {"deepseek", kOpenAi, "https://api.deepseek.com/v1", false, {&deepseek_pro, &deepseek_flash}},
    {"moonshot", kOpenAi, "https://api.moonshot.cn/v1", false, {&kimi, nullptr}},
    {"anthropic", "anthropic-messages", "https://api.anthropic.com", true, {&claude, nullptr}},
};

nlohmann::json model_object(const ModelRow& row) {
  // Text is always accepted and images are added by the flag: glm-5.2 gets ["text"], gpt-5.5 gets
  // ["text", "image"].
  auto input = nlohmann::json::array({"text"});
  if (row.image) input.push_back("image");
  return {{"id", row.id},   {"name", row.name},                {"reasoning", row.reasoning},
          {"input", input}, {"contextWindow", kContextWindow}, {"maxTokens", kMaxTokens}};
}

}  // namespace

ProviderPreset provider_preset(std::string_view provider_id) {
  for (const auto& row : kProviders) {
    if (provider_id != row.id) continue;
    ProviderPreset preset{row.api, row.base_url, row.auth_header, nlohmann::json::array()};
    for (const auto* model : row.models)
      if (model) preset.models.push_back(model_object(*model));
    return preset;
  }
  // The empty address and model list are signals to callers: the user must supply an address, and
  // a model has to be found elsewhere.
  return ProviderPreset{kOpenAi, "", false, nlohmann::json::array()};
}

}  // namespace pelmar::gateway_config
