#pragma once
// The update server's version document, read strictly, and the record check_update answers.
#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "updater/platform_info.hpp"

namespace pelmar::updater {

// The package URL keys, in document (and array-form) order after version and changelog.
inline constexpr std::array<std::string_view, 8> kUrlKeys = {
    "deb_url",         "rpm_url",         "appimage_url",      "macos_dmg_url",
    "windows_exe_url", "windows_msi_url", "windows_setup_url", "windows_update_url"};

struct VersionResp {
  std::string version;
  std::vector<std::string> changelog;
  // Indexed like kUrlKeys; a null value in the document counts as absent.
  std::array<std::optional<std::string>, kUrlKeys.size()> urls;

  const std::optional<std::string>& url(std::string_view key) const;
};

// Reads the document: an object (unknown keys skipped, a repeated key refused) or an array
// of the ten values in order (missing trailing values take their defaults). `version` is
// required; nulls count only for the URL keys; nothing but white space may follow.
// The error is the reader's description of what broke.
Result<VersionResp> read_version_resp(std::string_view text);

struct PackageChoice {
  std::string download_url;
  std::string platform;
  std::string package_type;
  bool need_sudo = false;
};

// The first present URL of the target's keys; fails with
// "该平台 (<platform>) 暂无安装包，请联系管理员" when none is present.
Result<PackageChoice> pick_platform_package(const VersionResp& resp, const UpdateTarget& target);

struct UpdateInfo {
  bool has_update = false;
  std::string current_version;
  std::string latest_version;
  std::vector<std::string> changelog;
  PackageChoice package;
  std::array<std::optional<std::string>, kUrlKeys.size()> urls;
};

// Keys in the order has_update, current_version, latest_version, changelog, download_url,
// platform, package_type, need_sudo, then every URL key (null when absent).
nlohmann::ordered_json to_json(const UpdateInfo& info);

}  // namespace pelmar::updater
