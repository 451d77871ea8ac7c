#pragma once
// Rewrites of openclaw.json that keep the file's own layout: the member order as found and the
// indentation of whoever wrote it (the gateway writes its own), so an edit that changes one value
// changes only that value's bytes, and an edit that changes nothing writes nothing. Every start
// after a byte change of the file costs the gateway its start-up checks again.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pelmar::gateway {

struct JsonLayout {
  bool pretty = true;
  std::string indent = "  ";  // one level
  std::string trailer;        // what follows the closing bracket (the gateway ends with "\n")
};

// The layout of a JSON text: compact when the value sits on one line, else the white space that
// starts its second line is one level.
JsonLayout detect_json_layout(std::string_view text);

// The value with every object's members in the order the hint has them (members the hint lacks
// follow, in sorted order). Arrays take their element hints by position.
nlohmann::ordered_json in_hinted_order(const nlohmann::json& value, const nlohmann::ordered_json* hint);

// The text of `value` in `layout`: levels below kPrettyJsonDepth indented, deeper ones compact.
std::string layout_json(const nlohmann::ordered_json& value, const JsonLayout& layout);

// The new text of a file that held `old_text` (nullptr: no file, or one that does not parse)
// when it is to hold `document`; nothing when the file already holds that very value.
std::optional<std::string> relaid_openclaw_text(const std::string* old_text, const nlohmann::json& document);

}  // namespace pelmar::gateway
