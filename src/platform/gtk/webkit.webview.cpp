// WebKitGTK half of WebView: the app's URI scheme, the navigation rule, the page's message
// handler and its answers, and automation (WebDriver) sessions.
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/log.hpp"
#include "common/private_dirs.hpp"
#include "platform/application.hpp"
#include "platform/webview.hpp"
#include "platform/window.hpp"

namespace pelmar::platform {

namespace {

// The document a request came from, and the view it is shown in. A reload or a navigation
// commits a new document, and the old one's requests can no longer be answered; neither can
// any once the web view is gone. Touched on the UI thread only.
struct PageLife {
  std::uint64_t document = 0;
  bool alive = true;
  WebKitWebView* view = nullptr;  // while alive
};

// One request waiting for its answer. It holds no WebKit or JavaScriptCore object: the answer
// reaches the page as a script, so no value of the program's own is handed to WebKit, and
// nothing outlives the message WebKit made for the request.
struct PendingAnswer {
  std::shared_ptr<const PageLife> life;
  std::uint64_t document;
  std::string page;
};

// Runs a script in the page, its result unread.
void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// On the UI thread: hands the answer to the page that asked, or drops it when that page is gone.
void deliver_answer(const PendingAnswer& pending, const std::string& script) {
  if (!pending.life->alive || pending.life->document != pending.document) {
    log::warn(log::kLib, "late answer dropped: the page {} that asked was {}", pending.page,
              pending.life->alive ? "reloaded or left" : "closed");
    return;
  }
  run_script(pending.life->view, script);
}

void finish_with(WebKitURISchemeRequest* request, int status, const char* reason, std::string body, std::string_view mime) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  std::string content_type(mime);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

struct WebView::Impl {
  WebViewOptions options;
  Window* window = nullptr;
  PageMessageHandler on_message;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<PageLife> life = std::make_shared<PageLife>();

  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto key = asset_key_for_uri(uri ? uri : "");
    std::optional<WebAsset> asset;
    if (key && self->options.assets) asset = self->options.assets(*key);
    if (!asset) {
      log::warn(log::kLib, "no embedded file for {}", uri ? uri : "");
      finish_with(request, 404, "Not Found", "", "text/plain");
      return;
    }
    std::string mime = asset->mime.empty() ? std::string(mime_type_for(*key)) : asset->mime;
    finish_with(request, 200, "OK", std::move(asset->bytes), mime);
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !(is_app_uri(target) || target == "about:blank")) {
      log::warn(log::kLib, "navigation to {} refused", target);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  // Reads the request while WebKit's message lives (the text is all that is kept) and leaves
  // the reply to WebKit, which answers undefined as the handler returns; the answer itself
  // comes as a script (deliver_answer).
  static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!jsc_value_is_string(value)) {
      log::warn(log::kLib, "page request dropped: not a text");
      return TRUE;
    }
    gchar* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);
    auto request = read_page_request(text);
    if (!request) {
      log::warn(log::kLib, "page request dropped: no answer number");
      return TRUE;
    }
    const char* uri = webkit_web_view_get_uri(self->view);
    std::string page = uri ? uri : "";
    auto pending = std::make_shared<const PendingAnswer>(PendingAnswer{self->life, self->life->document, page});
    // Called once, on whichever thread answers (or drops the last copy of the resolver).
    Resolver resolver([pending, reply = request->reply](bool ok, Resolver::Value answer) mutable {
      auto owned = std::exchange(pending, nullptr);
      std::string script = answer_script(reply, ok, answer);
      // With the program ending and its UI thread gone, the answer has nowhere to go.
      if (Application* app = Application::current())
        app->invoke([owned = std::move(owned), script = std::move(script)] { deliver_answer(*owned, script); });
    });
    Caller caller{self->window->label(), self->options.label, page, is_app_uri(page), self->life->document};
    if (self->on_message) {
      self->on_message(request->request, caller, resolver);
    }
    return TRUE;
  }

  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Impl*>(data)->view;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "pelmar");
    webkit_application_info_set_version(info, 1, 4, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<Impl*>(data);
    ++self->life->document;
    if (self->options.on_document_committed) self->options.on_document_committed(self->life->document);
  }

  // The page draws its own tooltips, which close when a dialog opens and never take a click;
  // GTK's tooltip window stayed over what the page showed next and took the click meant for it.
  static gboolean no_native_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer) {
    g_signal_stop_emission_by_name(widget, "query-tooltip");
    return FALSE;
  }

  static gboolean web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    log::error(log::kLib, "web process ended (reason {}); reloading the page", static_cast<int>(reason));
    webkit_web_view_reload(view);
    return FALSE;
  }
};

WebView::WebView(Window& window, WebViewOptions options, PageMessageHandler on_message) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.options = std::move(options);
  d.window = &window;
  d.on_message = std::move(on_message);
  bool automation = Application::current() && Application::current()->options().automation;

  // The page's storage holds the user's conversations: its folders are the owner's only (also
  // what an earlier run left looser), and the web processes, which write every file there, start
  // with an owner-only file mode creation mask.
  std::string data_dir = d.options.data_dir.string(), cache_dir = d.options.cache_dir.string();
  for (const auto& dir : {d.options.data_dir, d.options.cache_dir})
    if (!dir.empty())
      if (auto made = make_private_tree(dir); !made)
        log::warn(log::kLib, "web view data folder {} not made private: {}", dir.string(), made.error());
  const mode_t user_mask = ::umask(077);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(),
      "base-cache-directory", cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
  d.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(d.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(d.context, scheme.c_str(), Impl::serve, &d, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(d.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (automation) {
    webkit_web_context_set_automation_allowed(d.context, TRUE);
    g_signal_connect(d.context, "automation-started", G_CALLBACK(Impl::automation_started), &d);
  }

  d.content = webkit_user_content_manager_new();
  if (!d.options.start_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(d.options.start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(d.content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(d.content, kPageMessageHandler, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + kPageMessageHandler;
  g_signal_connect(d.content, signal.c_str(), G_CALLBACK(Impl::message), &d);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, d.options.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", d.context, "user-content-manager", d.content,
                                        "settings", settings, "is-controlled-by-automation", automation, nullptr));
  g_object_unref(settings);
  g_object_ref_sink(d.view);
  d.life->view = d.view;
  g_signal_connect(d.view, "decide-policy", G_CALLBACK(Impl::decide_policy), &d);
  g_signal_connect(d.view, "web-process-terminated", G_CALLBACK(Impl::web_process_gone), &d);
  g_signal_connect(d.view, "load-changed", G_CALLBACK(Impl::load_changed), &d);
  g_signal_connect(d.view, "query-tooltip", G_CALLBACK(Impl::no_native_tooltip), &d);

  gtk_container_add(GTK_CONTAINER(window.native_handle()), GTK_WIDGET(d.view));
  gtk_widget_show(GTK_WIDGET(d.view));
  webkit_web_view_load_uri(d.view, d.options.url.c_str());
  ::umask(user_mask);
}

WebView::~WebView() {
  Impl& d = *impl_;
  d.life->alive = false;
  g_signal_handlers_disconnect_by_data(d.content, &d);
  g_signal_handlers_disconnect_by_data(d.view, &d);
  g_signal_handlers_disconnect_by_data(d.context, &d);
  g_object_unref(d.view);
  g_object_unref(d.content);
  g_object_unref(d.context);
}

const std::string& WebView::label() const { return impl_->options.label; }

void WebView::evaluate(const std::string& script) { run_script(impl_->view, script); }

std::string WebView::uri() const {
  const char* uri = webkit_web_view_get_uri(impl_->view);
  return uri ? uri : "";
}

}  // namespace pelmar::platform
