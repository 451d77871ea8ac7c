/*
 * Reads JSON text through the library's event parser instead of its plain parse call, so that
 * limits apply before a value is built. Each event passes through a builder that counts depth,
 * tells an optional observer, and then hands the event to the library's tree builder. A false
 * answer from any of these stops the parse, and the stored error text becomes the result. The
 * strict reader is the same path with an observer that refuses repeated member names.
 */
#include "common/strict_json.hpp"

#include <fmt/format.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/json_errors.hpp"

namespace pelmar {
namespace {

// Turns "[json.exception.parse_error.101] parse error" into "parse error"; text without the tag is
// returned unchanged.
std::string without_library_tag(std::string_view what) {
  if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string_view::npos)
    what.remove_prefix(close + 2);
  return std::string(what);
}

// The duplicate-member rule of parse_strict_json, checked as keys arrive.
class DuplicateWatch final : public JsonReadObserver {
 public:
  DuplicateWatch(const std::set<std::string>* watched, DuplicateScope scope) : watched_(watched), scope_(scope) {}

  void open(std::size_t depth, bool object) override {
    // Each checked object gets its own set of names, so {"a":{"a":1}} is accepted while
    // {"a":1,"a":2} is refused at the second key.
    if (object && applies(depth)) open_objects_.emplace_back();
    kinds_.push_back(object);
  }
  void close(std::size_t depth) override {
    // close() is not told whether an object or an array ends, so kinds_ supplies it. The test must
    // mirror the one in open(), or the two stacks drift apart.
    if (kinds_.back() && applies(depth)) open_objects_.pop_back();
    kinds_.pop_back();
  }
  Status key(std::size_t depth, const std::string& name) override {
    // This return must come before back() is used: with TopLevel, objects below depth 1 have no
    // set of their own. A null watched_ means that every name is checked.
    if (!applies(depth) || (watched_ && !watched_->count(name))) return {};
    if (!open_objects_.back().insert(name).second) return fail(json_errors::duplicate_field(name));
    return {};
  }

 private:
  bool applies(std::size_t depth) const { return scope_ == DuplicateScope::Everywhere || depth == 1; }

  // Not owned; the set must outlive the watch.
  const std::set<std::string>* watched_;
  DuplicateScope scope_;
  std::vector<bool> kinds_;  // open containers: object or array
  std::vector<std::set<std::string>> open_objects_;
};

// The library's tree builder behind a depth count. Object and array depths are counted
// together, since both recurse when a value is copied, converted or printed.
template <class Json>
class BoundedBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  // With exceptions off, the library's builder answers false on a parse error, which lets the
  // stored text be returned instead of a throw.
  BoundedBuilder(Json& root, JsonReadObserver* observer)
      : builder_(root, /*allow_exceptions=*/false), observer_(observer) {}

  bool null() { return scalar() && builder_.null(); }
  bool boolean(bool value) { return scalar() && builder_.boolean(value); }
  bool number_integer(number_integer_t value) { return scalar() && builder_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return scalar() && builder_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) { return scalar() && builder_.number_float(value, text); }
  bool string(string_t& value) { return scalar() && builder_.string(value); }
  bool binary(binary_t& value) { return scalar() && builder_.binary(value); }

  bool start_object(std::size_t elements) { return enter(true) && builder_.start_object(elements); }
  bool key(string_t& name) {
    if (observer_) {
      // The observer sees the name before the tree does, so a refused member never enters the
      // value.
      if (auto admitted = observer_->key(depth_, name); !admitted) {
        error_ = std::move(admitted).error();
        return false;
      }
    }
    return builder_.key(name);
  }
  bool end_object() { return leave() && builder_.end_object(); }
  bool start_array(std::size_t elements) { return enter(false) && builder_.start_array(elements); }
  bool end_array() { return leave() && builder_.end_array(); }

  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& error) {
    error_ = without_library_tag(error.what());
    return builder_.parse_error(position, last_token, error);
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  bool scalar() {
    if (observer_) observer_->scalar();
    return true;
  }
  bool enter(bool object) {
    // Level 512 is accepted; the 513th opening stops the parse before the builder creates that
    // container. The count is not restored, since no further events follow.
    if (++depth_ > kMaxJsonDepth) {
      error_ = json_too_deep_text();
      return false;
    }
    if (observer_) observer_->open(depth_, object);
    return true;
  }
  bool leave() {
    // The observer is told before the count drops, so close() gets the same depth as the matching
    // open().
    if (observer_) observer_->close(depth_);
    --depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  JsonReadObserver* observer_;
  // 0 outside any container, 1 inside the document's own array or object.
  std::size_t depth_ = 0;
  // Set by a refused key, by excess depth or by a syntax error; parse_bounded turns it into the
  // result.
  std::optional<std::string> error_;
};

template <class Json>
Result<Json> parse_bounded(std::string_view text, JsonReadObserver* observer) {
  // The library's reader takes a NUL byte for the end of the text and ignores what follows.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return fail(fmt::format("NUL byte in JSON text at byte {}", nul));
  try {
    Json root;
    BoundedBuilder<Json> builder(root, observer);
    // strict refuses anything but white space after the document, and comments count as syntax
    // errors.
    const bool complete = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                          /*strict=*/true, /*ignore_comments=*/false);
    // The partly built root is dropped here; callers get either a complete value or an error.
    if (!complete) return fail(builder.error().value_or("invalid JSON text"));
    return root;
  } catch (const std::bad_alloc&) {
    return fail("out of memory while reading JSON text");
  } catch (const nlohmann::json::exception& error) {
    return fail(without_library_tag(error.what()));
  }
}

}  // namespace

std::string json_too_deep_text() { return fmt::format("JSON text nested deeper than {} levels", kMaxJsonDepth); }

std::string dump_compact(const nlohmann::json& value) {
  // An indent of -1 keeps the output on one line, and false leaves non-ASCII characters unescaped.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump_compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

template <class Json>
Result<Json> parse_json_text(std::string_view text) {
  return parse_bounded<Json>(text, nullptr);
}

template <class Json>
Result<Json> parse_json_text(std::string_view text, JsonReadObserver& observer) {
  return parse_bounded<Json>(text, &observer);
}

// The template bodies exist only in this source, so each combination that callers use needs an
// instantiation here and a matching extern declaration in the header.
template Result<nlohmann::json> parse_json_text<nlohmann::json>(std::string_view);
template Result<nlohmann::ordered_json> parse_json_text<nlohmann::ordered_json>(std::string_view);
template Result<nlohmann::json> parse_json_text<nlohmann::json>(std::string_view, JsonReadObserver&);

Result<nlohmann::json> parse_strict_json(std::string_view text, const std::set<std::string>* watched,
                                         DuplicateScope scope) {
  // The library's reader skips a leading UTF-8 byte-order mark, so it has to be refused before
  // parsing starts.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the document");
  DuplicateWatch watch(watched, scope);
  return parse_json_text<nlohmann::json>(text, watch);
}

}  // namespace pelmar
