#pragma once
// What this build counts as its own platform and package, fixed when it is built.
//
// A Windows build answers {"windows", "msi", false} from get_platform and installs "exe"
// packages from the Windows URLs of the version document. A Linux build is built as one
// package type (the PELMAR_PACKAGE_TYPE build setting: "deb" by default, or "rpm" or
// "appimage"); it reports platform "linux" with that type, and the update check offers the
// matching URL of the version document. The front end sends every request through its own
// fetch on any platform but "windows".
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace pelmar::updater {

struct PlatformInfo {
  std::string platform;
  std::string package_type;
  bool need_sudo = false;
};

// Keys in the order platform, package_type, need_sudo.
nlohmann::ordered_json to_json(const PlatformInfo& info);

// The platform report of this build. Never fails.
PlatformInfo get_platform();

// What the update check offers for a platform: the package type and sudo need it reports,
// and the version-document URL keys it picks from, first present one wins.
struct UpdateTarget {
  std::string platform;
  std::string package_type;
  bool need_sudo = false;
  std::vector<std::string> url_keys;
};

// The target of a build for `platform` ("windows" or "linux") built as `package_type`
// ("deb", "rpm" or "appimage" on Linux; ignored on Windows).
UpdateTarget update_target_for(const std::string& platform, const std::string& package_type);

// The target of this build.
UpdateTarget update_target();

// The built-in update-server base URL of this build (https, no path, no trailing slash).
std::string builtin_update_base_url();

// The update-server base: PELMAR_API when it is set and valid UTF-8, used exactly as it stands
// (empty included); else the built-in base. Read anew at each call.
std::string update_base_url();

// The update-server base as the update page shows it: update_base_url() without a user name or
// password in its authority.
std::string update_server_address();

}  // namespace pelmar::updater
