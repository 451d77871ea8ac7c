#pragma once
// Reason texts for JSON values that do not fit what a reader expects, worded the same way by
// every reader of command arguments and records ("invalid type: null, expected a string").
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmar::json_errors {

// How a value met is named: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"a\"", "sequence", "map".
std::string describe(const nlohmann::json& value);
std::string describe(const nlohmann::ordered_json& value);

// "invalid type: {describe(value)}, expected {expected}"
std::string invalid_type(const nlohmann::json& value, std::string_view expected);
// "invalid length {length}, expected {expected}"
std::string invalid_length(std::size_t length, std::string_view expected);
// "invalid value: {describe(value)}, expected {expected}"
std::string invalid_value(const nlohmann::json& value, std::string_view expected);
// "missing field `{name}`"
std::string missing_field(std::string_view name);
// "duplicate field `{name}`"
std::string duplicate_field(std::string_view name);

}  // namespace pelmar::json_errors
