#include "updater/platform_info.hpp"

#include <cstdint>
#include <cstdlib>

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
  if (value && valid_utf8(value)) return value;
  return builtin_update_base_url();
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, code = c & 0x07;
    } else {
      return false;
    }
    if (text.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMin[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace pelmar::updater
