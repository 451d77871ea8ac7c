#pragma once
// Strict JSON reading: one document, only white space after it, no byte-order mark, no comments,
// valid UTF-8, and no object with the same member twice.
#include <nlohmann/json.hpp>

#include <string_view>

#include "common/result.hpp"

namespace pelmar {

Result<nlohmann::json> parse_strict_json(std::string_view text);

}  // namespace pelmar
