#pragma once
// The text of a system error: the operating system's description, then " (os error N)".
#include <string>
#include <system_error>

namespace pelmar {

// errno value -> "No such file or directory (os error 2)".
std::string os_error_text(int code);
inline std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace pelmar
