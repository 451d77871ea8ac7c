#pragma once
// The chat service's base URL: a build setting, which the run-time setting PELMAR_CHAT_BASE_URL
// replaces (a local chat service for `make run` and the tests).
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pelmar {

inline constexpr const char* kChatBaseUrlVariable = "PELMAR_CHAT_BASE_URL";

// The built-in base URL: https, no trailing slash.
std::string_view built_in_chat_base_url();

// A run-time base URL as the program admits it: https to any host, or plain http to a loopback
// host (127.0.0.1, localhost, [::1]); a host, an optional port and path, no trailing slash, no
// query or fragment. The error says what is wrong.
Result<std::string> parse_chat_base_url(std::string_view text);

// The run-time setting: nothing when it is not set (or empty), the error text when it is not
// admissible.
Result<std::optional<std::string>> chat_base_url_setting();

// The base URL in force: an admissible run-time setting, else the built-in one.
std::string chat_base_url();

}  // namespace pelmar
