// GTK half of Tray: the StatusNotifierItem where a StatusNotifier host is, else an icon in the
// X11 system tray (XEmbed) through GtkStatusIcon, as indicator libraries fall back on desktops
// whose panel only has such a tray. Both give the same tooltip, menu and left click.
#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/log.hpp"
#include "platform/gtk/tray_icons.hpp"

// GtkStatusIcon is deprecated in GTK 3, yet it is GTK's one way of speaking XEmbed's tray protocol.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace pelmar::platform {

struct XEmbedIcon::Impl {
  explicit Impl(const TrayOptions& o) : options(o) {}
  const TrayOptions& options;
  std::function<void(bool)> embedded_changed;
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
  // The menu entries' ids, addressed by the activated item's data.
  std::vector<std::string> item_ids;

  void fire(const TrayIconEvent& event) const {
    if (options.on_icon_event) options.on_icon_event(event);
  }

  static bool button_of(guint number, TrayIconEvent::Button& button) {
    using B = TrayIconEvent::Button;
    if (number == 1) button = B::Left;
    else if (number == 2) button = B::Middle;
    else if (number == 3) button = B::Right;
    else return false;
    return true;
  }

  // A click is told at its press and at its release; only the menu's own button opens the menu.
  static gboolean pressed(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    TrayIconEvent::Button button;
    if (!button_of(event->button, button)) return TRUE;
    if (event->type == GDK_BUTTON_PRESS) self->fire({TrayIconEvent::Kind::Click, button, false});
    else if (event->type == GDK_2BUTTON_PRESS) self->fire({TrayIconEvent::Kind::DoubleClick, button, false});
    // The context-menu press goes on to GtkStatusIcon, which answers it with "popup-menu".
    return gdk_event_triggers_context_menu(reinterpret_cast<GdkEvent*>(event)) ? FALSE : TRUE;
  }

  static gboolean released(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    TrayIconEvent::Button button;
    if (button_of(event->button, button)) static_cast<Impl*>(data)->fire({TrayIconEvent::Kind::Click, button, true});
    return TRUE;
  }

  // From the keyboard (clicks are told above and never reach this).
  static void activated(GtkStatusIcon*, gpointer data) {
    static_cast<Impl*>(data)->fire({TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, true});
  }

  static void popup(GtkStatusIcon*, guint, guint, gpointer data) {
    gtk_menu_popup_at_pointer(GTK_MENU(static_cast<Impl*>(data)->menu), nullptr);
  }

  static void chosen(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "pelmar-entry"));
    if (index < self->item_ids.size() && self->options.on_menu_event) self->options.on_menu_event(self->item_ids[index]);
  }

  static void embedded(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->embedded_changed) self->embedded_changed(gtk_status_icon_is_embedded(self->icon));
  }

  void build_menu() {
    menu = gtk_menu_new();
    g_object_ref_sink(menu);
    for (const TrayMenuEntry& entry : options.menu) {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_widget_set_sensitive(item, entry.enabled);
      g_object_set_data(G_OBJECT(item), "pelmar-entry", GSIZE_TO_POINTER(item_ids.size()));
      item_ids.push_back(entry.id);
      g_signal_connect(item, "activate", G_CALLBACK(chosen), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
  }
};

XEmbedIcon::XEmbedIcon() = default;

XEmbedIcon::~XEmbedIcon() {
  if (!impl_) return;
  Impl& d = *impl_;
  if (d.icon) {
    g_signal_handlers_disconnect_by_data(d.icon, &d);
    gtk_status_icon_set_visible(d.icon, FALSE);
    g_object_unref(d.icon);
  }
  if (d.menu) {
    gtk_widget_destroy(d.menu);
    g_object_unref(d.menu);
  }
}

bool XEmbedIcon::shown() const { return impl_->icon && gtk_status_icon_is_embedded(impl_->icon); }

Result<std::unique_ptr<XEmbedIcon>> XEmbedIcon::create(const TrayOptions& options, std::function<void(bool)> embedded_changed) {
  // By its type's name: gdkx.h brings Xlib's macros (Status among them) into every file after it.
  GdkDisplay* display = gdk_display_get_default();
  if (!display || std::string_view(G_OBJECT_TYPE_NAME(display)) != "GdkX11Display") {
    return fail("the display is no X11 display, whose tray XEmbed needs");
  }
  std::unique_ptr<XEmbedIcon> tray_icon(new XEmbedIcon());
  tray_icon->impl_ = std::make_unique<Impl>(options);
  Impl& d = *tray_icon->impl_;
  d.embedded_changed = std::move(embedded_changed);
  d.build_menu();
  GBytes* pixels = g_bytes_new(options.icon.rgba.data(), options.icon.rgba.size());
  GdkPixbuf* image = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, options.icon.width, options.icon.height,
                                               options.icon.width * 4);
  g_bytes_unref(pixels);
  d.icon = gtk_status_icon_new();
  // Set before the icon's window exists: the tray sorts and tells icons apart by it.
  gtk_status_icon_set_name(d.icon, options.id.c_str());
  gtk_status_icon_set_title(d.icon, options.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(d.icon, options.tooltip.c_str());
  gtk_status_icon_set_from_pixbuf(d.icon, image);
  g_object_unref(image);
  g_signal_connect(d.icon, "button-press-event", G_CALLBACK(Impl::pressed), &d);
  g_signal_connect(d.icon, "button-release-event", G_CALLBACK(Impl::released), &d);
  g_signal_connect(d.icon, "activate", G_CALLBACK(Impl::activated), &d);
  g_signal_connect(d.icon, "popup-menu", G_CALLBACK(Impl::popup), &d);
  g_signal_connect(d.icon, "notify::embedded", G_CALLBACK(Impl::embedded), &d);
  return tray_icon;
}

struct Tray::Impl {
  TrayOptions options;
  std::unique_ptr<StatusNotifierIcon> status_notifier;
  std::unique_ptr<XEmbedIcon> xembed;
  bool xembed_unavailable = false;
  bool shown = false;

  // A StatusNotifier host takes precedence; without one the icon docks in an XEmbed tray.
  void status_notifier_host(bool present) {
    if (present) {
      xembed.reset();
    } else if (!xembed && !xembed_unavailable) {
      auto icon = XEmbedIcon::create(options, [this](bool) { update(); });
      if (icon) {
        xembed = std::move(*icon);
      } else {
        xembed_unavailable = true;
        log::info(log::kLib, "tray: {}", icon.error());
      }
    }
    update();
  }

  void update() {
    bool now = (status_notifier && status_notifier->shown()) || (xembed && xembed->shown());
    if (now == shown) return;
    shown = now;
    if (options.on_shown_changed) options.on_shown_changed(now);
  }
};

Tray::Tray() : impl_(std::make_unique<Impl>()) {}

Tray::~Tray() {
  // Neither icon may call back into a half-destroyed tray.
  impl_->xembed.reset();
  impl_->status_notifier.reset();
}

const std::string& Tray::bus_name() const { return impl_->status_notifier->bus_name(); }

bool Tray::shown() const { return impl_->shown; }

Result<std::unique_ptr<Tray>> Tray::create(TrayOptions options) {
  if (!options.icon.valid()) return fail("the tray icon has no image");
  std::unique_ptr<Tray> tray(new Tray());
  Impl& d = *tray->impl_;
  d.options = std::move(options);
  auto status_notifier = StatusNotifierIcon::create(d.options, [&d](bool present) { d.status_notifier_host(present); });
  if (!status_notifier) return fail(status_notifier.error());
  d.status_notifier = std::move(*status_notifier);
  return tray;
}

}  // namespace pelmar::platform

G_GNUC_END_IGNORE_DEPRECATIONS
