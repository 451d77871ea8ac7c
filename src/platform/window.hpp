#pragma once
// One top-level window. Call its members on the UI thread (Application::invoke from elsewhere).
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "platform/rgba_image.hpp"

namespace pelmar::platform {

struct WindowOptions {
  std::string label;
  std::string title;
  double width = 800;  // logical pixels, the content area
  double height = 600;
  bool decorations = true;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  RgbaImage icon;  // none when not valid()
};

struct WindowSize {
  int width = 0;
  int height = 0;
};

class Window {
 public:
  explicit Window(WindowOptions options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const;

  Status show();
  Status hide();
  Status minimize();
  Status unminimize();
  Status toggle_maximize();
  Status set_focus();
  // Starts moving the window with the pointer, from a press in the page's drag region.
  Status start_dragging();
  // Asks the window to close, as the system's close button does; the close handler decides.
  Status close();
  Status set_title(const std::string& title);

  bool is_visible() const;
  bool is_maximized() const;
  bool is_minimized() const;
  bool is_focused() const;
  std::string title() const;
  WindowSize inner_size() const;  // physical pixels
  double scale_factor() const;

  // Called for each close request; answering true keeps the window (the request is prevented).
  void on_close_requested(std::function<bool()> handler);

  // The toolkit's window object, for the web view that fills it.
  void* native_handle() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelmar::platform
