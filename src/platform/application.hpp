#pragma once
// The application object over the desktop's event loop. Work that must run on the UI thread
// reaches it through invoke/post; everything else in the desktop layer runs there.
#include <functional>
#include <memory>

#include "common/result.hpp"

namespace pelmar::platform {

struct ApplicationOptions {
  // Let a WebDriver session drive the web views (WebKit's automation mode).
  bool automation = false;
};

class Application {
 public:
  explicit Application(ApplicationOptions options = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the event loop on the calling thread, which becomes the UI thread; `on_ready` runs
  // once the loop has started. Returns the code given to exit(), or why the loop could not
  // start (no display).
  Result<int> run(std::function<void()> on_ready);
  // Runs work on the UI thread: at once when called there, else posted to it.
  void invoke(std::function<void()> work);
  // Always queues work for a later turn of the loop, from any thread.
  void post(std::function<void()> work);
  // Ends the event loop with this code; from any thread.
  void exit(int code);
  bool on_ui_thread() const;
  const ApplicationOptions& options() const;

  // The one running application, or null.
  static Application* current();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelmar::platform
