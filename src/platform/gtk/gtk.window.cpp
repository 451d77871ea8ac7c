// GTK half of Window.
#include <gtk/gtk.h>

#include <cmath>

#include "platform/window.hpp"

namespace pelmar::platform {

// Wraps one top-level GtkWindow, which the constructor fills from WindowOptions and which stays
// hidden until show. The methods pass straight to GTK, so GTK must be initialised first and the
// calls belong on its thread. Both the user's close button and close() lead to the delete-event,
// where on_delete lets the close handler decide. Impl keeps its own reference to the window, so
// the pointer stays valid even after GTK has destroyed it.
struct Window::Impl {
  WindowOptions options;
  GtkWindow* window = nullptr;
  // Returns true to keep the window open; false lets GTK go on and destroy it.
  std::function<bool()> close_handler;

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // No handler: the toolkit closes the window.
    return self->close_handler && self->close_handler() ? TRUE : FALSE;
  }

  GdkWindowState state() const {
    // There is no GdkWindow before the widget is realized; the state is then empty, and
    // is_minimized says false.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  }
};

Window::Window(WindowOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  const WindowOptions& o = impl_->options;
  impl_->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // GTK owns a top-level window itself, so this adds a second reference, which the destructor
  // gives back.
  g_object_ref_sink(impl_->window);
  gtk_window_set_title(impl_->window, o.title.c_str());
  gtk_window_set_default_size(impl_->window, static_cast<int>(std::lround(o.width)), static_cast<int>(std::lround(o.height)));
  gtk_window_set_decorated(impl_->window, o.decorations);
  gtk_window_set_resizable(impl_->window, o.resizable);
  gtk_window_set_focus_on_map(impl_->window, o.focused);
  gtk_widget_set_name(GTK_WIDGET(impl_->window), o.label.c_str());
  gtk_window_set_role(impl_->window, o.label.c_str());
  g_signal_connect(impl_->window, "delete-event", G_CALLBACK(Impl::on_delete), impl_.get());
  if (o.icon.valid()) {
    GBytes* pixels = g_bytes_new(o.icon.rgba.data(), o.icon.rgba.size());
    // Rows are packed RGBA with 8 bits a channel: a 32 pixel wide icon has a stride of 128 bytes.
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, o.icon.width, o.icon.height, o.icon.width * 4);
    gtk_window_set_icon(impl_->window, icon);
    g_object_unref(icon);
    g_bytes_unref(pixels);
  }
}

Window::~Window() {
  if (impl_->window) {
    // Cut off first, so that no signal reaches on_delete with a pointer to the dying Impl.
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    gtk_widget_destroy(GTK_WIDGET(impl_->window));
    g_object_unref(impl_->window);
  }
}

const std::string& Window::label() const { return impl_->options.label; }

Status Window::show() {
  gtk_widget_show_all(GTK_WIDGET(impl_->window));
  return {};
}

Status Window::hide() {
  gtk_widget_hide(GTK_WIDGET(impl_->window));
  return {};
}

Status Window::minimize() {
  gtk_window_iconify(impl_->window);
  return {};
}

Status Window::unminimize() {
  gtk_window_deiconify(impl_->window);
  return {};
}

Status Window::toggle_maximize() {
  if (is_maximized()) {
    gtk_window_unmaximize(impl_->window);
  } else {
    gtk_window_maximize(impl_->window);
  }
  return {};
}

Status Window::set_focus() {
  // Presenting a hidden window would also show it, hence the refusal.
  if (!gtk_widget_get_visible(GTK_WIDGET(impl_->window))) return fail("window is not visible");
  gtk_window_present_with_time(impl_->window, GDK_CURRENT_TIME);
  return {};
}

Status Window::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(impl_->window));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer device");
  int x = 0, y = 0;
  // The drag starts from the pointer's position on the root window, and 1 names the left button as
  // the one held down.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(impl_->window, 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Status Window::close() {
  // Only queues a delete-event, so the handler may still refuse; the success returned here does
  // not mean that the window is gone.
  gtk_window_close(impl_->window);
  return {};
}

Status Window::set_title(const std::string& title) {
  gtk_window_set_title(impl_->window, title.c_str());
  return {};
}

bool Window::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(impl_->window)); }
bool Window::is_maximized() const { return gtk_window_is_maximized(impl_->window); }
bool Window::is_minimized() const { return (impl_->state() & GDK_WINDOW_STATE_ICONIFIED) != 0; }
bool Window::is_focused() const { return gtk_window_is_active(impl_->window); }
std::string Window::title() const {
  const char* title = gtk_window_get_title(impl_->window);
  return title ? title : "";
}

WindowSize Window::inner_size() const {
  // GTK allocates in logical pixels, and the result is in device pixels: 800 by 600 at scale 2
  // gives 1600 by 1200. The child is measured where there is one, to leave out decorations drawn
  // inside the window.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(impl_->window));
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(impl_->window));
  GtkWidget* widget = child ? child : GTK_WIDGET(impl_->window);
  return {gtk_widget_get_allocated_width(widget) * scale, gtk_widget_get_allocated_height(widget) * scale};
}

double Window::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(impl_->window)); }

void Window::on_close_requested(std::function<bool()> handler) { impl_->close_handler = std::move(handler); }

// Borrowed: no reference is added for the caller.
void* Window::native_handle() const { return impl_->window; }

}  // namespace pelmar::platform
