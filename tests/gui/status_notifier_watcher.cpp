// A stand-in for a desktop's tray host: owns org.kde.StatusNotifierWatcher on the session bus,
// takes item registrations and prints one line per event on standard output:
//   ready                       the name is ours
//   registered <service>        an item registered itself
// It ends on SIGTERM or SIGINT (the name then vanishes from the bus).
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// Registrations in order of arrival: call() appends and get() reads. Nothing is removed or merged,
// so an item that registers twice is listed twice. Both callbacks run from the main loop, which is
// why there is no lock.
std::vector<std::string> items;
GMainLoop* loop = nullptr;

// The flush matters when standard output is a pipe: it is then block buffered, and a test waiting
// for a line would not see it in time.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Both methods take a single string, so it is unpacked before the name is looked at. The "&s"
// format borrows the text from params, so it must not be freed. A host registration gets a reply
// and nothing else.
void call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method, GVariant* params,
          GDBusMethodInvocation* invocation, gpointer) {
  const char* service = nullptr;
  g_variant_get(params, "(&s)", &service);
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    // An item that passes an empty service is listed under the unique bus name of its connection,
    // such as ":1.42".
    items.emplace_back(service && *service ? service : sender);
    say("registered " + items.back());
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", kName, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", items.back().c_str()), nullptr);
  }
  // A null value sends an empty reply. Without it the caller would wait until its call timed out.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The two simple properties return early; what remains is the item list. The builder is given the
// type "as", so an empty list is still a valid value.
GVariant* get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**, gpointer) {
  std::string_view p = property;
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& item : items) g_variant_builder_add(&list, "s", item.c_str());
  return g_variant_builder_end(&list);
}

gboolean stop(gpointer) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {call, get, nullptr, {}};
  // The object is exported before the name is requested, so a client that reacts to the name finds
  // it in place.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  // The loop must exist before the name is requested, because the callback for a lost name quits
  // it.
  loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, kName, G_BUS_NAME_OWNER_FLAGS_NONE, [](GDBusConnection*, const char*, gpointer) { say("ready"); },
      [](GDBusConnection*, const char*, gpointer) {
        std::fprintf(stderr, "could not own %s\n", kName);
        g_main_loop_quit(loop);
      },
      nullptr, nullptr);
  g_unix_signal_add(SIGTERM, stop, nullptr);
  g_unix_signal_add(SIGINT, stop, nullptr);
  g_main_loop_run(loop);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  g_dbus_node_info_unref(node);
  return 0;
}
