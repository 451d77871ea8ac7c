#pragma once
// openclaw.json, the gateway's configuration: one strict reader and one edit cycle, which every
// write of the file in this process goes through.
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pelmar::gateway {

// <openclaw_home()>/openclaw.json, taken afresh on every call.
std::filesystem::path openclaw_config_path();

// Standard JSON only: a byte-order mark, comments, trailing commas, trailing data, a NUL byte or
// nesting deeper than kMaxJsonDepth fail.
// Of two members with the same name the later one is kept.
Result<nlohmann::json> parse_openclaw_json(std::string_view text);

struct OpenclawConfigRead {
  enum class State { Ok, Missing, Unreadable, Unparsable };
  State state = State::Missing;
  nlohmann::json document;  // set when Ok
  std::string error;        // why, when Unreadable or Unparsable
};

// Reads and parses the file; text that is not valid UTF-8 counts as unreadable.
OpenclawConfigRead read_openclaw_config();

// For readers: the document, or nothing when the file is missing, unreadable or unparsable.
std::optional<nlohmann::json> load_openclaw_config_for_reading();

// The editors' rule for a file as read: a missing file is the empty object; a file that exists
// but cannot be read or parsed is an error ("读取 openclaw.json 失败: …", "解析 openclaw.json 失败: …"),
// and must then be left untouched.
Status editable_openclaw_config(const OpenclawConfigRead& read);

// One edit of the file as read: it changes `read.document` (the empty object when the file is
// missing) and answers whether to write it, or an error that ends the edit unwritten.
using OpenclawEdit = std::function<Result<bool>(OpenclawConfigRead& read)>;

// How often an edit is tried on a file that another program keeps rewriting meanwhile.
inline constexpr int kOpenclawEditAttempts = 5;

// The one way this process writes openclaw.json: a whole read-modify-write cycle under the
// process-wide edit lock. The document is written (owner-only, the gateway home made when
// missing) through the atomic write, in the layout the file has (see openclaw_layout.hpp; a new
// file: sorted keys, two-space indentation), and only when the file does not hold this value
// already. The gateway writes the file too: when its bytes changed since they were read, which
// is checked once the new text waits beside it, right before the rename, nothing is written and
// the edit runs again on the newer file, at most kOpenclawEditAttempts times. Write failures come
// back as "写入配置失败: <reason>".
Status edit_openclaw_config(const OpenclawEdit& edit);

// Tests: called in every edit cycle between the read of the file and the check that it is still
// the file read, where another program's write would otherwise be lost.
void set_openclaw_edit_hook(std::function<void()> hook);

// Makes object[key] an object, replacing any other value there, and returns it.
// `object` must be an object.
nlohmann::json& ensure_object_member(nlohmann::json& object, const std::string& key);

// Follows member names through nested objects; nullptr when a step finds no object member.
const nlohmann::json* find_member(const nlohmann::json& value, std::initializer_list<std::string_view> path);

// A new gateway auth token: 32 lowercase hex digits of a random UUID v4 (simple form), from the
// system's random source.
std::string new_gateway_token();

}  // namespace pelmar::gateway
