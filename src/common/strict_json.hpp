#pragma once
// Strict JSON reading: one document, only white space after it, no byte-order mark, no comments,
// valid UTF-8, and no object with the same member twice.
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pelmar {

// Which objects may not repeat a member: every object, or only the document's top-level one
// (members of the values below it are then not checked).
enum class DuplicateScope { Everywhere, TopLevel };

// With `watched`, only members of those names may not repeat (others: the later one is kept).
// Errors are the parser's own description without the library's "[json.exception.…] " tag.
Result<nlohmann::json> parse_strict_json(std::string_view text, const std::set<std::string>* watched = nullptr,
                                         DuplicateScope scope = DuplicateScope::Everywhere);

}  // namespace pelmar
