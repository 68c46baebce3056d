// The widget's drag handle. A web view here knows no drag regions, so the page's injected bridge
// reports a left-button press on a handle and the shell hands the window to the window manager.

#include "platform/gtk_shell.hpp"

namespace qev::platform {

void begin_window_drag(WebViewWindow& window) {
  GtkWindow* gtk = window.gtk_window();
  const GdkEvent* press = window.last_press();
  if (!gtk || !press) return;
  guint button = 0;
  if (!gdk_event_get_button(press, &button) || button != GDK_BUTTON_PRIMARY) return;

  // By the time the page has seen the press the button may be up again; a move begun then would
  // carry the window along until the next click.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(gtk));
  GdkDevice* pointer = gdk_event_get_device(press);
  if (!surface || !pointer) return;
  GdkModifierType held{};
  gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &held);
  if ((held & GDK_BUTTON1_MASK) == 0) return;

  double root_x = 0, root_y = 0;
  gdk_event_get_root_coords(press, &root_x, &root_y);
  gtk_window_begin_move_drag(gtk, static_cast<int>(button), static_cast<int>(root_x), static_cast<int>(root_y),
                             gdk_event_get_time(press));
}

}  // namespace qev::platform
