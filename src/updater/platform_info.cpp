/*
 * Answers which platform and package this build stands for and where its update server is. The
 * package type and built-in base come from build macros, while PELMAR_API can replace the base at
 * run time. On builds other than Windows get_platform takes its answer from update_target, so the
 * two agree there.
 */
#include "updater/platform_info.hpp"

#include <cstdlib>

#include "common/utf8.hpp"

#ifndef PELMAR_PACKAGE_TYPE
#define PELMAR_PACKAGE_TYPE "deb"
#endif
#ifndef PELMAR_UPDATE_BASE_URL
#define PELMAR_UPDATE_BASE_URL "https://api.pelmar.app"
#endif

namespace pelmar::updater {

nlohmann::ordered_json to_json(const PlatformInfo& info) {
  nlohmann::ordered_json out;
  out["platform"] = info.platform;
  out["package_type"] = info.package_type;
  out["need_sudo"] = info.need_sudo;
  return out;
}

PlatformInfo get_platform() {
#if defined(_WIN32)
  return {"windows", "msi", false};
#else
  auto target = update_target();
  return {target.platform, target.package_type, target.need_sudo};
#endif
}

UpdateTarget update_target_for(const std::string& platform, const std::string& package_type) {
  if (platform == "windows") return {"windows", "exe", false, {"windows_update_url", "windows_exe_url", "windows_msi_url"}};
  if (package_type == "rpm") return {"linux", "rpm", true, {"rpm_url"}};
  if (package_type == "appimage") return {"linux", "appimage", false, {"appimage_url"}};
  // A package type not named above ends here as "deb".
  return {"linux", "deb", true, {"deb_url"}};
}

UpdateTarget update_target() {
#if defined(_WIN32)
  return update_target_for("windows", "");
#else
  return update_target_for("linux", PELMAR_PACKAGE_TYPE);
#endif
}

std::string builtin_update_base_url() { return PELMAR_UPDATE_BASE_URL; }

std::string update_base_url() {
  const char* value = std::getenv("PELMAR_API");
  if (value && is_valid_utf8(value)) return value;
  return builtin_update_base_url();
}

std::string update_server_address() {
  auto url = update_base_url();
  const auto scheme = url.find("://");
  const auto start = scheme == std::string::npos ? 0 : scheme + 3;
  const auto end = url.find_first_of("/?#", start);
  const auto at = url.substr(start, end == std::string::npos ? std::string::npos : end - start).rfind('@');
  if (at != std::string::npos) url.erase(start, at + 1);
  return url;
}

}  // namespace pelmar::updater
