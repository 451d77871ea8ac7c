/*
 * Reads the version document into a VersionResp, picks a target's package from it, and writes the
 * resulting UpdateInfo as JSON. Fields are known by number: 0 is version, 1 is changelog, and from
 * 2 on they follow kUrlKeys. The object form and the array form share read_field through these
 * numbers, so the order of kUrlKeys is part of the format.
 */
#include "updater/version_resp.hpp"

#include <fmt/format.h>

#include <set>

#include "common/json_errors.hpp"
#include "common/strict_json.hpp"

namespace pelmar::updater {
namespace {

using Json = nlohmann::json;

// Two leading fields and eight URL keys make 10, the longest array accepted.
constexpr std::size_t kFieldCount = 2 + kUrlKeys.size();

std::string_view field_name(std::size_t field) {
  if (field == 0) return "version";
  if (field == 1) return "changelog";
  return kUrlKeys[field - 2];
}

// One member's value, already found in the object or the array, into its field.
Status read_field(std::size_t field, const Json& value, VersionResp& out) {
  if (field == 0) {
    if (!value.is_string()) return fail(json_errors::invalid_type(value, "a string"));
    out.version = value.get<std::string>();
    return {};
  }
  if (field == 1) {
    if (!value.is_array()) return fail(json_errors::invalid_type(value, "a sequence"));
    for (const auto& line : value) {
      if (!line.is_string()) return fail(json_errors::invalid_type(line, "a string"));
      out.changelog.push_back(line.get<std::string>());
    }
    return {};
  }
  // A null leaves the optional empty, as if the key were absent; version and changelog refuse null
  // through their type checks.
  if (value.is_null()) return {};
  if (!value.is_string()) return fail(json_errors::invalid_type(value, "a string"));
  out.urls[field - 2] = value.get<std::string>();
  return {};
}

Result<VersionResp> read_document(const Json& doc) {
  VersionResp out;
  if (doc.is_array()) {
    if (doc.empty()) return fail(json_errors::invalid_length(0, "struct VersionResp with at least 1 element"));
    if (doc.size() > kFieldCount)
      return fail(json_errors::invalid_length(doc.size(), fmt::format("at most {} elements", kFieldCount)));
    for (std::size_t i = 0; i < doc.size(); ++i)
      if (auto ok = read_field(i, doc[i], out); !ok) return fail(ok.error());
    return out;
  }
  if (!doc.is_object()) return fail(json_errors::invalid_type(doc, "struct VersionResp"));
  // Goes by field number, not by document order, so with two bad members the error names the
  // lower-numbered one.
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    auto it = doc.find(field_name(i));
    if (it == doc.end()) continue;
    if (auto ok = read_field(i, *it, out); !ok) return fail(ok.error());
  }
  // Checked last: a document with a bad URL value and no version reports the bad value.
  if (!doc.contains("version")) return fail(json_errors::missing_field("version"));
  return out;
}

}  // namespace

const std::optional<std::string>& VersionResp::url(std::string_view key) const {
  // The function returns a reference, so an unknown key needs an empty value that outlives the
  // call.
  static const std::optional<std::string> none;
  for (std::size_t i = 0; i < kUrlKeys.size(); ++i)
    if (kUrlKeys[i] == key) return urls[i];
  return none;
}

Result<VersionResp> read_version_resp(std::string_view text) {
  // Only the known members may not repeat; anything else, and whatever an unknown member
  // holds, is skipped.
  static const std::set<std::string> known = [] {
    std::set<std::string> names;
    for (std::size_t i = 0; i < kFieldCount; ++i) names.emplace(field_name(i));
    return names;
  }();
  auto doc = parse_strict_json(text, &known, DuplicateScope::TopLevel);
  if (!doc) return fail(doc.error());
  return read_document(*doc);
}

Result<PackageChoice> pick_platform_package(const VersionResp& resp, const UpdateTarget& target) {
  // The target's order decides, not the document's: with both windows_update_url and
  // windows_exe_url present, a Windows target takes the first.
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
  // Absent URLs are written as null, so the reader of the JSON finds each key in place.
  for (std::size_t i = 0; i < kUrlKeys.size(); ++i)
    out[std::string(kUrlKeys[i])] = info.urls[i] ? nlohmann::ordered_json(*info.urls[i]) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace pelmar::updater
