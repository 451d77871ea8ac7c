// Entry point of the desktop program.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/log.hpp"
#include "lib/desktop.hpp"
#include "lib/frontend_assets.hpp"
#include "platform/stack_thread.hpp"

namespace {

constexpr std::size_t kContextStack = 8u * 1024 * 1024;

}  // namespace

int main() {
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
    return 101;
  }
  int code = pelmar::run_desktop(std::move(setup));
  std::fflush(stdout);
  std::fflush(stderr);
  // The process ends inside the event loop's exit; nothing is torn down after it.
  _exit(code);
}
