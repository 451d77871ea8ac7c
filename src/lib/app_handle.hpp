#pragma once
// What native code on any thread may ask of the running application. The desktop layer
// implements it by posting to the main thread; tests use a recording implementation.
#include <nlohmann/json.hpp>

#include "common/result.hpp"

#include <functional>
#include <string>

namespace pelmar {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event to every listener in the page. Never waits for the main thread,
  // so it may be called while a lock is held.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
  // Runs work on the main thread (now if already there).
  virtual void post_to_main(std::function<void()> work) = 0;
  // Ends the event loop and the process with this exit code.
  virtual void exit(int code) = 0;
  // Starts the program again, then exits.
  virtual void restart() = 0;
  // Asks the window with this label to close, as the system's close button would (the
  // program's close handler then decides). Nothing happens when there is no such window;
  // an error is the desktop layer's text.
  virtual Status request_close(const std::string& label) { return {}; }
  // Whether a tray host shows the program's icon now. Call it on the main thread.
  virtual bool tray_host_present() { return false; }
};

}  // namespace pelmar
