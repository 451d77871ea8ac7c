// The floor the desktop program's start-up is measured against: a bare GTK window with one
// WebKit view that loads the same embedded page over a custom scheme and answers every page
// request with the version. It prints the same start-up probe line on the first request.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "lib/frontend_assets.hpp"
#include "platform/web_assets.hpp"

namespace {

pelmar::FrontendAssets assets(pelmar::embedded_asset_source());
bool probed = false;

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto key = pelmar::platform::asset_key_for_uri(webkit_uri_scheme_request_get_uri(request));
  // A URI without a key and a key without an asset both end in the not-found answer below.
  auto bytes = key ? assets.lookup(*key) : std::nullopt;
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // WebKit may read the stream after this function has returned, so the bytes move to the heap.
  // The GBytes free function deletes the vector when the last reference goes.
  auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
  GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  std::string mime(pelmar::platform::mime_type_for(*key));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(data)), mime.c_str());
  // The stream holds its own reference to the data and WebKit holds the stream, so dropping both
  // here frees nothing still in use.
  g_object_unref(stream);
  g_bytes_unref(data);
}

gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  // Only the first message prints the probe line; each message, whatever it asks, gets the same
  // version answer.
  if (!probed) {
    probed = true;
    std::fprintf(stderr, "startup-probe: first page request\n");
    std::fflush(stderr);
  }
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), R"({"ok":true,"value":"1.4.0"})");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  // TRUE tells WebKit that the reply is handled.
  return TRUE;
}

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  // The scheme, its security settings and the message handler are all set up before the page load
  // starts, since the page itself comes through the scheme.
  webkit_web_context_register_uri_scheme(context, "pelmar", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "pelmar");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "pelmar");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pelmar", nullptr);
  // The part after the double colon must equal the registered handler name, or the messages do not
  // reach this callback.
  g_signal_connect(content, "script-message-with-reply-received::pelmar", G_CALLBACK(message), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 600);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  // The context and content manager can only be given at construction, hence g_object_new with
  // properties.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  // Closing the window ends gtk_main, which lets main return.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "pelmar://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
