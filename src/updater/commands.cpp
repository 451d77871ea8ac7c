/*
 * Fills the updater's slots in the service registry with callable commands. Each one calls the
 * matching updater function and turns its result into a CommandResult, passing error text on
 * unchanged.
 */
#include "updater/commands.hpp"

#include <memory>

#include "gateway/supervisor.hpp"
#include "updater/platform_info.hpp"
#include "updater/update_check.hpp"

namespace pelmar::updater {

namespace {

class SupervisedGateway final : public GatewayControl {
 public:
  void stop() override { gateway::stop_gateway_process(); }
  void start() override { gateway::ensure_gateway_running(); }
};

}  // namespace

GatewayControl& supervised_gateway() {
  // UpdaterBindings holds this object by reference as its default gateway, so it has to live as
  // long as the program.
  static SupervisedGateway instance;
  return instance;
}

void bind_updater_commands(Services& services, UpdaterBindings bindings) {
  // The commands run after this function has returned, so they share ownership of the bindings.
  // The app, gateway and runner are still references inside it and must outlive the commands.
  auto shared = std::make_shared<UpdaterBindings>(std::move(bindings));
  if (shared->app_version.empty()) shared->app_version = "0.0.0";
  auto& commands = services.updater;
  commands.get_platform = []() -> CommandResult { return to_json(get_platform()); };
  commands.check_update = [shared]() -> CommandResult {
    auto info = check_update(shared->app_version);
    if (!info) return fail(std::move(info).error());
    return to_json(*info);
  };
  commands.get_update_server = []() -> CommandResult { return update_server_address(); };
  commands.install_update = [shared](std::string download_url, std::string password,
                                     std::string package_type) -> CommandResult {
    InstallContext context{shared->runner, shared->gateway, shared->app, shared->download};
    auto installed = install_update(context, download_url, password, package_type);
    if (!installed) return fail(std::move(installed).error());
    return *installed;
  };
}

}  // namespace pelmar::updater
