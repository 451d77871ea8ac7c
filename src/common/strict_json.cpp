#include "common/strict_json.hpp"

#include "common/json_errors.hpp"

#include <string>
#include <vector>

namespace pelmar {
namespace {

struct DuplicateKey {
  std::string key;
};

std::string without_library_tag(std::string_view what) {
  if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string_view::npos)
    what.remove_prefix(close + 2);
  return std::string(what);
}

}  // namespace

Result<nlohmann::json> parse_strict_json(std::string_view text, const std::set<std::string>* watched,
                                         DuplicateScope scope) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the document");
  std::vector<std::set<std::string>> open_objects;
  const nlohmann::json::parser_callback_t watch_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      open_objects.emplace_back();
    } else if (event == E::object_end) {
      open_objects.pop_back();
    } else if (event == E::key) {
      // A top-level member's key comes at depth 1; deeper keys belong to nested values.
      if (scope == DuplicateScope::TopLevel && depth != 1) return true;
      auto key = parsed.get<std::string>();
      if ((!watched || watched->count(key)) && !open_objects.back().insert(key).second) throw DuplicateKey{std::move(key)};
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const DuplicateKey& duplicate) {
    return fail(json_errors::duplicate_field(duplicate.key));
  } catch (const nlohmann::json::exception& error) {
    return fail(without_library_tag(error.what()));
  }
}

}  // namespace pelmar
