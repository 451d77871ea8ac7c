// The StatusNotifier half of Tray: a StatusNotifierItem whose menu is served as
// com.canonical.dbusmenu. The tray host (a panel) reads the icon, tooltip and menu over the
// session bus and calls Activate on a left click and Event on a menu choice.
#include <gio/gio.h>
#include <unistd.h>

#include <string>

#include "common/log.hpp"
#include "platform/gtk/tray_icons.hpp"

namespace pelmar::platform {

namespace {

// Two objects on the session bus, one for the icon and one for its menu, share a pair of static
// functions: call answers methods, get answers properties. create publishes the objects, requests
// the bus name and then watches for the watcher, whose arrival makes watcher_appeared register
// that name. The outcome, or the loss of the watcher, ends in set_shown and so in host_changed.
// Values are built on request from the options given to create, and clicks and menu choices leave
// through the callbacks in those options.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// create takes the interfaces by position, the item as interfaces[0] and the menu as
// interfaces[1], so their order is fixed. GDBus checks incoming arguments against these signatures
// before it runs call, which is why the g_variant_get formats there can rely on the types.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

}  // namespace

struct StatusNotifierIcon::Impl {
  explicit Impl(const TrayOptions& o) : options(o) {}
  // Held by reference: the options given to create must outlive the icon. Tray keeps them in its
  // own Impl and drops the icon first.
  const TrayOptions& options;
  std::function<void(bool)> host_changed;
  std::string bus_name;
  std::string pixmap;  // ARGB32, network byte order
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint item_id = 0, menu_id = 0, owner_id = 0, watch_id = 0;
  GCancellable* cancellable = g_cancellable_new();
  bool shown = false;

  // Told on every answer of the bus, also when nothing changed: "no host" at the start is news too.
  void set_shown(bool value) {
    // Stored before the callback runs, because Tray's handler asks shown() again from inside it.
    shown = value;
    if (host_changed) host_changed(value);
  }

  // A list with one picture: width, height and the raw bytes. For a 22 by 22 icon the array holds
  // 22 * 22 * 4 = 1936 bytes. The @ in the format takes bytes as a finished value, and the list
  // takes over its floating reference, so nothing is released here.
  GVariant* icon_pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.data(), pixmap.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", options.icon.width, options.icon.height, bytes);
    return g_variant_builder_end(&list);
  }

  GVariant* item_property(const char* name) const {
    std::string_view p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(options.id.c_str());
    if (p == "Title") return g_variant_new_string(options.tooltip.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return icon_pixmaps();
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (p == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           options.tooltip.c_str(), "");
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);  // a left click activates, it does not open the menu
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  GVariant* menu_property(const char* name) const {
    std::string_view p = name;
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  // Menu item ids: 0 is the root, entries count from 1 in menu order.
  GVariant* entry_properties(int id) const {
    // The caller has to check id with valid_entry first, as the index below is not checked again.
    // With id 3 the entry is menu[2]. Whatever property names a host asks for, the full set is
    // built.
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      const TrayMenuEntry& entry = options.menu[static_cast<size_t>(id - 1)];
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("standard"));
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry.text.c_str()));
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry.enabled));
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
  }

  // The upper bound is inclusive because the root takes id 0: a menu of three entries has the
  // valid ids 0 to 3, an empty one just 0.
  bool valid_entry(int id) const { return id >= 0 && static_cast<size_t>(id) <= options.menu.size(); }

  // Only the root has children. A depth of 0 leaves them out; any other value, the negative ones
  // included, lists all entries. So -1 and 1 give the same layout here, since entries are leaves.
  GVariant* layout(int id, int depth) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
      for (size_t i = 1; i <= options.menu.size(); ++i) {
        g_variant_builder_add(&children, "v", layout(static_cast<int>(i), depth - 1));
      }
    }
    return g_variant_new("(i@a{sv}av)", id, entry_properties(id), &children);
  }

  void fire(const TrayIconEvent& event) const {
    if (options.on_icon_event) options.on_icon_event(event);
  }

  // Turns the number on the bus back into the entry's own id: 2 with "clicked" hands menu[1].id to
  // the callback. The root, unknown ids and other events, such as "hovered", are silently dropped.
  void menu_event(int id, const char* event_id) const {
    if (id < 1 || !valid_entry(id) || std::string_view(event_id) != "clicked") return;
    if (options.on_menu_event) options.on_menu_event(options.menu[static_cast<size_t>(id - 1)].id);
  }

  // GDBus calls this for both objects, which are told apart by the interface. A reply uses up the
  // invocation, so each path through the branches must give exactly one, be it a value or an
  // error.
  static void call(GDBusConnection* connection, const char*, const char*, const char* interface, const char* method, GVariant* params,
                   GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string_view m = method;
    if (std::string_view(interface) == "org.kde.StatusNotifierItem") {
      using K = TrayIconEvent::Kind;
      using B = TrayIconEvent::Button;
      // The empty reply comes before the handler, so the host does not wait for the program's
      // reaction. Scroll is answered here too and fires nothing. Each click is told once, with
      // true, the value XEmbedIcon passes for a release.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (m == "Activate") self->fire({K::Click, B::Left, true});
      else if (m == "SecondaryActivate") self->fire({K::Click, B::Middle, true});
      else if (m == "ContextMenu") self->fire({K::Click, B::Right, true});
      return;
    }
    if (m == "GetLayout") {
      gint32 parent = 0, depth = -1;
      g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
      if (!self->valid_entry(parent)) {
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error", "no such menu item");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u, self->layout(parent, depth)));
    } else if (m == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      // This format allocates the iterator, which g_variant_iter_free releases below. Ids without
      // an entry are left out of the answer: with three entries, asking for 2 and 9 returns the
      // properties of 2 alone.
      g_variant_get(params, "(ai^a&s)", &ids, nullptr);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      while (g_variant_iter_loop(ids, "i", &id)) {
        if (self->valid_entry(id)) g_variant_builder_add(&out, "(i@a{sv})", id, self->entry_properties(id));
      }
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const char* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      GVariant* value = nullptr;
      if (self->valid_entry(id)) {
        GVariant* props = self->entry_properties(id);
        // The value found has a reference of its own and outlives props. props itself is still
        // floating, so it is sunk before the unref that frees it.
        value = g_variant_lookup_value(props, name, nullptr);
        g_variant_unref(g_variant_ref_sink(props));
      }
      if (!value) {
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error", "no such property");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (m == "Event") {
      gint32 id = 0;
      const char* event_id = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event_id, nullptr, nullptr);
      // event_id points into params, which belong to the invocation, and the reply gives that
      // away. The copy stays valid for menu_event.
      std::string event = event_id;
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // A menu entry may end the program ("quit"): the caller gets its reply before that.
      g_dbus_connection_flush_sync(connection, nullptr, nullptr);
      self->menu_event(id, event.c_str());
    } else if (m == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      // Choices are gathered first and carried out after the reply, in the order they came. With
      // three entries, events for 1 and 7 put 7 in the error list and keep 1. The root passes the
      // check, but menu_event ignores it.
      std::vector<std::pair<int, std::string>> chosen;
      gint32 id = 0;
      const char* event_id = nullptr;
      GVariant* payload = nullptr;
      guint32 stamp = 0;
      // The loop releases payload before each next step, so it has to run to its end: leaving
      // early would leak the current one. event_id is only borrowed from events, hence the copy in
      // chosen.
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event_id, &payload, &stamp)) {
        if (self->valid_entry(id)) {
          chosen.emplace_back(id, event_id);
        } else {
          g_variant_builder_add(&errors, "i", id);
        }
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
      g_dbus_connection_flush_sync(connection, nullptr, nullptr);
      for (const auto& [item, name] : chosen) self->menu_event(item, name.c_str());
    } else if (m == "AboutToShow") {
      // Nothing to refresh: the menu is read from options, which this class does not change.
      // GetLayout's revision stays at 1 for the same reason.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  // Both objects read their properties through this. GDBus expects either a value, whose floating
  // reference it takes, or null with the error set.
  static GVariant* get(GDBusConnection*, const char*, const char*, const char* interface, const char* property, GError** error,
                       gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GVariant* value = std::string_view(interface) == "org.kde.StatusNotifierItem" ? self->item_property(property)
                                                                                    : self->menu_property(property);
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return value;
  }

  // Runs when the watcher is already there at the start and again whenever it returns, so a
  // restarted watcher learns of the icon anew. The call is asynchronous, and its outcome arrives
  // in registered.
  static void watcher_appeared(GDBusConnection* bus, const char*, const char*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           self->cancellable, registered, self);
  }

  // A cancelled call must return before data is touched: the destructor cancels it and the Impl is
  // freed, yet this callback still comes later from the main loop. Any other error counts as no
  // host.
  static void registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {  // the tray is gone
      g_error_free(error);
      return;
    }
    auto* self = static_cast<Impl*>(data);
    if (error) {
      log::warn(log::kLib, "tray: the tray host refused the icon: {}", error->message);
      g_error_free(error);
      self->set_shown(false);
      return;
    }
    self->set_shown(true);
  }

  // Also called at the start when nobody owns the watcher's name, so the first answer comes in
  // either case. In Tray, false leads to the attempt at an XEmbed icon.
  static void watcher_vanished(GDBusConnection*, const char*, gpointer data) { static_cast<Impl*>(data)->set_shown(false); }
};

StatusNotifierIcon::StatusNotifierIcon() = default;

// Also cleans up after a create that failed midway, which is why the handles are tested. The
// cancel tells a registration still under way that the Impl is going. Watch, name and objects
// depend on the connection, so its reference is dropped last.
StatusNotifierIcon::~StatusNotifierIcon() {
  if (!impl_) return;
  Impl& d = *impl_;
  g_cancellable_cancel(d.cancellable);
  g_object_unref(d.cancellable);
  if (d.watch_id) g_bus_unwatch_name(d.watch_id);
  if (d.owner_id) g_bus_unown_name(d.owner_id);
  if (d.bus && d.item_id) g_dbus_connection_unregister_object(d.bus, d.item_id);
  if (d.bus && d.menu_id) g_dbus_connection_unregister_object(d.bus, d.menu_id);
  if (d.node) g_dbus_node_info_unref(d.node);
  if (d.bus) g_object_unref(d.bus);
}

const std::string& StatusNotifierIcon::bus_name() const { return impl_->bus_name; }

bool StatusNotifierIcon::shown() const { return impl_->shown; }

// Each early return destroys icon, whose destructor releases what was already set up. Success
// means that the item is published, not that it is visible: host_changed tells that later, from
// the main loop.
Result<std::unique_ptr<StatusNotifierIcon>> StatusNotifierIcon::create(const TrayOptions& options,
                                                                       std::function<void(bool)> host_changed) {
  std::unique_ptr<StatusNotifierIcon> icon(new StatusNotifierIcon());
  icon->impl_ = std::make_unique<Impl>(options);
  Impl& d = *icon->impl_;
  d.host_changed = std::move(host_changed);
  d.pixmap = rgba_to_argb32_be(d.options.icon.rgba);
  GError* error = nullptr;
  // This connection is shared within the process, so the destructor takes its objects off it and
  // drops a reference instead of closing it.
  d.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!d.bus) {
    std::string text = std::string("no session bus for the tray icon: ") + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return fail(text);
  }
  d.node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (!d.node) {
    std::string text = error ? error->message : "bad interface description";
    if (error) g_error_free(error);
    return fail(text);
  }
  static const GDBusInterfaceVTable vtable = {Impl::call, Impl::get, nullptr, {}};
  d.item_id = g_dbus_connection_register_object(d.bus, kItemPath, d.node->interfaces[0], &vtable, &d, nullptr, &error);
  // Tried only when the first one worked, because GLib must not be handed an error that is already
  // set.
  if (d.item_id) d.menu_id = g_dbus_connection_register_object(d.bus, kMenuPath, d.node->interfaces[1], &vtable, &d, nullptr, &error);
  if (!d.item_id || !d.menu_id) {
    std::string text = error ? error->message : "cannot publish the tray icon";
    if (error) g_error_free(error);
    return fail(text);
  }
  // Process 4242 gets org.kde.StatusNotifierItem-4242-1. The objects are in place before the name
  // is requested, and the name is requested before the watch begins, so a host that hears of the
  // item finds something to read.
  d.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  d.owner_id = g_bus_own_name_on_connection(d.bus, d.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
  d.watch_id = g_bus_watch_name_on_connection(d.bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, Impl::watcher_appeared,
                                            Impl::watcher_vanished, &d, nullptr);
  return icon;
}

}  // namespace pelmar::platform
