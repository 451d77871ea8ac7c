// GTK half of Application: the GTK main loop, with posts through GLib's default main context.
#include <gtk/gtk.h>

#include <atomic>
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
};

Application::Application(ApplicationOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->ui_thread = std::this_thread::get_id();
  gtk_init(nullptr, nullptr);
  g_current.store(this);
}

Application::~Application() {
  Application* self = this;
  g_current.compare_exchange_strong(self, nullptr);
}

int Application::run(std::function<void()> on_ready) {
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
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_work, new Work{std::move(work)}, free_work);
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
