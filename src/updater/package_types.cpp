/*
 * Keeps the fixed table of package types and finds a row by name, so that callers read a type's
 * extension, installer and handover from one place.
 */
#include "updater/package_types.hpp"

namespace pelmar::updater {
namespace {

// name, extension, installer, stops the gateway, kept after install, handover
constexpr PackageType kPackageTypes[] = {
    {"deb", "deb", Installer::Dpkg, true, false, Handover::Restart},
    {"rpm", "rpm", Installer::Rpm, true, false, Handover::Restart},
    {"dmg", "dmg", Installer::OpenWithHandler, true, true, Handover::Restart},
    {"exe", "exe", Installer::OpenWithHandler, false, true, Handover::Exit},
    {"msi", "msi", Installer::OpenWithHandler, false, true, Handover::Exit},
    {"appimage", "AppImage", Installer::AppImage, true, false, Handover::LaunchAppImageAndExit},
};

}  // namespace

// The pointer leads into a constant table that lives as long as the program; the caller must not
// free it.
const PackageType* find_package_type(std::string_view name) {
  for (const auto& type : kPackageTypes)
    if (type.name == name) return &type;
  return nullptr;
}

}  // namespace pelmar::updater
