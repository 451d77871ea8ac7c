#pragma once
// Reading JSON text that comes from outside the program (the page, the gateway, files, servers).
// Every such text goes through parse_json_text or parse_strict_json: nesting is bounded while
// parsing, so no deeper value is ever built, copied or printed, and a NUL byte is refused
// instead of ending the text early.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pelmar {

// Arrays and objects may nest this deep; the document's own array or object is level 1.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The error of a text nested deeper than kMaxJsonDepth.
std::string json_too_deep_text();

// A value as one line of JSON text; a string that is not UTF-8 has its bad bytes written as
// U+FFFD instead of throwing.
std::string dump_compact(const nlohmann::json& value);
std::string dump_compact(const nlohmann::ordered_json& value);

// One JSON document with only white space after it. The error is the parser's description
// without the library's "[json.exception.…] " tag. A repeated object member keeps the later
// value. Out of memory is an error too.
template <class Json = nlohmann::json>
Result<Json> parse_json_text(std::string_view text);

// Sees the structure of a text while it is read, for readers with rules of their own. Depth is
// that of the array or object concerned (the document's own is 1).
class JsonReadObserver {
 public:
  virtual ~JsonReadObserver() = default;
  virtual void open(std::size_t depth, bool object) {}
  // A member's name, in an object at `depth`; an error stops reading and becomes the result.
  virtual Status key(std::size_t depth, const std::string& name) { return {}; }
  // A number, string, boolean or null.
  virtual void scalar() {}
  virtual void close(std::size_t depth) {}
};

template <class Json>
Result<Json> parse_json_text(std::string_view text, JsonReadObserver& observer);

extern template Result<nlohmann::json> parse_json_text<nlohmann::json>(std::string_view);
extern template Result<nlohmann::ordered_json> parse_json_text<nlohmann::ordered_json>(std::string_view);
extern template Result<nlohmann::json> parse_json_text<nlohmann::json>(std::string_view, JsonReadObserver&);

// Which objects may not repeat a member: every object, or only the document's top-level one
// (members of the values below it are then not checked).
enum class DuplicateScope { Everywhere, TopLevel };

// parse_json_text, and also: no byte-order mark, and no object with the same member twice.
// With `watched`, only members of those names may not repeat (others: the later one is kept).
Result<nlohmann::json> parse_strict_json(std::string_view text, const std::set<std::string>* watched = nullptr,
                                         DuplicateScope scope = DuplicateScope::Everywhere);

}  // namespace pelmar
