// The extended-style word on X11: each window keeps its word, and the bits become what the window
// manager and the X server understand.

#include "platform_api/native_window.hpp"
#include "platform/gtk_shell.hpp"
#include "platform/x11_compat.hpp"

#include <memory>

namespace qev::platform {
namespace {

constexpr char kStyleKey[] = "qev-extended-style";

// What a fresh top-level window reads before anything wrote its word. Win32 gives an ordinary
// top-level window the raised-edge bit, and a word of 0 is what a failed read returns there; so
// a fresh window starts with that bit alone: no effect of its own here, and never 0.
constexpr std::uint32_t kFreshWindowStyle = WS_EX_WINDOWEDGE;

GtkWindow* find_window(NativeWindowId id) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  GdkWindow* native = gdk_x11_window_lookup_for_display(display, static_cast<::Window>(id));
  if (!native) return nullptr;
  gpointer owner = nullptr;
  gdk_window_get_user_data(native, &owner);
  return owner && GTK_IS_WINDOW(owner) ? GTK_WINDOW(owner) : nullptr;
}

Error unknown_window(NativeWindowId id) {
  return fail("no window of this program has the X11 id " + std::to_string(id));
}

// Lets pointer input fall through to whatever lies below: an empty input shape. GTK keeps the
// shape with the widget, so it holds across a new realization of the window.
void set_pointer_pass_through(GtkWindow* window, bool pass_through) {
  if (!pass_through) return gtk_widget_input_shape_combine_region(GTK_WIDGET(window), nullptr);
  cairo_region_t* nothing = cairo_region_create();
  gtk_widget_input_shape_combine_region(GTK_WIDGET(window), nothing);
  cairo_region_destroy(nothing);
}

class X11NativeWindows final : public NativeWindows {
 public:
  Result<std::uint32_t> read_extended_style(NativeWindowId id) override {
    GtkWindow* window = find_window(id);
    if (!window) return unknown_window(id);
    const auto* stored = static_cast<const std::uint32_t*>(g_object_get_data(G_OBJECT(window), kStyleKey));
    return stored ? *stored : kFreshWindowStyle;
  }

  Status write_extended_style(NativeWindowId id, std::uint32_t style) override {
    GtkWindow* window = find_window(id);
    if (!window) return unknown_window(id);
    // The window owns its word and frees it when it goes.
    g_object_set_data_full(G_OBJECT(window), kStyleKey, std::make_unique<std::uint32_t>(style).release(),
                           [](gpointer data) { delete static_cast<std::uint32_t*>(data); });

    const bool activatable = (style & WS_EX_NOACTIVATE) == 0;
    gtk_window_set_accept_focus(window, activatable);
    gtk_window_set_focus_on_map(window, activatable);
    set_pointer_pass_through(window, (style & WS_EX_TRANSPARENT) != 0);
    // WS_EX_LAYERED asks for nothing more: transparent windows already have an alpha visual.
    return {};
  }

  Status set_z_order(NativeWindowId id, ZOrder position) override {
    GtkWindow* window = find_window(id);
    if (!window) return unknown_window(id);
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    // Keep-below puts the window in the window manager's layer under ordinary windows, where a
    // click that raises it still leaves it there.
    gtk_window_set_keep_below(window, position == ZOrder::bottom);
    if (native) {
      if (position == ZOrder::bottom)
        gdk_window_lower(native);
      else
        gdk_window_raise(native);
    }
    return {};
  }
};

}  // namespace

NativeWindows& WebViewWindow::native_windows() {
  // Stateless: every window's word lives on the window itself.
  static X11NativeWindows layer;
  return layer;
}

}  // namespace qev::platform
