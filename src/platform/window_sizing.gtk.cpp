// A window's size: what its page asks for, fitted to its monitor, and the wait until it is in place.

#include <algorithm>

#include "platform/gtk_shell.hpp"

namespace qev::platform {

// The size that fits the work area of the window's monitor, frame included once the window
// manager has framed it: a window larger than the screen hides what lies past its edge.
std::pair<int, int> WebViewWindow::fitted(int width, int height) const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor =
      native ? gdk_display_get_monitor_at_window(display, native) : gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {width, height};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int frame_width = 0, frame_height = 0;
  if (native && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(native, &frame);
    frame_width = std::max(0, frame.width - gdk_window_get_width(native));
    frame_height = std::max(0, frame.height - gdk_window_get_height(native));
  }
  return {std::max(1, std::min(width, area.width - frame_width)),
          std::max(1, std::min(height, area.height - frame_height))};
}

void WebViewWindow::refit() {
  if (!window_) return;
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  // Only ever smaller: a size the user gave a resizable window stays.
  const auto [fit_width, fit_height] = fitted(width, height);
  if (fit_width < width || fit_height < height)
    apply_size(std::min(wanted_width_, fit_width), std::min(wanted_height_, fit_height));
}

void WebViewWindow::set_inner_size(double width, double height, std::function<void(Status)> done) {
  if (!window_) return done(fail("the window is closed"));
  wanted_width_ = static_cast<int>(width + 0.5);
  wanted_height_ = static_cast<int>(height + 0.5);
  apply_size(wanted_width_, wanted_height_);
  // While an earlier size is still on its way, the window's present size tells nothing.
  const bool earlier_pending = !size_waiters_.empty();
  size_waiters_.push_back(std::move(done));
  if (!earlier_pending) settle_size();
  if (!size_waiters_.empty() && !size_timeout_) {
    // A window manager may ignore the request; the caller then goes on with whatever size came.
    constexpr guint kSizeWaitMs = 1000;
    size_timeout_ = g_timeout_add(
        kSizeWaitMs,
        [](gpointer data) -> gboolean {
          auto* window = static_cast<WebViewWindow*>(data);
          window->size_timeout_ = 0;
          window->settle_size(true);
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

// In place once the window manager has given the window the size and GTK has laid the page out
// in it, so the page's own view of its size is the new one too. A window not on screen takes any
// size at once.
bool WebViewWindow::size_in_place() const {
  if (!window_ || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return true;
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  return width == applied_width_ && height == applied_height_ &&
         gtk_widget_get_allocated_width(GTK_WIDGET(view_)) == applied_width_ &&
         gtk_widget_get_allocated_height(GTK_WIDGET(view_)) == applied_height_;
}

void WebViewWindow::settle_size(bool timed_out) {
  if (size_waiters_.empty() || (!timed_out && !size_in_place())) return;
  if (size_timeout_) g_source_remove(std::exchange(size_timeout_, 0));
  // A waiter may ask for another size, which then waits on its own.
  auto waiting = std::exchange(size_waiters_, {});
  for (auto& done : waiting) done({});
}

void WebViewWindow::apply_size(int wanted_width, int wanted_height) {
  const auto [w, h] = fitted(wanted_width, wanted_height);
  if (!resizable_) {
    // GTK sizes a non-resizable window by its content and never shrinks it; a window whose
    // minimum and maximum size agree is just as fixed for the user and follows every change.
    GdkGeometry hints{};
    hints.min_width = hints.max_width = w;
    hints.min_height = hints.max_height = h;
    gtk_window_set_geometry_hints(window_, nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  applied_width_ = w;
  applied_height_ = h;
  gtk_window_resize(window_, w, h);
}

}  // namespace qev::platform
