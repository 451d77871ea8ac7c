// Entry point of the desktop program: prepares logging and the crash log, then runs the program.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "common/log.hpp"
#include "lib/desktop.hpp"
#include "lib/frontend_assets.hpp"
#include "platform/stack_thread.hpp"
#include "shell/app_data.hpp"
#include "shell/crash_log.hpp"

namespace {

constexpr std::size_t kContextStack = 8u * 1024 * 1024;

int run() {
  pelmar::log::info(pelmar::log::kLib, "Starting Pelmar...");

  pelmar::DesktopSetup setup;
  auto built = pelmar::platform::run_on_thread_with_stack(kContextStack, "context", [&] {
    setup.window = {.label = "main", .title = "pelmar", .width = 1120, .height = 600, .decorations = false};
    setup.page_url = "pelmar://localhost/index.html";
    setup.assets = [assets = pelmar::FrontendAssets(pelmar::embedded_asset_source())](
                       std::string_view key) -> std::optional<pelmar::platform::WebAsset> {
      auto bytes = assets.lookup(key);
      if (!bytes) return std::nullopt;
      return pelmar::platform::WebAsset{std::string(bytes->begin(), bytes->end()), std::string(pelmar::platform::mime_type_for(key))};
    };
    setup.tray_icon = {32, 32, std::string(32 * 32 * 4, '\x80')};
    setup.make_dispatcher = [](pelmar::AppHandle&) -> pelmar::platform::RequestDispatcher {
      return [](pelmar::platform::CommandRequest& request) {
        if (request.command != "get_app_version") return false;
        request.resolver.resolve("1.4.0");
        return true;
      };
    };
  });
  if (!built) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return pelmar::kFatalExitCode;
  }
  int code = pelmar::run_desktop(std::move(setup));
  std::fflush(stdout);
  std::fflush(stderr);
  // The process ends inside the event loop's exit; lines still queued for the log file are lost.
  _exit(code);
}

}  // namespace

int main() {
  // Output streams may be closed pipes; a failed log write must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  // The log folder is computed once; a failure to create it here is ignored and reported by
  // the file writer, which tries again.
  const auto log_dir = pelmar::app_log_dir();
  (void)pelmar::create_private_dirs(log_dir);

  auto guard = pelmar::log::init(pelmar::log::options_from_env(log_dir));
  if (!guard) {
    std::fprintf(stderr, "pelmar: logging could not start: %s\n", guard.error().c_str());
    return pelmar::kFatalExitCode;
  }
  pelmar::install_crash_log_hook(log_dir);

  return pelmar::run_main(run);
}
