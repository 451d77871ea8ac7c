/*
 * Maps a JSON text to a tree of byte spans and compares such a tree with a value. nlohmann's SAX
 * parser checks the grammar and reads through an iterator that counts the bytes taken; the builder
 * combines each event with that count and keeps a stack of open objects and arrays. Both share one
 * counter, so positions are right only while the parser is running and reporting in text order.
 * The comparison walks the tree beside a value and leaves scalars to the rule that compares two
 * values.
 */
#include "common/json_text_tree.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "common/strict_json.hpp"

namespace pelmar {
namespace {

using nlohmann::json;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Enough to find where a number ends, since the parser has already accepted its form.
bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Hands the parser the text and notes how far it has read: a string, literal or closing bracket
// ends where the parser stopped when it reports it.
class ReadCountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Copies made by the parser share `read`, so the count survives copying; the counter must
  // outlive them.
  ReadCountingIterator(const char* at, const char* base, std::size_t* read) : at_(at), base_(base), read_(read) {}
  // Reading a byte moves the count, not ++: reading offset 4 makes it 5. The maximum keeps it from
  // going back when an older copy is read.
  reference operator*() const {
    *read_ = std::max(*read_, static_cast<std::size_t>(at_ - base_) + 1);
    return *at_;
  }
  ReadCountingIterator& operator++() {
    ++at_;
    return *this;
  }
  ReadCountingIterator operator++(int) {
    auto before = *this;
    ++at_;
    return before;
  }
  bool operator==(const ReadCountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const ReadCountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  const char* base_;
  std::size_t* read_;
};

// The library's parser drives this; it records the text's pieces instead of building a value.
class TextTreeBuilder {
 public:
  // `read` is kept by reference, so each event sees the position of that moment.
  TextTreeBuilder(std::string_view text, const std::size_t& read) : text_(text), read_(read) {}

  bool null() { return scalar(nullptr, read_); }
  bool boolean(bool value) { return scalar(value, read_); }
  bool number_integer(json::number_integer_t value) { return number(value); }
  bool number_unsigned(json::number_unsigned_t value) { return number(value); }
  bool number_float(json::number_float_t value, const std::string&) { return number(value); }
  bool string(std::string& value) { return scalar(value, read_); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  // The name waits in the frame until its value is placed. In {"a": 1} the cursor is 1 after the
  // bracket, so lead and key_begin are 1 and key_end is 4.
  bool key(std::string& name) {
    auto& frame = stack_.back();
    frame.key = name;
    frame.lead = frame.cursor;
    frame.key_begin = value_start(frame.cursor);
    frame.key_end = read_;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // Stops without throwing, so malformed text ends as an empty optional.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<JsonTextNode> root;

 private:
  // One object or array still open. The key fields describe the member whose value comes next, and
  // member_at gives the index of the latest child of each name.
  struct Frame {
    JsonTextNode node;
    std::size_t cursor = 0;  // just after the last child, or the opening bracket
    std::string key;
    std::size_t lead = 0, key_begin = 0, key_end = 0;
    std::unordered_map<std::string, std::size_t> member_at;
  };

  // Where the next value or name starts after `from`: past white space and one ',' or ':'.
  std::size_t value_start(std::size_t from) const {
    auto at = from;
    while (at < text_.size() && is_json_space(text_[at])) ++at;
    // In {"a": 1} the search from 4 passes the colon and the space and gives 6 as the value's
    // start.
    if (at < text_.size() && (text_[at] == ',' || text_[at] == ':')) ++at;
    while (at < text_.size() && is_json_space(text_[at])) ++at;
    return at;
  }
  std::size_t next_value_start() const {
    if (stack_.empty()) return value_start(0);
    const auto& frame = stack_.back();
    // A member's value follows its name, while an element follows the previous element or the
    // bracket.
    return value_start(frame.node.type == json::value_t::object ? frame.key_end : frame.cursor);
  }

  bool open(json::value_t type) {
    // Returning false makes the whole parse fail. The limit also bounds the recursion of
    // holds_same_value() over trees built here.
    if (stack_.size() >= kMaxJsonDepth) return false;
    Frame frame;
    frame.node.type = type;
    frame.node.begin = next_value_start();
    frame.cursor = frame.node.begin + 1;
    stack_.push_back(std::move(frame));
    return true;
  }
  bool scalar(json value, std::size_t end) {
    JsonTextNode node;
    node.type = value.type();
    node.begin = next_value_start();
    node.end = end;
    node.scalar = std::move(value);
    return place(std::move(node));
  }
  bool number(json value) {
    // The parser has read one byte past a number to see where it ends.
    const auto begin = next_value_start();
    // At the end of the text there is no such extra byte, so taking one off read_ would not be
    // reliable. Scanning gives 1 to 3 for the number in [12,3].
    auto end = begin;
    while (end < text_.size() && is_number_char(text_[end])) ++end;
    JsonTextNode node;
    node.type = value.type();
    node.begin = begin;
    node.end = end;
    node.scalar = std::move(value);
    return place(std::move(node));
  }
  bool close() {
    // Taken off the stack first, so that place() finds the parent on top, or no frame when this is
    // the root.
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    frame.node.end = read_;
    return place(std::move(frame.node));
  }
  bool place(JsonTextNode node) {
    if (stack_.empty()) {
      root = std::move(node);
      return true;
    }
    auto& frame = stack_.back();
    JsonTextChild child;
    if (frame.node.type == json::value_t::object) {
      child.lead = frame.lead;
      child.key_begin = frame.key_begin;
      child.key_end = frame.key_end;
      child.key = std::move(frame.key);
      // With {"a":1,"b":2,"a":3} the third child finds index 0, marks that child shadowed and
      // stores index 2; live stays 2. Shadowed children stay in the list because their text still
      // has a place.
      auto [at, added] = frame.member_at.try_emplace(child.key, frame.node.children.size());
      if (!added) {
        frame.node.children[at->second].shadowed = true;
        at->second = frame.node.children.size();
      } else {
        ++frame.node.live;
      }
    } else {
      child.lead = frame.cursor;
      child.key_begin = child.key_end = node.begin;
      ++frame.node.live;
    }
    // The next sibling's lead, or the search for its start, begins where this value ends.
    frame.cursor = node.end;
    child.node = std::move(node);
    frame.node.children.push_back(std::move(child));
    return true;
  }

  std::string_view text_;
  const std::size_t& read_;
  std::vector<Frame> stack_;
};

}  // namespace

std::optional<JsonTextNode> read_json_text_tree(std::string_view text) {
  // nlohmann's lexer takes a NUL byte as the end of input, so whatever follows it would go
  // unnoticed.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::size_t read = 0;
  TextTreeBuilder builder(text, read);
  const ReadCountingIterator first(text.data(), text.data(), &read);
  const ReadCountingIterator last(text.data() + text.size(), text.data(), &read);
  try {
    if (!json::sax_parse(first, last, &builder, json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false))
      return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return std::move(builder.root);
}

bool holds_same_value(const JsonTextNode& node, const json& value) {
  switch (node.type) {
    case json::value_t::object: {
      // A json object holds each name once, so its size is matched against live, not against the
      // number of children.
      if (!value.is_object() || value.size() != node.live) return false;
      for (const auto& child : node.children) {
        if (child.shadowed) continue;
        auto it = value.find(child.key);
        if (it == value.end() || !holds_same_value(child.node, *it)) return false;
      }
      return true;
    }
    case json::value_t::array: {
      if (!value.is_array() || value.size() != node.children.size()) return false;
      for (std::size_t i = 0; i < node.children.size(); ++i)
        if (!holds_same_value(node.children[i].node, value[i])) return false;
      return true;
    }
    default:
      return same_json_value(node.scalar, value);
  }
}

bool same_json_value(const json& a, const json& b) {
  // Must come before the type check: a 5 stored as signed and a 5 stored as unsigned have
  // different types but are the same number.
  if (a.is_number() && b.is_number()) return a.is_number_float() == b.is_number_float() && a == b;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !same_json_value(*it, *other)) return false;
      }
      return true;
    }
    case json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_json_value(a[i], b[i])) return false;
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace pelmar
