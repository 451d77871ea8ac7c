/*
 * Runs the desktop program on one event loop. Before the loop starts, run() builds the dispatcher
 * and the bridge and registers the plugin commands; once the loop is ready, ready() creates the
 * window, then the web view, then the tray. A page message goes from the web view to the bridge,
 * whose access check uses the permission table, and the answer returns through the resolver.
 * Events go the other way: emit() posts to the loop, and the event hub turns them into a script
 * for the web view. The commands exist before the window does, so their handlers test for it
 * first.
 */
#include "lib/desktop.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "common/log.hpp"
#include "lib/window_tray.hpp"
#include "platform/application.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "platform/processes.hpp"
#include "platform/webview.hpp"
#include "common/crash_log.hpp"

namespace pelmar {

namespace {

using nlohmann::json;
using platform::Caller;
using platform::Resolver;

// Lets the close and tray handlers work on a WindowOps instead of the platform window. It keeps
// only a reference, so the window must be created first and outlive it.
class WindowAdapter final : public WindowOps {
 public:
  explicit WindowAdapter(platform::Window& window) : window_(window) {}
  std::string label() const override { return window_.label(); }
  Status show() override { return window_.show(); }
  Status unminimize() override { return window_.unminimize(); }
  Status set_focus() override { return window_.set_focus(); }
  Status hide() override { return window_.hide(); }
  Status minimize() override { return window_.minimize(); }
  bool is_visible() const override { return window_.is_visible(); }

 private:
  platform::Window& window_;
};

// Picks the web view's data or cache folder. With XDG_DATA_HOME=/data the result is
// /data/com.corvane.pelmar; with it unset and a profile directory of /home/u it is
// /home/u/.local/share/com.corvane.pelmar. Without a profile directory the path is relative to the
// working directory.
std::filesystem::path web_data_root(const char* xdg_variable, const char* fallback) {
  const char* xdg = std::getenv(xdg_variable);
  std::filesystem::path base;
  // An empty variable counts as unset, as the XDG convention asks.
  if (xdg && *xdg) {
    base = xdg;
  } else if (auto home = platform::profile_dir()) {
    base = *home / fallback;
  } else {
    base = fallback;
  }
  return base / "com.corvane.pelmar";
}

// Turns a Status round into the answer both kinds of check give: nothing means admitted, a text is
// the reason for the refusal.
std::optional<std::string> refusal(const Status& status) {
  if (status) return std::nullopt;
  return status.error();
}

// The empty table is static because the checks built from the result keep a reference to it long
// after this call returns.
const PermissionTable& table_or_none(const PermissionTable* table) {
  static const PermissionTable none;
  return table ? *table : none;
}

// The bridge admits by the caller's window and origin; the URL scopes are the plugins' own.
platform::PermissionCheck access_check(const PermissionTable& table) {
  // The table is captured by reference, not copied, so it must stay alive as long as the bridge.
  return [&table](std::string_view command, const Caller& caller) {
    auto origin = caller.local ? PageOrigin::app() : PageOrigin::remote(caller.url);
    return refusal(check_access(table, command, caller.window_label, origin));
  };
}

// The command name moves into the closure because the returned check outlives this call; the table
// is again held by reference.
HttpPlugin::ScopeCheck url_scope(const PermissionTable& table, std::string command) {
  return [&table, command = std::move(command)](std::string_view url) { return refusal(check_scope(table, command, url)); };
}

class Desktop final : public AppHandle {
 public:
  explicit Desktop(DesktopSetup setup) : setup_(std::move(setup)) {
    // The variable must be set and not empty; its value is otherwise ignored.
    if (const char* probe = std::getenv("PELMAR_STARTUP_PROBE"); probe && *probe) startup_probe_ = true;
  }

  int run() {
    // The handle passed here is not fully up yet: the window, web view and tray are null until
    // ready() has run. The dispatcher has to be in place before the next line gives it to the
    // bridge.
    dispatcher_ = setup_.make_dispatcher ? setup_.make_dispatcher(*this) : platform::RequestDispatcher{};
    bridge_ = std::make_unique<platform::Bridge>(access_check(table_or_none(setup_.permissions)), dispatcher_);
    // Scripts that arrive before ready() has made the web view are dropped.
    events_.add_plugin_commands(*bridge_, [this](std::string script) {
      if (webview_) webview_->evaluate(script);
    });
    add_window_commands();
    add_opener_commands();
    HttpPlugin::Runner runner = setup_.background;
    // The fallback gives each piece of work a detached thread, so a blocking request doesn't hold
    // up the event loop. Nothing joins these threads.
    if (!runner) runner = [](std::function<void()> work) { std::thread([work = std::move(work)] { run_task(work); }).detach(); };
    // Must exist before the loop runs, because the web view's document callback uses http_ without
    // a null test.
    http_ = std::make_unique<HttpPlugin>(url_scope(table_or_none(setup_.permissions), "plugin:http|fetch"), std::move(runner));
    http_->add_commands(*bridge_);
    auto code = app_.run([this] { ready(); });
    // Reading *code below relies on fatal_stop not returning.
    if (!code) fatal_stop("running the application failed: " + code.error());
    return *code;
  }

  // AppHandle
  void emit(const std::string& event, const json& payload) override {
    // The event and payload are copied into the work, since the caller's references may be gone by
    // the time the loop runs it. The web view is then touched only from posted work, whichever
    // thread emits.
    app_.post([this, event, payload] {
      if (!webview_) return;
      // The script is made when the work runs, not when the event is emitted, so it reflects the
      // hub's state at that moment. An empty script is not evaluated.
      if (std::string script = events_.dispatch_script(event, payload); !script.empty()) webview_->evaluate(script);
    });
  }
  void post_to_main(std::function<void()> work) override { app_.invoke(std::move(work)); }
  void exit(int code) override { app_.exit(code); }
  void restart() override {
    // The new process is started before this one is told to exit. A failed start is logged, and
    // the exit with code 0 follows either way.
    if (auto started = platform::start_program_again(); !started) log::error(log::kLib, "restart: {}", started.error());
    app_.exit(0);
  }
  // Answers false until setup_tray() has stored the tray, and afterwards whatever the tray reports
  // at that moment.
  bool tray_host_present() override { return tray_ && tray_->shown(); }
  Status request_close(const std::string& label) override {
    // The label is copied for the work handed to the loop. A label that isn't the window's does
    // nothing, and the success returned below says only that the request was handed over.
    app_.invoke([this, label] {
      if (window_ && window_->label() == label) (void)window_->close();
    });
    return {};
  }

 private:
  void ready() {
    // Works on a copy, so that setup_.window stays intact for the label, visibility, focus and
    // decoration settings read later.
    platform::WindowOptions window = setup_.window;
    window.icon = setup_.icon;
    window_ = std::make_unique<platform::Window>(std::move(window));
    window_ops_ = std::make_unique<WindowAdapter>(*window_);
    // Tray presence is asked at each close rather than once here, because the host may appear or
    // vanish while the program runs.
    window_->on_close_requested([this] { return on_close_requested(*window_ops_, tray_host_present(), *this, setup_.stop_gateway); });
    webview_ = std::make_unique<platform::WebView>(
        *window_,
        platform::WebViewOptions{
            .label = setup_.window.label,
            .url = setup_.page_url,
            .assets = setup_.assets,
            .data_dir = web_data_root("XDG_DATA_HOME", ".local/share"),
            .cache_dir = web_data_root("XDG_CACHE_HOME", ".cache"),
            .start_script = setup_.page_start_script,
            .on_document_committed =
                [this](std::uint64_t document) {
                  events_.document_committed(document);
                  http_->document_committed(document);
                },
        },
        [this](std::string_view message, const Caller& caller, const Resolver& resolver) {
          // Prints one line on the first page message only: the flag is cleared before printing.
          // The flush makes the line reach a process waiting on the pipe at once.
          if (startup_probe_) {
            startup_probe_ = false;
            std::fprintf(stderr, "startup-probe: first page request\n");
            std::fflush(stderr);
          }
          bridge_->handle(message, caller, resolver);
        });
    // Showing comes after the web view is built, and focus is requested only for a window that is
    // meant to be visible, so a start with a hidden window doesn't ask for it.
    if (setup_.window.visible) (void)window_->show();
    if (setup_.window.focused && setup_.window.visible) (void)window_->set_focus();
    setup_tray();
  }

  // Runs last in ready(), because the tray callbacks pass on window_ops_, which must already be
  // set.
  void setup_tray() {
    std::vector<platform::TrayMenuEntry> menu;
    for (const auto& item : kTrayMenu) menu.push_back({std::string(item.id), std::string(item.text)});
    auto tray = platform::Tray::create(platform::TrayOptions{
        .id = std::string(kTrayId),
        .tooltip = std::string(kTrayTooltip),
        .icon = setup_.icon,
        .menu = std::move(menu),
        .on_icon_event = [this](const platform::TrayIconEvent& event) { on_tray_icon_event(event, window_ops_.get()); },
        .on_menu_event = [this](const std::string& id) { on_tray_menu_event(id, window_ops_.get(), *this); },
        .on_shown_changed = [this](bool shown) { on_tray_host_changed(shown, window_ops_.get()); },
    });
    if (!tray) {
      std::string text = "Failed to setup app: " + tray.error();
      log::error(log::kLib, "{}", text);
      fatal_stop(text);
    }
    tray_ = std::move(*tray);
  }

  // Window plugin commands act on the calling page's own window.
  void window_command(const char* name, std::function<Result<json>(platform::Window&)> run) {
    // A name such as "minimize" is registered as "plugin:window|minimize". The handler keeps its
    // own copy of run, since it is called long after this method returns.
    bridge_->add_plugin_command(std::string("plugin:window|") + name,
                                [this, run](const json&, const Caller& caller, const Resolver& resolver) {
                                  // Covers both a call before the window exists and a caller whose
                                  // label differs from the window's.
                                  if (!window_ || window_->label() != caller.window_label) return resolver.reject("window not found");
                                  auto result = run(*window_);
                                  if (result) {
                                    resolver.resolve(*result);
                                  } else {
                                    resolver.reject(result.error());
                                  }
                                });
  }

  // Adapts a window method without arguments to the form window_command() takes. Success becomes
  // JSON null, as these commands have no value to answer, and a failure keeps its error text for
  // the rejection.
  static std::function<Result<json>(platform::Window&)> action(Status (platform::Window::*op)()) {
    return [op](platform::Window& w) -> Result<json> {
      auto status = (w.*op)();
      if (!status) return fail(status.error());
      return json(nullptr);
    };
  }

  void add_window_commands() {
    using W = platform::Window;
    window_command("minimize", action(&W::minimize));
    window_command("unminimize", action(&W::unminimize));
    window_command("toggle_maximize", action(&W::toggle_maximize));
    // Both toggle names lead to the same operation.
    window_command("internal_toggle_maximize", action(&W::toggle_maximize));
    window_command("start_dragging", action(&W::start_dragging));
    window_command("close", action(&W::close));
    window_command("hide", action(&W::hide));
    window_command("show", action(&W::show));
    window_command("set_focus", action(&W::set_focus));
    window_command("is_visible", [](W& w) -> Result<json> { return w.is_visible(); });
    window_command("is_maximized", [](W& w) -> Result<json> { return w.is_maximized(); });
    window_command("is_minimized", [](W& w) -> Result<json> { return w.is_minimized(); });
    window_command("is_focused", [](W& w) -> Result<json> { return w.is_focused(); });
    // Answered from the start options rather than by asking the window.
    window_command("is_decorated", [this](W&) -> Result<json> { return setup_.window.decorations; });
    window_command("title", [](W& w) -> Result<json> { return w.title(); });
    window_command("scale_factor", [](W& w) -> Result<json> { return w.scale_factor(); });
    window_command("inner_size", [](W& w) -> Result<json> {
      auto size = w.inner_size();
      return json{{"width", size.width}, {"height", size.height}};
    });
    // Registered directly because window_command() doesn't pass the payload on to its function,
    // and this command needs the title from it.
    bridge_->add_plugin_command("plugin:window|set_title", [this](const json& payload, const Caller& caller, const Resolver& resolver) {
      if (!window_ || window_->label() != caller.window_label) return resolver.reject("window not found");
      // The shape is checked first because reading a missing key from a const json is undefined
      // and get() throws on a value of another type.
      if (!payload.is_object() || !payload.contains("value") || !payload["value"].is_string()) {
        return resolver.reject("invalid args `value` for command `set_title`");
      }
      (void)window_->set_title(payload["value"].get<std::string>());
      resolver.resolve(nullptr);
    });
  }

  void add_opener_commands() {
    // The scope check is built once, at registration, and moves with the handler. The caller is
    // ignored here: this handler decides by the URL alone.
    bridge_->add_plugin_command("plugin:opener|open_url", [scope = url_scope(table_or_none(setup_.permissions), "plugin:opener|open_url")](
                                                              const json& payload, const Caller&, const Resolver& resolver) {
      if (!payload.is_object() || !payload.contains("url") || !payload["url"].is_string()) {
        return resolver.reject("invalid args `url` for command `open_url`");
      }
      std::string url = payload["url"].get<std::string>();
      // The scope is tested on the same string that is opened next, and before it, so a refused
      // URL never reaches the default handler.
      if (auto refused = scope(url)) return resolver.reject(*refused);
      auto opened = platform::open_with_default_handler(url);
      if (opened) {
        resolver.resolve(nullptr);
      } else {
        resolver.reject(opened.error());
      }
    });
  }

  DesktopSetup setup_;
  // The presence of the variable is enough here; unlike the startup probe, an empty value also
  // turns automation on.
  platform::Application app_{platform::ApplicationOptions{.automation = std::getenv("PELMAR_AUTOMATION") != nullptr}};
  platform::RequestDispatcher dispatcher_;
  std::unique_ptr<platform::Bridge> bridge_;
  platform::EventHub events_;
  // This and the next three members stay null until ready() fills them, in the order they are
  // declared.
  std::unique_ptr<platform::Window> window_;
  std::unique_ptr<WindowAdapter> window_ops_;
  std::unique_ptr<platform::WebView> webview_;
  std::unique_ptr<platform::Tray> tray_;
  std::unique_ptr<HttpPlugin> http_;
  bool startup_probe_ = false;
};

}  // namespace

int run_desktop(DesktopSetup setup) {
  // Never destroyed: the process ends right after the loop, while worker threads may still hand
  // answers and events to the application, which must then still be there to take them.
  auto* desktop = new Desktop(std::move(setup));
  return desktop->run();
}

}  // namespace pelmar
