#pragma once
// The window and tray behaviour of the program: a close request hides the window to the
// tray, the tray brings it back or quits, and the commands close_window and quit_app.
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "lib/app_handle.hpp"
#include "lib/services.hpp"
#include "platform/tray.hpp"

namespace pelmar {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayTooltip = "澜贝";

struct TrayMenuItem {
  std::string_view id;
  std::string_view text;
};
inline constexpr std::array<TrayMenuItem, 2> kTrayMenu{{{"show", "显示主窗口"}, {"quit", "退出"}}};

// The operations on one window the handlers use; each reports success or an error text.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual std::string label() const = 0;
  virtual Status show() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status hide() = 0;
  virtual Status minimize() = 0;
  virtual bool is_visible() const = 0;
};

using platform::TrayIconEvent;

// A close request of any window: logs, hides it to the tray and answers true, meaning "prevent
// the close". Without a tray host on the desktop (`tray_shown` false) there is no icon to bring a
// hidden window back nor a quit item, so the close quits as quit_app does, gateway included: the
// close button then says it ends the program, and nothing of it may stay behind.
bool on_close_requested(WindowOps& window, bool tray_shown, AppHandle& app, const std::function<void()>& stop_gateway);

// The tray host came or went. When it went while the window was hidden, the window comes back
// minimized, so it can still be reached from the task bar.
void on_tray_host_changed(bool tray_shown, WindowOps* main);

// Shows, unminimizes and focuses the window "main"; errors are ignored, null does nothing.
void bring_back(WindowOps* main);

// Only a left click, at the release of the button, brings the window back.
void on_tray_icon_event(const TrayIconEvent& event, WindowOps* main);

// "show" brings the window back; "quit" logs and exits with code 0; other ids do nothing.
void on_tray_menu_event(std::string_view id, WindowOps* main, AppHandle& app);

// The close_window command: asks "main" to close, which its close handler turns into hiding (or,
// without a tray host, into quit_app).
Status close_window(AppHandle& app);

// The has_tray_host command: whether a tray host shows the icon, so a close hides to the tray.
bool has_tray_host(AppHandle& app);

// The quit_app command: ends the gateway process (waiting for it), then exits with code 0.
// `stop_gateway` may be empty (nothing to end).
void quit_app(AppHandle& app, const std::function<void()>& stop_gateway);

// Binds close_window, has_tray_host and quit_app; `app` outlives the registry.
void bind_window_commands(Services& services, AppHandle& app, std::function<void()> stop_gateway);

}  // namespace pelmar
