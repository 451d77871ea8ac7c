#pragma once
// The two ways Tray (gtk.tray.cpp) puts its icon on a desktop: a StatusNotifierItem on the
// session bus (gdbus.tray.cpp), and an icon docked in an X11 system tray over XEmbed
// (gtk.tray.cpp), for desktops whose tray has no StatusNotifier host. Both are built and used on
// the UI thread; they read the options Tray keeps and call its handlers.
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "platform/tray.hpp"

namespace pelmar::platform {

class StatusNotifierIcon {
 public:
  // Publishes the item and registers it with the StatusNotifierWatcher whenever one is there.
  // `host_changed(true)`: a host took the icon; false: there is none (no watcher, it went away, or
  // it refused the icon), told at the start too.
  static Result<std::unique_ptr<StatusNotifierIcon>> create(const TrayOptions& options, std::function<void(bool)> host_changed);
  ~StatusNotifierIcon();
  StatusNotifierIcon(const StatusNotifierIcon&) = delete;
  StatusNotifierIcon& operator=(const StatusNotifierIcon&) = delete;

  const std::string& bus_name() const;
  bool shown() const;

 private:
  StatusNotifierIcon();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class XEmbedIcon {
 public:
  // Docks in the display's system tray whenever one is there, now or later; fails where the
  // display is no X11 one. `embedded_changed` tells when the icon is docked or undocked.
  static Result<std::unique_ptr<XEmbedIcon>> create(const TrayOptions& options, std::function<void(bool)> embedded_changed);
  ~XEmbedIcon();
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  bool shown() const;

 private:
  XEmbedIcon();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelmar::platform
