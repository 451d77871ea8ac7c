#pragma once
// Where each value of a JSON text lies: the byte spans of its values, members' names, and the
// white space and comma before each member or element, as the library's own parser reads the
// text. For editors that keep the text of what they do not change (openclaw_layout.hpp).
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar {

struct JsonTextChild;

// One value of the text; offsets are bytes into it.
struct JsonTextNode {
  nlohmann::json::value_t type = nlohmann::json::value_t::null;
  std::size_t begin = 0, end = 0;   // the value's own text
  nlohmann::json scalar;             // the value, when not an object or array
  std::vector<JsonTextChild> children;  // members in text order, or elements
  std::size_t live = 0;              // members not shadowed by a later one of the same name
};

// A member or element of an object or array.
struct JsonTextChild {
  std::string key;            // members only
  std::size_t lead = 0;       // the white space and comma before it start here
  std::size_t key_begin = 0;  // members: the quoted name; elements: both at node.begin
  std::size_t key_end = 0;
  bool shadowed = false;      // a later member of the same name holds the object's value
  JsonTextNode node;
};

// The pieces of a text that parse_json_text accepts (nesting bounded the same way); nothing for
// any other text.
std::optional<JsonTextNode> read_json_text_tree(std::string_view text);

// Whether two values would be written as the same JSON: numbers compare by value, but an
// integer and a floating-point number differ (1 and 1.0).
bool same_json_value(const nlohmann::json& a, const nlohmann::json& b);

// Whether the node's text holds `value`, by the rule of same_json_value.
bool holds_same_value(const JsonTextNode& node, const nlohmann::json& value);

}  // namespace pelmar
