// Strict reading goes through the JSON library's SAX interface, so a repeated key or a null
// is seen as it is parsed instead of being folded away by a DOM.
#include "updater/version_resp.hpp"

#include <fmt/format.h>

namespace pelmar::updater {
namespace {

using Json = nlohmann::json;

constexpr int kFieldCount = 2 + static_cast<int>(kUrlKeys.size());
constexpr int kUnknownField = -1;

std::string_view field_name(int field) {
  if (field == 0) return "version";
  if (field == 1) return "changelog";
  return kUrlKeys[static_cast<std::size_t>(field - 2)];
}

int field_index(std::string_view key) {
  for (int i = 0; i < kFieldCount; ++i)
    if (field_name(i) == key) return i;
  return kUnknownField;
}

enum class Kind { Null, Boolean, Integer, Float, String, Object, Array };

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Boolean: return "boolean";
    case Kind::Integer: return "integer";
    case Kind::Float: return "floating point";
    case Kind::String: return "string";
    case Kind::Object: return "map";
    case Kind::Array: return "sequence";
  }
  return "value";
}

class Reader final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return scalar(Kind::Null, nullptr); }
  bool boolean(bool) override { return scalar(Kind::Boolean, nullptr); }
  bool number_integer(number_integer_t) override { return scalar(Kind::Integer, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::Integer, nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Float, nullptr); }
  bool string(string_t& value) override { return scalar(Kind::String, &value); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Kind::Object); }
  bool start_array(std::size_t) override { return open(Kind::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& key) override {
    if (skip_depth_ > 0 || depth_ != 1) return true;
    field_ = field_index(key);
    if (field_ != kUnknownField) {
      if (seen_[field_]) return fail_with(fmt::format("duplicate field `{}`", key));
      seen_[field_] = true;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string_view what = ex.what();
    if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string_view::npos)
      what.remove_prefix(close + 2);
    return fail_with(std::string(what));
  }

  Result<VersionResp> finish(bool parsed) {
    if (!error_.empty()) return fail(error_);
    if (!parsed || !done_) return fail("incomplete document");
    return std::move(out_);
  }

 private:
  bool fail_with(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  // Picks the field the next value at depth 1 belongs to.
  bool next_member() {
    if (top_ != Kind::Array) return true;
    if (array_index_ >= kFieldCount)
      return fail_with(fmt::format("invalid length {}, expected at most {} elements", array_index_ + 1, kFieldCount));
    field_ = array_index_++;
    seen_[field_] = true;
    return true;
  }

  bool scalar(Kind kind, std::string* text) {
    if (skip_depth_ > 0) return true;
    if (in_changelog_) {
      if (kind != Kind::String) return fail_with(fmt::format("invalid type: {}, expected a string", kind_name(kind)));
      out_.changelog.push_back(std::move(*text));
      return true;
    }
    if (depth_ == 0) return fail_with(fmt::format("invalid type: {}, expected struct VersionResp", kind_name(kind)));
    if (!next_member()) return false;
    if (field_ == kUnknownField) return true;
    if (field_ == 0) {
      if (kind != Kind::String) return fail_with(fmt::format("invalid type: {}, expected a string", kind_name(kind)));
      out_.version = std::move(*text);
      has_version_ = true;
      return true;
    }
    if (field_ == 1) return fail_with(fmt::format("invalid type: {}, expected a sequence", kind_name(kind)));
    if (kind == Kind::Null) return true;
    if (kind != Kind::String) return fail_with(fmt::format("invalid type: {}, expected a string", kind_name(kind)));
    out_.urls[static_cast<std::size_t>(field_ - 2)] = std::move(*text);
    return true;
  }

  bool open(Kind kind) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (in_changelog_) return fail_with(fmt::format("invalid type: {}, expected a string", kind_name(kind)));
    if (depth_ == 0) {
      top_ = kind;
      depth_ = 1;
      return true;
    }
    if (!next_member()) return false;
    if (field_ == kUnknownField) {
      skip_depth_ = 1;
      return true;
    }
    if (field_ == 1 && kind == Kind::Array) {
      in_changelog_ = true;
      return true;
    }
    return fail_with(fmt::format("invalid type: {}, expected {}", kind_name(kind),
                                 field_ == 1 ? "a sequence" : "a string"));
  }

  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (in_changelog_) {
      in_changelog_ = false;
      return true;
    }
    // Only the top-level container is left to close.
    depth_ = 0;
    if (top_ == Kind::Array && array_index_ == 0)
      return fail_with("invalid length 0, expected struct VersionResp with at least 1 element");
    if (!has_version_) return fail_with("missing field `version`");
    done_ = true;
    return true;
  }

  VersionResp out_;
  std::string error_;
  Kind top_ = Kind::Null;
  int depth_ = 0;
  int field_ = kUnknownField;
  int array_index_ = 0;
  int skip_depth_ = 0;
  bool in_changelog_ = false;
  bool has_version_ = false;
  bool done_ = false;
  bool seen_[kFieldCount] = {};
};

}  // namespace

const std::optional<std::string>& VersionResp::url(std::string_view key) const {
  static const std::optional<std::string> none;
  for (std::size_t i = 0; i < kUrlKeys.size(); ++i)
    if (kUrlKeys[i] == key) return urls[i];
  return none;
}

Result<VersionResp> read_version_resp(std::string_view text) {
  Reader reader;
  bool parsed = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true);
  return reader.finish(parsed);
}

Result<PackageChoice> pick_platform_package(const VersionResp& resp, const UpdateTarget& target) {
  for (const auto& key : target.url_keys) {
    if (const auto& url = resp.url(key)) return PackageChoice{*url, target.platform, target.package_type, target.need_sudo};
  }
  return fail(fmt::format("该平台 ({}) 暂无安装包，请联系管理员", target.platform));
}

nlohmann::ordered_json to_json(const UpdateInfo& info) {
  nlohmann::ordered_json out;
  out["has_update"] = info.has_update;
  out["current_version"] = info.current_version;
  out["latest_version"] = info.latest_version;
  out["changelog"] = info.changelog;
  out["download_url"] = info.package.download_url;
  out["platform"] = info.package.platform;
  out["package_type"] = info.package.package_type;
  out["need_sudo"] = info.package.need_sudo;
  for (std::size_t i = 0; i < kUrlKeys.size(); ++i)
    out[std::string(kUrlKeys[i])] = info.urls[i] ? nlohmann::ordered_json(*info.urls[i]) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace pelmar::updater
