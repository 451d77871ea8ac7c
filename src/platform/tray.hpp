#pragma once
// A tray icon with a tooltip and a menu: a StatusNotifierItem with a dbusmenu menu on the session
// bus, or, while no StatusNotifier host is there, an icon docked in the X11 system tray (XEmbed).
// Build and use it on the UI thread; its handlers run there.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/rgba_image.hpp"

namespace pelmar::platform {

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  bool released = true;  // for clicks: the button went up (false: it went down)
};

struct TrayMenuEntry {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  RgbaImage icon;
  std::vector<TrayMenuEntry> menu;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::function<void(const std::string& item_id)> on_menu_event;
  // The icon became shown (a tray host took it) or stopped being shown (the host went away).
  std::function<void(bool shown)> on_shown_changed;
};

class Tray {
 public:
  // Publishes the icon on the session bus and registers it with the tray host whenever one is
  // there, now or later, else docks it in the display's system tray when one is there; fails
  // when there is no bus or the options lack an icon.
  static Result<std::unique_ptr<Tray>> create(TrayOptions options);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The bus name the icon is published under.
  const std::string& bus_name() const;
  // A tray host shows the icon: a StatusNotifierWatcher on the session bus registered it, or a
  // system tray of the display docked it. Desktops with neither (stock GNOME) show no icon at all.
  bool shown() const;

 private:
  Tray();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The icon image as StatusNotifierItem wants it: ARGB32 in network byte order.
std::string rgba_to_argb32_be(const std::string& rgba);

}  // namespace pelmar::platform
