// The shell's own command sets: application information, events, the page's window and its menu.

#include <gdk/gdk.h>

#include "platform/gtk_shell.hpp"

namespace qev::platform {

using nlohmann::json;

namespace {

// Checks that the arguments are an object and that the key exists before indexing, because
// `operator[]` on a const json must not be given a missing key. A wrong type, such as a number,
// gets the same error as an absent key. An empty string passes.
Result<std::string> text_arg(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    return fail(std::string("missing text argument `") + key + "`");
  return args[key].get<std::string>();
}

// GDK gives rectangles in logical units, while pages get physical pixels, so position and size are
// both multiplied. At scale 2, an area at (100, 50) of 800 by 600 becomes (200, 100) and 1600 by
// 1200.
json rect_json(const GdkRectangle& area, int scale) {
  return {{"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
          {"size", {{"width", area.width * scale}, {"height", area.height * scale}}}};
}

// The full geometry sits at the top level as `position` and `size`. The work area, which leaves
// out panels and docks, is nested under `workArea` in the same shape and at the same scale.
json monitor_json(GdkMonitor* monitor) {
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  json out = rect_json(geometry, scale);
  // GDK may know no model name. The null pointer has to become a JSON null here, since a json
  // string cannot be built from it.
  out["name"] = model ? json(model) : json(nullptr);
  out["scaleFactor"] = scale;
  out["workArea"] = rect_json(work, scale);
  return out;
}

void app_command(GtkShell& shell, PluginCall& call) {
  const auto& context = shell.context();
  if (call.command == "version") return call.responder.resolve(context.package.version.text());
  if (call.command == "name") return call.responder.resolve(context.package.name);
  if (call.command == "identifier") return call.responder.resolve(context.config.identifier);
  if (call.command == "supports_multiple_windows") return call.responder.resolve(true);
  // An unknown command is rejected rather than dropped, so the caller still gets an answer.
  call.responder.reject("plugin:app|" + call.command + " is not available in this program");
}

void event_command(GtkShell& shell, WebViewWindow& window, PluginCall& call) {
  // Read before the command is looked at, so all four commands need a text `event`, and an unknown
  // command without one is refused for the missing argument first. Success also proves that the
  // arguments are an object, which `value()` on the next line relies on.
  auto event = text_arg(call.args, "event");
  if (!event) return call.responder.reject(event.error());
  const json payload = call.args.value("payload", json());
  // Listening is recorded on the window that made the call, by event name. The two emit commands
  // go through the shell instead, as they can reach other windows.
  if (call.command == "listen") {
    window.add_listener(event.value());
    return call.responder.resolve(nullptr);
  }
  if (call.command == "unlisten") {
    window.remove_listener(event.value());
    return call.responder.resolve(nullptr);
  }
  if (call.command == "emit") {
    shell.deliver_to_all(event.value(), payload);
    return call.responder.resolve(nullptr);
  }
  if (call.command == "emit_to") {
    // `target` is required here. Leaving it out is an error and does not fall back to delivering
    // to all.
    auto target = text_arg(call.args, "target");
    if (!target) return call.responder.reject(target.error());
    shell.deliver_to(target.value(), event.value(), payload);
    return call.responder.resolve(nullptr);
  }
  call.responder.reject("plugin:event|" + call.command + " is not available in this program");
}

// Geometry is answered in physical pixels: GTK's logical values are multiplied by the scale on the
// way out, and `set_position` divides by it on the way in.
void window_command(WebViewWindow& window, PluginCall& call) {
  GtkWindow* gtk = window.gtk_window();
  if (!gtk) return call.responder.reject("the window is closed");
  const int scale = static_cast<int>(window.scale());
  const std::string& command = call.command;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtk));

  // Outer: the window with the frame its window manager adds; inner: the part the page fills.
  // They differ only for decorated windows.
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(gtk));
  if (command == "outer_position" || command == "outer_size") {
    GdkRectangle frame{};
    // The GDK window exists only once the widget is realized. Before that, GTK's own idea of
    // position and size is used, which may lack the frame.
    if (native) {
      gdk_window_get_frame_extents(native, &frame);
    } else {
      gtk_window_get_position(gtk, &frame.x, &frame.y);
      gtk_window_get_size(gtk, &frame.width, &frame.height);
    }
    if (command == "outer_position") return call.responder.resolve({{"x", frame.x * scale}, {"y", frame.y * scale}});
    return call.responder.resolve({{"width", frame.width * scale}, {"height", frame.height * scale}});
  }
  if (command == "inner_position") {
    int x = 0, y = 0;
    // The origin is the top left corner of the client area in root coordinates, so a title bar
    // drawn by the window manager lies above it.
    if (native)
      gdk_window_get_origin(native, &x, &y);
    else
      gtk_window_get_position(gtk, &x, &y);
    return call.responder.resolve({{"x", x * scale}, {"y", y * scale}});
  }
  if (command == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(gtk, &width, &height);
    return call.responder.resolve({{"width", width * scale}, {"height", height * scale}});
  }
  if (command == "scale_factor") return call.responder.resolve(scale);
  if (command == "title") return call.responder.resolve(gtk_window_get_title(gtk) ? gtk_window_get_title(gtk) : "");
  // `gboolean` is an int, so without the cast the page would get 1 or 0 instead of true or false.
  // The same holds for the other flags cast below.
  if (command == "is_focused") return call.responder.resolve(static_cast<bool>(gtk_window_is_active(gtk)));
  if (command == "is_visible")
    return call.responder.resolve(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(gtk))));
  if (command == "is_decorated") return call.responder.resolve(static_cast<bool>(gtk_window_get_decorated(gtk)));
  if (command == "is_resizable") return call.responder.resolve(window.resizable());
  if (command == "available_monitors") {
    json monitors = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return call.responder.resolve(monitors);
  }
  if (command == "current_monitor" || command == "primary_monitor") {
    GdkMonitor* monitor = command == "primary_monitor"
                              ? gdk_display_get_primary_monitor(display)
                              : gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(gtk)));
    // GDK may name no primary monitor, so the first one in the list stands in. The answer is null
    // only when the display has no monitors at all.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    return call.responder.resolve(monitor ? monitor_json(monitor) : json(nullptr));
  }
  if (command == "set_position") {
    const json& args = call.args;
    if (!args.is_object() || !args.contains("x") || !args.contains("y") || !args["x"].is_number() ||
        !args["y"].is_number())
      return call.responder.reject("set_position needs numbers `x` and `y` (physical pixels)");
    // Converts physical pixels back to GTK's logical units and drops the fraction: at scale 2, x =
    // 301 gives 150.5 and moves the window to 150, which is physical 300.
    gtk_window_move(gtk, static_cast<int>(args["x"].get<double>() / scale),
                    static_cast<int>(args["y"].get<double>() / scale));
    return call.responder.resolve(nullptr);
  }
  if (command == "close") {
    // The answer is sent before the window is destroyed, because destroying it also takes down the
    // widgets inside it, including the page that is waiting.
    call.responder.resolve(nullptr);
    gtk_widget_destroy(GTK_WIDGET(gtk));
    return;
  }
  call.responder.reject("plugin:window|" + command + " is not available in this program");
}

}  // namespace

// The result tells whether the service name belongs to the shell, not whether the command worked:
// a rejected command still returns true. On false the call has not been answered, and that is left
// to the caller.
bool handle_shell_command(GtkShell& shell, WebViewWindow& window, PluginCall& call) {
  if (call.service == "app")
    app_command(shell, call);
  else if (call.service == "event")
    event_command(shell, window, call);
  else if (call.service == "window")
    window_command(window, call);
  else if (call.service == "menu")
    menu_command(window, call);
  else
    return false;
  return true;
}

}  // namespace qev::platform
