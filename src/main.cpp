// Entry point of the desktop program: prepares logging and the crash log, then runs the program.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "common/log.hpp"
#include "agents/agents.hpp"
#include "gateway/gateway_commands.hpp"
#include "gateway/supervisor.hpp"
#include "gateway_config/bind_commands.hpp"
#include "gateway_config/wecom_store.hpp"
#include "updater/commands.hpp"
#include "lib/desktop.hpp"
#include "lib/chat_base_url.hpp"
#include "lib/command_registry.hpp"
#include "lib/frontend_assets.hpp"
#include "lib/generated_context.hpp"
#include "lib/services.hpp"
#include "lib/window_tray.hpp"
#include "platform/paths.hpp"
#include "platform/stack_thread.hpp"
#include "platform/toolkit_log.hpp"
#include "shell/app_data.hpp"
#include "common/crash_log.hpp"
#include "lib/gateway_token_secret.hpp"
#include "lib/login_password_secret.hpp"
#include "gateway/single_instance.hpp"

namespace {

constexpr std::size_t kContextStack = 8u * 1024 * 1024;

int run() {
  pelmar::log::info(pelmar::log::kLib, "Starting Pelmar...");
  pelmar::gateway::ensure_single_instance({.restarted_from = pelmar::platform::take_restarted_from()});
  // The one gateway client, shared by every command that talks to the gateway.
  auto gateway_client = pelmar::gateway::manage_gateway_client();
  pelmar::gateway::start_gateway_at_launch();
  std::shared_ptr<pelmar::platform::CredentialStore> secrets =
      pelmar::platform::make_secret_service_store(pelmar::gateway_config::kWecomSecretService);
  std::shared_ptr<pelmar::platform::CredentialStore> gateway_token_store =
      pelmar::platform::make_secret_service_store(pelmar::kGatewayTokenService);
  std::shared_ptr<pelmar::platform::CredentialStore> login_password_store =
      pelmar::platform::make_secret_service_store(pelmar::kLoginPasswordService);

  // Task commands and the HTTP plugin's requests run on these workers.
  std::shared_ptr<pelmar::CommandExecutor> workers =
      pelmar::make_thread_pool_executor(std::max(2u, std::thread::hardware_concurrency()));

  // The context is built from constants on a thread with a large stack. A failure there is
  // recorded on that thread; the program then says so and ends.
  std::optional<pelmar::Result<pelmar::ApplicationContext>> built;
  auto started = pelmar::platform::run_on_thread_with_stack(kContextStack, "context", [&] {
    pelmar::run_task([&] {
      built = pelmar::generated_context(pelmar::embedded_asset_source());
      if (!*built) pelmar::crash_log_hook("the generated application context failed: " + built->error());
    });
  });
  if (!started) pelmar::fatal_stop("unable to create thread with 8MiB stack");
  if (!built || !*built) {
    std::fprintf(stderr, "the generated application context failed during its creation\n");
    pelmar::end_process(pelmar::kFatalExitCode);
  }
  // Owned until the process ends; read-only from here on.
  auto* context = new pelmar::ApplicationContext(std::move(**built));
  const pelmar::WindowConfig& window = context->config.windows.at(0);
  const auto& icon = context->default_window_icon;

  // A chat service chosen at run time (a local one for `make run`) replaces the front end's
  // built-in address too.
  std::string page_start_script;
  if (auto setting = pelmar::chat_base_url_setting(); !setting) {
    pelmar::log::warn(pelmar::log::kLib, "{}; the chat service is {}", setting.error(), pelmar::built_in_chat_base_url());
  } else if (*setting) {
    pelmar::log::info(pelmar::log::kLib, "chat service: {} (from {})", **setting, pelmar::kChatBaseUrlVariable);
    page_start_script = "window.__PELMAR_CHAT_BASE_URL__ = " + nlohmann::json(**setting).dump() + ";";
  }

  pelmar::DesktopSetup setup{
      .window = {.label = window.label,
                 .title = window.title,
                 .width = window.width,
                 .height = window.height,
                 .decorations = window.decorations,
                 .resizable = window.resizable,
                 .visible = window.visible,
                 .focused = window.focus},
      .page_url = std::string(pelmar::platform::kAppOrigin) + "/" + window.url,
      .page_start_script = std::move(page_start_script),
      .assets = [assets = context->assets.get()](std::string_view key) -> std::optional<pelmar::platform::WebAsset> {
        auto bytes = assets->lookup(key);
        if (!bytes) return std::nullopt;
        return pelmar::platform::WebAsset{std::string(bytes->begin(), bytes->end()),
                                          std::string(pelmar::platform::mime_type_for(key))};
      },
      .permissions = &context->permissions,
      .make_dispatcher =
          [workers, context, gateway_client, secrets, gateway_token_store, login_password_store](pelmar::AppHandle& app) {
            // The application outlives every command; the handle is shared without ownership.
            std::shared_ptr<pelmar::AppHandle> app_handle(&app, [](pelmar::AppHandle*) {});
            pelmar::Services services;
            pelmar::bind_shell_commands(services);
            pelmar::bind_gateway_token_commands(services, gateway_token_store);
            pelmar::bind_login_password_commands(services, login_password_store);
            pelmar::gateway::bind_gateway_commands(services, gateway_client, app_handle);
            pelmar::gateway_config::bind_config_commands(services, gateway_client, secrets);
            pelmar::agents::bind_agent_commands(services, gateway_client);
            pelmar::updater::bind_updater_commands(services, {.app = app, .app_version = context->config.version});
            pelmar::bind_window_commands(services, app, pelmar::gateway::stop_gateway_process);
            return pelmar::CommandRegistry::dispatcher(
                std::make_shared<pelmar::CommandRegistry>(std::move(services), *workers, context->config.version));
          },
      .icon = {static_cast<int>(icon.width), static_cast<int>(icon.height), std::string(icon.rgba.begin(), icon.rgba.end())},
      .stop_gateway = pelmar::gateway::stop_gateway_process,
      .background = [workers](std::function<void()> work) { workers->spawn(std::move(work)); },
  };

  int code = pelmar::run_desktop(std::move(setup));
  // Worker threads may still run; the process ends here, once the queued log lines are written.
  pelmar::end_process(code);
}

}  // namespace

int main() {
  // Output streams may be closed pipes; a failed log write must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  // Libraries of the web process that ignore HOME keep their caches below it too.
  pelmar::platform::set_xdg_defaults_from_profile();

  // The log folder is computed once; a failure to create it here is ignored and reported by
  // the file writer, which tries again.
  const auto log_dir = pelmar::app_log_dir();
  (void)pelmar::create_private_dirs(log_dir);

  auto guard = pelmar::log::init(pelmar::log::options_from_env(log_dir));
  if (!guard) {
    std::fprintf(stderr, "pelmar: logging could not start: %s\n", guard.error().c_str());
    return pelmar::kFatalExitCode;
  }
  // From here on every fatal stop is recorded in panic.log.
  pelmar::install_crash_log_hook(log_dir);
  pelmar::platform::route_toolkit_logs();

  pelmar::end_process(pelmar::run_main(run));
}
