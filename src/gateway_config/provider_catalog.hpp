#pragma once
// The built-in catalog of AI model providers the gateway can be pointed at.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace pelmar::gateway_config {

struct ProviderPreset {
  std::string api;       // "openai-completions" or "anthropic-messages"
  std::string base_url;  // https, no trailing "/"; empty outside the catalog
  bool auth_header = false;
  nlohmann::json models = nlohmann::json::array();

  bool operator==(const ProviderPreset&) const = default;
};

// Exact, case-sensitive lookup; every id outside the catalog gets the empty preset.
ProviderPreset provider_preset(std::string_view provider_id);

}  // namespace pelmar::gateway_config
