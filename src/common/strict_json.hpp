#pragma once
// Strict JSON reading: one document, only white space after it, no byte-order mark, no comments,
// valid UTF-8, and no object with the same member twice.
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pelmar {

// With `watched`, only members of those names may not repeat (others: the later one is kept).
Result<nlohmann::json> parse_strict_json(std::string_view text, const std::set<std::string>* watched = nullptr);

}  // namespace pelmar
