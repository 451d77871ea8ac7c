/*
 * Turns close requests, tray events and window commands into calls on a WindowOps or an AppHandle.
 * No state is kept here: the tray host's presence and the window are passed in with each event.
 * The close_window command merely asks the application for a close, while quit_app is the shared
 * ending for its own command and for a close without a tray host.
 */
#include "lib/window_tray.hpp"

#include "common/log.hpp"

namespace pelmar {

bool on_close_requested(WindowOps& window, bool tray_shown, AppHandle& app, const std::function<void()>& stop_gateway) {
  if (!tray_shown) {
    log::info(log::kLib, "on_window_event: CloseRequested，没有托盘宿主，退出进程（label={}）", window.label());
    quit_app(app, stop_gateway);
    // True in this branch too: the process ends through the exit in quit_app, not through the
    // window being closed.
    return true;
  }
  log::info(log::kLib, "on_window_event: CloseRequested 拦截，隐藏到托盘（label={}）", window.label());
  (void)window.hide();
  return true;
}

void on_tray_host_changed(bool tray_shown, WindowOps* main) {
  log::info(log::kLib, "tray: {}", tray_shown ? "托盘宿主已出现，图标已注册" : "托盘宿主已消失");
  // Goes on only when the host is gone and the window exists but is hidden; a visible window keeps
  // its current state.
  if (tray_shown || !main || main->is_visible()) return;
  (void)main->show();
  (void)main->minimize();
}

void bring_back(WindowOps* main) {
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

void on_tray_icon_event(const TrayIconEvent& event, WindowOps* main) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left && event.released) {
    bring_back(main);
  }
}

void on_tray_menu_event(std::string_view id, WindowOps* main, AppHandle& app) {
  if (id == "show") {
    bring_back(main);
  } else if (id == "quit") {
    log::info(log::kLib, "托盘菜单: 退出被点击，真正退出进程");
    app.exit(0);
  }
}

Status close_window(AppHandle& app) {
  log::info(log::kLib, "close_window command called");
  return app.request_close(std::string(kMainWindow));
}

bool has_tray_host(AppHandle& app) { return app.tray_host_present(); }

void quit_app(AppHandle& app, const std::function<void()>& stop_gateway) {
  log::info(log::kLib, "quit_app: 真正退出（bundled gateway 子进程会被一起终止）");
  // Stopped before the exit request, since nothing after that request is sure to run. The test
  // matters because calling an empty std::function throws.
  if (stop_gateway) stop_gateway();
  app.exit(0);
}

void bind_window_commands(Services& services, AppHandle& app, std::function<void()> stop_gateway) {
  services.window.close_window = [&app]() -> CommandResult {
    auto closed = close_window(app);
    if (!closed) return fail(closed.error());
    return nullptr;
  };
  services.window.has_tray_host = [&app]() -> CommandResult { return has_tray_host(app); };
  // The closure owns its stop_gateway but holds `app` by reference.
  services.window.quit_app = [&app, stop_gateway = std::move(stop_gateway)]() -> CommandResult {
    quit_app(app, stop_gateway);
    return nullptr;
  };
}

}  // namespace pelmar
