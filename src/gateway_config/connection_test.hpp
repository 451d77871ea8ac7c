#pragma once
// Checks a provider key by asking the provider's model list with it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pelmar::gateway_config {

struct ConnectionTestOptions {
  std::chrono::milliseconds time_limit{10'000};
};

// "连接成功" or the failure text for the wizard. The key is never logged.
Result<std::string> test_ai_connection(const std::string& provider, const std::string& api_key,
                                       const std::optional<std::string>& base_url,
                                       const ConnectionTestOptions& options = {});
// The first model id in the provider's model list ({"data": [{"id": ...}]}), if it gives one.
std::optional<std::string> first_listed_model(const std::string& base_url, const std::string& api_key,
                                              const ConnectionTestOptions& options = {});
// The same, read from the model list's body.
std::optional<std::string> first_listed_model_in(std::string_view body);

}  // namespace pelmar::gateway_config
