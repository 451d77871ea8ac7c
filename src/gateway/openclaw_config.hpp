#pragma once
// openclaw.json, the gateway's configuration: one strict reader, one writer, one edit lock.
// Every read-modify-write of the file in this process holds lock_openclaw_config() throughout.
#include <filesystem>
#include <initializer_list>
#include <mutex>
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

// For editors: creates the gateway home (owner-only) when missing, then reads. A missing file is
// the empty object; a file that exists but cannot be read or parsed is an error, and must then
// be left untouched.
Result<nlohmann::json> load_openclaw_config_for_editing();

// Writes the document (owner-only) through the atomic write, in the layout the file has (member
// order as found, its indentation; a new file: sorted keys, two-space indentation), and only
// when the file does not hold this value already.
Status save_openclaw_config(const nlohmann::json& document);

// The process-wide lock for a whole read-modify-write cycle of openclaw.json. Not recursive.
[[nodiscard]] std::unique_lock<std::mutex> lock_openclaw_config();

// Makes object[key] an object, replacing any other value there, and returns it.
// `object` must be an object.
nlohmann::json& ensure_object_member(nlohmann::json& object, const std::string& key);

// Follows member names through nested objects; nullptr when a step finds no object member.
const nlohmann::json* find_member(const nlohmann::json& value, std::initializer_list<std::string_view> path);

}  // namespace pelmar::gateway
