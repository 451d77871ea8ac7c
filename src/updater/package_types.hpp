#pragma once
// The package types an update can come as, one row a type: the downloaded file's extension,
// its installer, and what the installation does around it.
#include <string_view>

namespace pelmar::updater {

enum class Installer { Dpkg, Rpm, AppImage, OpenWithHandler };

// How the program hands over to the new version once the package is installed.
enum class Handover { Restart, Exit, LaunchAppImageAndExit };

struct PackageType {
  std::string_view name;  // as the update check reports it (case matters)
  std::string_view extension;
  Installer installer;
  // The package replaces files the running gateway holds.
  bool stops_gateway;
  // A package opened with its handler may still be read after we hand over, so it is kept.
  bool kept_after_install;
  Handover handover;
};

// The row of a type; nullptr for a type no build installs.
const PackageType* find_package_type(std::string_view name);

}  // namespace pelmar::updater
