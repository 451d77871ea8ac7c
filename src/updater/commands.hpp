#pragma once
// The updater's commands in the registry: get_platform, check_update and install_update.
#include <string>

#include "lib/app_handle.hpp"
#include "lib/services.hpp"
#include "platform/installer_runner.hpp"
#include "updater/installers.hpp"

namespace pelmar::updater {

// The local gateway through the supervisor: stop_gateway_process and ensure_gateway_running.
GatewayControl& supervised_gateway();

struct UpdaterBindings {
  AppHandle& app;
  // The application configuration's version (what get_app_version answers); empty: "0.0.0".
  std::string app_version;
  GatewayControl& gateway = supervised_gateway();
  platform::InstallerRunner& runner = platform::system_installer_runner();
  DownloadOptions download = {};
};

void bind_updater_commands(Services& services, UpdaterBindings bindings);

}  // namespace pelmar::updater
