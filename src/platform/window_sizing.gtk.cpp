// A window's size: what its page asks for, fitted to its monitor, and the wait until it is in place.

#include <algorithm>
#include <optional>

#include "platform/gtk_shell.hpp"

namespace qev::platform {

namespace {

// The work area of the window's monitor, or of the first monitor before the window is on screen.
std::optional<GdkRectangle> work_area_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor =
      native ? gdk_display_get_monitor_at_window(display, native) : gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// Where the window manager's frame lies and what it adds to the window's size.
struct Frame {
  GdkRectangle extents{};
  int extra_width = 0;
  int extra_height = 0;
};

// None before the window is framed.
std::optional<Frame> frame_of(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (!native || !gtk_widget_get_mapped(GTK_WIDGET(window))) return std::nullopt;
  Frame frame;
  gdk_window_get_frame_extents(native, &frame.extents);
  frame.extra_width = std::max(0, frame.extents.width - gdk_window_get_width(native));
  frame.extra_height = std::max(0, frame.extents.height - gdk_window_get_height(native));
  return frame;
}

}  // namespace

// The size that fits the work area of the window's monitor, frame included once the window
// manager has framed it: a window larger than the screen hides what lies past its edge.
std::pair<int, int> WebViewWindow::fitted(int width, int height) const {
  const auto area = work_area_of(window_);
  if (!area) return {width, height};
  const Frame frame = frame_of(window_).value_or(Frame{});
  return {std::max(1, std::min(width, area->width - frame.extra_width)),
          std::max(1, std::min(height, area->height - frame.extra_height))};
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

void WebViewWindow::fit_to_screen() {
  if (!window_) return;
  // A fixed window is the size its page asked for as far as the screen lets it: made smaller by an
  // earlier change, it grows back. A resizable one keeps what the user made of it while that fits.
  if (resizable_)
    refit();
  else
    apply_size(wanted_width_, wanted_height_);
  // Not yet shown: it is placed as it is shown. Otherwise what the window manager left off the
  // screen comes back inside, as far as the window fits at all.
  const auto frame = frame_of(window_);
  const auto area = work_area_of(window_);
  if (!frame || !area) return;
  const GdkRectangle& at = frame->extents;
  const int width = applied_width_ + frame->extra_width;
  const int height = applied_height_ + frame->extra_height;
  const int x = std::max(area->x, std::min(at.x, area->x + area->width - width));
  const int y = std::max(area->y, std::min(at.y, area->y + area->height - height));
  if (x != at.x || y != at.y) gtk_window_move(window_, x, y);
}

// The widget pages put their windows back inside themselves, where the user will have them, and
// store the places.
void GtkShell::fit_windows_to_screen() {
  for (auto& [label, window] : windows_)
    if (!window->listens(kScreenChangedEvent)) window->fit_to_screen();
  for (auto& [label, ready] : ready_)
    if (!ready.window->listens(kScreenChangedEvent)) ready.window->fit_to_screen();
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
