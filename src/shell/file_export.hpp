#pragma once
// Saving a text the front end hands over (an exported chat) to a file of the user's choosing.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pelmar {

// Writes `content` to `path`, creating missing parent folders, and returns the path written.
// A leading "~/" becomes the profile folder (platform::profile_dir, when there is one and its
// path is valid UTF-8); no other form is expanded.
// Errors: "创建目录失败: <system text>" or "写入失败: <system text>". Serves the command write_file.
Result<std::string> write_file(std::string_view path, std::string_view content);

}  // namespace pelmar
