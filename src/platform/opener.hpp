#pragma once
// Opens a URL with the desktop's default handler for its scheme, without a shell.
#include <string>

#include "common/result.hpp"

namespace pelmar::platform {

Status open_with_default_handler(const std::string& url);

}  // namespace pelmar::platform
