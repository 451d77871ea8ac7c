#pragma once
// Saving a text the front end hands over (an exported chat) to a file of the user's choosing.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pelmar {

// Writes `content` to `path`, creating missing parent folders, and returns the path written.
// A leading "~/" becomes the profile folder (platform::profile_dir, when there is one and its
// path is valid UTF-8); no other form is expanded.
// Without `overwrite` an existing file is left alone and the error is "文件已存在: <path>", so the
// caller can ask the user first.
// Errors: "创建目录失败: <system text>" or "写入失败: <system text>". Serves the command write_file.
inline constexpr std::string_view kFileExistsError = "文件已存在: ";
Result<std::string> write_file(std::string_view path, std::string_view content, bool overwrite = true);

}  // namespace pelmar
