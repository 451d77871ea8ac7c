#pragma once
// install_update: download the package, stop the gateway where the package needs it, run the
// installer for the package type and hand over to the new version.
#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "lib/app_handle.hpp"
#include "platform/installer_runner.hpp"
#include "updater/package_download.hpp"

namespace pelmar::updater {

// sudo -S dpkg -i <path>, the password and a newline on standard input.
Status install_deb(platform::InstallerRunner& runner, const std::string& path, const std::string& password);
// sudo -S rpm -i --force <path>, the password and a newline on standard input.
Status install_rpm(platform::InstallerRunner& runner, const std::string& path, const std::string& password);
// cmd /c start "" <path>: opens the package with its handler and does not wait for it.
Status install_windows(platform::InstallerRunner& runner, const std::string& path, const std::string& package_type);
// Replaces the running AppImage named by APPIMAGE with the downloaded file. Fails when the
// program is not running as an AppImage (the downloaded file is only made executable).
Status install_appimage(platform::InstallerRunner& runner, const std::string& path);

// The local gateway as the installer needs it.
class GatewayControl {
 public:
  virtual ~GatewayControl() = default;
  virtual void stop() = 0;
  // Starts it again after an installation that failed.
  virtual void start() = 0;
};

struct InstallContext {
  platform::InstallerRunner& runner;
  GatewayControl& gateway;
  AppHandle& app;
  DownloadOptions download;
};

// "installed", or the error text of the step that failed. For deb, rpm and dmg a successful
// installation restarts the program through the application handle and does not return there.
Result<std::string> install_update(InstallContext& context, const std::string& download_url,
                                   const std::string& password, const std::string& package_type);

}  // namespace pelmar::updater
