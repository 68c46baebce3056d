// A control channel for the end-to-end tests, compiled only into test builds
// (-DQEV_TEST_CONTROL=ON) and opened only when QEV_TEST_CONTROL_SOCKET names a socket path.
//
// Protocol: one JSON request per line, one JSON answer per line ({"ok": true, "result": ...} or
// {"ok": false, "error": "..."}). Requests:
//   {"op": "windows"}                           every window: label, xid, position, size, flags
//   {"op": "eval", "label": L, "js": BODY}     runs BODY as an async function in the page of L
//   {"op": "load_html", "label": L, "html": H, "base": URI}   replaces the page (other origins)
//   {"op": "prefer_dark", "value": BOOL}       the desktop's dark preference, as GTK reports it
//   {"op": "menu", "label": L}                 L's open context menu: {"shown", "x", "y" (screen),
//                                               "items" (a separator is null), "font" (the entries'
//                                               family)}, or null when none is open
//   {"op": "menu_choose", "label": L, "index": N}  activates entry N of that menu; N < 0 dismisses it
//   {"op": "updater", "endpoints": [URL], "pubkey": K, "caFile": PEM, "executable": PATH}
//                                               points the updater at a test release site and a copy
//                                               of the executable

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <iostream>

#include "platform/gtk_shell.hpp"
#include "platform/test_control.hpp"
#include "platform/x11_compat.hpp"

namespace qev::platform {

using nlohmann::json;

namespace {

struct Connection {
  GtkShell* shell;
  GSocketConnection* socket;
  GDataInputStream* input;
};

void send_line(Connection& connection, const json& answer) {
  const std::string line = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection.socket));
  g_output_stream_write_all(output, line.data(), line.size(), nullptr, nullptr, nullptr);
}

json window_json(WebViewWindow& window) {
  json out{{"label", window.label()}};
  GtkWindow* gtk = window.gtk_window();
  if (!gtk) return out;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(gtk, &x, &y);
  gtk_window_get_size(gtk, &width, &height);
  auto handle = window.native_handle();
  out["xid"] = handle ? handle.value().id : 0;
  out["x"] = x;
  out["y"] = y;
  out["width"] = width;
  out["height"] = height;
  out["title"] = gtk_window_get_title(gtk) ? gtk_window_get_title(gtk) : "";
  out["visible"] = static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(gtk)));
  out["focused"] = static_cast<bool>(gtk_window_is_active(gtk));
  out["decorated"] = static_cast<bool>(gtk_window_get_decorated(gtk));
  out["resizable"] = window.resizable();
  out["skipTaskbar"] = static_cast<bool>(gtk_window_get_skip_taskbar_hint(gtk));
  out["uri"] = window.view() && webkit_web_view_get_uri(window.view()) ? webkit_web_view_get_uri(window.view()) : "";
  return out;
}

void read_next(Connection* connection);

json menu_json(GtkMenu* menu) {
  json items = json::array();
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child; child = child->next) {
    GtkWidget* item = GTK_WIDGET(child->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item))
      items.push_back(nullptr);
    else
      items.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
  }
  // The face the entries are written with.
  std::string font;
  if (children)
    if (GtkWidget* text = gtk_bin_get_child(GTK_BIN(children->data)))
      if (const char* family =
              pango_font_description_get_family(pango_context_get_font_description(gtk_widget_get_pango_context(text))))
        font = family;
  g_list_free(children);
  int x = 0, y = 0;
  if (GdkWindow* surface = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(menu))))
    gdk_window_get_origin(surface, &x, &y);
  return {{"shown", static_cast<bool>(gtk_widget_get_mapped(GTK_WIDGET(menu)))},
          {"x", x},
          {"y", y},
          {"items", std::move(items)},
          {"font", font}};
}

void evaluate(Connection* connection, WebViewWindow& window, const std::string& body) {
  struct Pending {
    Connection* connection;
  };
  webkit_web_view_call_async_javascript_function(
      window.view(), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          send_line(*pending->connection, {{"ok", false}, {"error", error ? error->message : "script failed"}});
          g_clear_error(&error);
        } else {
          gchar* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          json parsed = json::parse(text ? text : "null", nullptr, false);
          g_free(text);
          g_object_unref(value);
          send_line(*pending->connection, {{"ok", true}, {"result", parsed.is_discarded() ? json() : parsed}});
        }
        read_next(pending->connection);
        delete pending;
      },
      new Pending{connection});
}

void handle_request(Connection* connection, const json& request) {
  GtkShell& shell = *connection->shell;
  const std::string op = request.value("op", "");
  auto answer = [&](json result) {
    send_line(*connection, {{"ok", true}, {"result", std::move(result)}});
    read_next(connection);
  };
  auto refuse = [&](const std::string& text) {
    send_line(*connection, {{"ok", false}, {"error", text}});
    read_next(connection);
  };
  if (op == "windows") {
    json all = json::array();
    for (auto* window : shell.windows()) all.push_back(window_json(*window));
    return answer(all);
  }
  if (op == "prefer_dark") {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 request.value("value", false) ? TRUE : FALSE, nullptr);
    return answer(nullptr);
  }
  if (op == "updater") {
    PluginService* updater = shell.service("updater");
    if (!updater) return refuse("no updater service");
    PluginCall call{
        "updater", "test_configure", request, shell.core(), nullptr, Responder([connection](Result<json> done) {
          if (done)
            send_line(*connection, {{"ok", true}, {"result", done.value()}});
          else
            send_line(*connection, {{"ok", false}, {"error", done.error()}});
          read_next(connection);
        })};
    updater->handle(call);
    return;
  }
  WebViewWindow* window = shell.find(request.value("label", ""));
  if (!window || !window->view()) return refuse("no window " + request.value("label", ""));
  if (op == "eval") return evaluate(connection, *window, request.value("js", ""));
  if (op == "menu") {
    GtkMenu* menu = open_context_menu(*window);
    return answer(menu ? menu_json(menu) : json(nullptr));
  }
  if (op == "menu_choose") {
    GtkMenu* menu = open_context_menu(*window);
    if (!menu) return refuse("no menu open in " + window->label());
    const int index = request.value("index", -1);
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    auto* item = index >= 0 ? static_cast<GtkWidget*>(g_list_nth_data(children, static_cast<guint>(index))) : nullptr;
    g_list_free(children);
    if (item)
      gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), item, TRUE);
    else
      gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    return answer(nullptr);
  }
  if (op == "load_html") {
    webkit_web_view_load_html(window->view(), request.value("html", "").c_str(), request.value("base", "").c_str());
    return answer(nullptr);
  }
  refuse("unknown op " + op);
}

void read_next(Connection* connection) {
  g_data_input_stream_read_line_async(
      connection->input, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* reading = static_cast<Connection*>(data);
        gsize length = 0;
        gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
        if (!line) {
          g_object_unref(reading->input);
          g_object_unref(reading->socket);
          delete reading;
          return;
        }
        json request = json::parse(line, nullptr, false);
        g_free(line);
        if (request.is_discarded() || !request.is_object()) {
          send_line(*reading, {{"ok", false}, {"error", "not JSON"}});
          return read_next(reading);
        }
        handle_request(reading, request);
      },
      connection);
}

gboolean on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data) {
  auto* connection = new Connection{static_cast<GtkShell*>(data), G_SOCKET_CONNECTION(g_object_ref(socket)), nullptr};
  connection->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket)));
  read_next(connection);
  return TRUE;
}

}  // namespace

void start_test_control(GtkShell& shell) {
  const char* path = g_getenv("QEV_TEST_CONTROL_SOCKET");
  if (!path || !*path) return;
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path);
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    std::cerr << "[QEV] test control: " << (error ? error->message : "cannot listen") << '\n';
    g_clear_error(&error);
    g_object_unref(address);
    return;
  }
  g_object_unref(address);
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &shell);
  g_socket_service_start(service);
  // The service lives until the process ends.
}

}  // namespace qev::platform
