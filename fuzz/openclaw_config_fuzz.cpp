// openclaw.json: the gateway configuration's reader, its writer's text and the member helpers.
// An edit keeps every byte it did not change: a member added and taken away again gives the
// exact bytes back, and an array element taken away takes only its own bytes.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text_tree.hpp"
#include "common/strict_json.hpp"
#include "fuzz_contract.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/openclaw_layout.hpp"
#include "shell/atomic_write.hpp"

using namespace pelmar;
using nlohmann::json;

namespace {

// Whether `longer` is `shorter` with one run of bytes put in somewhere.
bool one_run_added(std::string_view shorter, std::string_view longer) {
  if (longer.size() < shorter.size()) return false;
  std::size_t prefix = 0;
  while (prefix < shorter.size() && shorter[prefix] == longer[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < shorter.size() - prefix && shorter[shorter.size() - 1 - suffix] == longer[longer.size() - 1 - suffix])
    ++suffix;
  return prefix + suffix == shorter.size();
}

// The first array reached through object members only, with at least one element; `path` gets
// the names of the members on the way.
json* first_array(json& value, std::vector<std::string>* path = nullptr) {
  if (value.is_array()) return value.empty() ? nullptr : &value;
  if (!value.is_object()) return nullptr;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (path) path->push_back(it.key());
    if (auto* found = first_array(*it, path)) return found;
    if (path) path->pop_back();
  }
  return nullptr;
}

// The node of the text tree at that path (the text has no repeated member names).
const JsonTextNode* node_at(const JsonTextNode& root, const std::vector<std::string>& path) {
  const JsonTextNode* node = &root;
  for (const auto& name : path) {
    const JsonTextNode* next = nullptr;
    for (const auto& child : node->children)
      if (!child.shadowed && child.key == name) next = &child.node;
    if (!next) return nullptr;
    node = next;
  }
  return node;
}

void check_edits_keep_bytes(const std::string& text, const json& document) {
  fuzz::require(!gateway::relaid_openclaw_text(&text, document), "an edit that changes nothing writes nothing");
  // Objects that repeat a member lose the earlier one when they are rewritten.
  if (!parse_strict_json(text)) return;

  if (document.is_object() && !document.empty()) {
    std::string name = "fuzz-added";
    while (document.contains(name)) name += '~';
    auto added = document;
    added[name] = 1;
    const auto with = gateway::relaid_openclaw_text(&text, added);
    fuzz::require(with.has_value(), "an added member is written");
    const auto read = gateway::parse_openclaw_json(*with);
    fuzz::require(read && same_json_value(*read, added), "the text with the added member reads back as it");
    fuzz::require(one_run_added(text, *with), "adding a member only puts its own bytes in");
    const auto back = gateway::relaid_openclaw_text(&*with, document);
    fuzz::require(back && *back == text, "taking the added member away gives the exact bytes back");
  }

  auto removed = document;
  if (json* array = first_array(removed)) {
    array->erase(0);
    const auto without = gateway::relaid_openclaw_text(&text, removed);
    fuzz::require(without.has_value(), "a removed element is written");
    const auto read = gateway::parse_openclaw_json(*without);
    fuzz::require(read && same_json_value(*read, removed), "the text without the element reads back as it");
    fuzz::require(one_run_added(*without, text), "removing an element only takes its own bytes out");
  }

  // Replacing the middle element by a value no element holds writes that value in its place and
  // leaves every other byte, the commas and white space around it included.
  auto replaced = document;
  std::vector<std::string> path;
  if (json* array = first_array(replaced, &path)) {
    const std::size_t at = array->size() / 2;
    std::string fresh = "fuzz-replaced";
    while (std::any_of(array->begin(), array->end(), [&](const json& e) { return e == fresh; })) fresh += '~';
    (*array)[at] = fresh;
    const auto tree = read_json_text_tree(text);
    const JsonTextNode* node = tree ? node_at(*tree, path) : nullptr;
    fuzz::require(node && node->children.size() == array->size(), "the text tree holds the array");
    const auto& old = node->children[at].node;
    const std::string expected = text.substr(0, old.begin) + json(fresh).dump() + text.substr(old.end);
    const auto with = gateway::relaid_openclaw_text(&text, replaced);
    fuzz::require(with && *with == expected, "replacing an element changes only that element's bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    auto document = gateway::parse_openclaw_json(text);
    if (!document) return;
    auto again = gateway::parse_openclaw_json(pretty_json(*document));
    fuzz::require(again && *again == *document, "the saved text reads back as the same document");
    (void)gateway::find_member(*document, {"gateway", "auth", "token"});
    (void)gateway::find_member(*document, {"channels", "wecom", "accounts"});
    if (document->is_object()) {
      auto edited = *document;
      auto& auth = gateway::ensure_object_member(gateway::ensure_object_member(edited, "gateway"), "auth");
      auth["mode"] = "token";
      fuzz::require(gateway::find_member(edited, {"gateway", "auth", "mode"}) != nullptr, "the edit is found again");
    }
    check_edits_keep_bytes(std::string(text), *document);
  });
  return 0;
}
