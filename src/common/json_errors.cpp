/*
 * Turns JSON values, lengths and field names into the reason part of an error message. The texts
 * for wrong types and wrong values take their wording of the value from one shared template.
 */
#include "common/json_errors.hpp"

#include <fmt/format.h>

namespace pelmar::json_errors {
namespace {

// json and ordered_json are distinct types, so a template keeps their wording from drifting apart.
template <class Json>
std::string describe_any(const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.template get<bool>());
    // Read as unsigned, since 18446744073709551615 would come out as -1 through int64_t.
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.template get<std::int64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.template get<double>());
    case nlohmann::json::value_t::string:
      // dump() adds the quotes and escapes, so a line break inside the string stays a visible \n.
      return fmt::format("string {}", value.dump());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    // Parsing JSON text does not produce this type; values built in code can have it.
    case nlohmann::json::value_t::binary:
      return "byte array";
  }
  // Keeps a return on the path where no case matches.
  return "value";
}

}  // namespace

std::string describe(const nlohmann::json& value) { return describe_any(value); }
std::string describe(const nlohmann::ordered_json& value) { return describe_any(value); }

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string invalid_value(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

}  // namespace pelmar::json_errors
