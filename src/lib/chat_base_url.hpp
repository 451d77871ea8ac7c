#pragma once
#include <string_view>

namespace pelmar {

// The chat service's built-in base URL, a build setting: https, no trailing slash.
std::string_view chat_base_url();

}  // namespace pelmar
