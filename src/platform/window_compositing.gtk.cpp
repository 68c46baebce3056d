// Translucent windows on a screen with and without a compositing manager. Without one, an alpha
// visual shows black wherever the page is clear; such a window is built opaque instead, and its
// page paints its root with the theme's solid background. A compositor that starts or stops
// later gives each translucent window its other form.

#include "platform/gtk_shell.hpp"

namespace qev::platform {

namespace {

// The pages name their solid background `--qev-bg-solid`; a page without it gets the desktop's.
constexpr char kOpaqueRoot[] = "html { background: var(--qev-bg-solid, Canvas) !important; }";

}  // namespace

struct WindowCompositing {
  static void apply(WebViewWindow& window, bool composited) {
    GtkWidget* widget = GTK_WIDGET(window.window_);
    GdkScreen* screen = gtk_widget_get_screen(widget);
    GdkVisual* rgba = composited ? gdk_screen_get_rgba_visual(screen) : nullptr;
    gtk_widget_set_visual(widget, rgba ? rgba : gdk_screen_get_system_visual(screen));
    // Painted by the page alone where it can be clear; by GTK's window background otherwise,
    // until the page's first frame.
    gtk_widget_set_app_paintable(widget, rgba != nullptr);
    webkit_user_content_manager_remove_all_style_sheets(window.content_.get());
    if (!rgba) {
      WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(kOpaqueRoot, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
      webkit_user_content_manager_add_style_sheet(window.content_.get(), sheet);
      webkit_user_style_sheet_unref(sheet);
    }
    window.opaque_ = rgba == nullptr;
  }

  // A visual can only change while the window has no native window: make it anew where it stood.
  static void rebuild(WebViewWindow& window, bool composited) {
    if (!window.window_ || window.opaque_ == !composited) return;
    GtkWidget* widget = GTK_WIDGET(window.window_);
    const bool visible = gtk_widget_get_visible(widget);
    int x = 0, y = 0;
    gtk_window_get_position(window.window_, &x, &y);
    if (visible) gtk_widget_hide(widget);
    gtk_widget_unrealize(widget);
    apply(window, composited);
    gtk_window_move(window.window_, x, y);
    if (visible)
      gtk_widget_show(widget);
    else
      gtk_widget_realize(widget);
  }
};

void use_screen_compositing(WebViewWindow& window) {
  WindowCompositing::apply(window, gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window.gtk_window()))));
}

void follow_screen_compositing(GtkShell& shell) {
  g_signal_connect(gdk_screen_get_default(), "composited-changed", G_CALLBACK(+[](GdkScreen* screen, gpointer data) {
                     const bool composited = gdk_screen_is_composited(screen);
                     for (auto* window : static_cast<GtkShell*>(data)->windows())
                       if (window->translucent()) WindowCompositing::rebuild(*window, composited);
                   }),
                   &shell);
}

void stop_following_screen_compositing(GtkShell& shell) {
  if (GdkScreen* screen = gdk_screen_get_default()) g_signal_handlers_disconnect_by_data(screen, &shell);
}

}  // namespace qev::platform
