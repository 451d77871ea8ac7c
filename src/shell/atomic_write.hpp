#pragma once
// Replaces a JSON file in one step: readers see the old or the new content, never a mixture.
#include <filesystem>
#include <functional>
#include <string_view>
#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace pelmar {

// Writes `value` pretty-printed (two-space indent, no final line break) to ".<name>.tmp" beside
// `target`, flushes it to stable storage, then renames it over `target`. Writers of one target
// inside this process are serialised. The file is created readable by the owner only (0600).
// The target's folder is not created. Every failure is logged at ERROR (target pelmar_lib::gateway)
// and returned: the error text is the system's error text, e.g.
// "No such file or directory (os error 2)", so callers can put their own prefix before it.
Status atomic_write_json(const std::filesystem::path& target, const nlohmann::json& value);

// The same for any bytes, written as they are, with the given permission bits.
Status atomic_write_text(const std::filesystem::path& target, std::string_view text, unsigned mode = 0600);

// atomic_write_text for a file that another program writes too: once the temporary file is
// complete, `still_current` is asked right before the rename, and when it answers false the
// temporary file goes, the target stays as it is and the answer is false (not logged).
Result<bool> atomic_write_text_if(const std::filesystem::path& target, std::string_view text,
                                  const std::function<bool()>& still_current, unsigned mode = 0600);

// A copy of a small file, written the same way, with the source's permission bits. Unlike
// std::filesystem::copy_file it is never left half written and never fails on a system call
// that a signal interrupted.
Status atomic_copy_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Levels of a value that pretty_json indents; a value nested deeper is written compact on the
// line where it starts, so the text stays linear in the value's size (indenting every level
// grows as the square of the depth).
inline constexpr std::size_t kPrettyJsonDepth = 32;

// The pretty JSON text the settings and state files use (the same text atomic_write_json writes):
// two spaces per level, one member or element per line, "{}" and "[]" when empty, no final line
// break. Throws nlohmann::json::type_error for a string that is not UTF-8.
std::string pretty_json(const nlohmann::json& value);

}  // namespace pelmar
