#include "gateway/openclaw_layout.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include "common/strict_json.hpp"
#include "gateway/openclaw_config.hpp"
#include "shell/atomic_write.hpp"

namespace pelmar::gateway {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

ordered_json scalar_copy(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_integer:
      return value.get<json::number_integer_t>();
    case json::value_t::number_unsigned:
      return value.get<json::number_unsigned_t>();
    case json::value_t::number_float:
      return value.get<json::number_float_t>();
    case json::value_t::string:
      return value.get_ref<const std::string&>();
    case json::value_t::binary:
      return ordered_json::binary(value.get_binary());
    default:
      return nullptr;
  }
}

void write_laid(const ordered_json& value, const JsonLayout& layout, std::size_t depth, std::string& out) {
  const bool container = value.is_object() || value.is_array();
  if (!layout.pretty || !container || value.empty() || depth >= kPrettyJsonDepth) {
    out += value.dump();
    return;
  }
  out += value.is_object() ? "{\n" : "[\n";
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out += ",\n";
    first = false;
    for (std::size_t level = 0; level <= depth; ++level) out += layout.indent;
    if (value.is_object()) {
      out += ordered_json(it.key()).dump();
      out += ": ";
    }
    write_laid(*it, layout, depth + 1, out);
  }
  out += '\n';
  for (std::size_t level = 0; level < depth; ++level) out += layout.indent;
  out += value.is_object() ? '}' : ']';
}

}  // namespace

JsonLayout detect_json_layout(std::string_view text) {
  JsonLayout layout;
  std::size_t end = text.size();
  while (end > 0 && is_json_space(text[end - 1])) --end;
  layout.trailer = std::string(text.substr(end));
  const std::size_t line_end = text.substr(0, end).find('\n');
  if (line_end == std::string_view::npos) {
    layout.pretty = false;
    return layout;
  }
  std::size_t at = line_end + 1;
  std::size_t start = at;
  while (at < end && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at > start) layout.indent = std::string(text.substr(start, at - start));
  return layout;
}

ordered_json in_hinted_order(const json& value, const ordered_json* hint) {
  if (value.is_object()) {
    // Members as found, then the new ones (sorted); in a file sorted already they join in place.
    std::vector<std::pair<std::string, const ordered_json*>> found;
    if (hint && hint->is_object())
      for (auto it = hint->begin(); it != hint->end(); ++it)
        if (value.contains(it.key())) found.emplace_back(it.key(), &*it);
    std::vector<std::pair<std::string, const ordered_json*>> added;
    for (auto it = value.begin(); it != value.end(); ++it)
      if (std::none_of(found.begin(), found.end(), [&](const auto& member) { return member.first == it.key(); }))
        added.emplace_back(it.key(), nullptr);
    const auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::vector<std::pair<std::string, const ordered_json*>> order;
    if (std::is_sorted(found.begin(), found.end(), by_name))
      std::merge(found.begin(), found.end(), added.begin(), added.end(), std::back_inserter(order), by_name);
    else {
      order = std::move(found);
      order.insert(order.end(), added.begin(), added.end());
    }
    ordered_json out = ordered_json::object();
    for (const auto& [name, member_hint] : order) out[name] = in_hinted_order(value.at(name), member_hint);
    return out;
  }
  if (value.is_array()) {
    ordered_json out = ordered_json::array();
    const bool hinted = hint && hint->is_array();
    for (std::size_t i = 0; i < value.size(); ++i)
      out.push_back(in_hinted_order(value[i], hinted && i < hint->size() ? &(*hint)[i] : nullptr));
    return out;
  }
  return scalar_copy(value);
}

std::string layout_json(const ordered_json& value, const JsonLayout& layout) {
  std::string out;
  write_laid(value, layout, 0, out);
  out += layout.trailer;
  return out;
}

std::optional<std::string> relaid_openclaw_text(const std::string* old_text, const json& document) {
  if (!old_text) return layout_json(in_hinted_order(document, nullptr), JsonLayout{});
  auto old_value = parse_openclaw_json(*old_text);
  // The sorted text of both tells a changed value apart, an integer that became a float included.
  if (old_value && old_value->dump() == document.dump()) return std::nullopt;
  auto hint = parse_json_text<ordered_json>(*old_text);
  if (!old_value || !hint) return layout_json(in_hinted_order(document, nullptr), JsonLayout{});
  return layout_json(in_hinted_order(document, &*hint), detect_json_layout(*old_text));
}

}  // namespace pelmar::gateway
