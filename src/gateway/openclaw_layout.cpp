#include "gateway/openclaw_layout.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json_text_tree.hpp"
#include "gateway/openclaw_config.hpp"
#include "shell/atomic_write.hpp"

namespace pelmar::gateway {
namespace {

using nlohmann::json;

// How the file writes what an edit adds.
struct TextStyle {
  bool pretty = true;
  std::string newline = "\n";
  std::string unit = "  ";    // one level of indentation
  std::string colon = ": ";   // between a member's name and its value
};

class Relayer {
 public:
  explicit Relayer(std::string_view text) : text_(text) {}

  void detect_style(const JsonTextNode& root) {
    style_.pretty = span(root.begin, root.end).find('\n') != std::string_view::npos;
    if (const auto line_end = text_.find('\n'); line_end != std::string_view::npos && line_end > 0 &&
                                                 text_[line_end - 1] == '\r')
      style_.newline = "\r\n";
    if (!style_.pretty) style_.colon = ":";
    bool colon_found = false, unit_found = false;
    find_style(root, colon_found, unit_found);
  }

  void value(const JsonTextNode& node, const json& value, std::size_t depth, std::string& out) const {
    if (holds_same_value(node, value)) {
      out += span(node.begin, node.end);
    } else if (node.type == json::value_t::object && value.is_object()) {
      object(node, value, depth, out);
    } else if (node.type == json::value_t::array && value.is_array()) {
      array(node, value, depth, out);
    } else {
      fresh(value, depth, spans_lines(value, depth) ? line_indent(node.begin) : std::string(), out);
    }
  }

 private:
  std::string_view span(std::size_t begin, std::size_t end) const { return text_.substr(begin, end - begin); }

  // The spaces and tabs that start the line holding `at`.
  std::string line_indent(std::size_t at) const {
    auto start = at;
    while (start > 0 && text_[start - 1] != '\n') --start;
    auto end = start;
    while (end < at && (text_[end] == ' ' || text_[end] == '\t')) ++end;
    return std::string(text_.substr(start, end - start));
  }

  // Whether fresh() lays `value` out over lines (and so needs the indentation it starts at).
  bool spans_lines(const json& value, std::size_t depth) const {
    return style_.pretty && (value.is_object() || value.is_array()) && !value.empty() && depth < kPrettyJsonDepth;
  }

  // The indentation a lead puts its member or element at: what follows its last line end.
  std::string lead_indent(std::string_view lead, std::size_t container_begin) const {
    const auto line = lead.rfind('\n');
    if (line == std::string_view::npos) return line_indent(container_begin);
    auto end = line + 1;
    while (end < lead.size() && (lead[end] == ' ' || lead[end] == '\t')) ++end;
    return std::string(lead.substr(line + 1, end - line - 1));
  }

  void find_style(const JsonTextNode& node, bool& colon_found, bool& unit_found) {
    if (colon_found && unit_found) return;
    for (const auto& child : node.children) {
      if (!colon_found && node.type == json::value_t::object) {
        style_.colon = std::string(span(child.key_end, child.node.begin));
        colon_found = true;
      }
      if (!unit_found) {
        const auto lead = span(child.lead, child.key_begin);
        if (lead.find('\n') != std::string_view::npos) {
          const auto inner = lead_indent(lead, node.begin);
          const auto outer = line_indent(node.begin);
          if (inner.size() > outer.size() && inner.starts_with(outer)) {
            style_.unit = inner.substr(outer.size());
            unit_found = true;
          }
        }
      }
      find_style(child.node, colon_found, unit_found);
      if (colon_found && unit_found) return;
    }
  }

  // The leads a rewritten container gives its members or elements: the first one has the lead
  // the first had before; the others keep their own, and one that was first before, or is new,
  // takes a lead like the last one's.
  struct Leads {
    std::string first, other;
  };
  Leads leads(const JsonTextNode& node) const {
    Leads out;
    if (node.children.empty()) {
      if (style_.pretty) out.first = style_.newline + line_indent(node.begin) + style_.unit;
    } else {
      const auto& first = node.children.front();
      out.first = std::string(span(first.lead, first.key_begin));
    }
    if (node.children.size() > 1) {
      const auto& last = node.children.back();
      out.other = std::string(span(last.lead, last.key_begin));
    } else {
      out.other = "," + out.first;
    }
    return out;
  }
  std::string_view lead_at(const Leads& leads, const JsonTextNode& node, const JsonTextChild* old, std::size_t position) const {
    if (position == 0) return leads.first;
    if (old && old != &node.children.front()) return span(old->lead, old->key_begin);
    return leads.other;
  }

  // The text between the last member or element and the closing bracket.
  std::string closing(const JsonTextNode& node) const {
    if (!node.children.empty()) return std::string(span(node.children.back().node.end, node.end - 1));
    return style_.pretty ? style_.newline + line_indent(node.begin) : std::string();
  }

  void object(const JsonTextNode& node, const json& value, std::size_t depth, std::string& out) const {
    struct Member {
      const JsonTextChild* old;
      const std::string* key;
      const json* value;
    };
    std::unordered_map<std::string_view, const JsonTextChild*> by_name;
    std::vector<Member> kept, added;
    for (const auto& child : node.children) {
      if (child.shadowed) continue;
      by_name.emplace(child.key, &child);
      if (auto it = value.find(child.key); it != value.end()) kept.push_back({&child, &child.key, &*it});
    }
    for (auto it = value.begin(); it != value.end(); ++it)
      if (!by_name.contains(it.key())) added.push_back({nullptr, &it.key(), &*it});
    // Members as found, then the new ones (sorted); in a file sorted already they join in place.
    const auto by_key = [](const Member& a, const Member& b) { return *a.key < *b.key; };
    std::vector<Member> order;
    if (std::is_sorted(kept.begin(), kept.end(), by_key)) {
      std::merge(kept.begin(), kept.end(), added.begin(), added.end(), std::back_inserter(order), by_key);
    } else {
      order = std::move(kept);
      order.insert(order.end(), added.begin(), added.end());
    }
    if (order.empty()) {
      out += "{}";
      return;
    }
    const auto member_leads = leads(node);
    const std::string new_colon = node.children.empty()
                                      ? style_.colon
                                      : std::string(span(node.children.back().key_end, node.children.back().node.begin));
    out += '{';
    for (std::size_t position = 0; position < order.size(); ++position) {
      const auto& member = order[position];
      const auto lead = lead_at(member_leads, node, member.old, position);
      out += lead;
      if (member.old) {
        const auto& child = *member.old;
        out += span(child.key_begin, child.node.begin);
        this->value(child.node, *member.value, depth + 1, out);
      } else {
        out += json(*member.key).dump();
        out += new_colon;
        fresh(*member.value, depth + 1, lead_indent(lead, node.begin), out);
      }
    }
    out += closing(node);
    out += '}';
  }

  // How much of an old object element a new one keeps: the members with the same value.
  static std::size_t shared_members(const JsonTextNode& old, const json& value) {
    std::size_t shared = 0;
    for (const auto& child : old.children) {
      if (child.shadowed) continue;
      auto it = value.find(child.key);
      if (it != value.end() && holds_same_value(child.node, *it)) ++shared;
    }
    return shared;
  }

  void array(const JsonTextNode& node, const json& value, std::size_t depth, std::string& out) const {
    const auto& old = node.children;
    const std::size_t n = old.size();
    constexpr std::size_t kUnmatched = static_cast<std::size_t>(-1);
    std::vector<std::size_t> match(value.size(), kUnmatched);
    std::vector<bool> exact(value.size(), false);
    std::vector<bool> used(n, false);
    const auto pair = [&](std::size_t j, std::size_t i, bool same) {
      match[j] = i;
      exact[j] = same;
      used[i] = true;
    };
    // What an edit left alone at either end keeps its place, so that of two equal elements each
    // keeps its own text.
    std::size_t head = 0, tail = 0;
    while (head < n && head < value.size() && holds_same_value(old[head].node, value[head])) {
      pair(head, head, true);
      ++head;
    }
    while (tail < n - head && tail < value.size() - head &&
           holds_same_value(old[n - 1 - tail].node, value[value.size() - 1 - tail])) {
      pair(value.size() - 1 - tail, n - 1 - tail, true);
      ++tail;
    }
    const std::size_t old_end = n - tail, new_end = value.size() - tail;
    // Between them, equal elements first, looked for from just after the last match: a deletion
    // or an insertion keeps the search short.
    std::size_t next = head;
    for (std::size_t j = head; j < new_end && old_end > head; ++j) {
      for (std::size_t step = 0; step < old_end - head; ++step) {
        const std::size_t i = head + (next - head + step) % (old_end - head);
        if (used[i] || !holds_same_value(old[i].node, value[j])) continue;
        pair(j, i, true);
        next = i + 1 < old_end ? i + 1 : head;
        break;
      }
    }
    // A changed object keeps the layout of the old object it shares the most member values with.
    std::size_t unmatched_new = 0, unmatched_old = 0;
    for (std::size_t j = head; j < new_end; ++j) unmatched_new += match[j] == kUnmatched;
    for (std::size_t i = head; i < old_end; ++i) unmatched_old += !used[i];
    if (unmatched_new * unmatched_old <= 4096) {
      for (std::size_t j = head; j < new_end; ++j) {
        if (match[j] != kUnmatched || !value[j].is_object()) continue;
        std::size_t best = kUnmatched, best_shared = 0;
        for (std::size_t i = head; i < old_end; ++i) {
          if (used[i] || old[i].node.type != json::value_t::object) continue;
          if (const auto shared = shared_members(old[i].node, value[j]); shared > best_shared) {
            best = i;
            best_shared = shared;
          }
        }
        if (best != kUnmatched) pair(j, best, false);
      }
    }
    // Arrays have no member to tell them by: a changed one takes the next unmatched old array.
    for (std::size_t j = head, i = head; j < new_end; ++j) {
      if (match[j] != kUnmatched || !value[j].is_array()) continue;
      while (i < old_end && (used[i] || old[i].node.type != json::value_t::array)) ++i;
      if (i == old_end) break;
      pair(j, i, false);
    }
    // The rest replace the old elements left over, in order: a replaced element keeps the white
    // space and comma around it.
    for (std::size_t j = head, i = head; j < new_end; ++j) {
      if (match[j] != kUnmatched) continue;
      while (i < old_end && used[i]) ++i;
      if (i == old_end) break;
      pair(j, i, false);
    }
    if (value.empty()) {
      out += "[]";
      return;
    }
    const auto element_leads = leads(node);
    out += '[';
    for (std::size_t j = 0; j < value.size(); ++j) {
      const JsonTextChild* child = match[j] != kUnmatched ? &old[match[j]] : nullptr;
      const auto lead = lead_at(element_leads, node, child, j);
      out += lead;
      if (!child)
        fresh(value[j], depth + 1, lead_indent(lead, node.begin), out);
      else if (exact[j])
        out += span(child->node.begin, child->node.end);
      else
        this->value(child->node, value[j], depth + 1, out);
    }
    out += closing(node);
    out += ']';
  }

  // A value the old text does not hold, in the file's style, its first line at `indent`.
  void fresh(const json& value, std::size_t depth, const std::string& indent, std::string& out) const {
    if (!spans_lines(value, depth)) {
      out += value.dump();
      return;
    }
    const std::string inner = indent + style_.unit;
    out += value.is_object() ? '{' : '[';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ',';
      first = false;
      out += style_.newline;
      out += inner;
      if (value.is_object()) {
        out += json(it.key()).dump();
        out += style_.colon;
      }
      fresh(*it, depth + 1, inner, out);
    }
    out += style_.newline;
    out += indent;
    out += value.is_object() ? '}' : ']';
  }

  std::string_view text_;
  TextStyle style_;
};

}  // namespace

std::optional<std::string> relaid_openclaw_text(const std::string* old_text, const json& document) {
  if (!old_text) return pretty_json(document);
  auto old_value = parse_openclaw_json(*old_text);
  if (!old_value) return pretty_json(document);
  if (same_json_value(*old_value, document)) return std::nullopt;
  auto tree = read_json_text_tree(*old_text);
  if (!tree) return pretty_json(document);
  Relayer relayer(*old_text);
  relayer.detect_style(*tree);
  std::string out(old_text->substr(0, tree->begin));
  relayer.value(*tree, document, 0, out);
  out += std::string_view(*old_text).substr(tree->end);
  return out;
}

}  // namespace pelmar::gateway
