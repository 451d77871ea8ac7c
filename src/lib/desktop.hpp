#pragma once
// The desktop program's application: the window "main" with its web view, the page bridge
// with the plugin commands the desktop layer serves, the tray, and the application handle
// that native code on any thread uses to reach them.
#include <functional>

#include "lib/app_handle.hpp"
#include "lib/permissions.hpp"
#include "platform/bridge.hpp"
#include "shell/http_plugin.hpp"
#include "platform/tray.hpp"
#include "platform/web_assets.hpp"
#include "platform/window.hpp"

namespace pelmar {

struct DesktopSetup {
  platform::WindowOptions window;
  std::string page_url;  // the window's first page, an app URI
  // Run in the page before its own scripts on every load (settings the build does not fix).
  std::string page_start_script;
  platform::AssetSource assets;
  // The front end's permissions: the bridge's access check and the HTTP and opener plugins'
  // URL scopes. Read-only, alive until the process ends; without one no plugin command is admitted.
  const PermissionTable* permissions = nullptr;
  // Builds the dispatcher of the application's own commands once the handle exists.
  std::function<platform::RequestDispatcher(AppHandle& app)> make_dispatcher;
  // The default window icon: the window's icon and the tray's image.
  platform::RgbaImage icon;
  // What a quit ends besides the program (the gateway process), also when a close quits because
  // no tray host is there; may be empty.
  std::function<void()> stop_gateway;
  // Where the HTTP plugin's blocking requests run; without one, a thread of their own.
  HttpPlugin::Runner background;
};

// Builds the application and runs its event loop on the calling thread (the main thread).
// On the loop's Ready step it creates the window "main" and then sets up the tray. A loop that
// cannot start (no display) or a tray set-up failure is a fatal stop (crash log, exit code 101).
// Returns the exit code; the caller then ends the process (the application is never torn down).
int run_desktop(DesktopSetup setup);

}  // namespace pelmar
