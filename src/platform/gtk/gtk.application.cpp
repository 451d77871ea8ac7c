// GTK half of Application: the GTK main loop, with posts through GLib's default main context.
#include <gtk/gtk.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/application.hpp"

namespace pelmar::platform {

namespace {

std::atomic<Application*> g_current{nullptr};

struct Work {
  std::function<void()> fn;
};

gboolean run_work(gpointer data) {
  auto* work = static_cast<Work*>(data);
  if (work->fn) work->fn();
  return G_SOURCE_REMOVE;
}

void free_work(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

struct Application::Impl {
  ApplicationOptions options;
  std::thread::id ui_thread;
  std::atomic<int> exit_code{0};
  bool toolkit_ready = false;
};

Application::Application(ApplicationOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->ui_thread = std::this_thread::get_id();
  // gtk_init would end the process itself without a display; run() reports it instead.
  impl_->toolkit_ready = gtk_init_check(nullptr, nullptr);
  g_current.store(this);
}

Application::~Application() {
  Application* self = this;
  g_current.compare_exchange_strong(self, nullptr);
}

Result<int> Application::run(std::function<void()> on_ready) {
  if (!impl_->toolkit_ready) {
    const char* display = g_getenv("DISPLAY");
    return fail(std::string("cannot open display: ") + (display && *display ? display : "(DISPLAY is not set)"));
  }
  impl_->ui_thread = std::this_thread::get_id();
  if (on_ready) post(std::move(on_ready));
  gtk_main();
  return impl_->exit_code.load();
}

void Application::invoke(std::function<void()> work) {
  if (on_ui_thread()) {
    work();
    return;
  }
  post(std::move(work));
}

void Application::post(std::function<void()> work) {
  // An idle source, not g_main_context_invoke: that runs the work at once on the calling thread
  // whenever the loop is not running (before it starts, after it ended), and this work must only
  // ever run on the UI thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_work, new Work{std::move(work)}, free_work);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void Application::exit(int code) {
  impl_->exit_code.store(code);
  post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

bool Application::on_ui_thread() const { return std::this_thread::get_id() == impl_->ui_thread; }

const ApplicationOptions& Application::options() const { return impl_->options; }

Application* Application::current() { return g_current.load(); }

}  // namespace pelmar::platform
