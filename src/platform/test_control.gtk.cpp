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
//   {"op": "file_dialog", "label": L}          the file chooser open over L: {"title", "action" ("open",
//                                               "save"), "modal", "multiple", "overwriteConfirmation",
//                                               "currentName", "filename", "filters"}, or null
//   {"op": "file_dialog_select", "label": L, "path": P}  puts P into that chooser, as the user would
//   {"op": "file_dialog_respond", "label": L, "accept": BOOL}  presses its accept or cancel button
//   {"op": "dialog", "label": L}               the script box or the page's message box open over L:
//                                               {"kind", "message", "title", "modal", "visible",
//                                               "transientFor" (xid)}, or null
//   {"op": "dialog_answer", "label": L, "accept": BOOL, "text": T}  answers it with OK or Cancel (T: the
//                                               prompt's text, optional)
//   {"op": "page_notice", "label": L}          the notice L shows in place of a page that kept ending:
//                                               {"text", "button" (its label), "x", "y", "width",
//                                               "height" (the button, on the screen)}, or null
//   {"op": "live"}                              what the web views keep alive: {"views", "contentManagers",
//                                               "pendingAnswers" (messages whose script context is held)}
//   {"op": "spare"}                             whether a spare web process, or a window built ahead, waits
//   {"op": "end_spare"}                         ends their web processes, as a crash would
//   {"op": "updater", "endpoints": [URL], "pubkey": K, "caFile": PEM, "executable": PATH,
//    "maxReleaseBytes": N (optional)}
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
  GObjectPtr<GSocketConnection> socket;
  GObjectPtr<GDataInputStream> input;
};

void send_line(Connection& connection, const json& answer) {
  const std::string line = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection.socket.get()));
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

// The chooser dialog GTK shows for a GtkFileChooserNative over this window, if one is up.
GtkFileChooserDialog* open_file_chooser(WebViewWindow& window) {
  GtkFileChooserDialog* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item && !found; item = item->next) {
    auto* candidate = GTK_WINDOW(item->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(candidate) && gtk_widget_get_visible(GTK_WIDGET(candidate)) &&
        gtk_window_get_transient_for(candidate) == window.gtk_window())
      found = GTK_FILE_CHOOSER_DIALOG(candidate);
  }
  g_list_free(toplevels);
  return found;
}

json file_chooser_json(GtkFileChooserDialog* dialog) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  const bool save = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
  json filters = json::array();
  GSList* all = gtk_file_chooser_list_filters(chooser);
  for (GSList* item = all; item; item = item->next) {
    const char* name = gtk_file_filter_get_name(GTK_FILE_FILTER(item->data));
    filters.push_back(name ? name : "");
  }
  g_slist_free(all);
  gchar* filename = gtk_file_chooser_get_filename(chooser);
  gchar* current_name = save ? gtk_file_chooser_get_current_name(chooser) : nullptr;
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  json out{{"title", title ? title : ""},
           {"action", save ? "save" : "open"},
           {"modal", static_cast<bool>(gtk_window_get_modal(GTK_WINDOW(dialog)))},
           {"multiple", static_cast<bool>(gtk_file_chooser_get_select_multiple(chooser))},
           {"overwriteConfirmation", static_cast<bool>(gtk_file_chooser_get_do_overwrite_confirmation(chooser))},
           {"currentName", current_name ? json(current_name) : json()},
           {"filename", filename ? json(filename) : json()},
           {"filters", std::move(filters)}};
  g_free(filename);
  g_free(current_name);
  return out;
}

json dialog_json(GtkDialog* dialog) {
  GtkWindow* window = GTK_WINDOW(dialog);
  gchar* message = nullptr;
  g_object_get(dialog, "text", &message, nullptr);
  std::uint64_t parent = 0;
  if (GtkWindow* owner = gtk_window_get_transient_for(window))
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(owner)); native && GDK_IS_X11_WINDOW(native))
      parent = gdk_x11_window_get_xid(native);
  json out{{"kind", script_dialog_kind(dialog)},
           {"message", message ? message : ""},
           {"title", gtk_window_get_title(window) ? gtk_window_get_title(window) : ""},
           {"modal", static_cast<bool>(gtk_window_get_modal(window))},
           {"visible", static_cast<bool>(gtk_widget_get_mapped(GTK_WIDGET(dialog)))},
           {"transientFor", parent}};
  g_free(message);
  return out;
}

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
        GErrorSlot error;
        auto value =
            adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        if (!value) {
          send_line(*pending->connection, {{"ok", false}, {"error", error.text("script failed")}});
        } else {
          gchar* text = jsc_value_is_undefined(value.get()) ? nullptr : jsc_value_to_json(value.get(), 0);
          json parsed = json::parse(text ? text : "null", nullptr, false);
          g_free(text);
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
  if (op == "live") {
    const LiveObjects& live = *shell.live_objects();
    return answer(
        {{"views", live.views}, {"contentManagers", live.content_managers}, {"pendingAnswers", live.pending_answers}});
  }
  if (op == "spare") return answer(shell.spare_web_view() != nullptr || shell.has_ready_window());
  if (op == "end_spare") {
    if (WebKitWebView* spare = shell.spare_web_view()) webkit_web_view_terminate_web_process(spare);
    shell.end_ready_web_processes();
    return answer(nullptr);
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
  if (op == "page_notice") {
    auto notice = page_end_notice(*window);
    if (!notice) return answer(nullptr);
    return answer({{"text", notice->text},
                   {"button", notice->button},
                   {"x", notice->button_x},
                   {"y", notice->button_y},
                   {"width", notice->button_width},
                   {"height", notice->button_height}});
  }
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
  if (op == "file_dialog") {
    GtkFileChooserDialog* dialog = open_file_chooser(*window);
    return answer(dialog ? file_chooser_json(dialog) : json(nullptr));
  }
  if (op == "file_dialog_select" || op == "file_dialog_respond") {
    GtkFileChooserDialog* dialog = open_file_chooser(*window);
    if (!dialog) return refuse("no file dialog open over " + window->label());
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (op == "file_dialog_respond") {
      gtk_dialog_response(GTK_DIALOG(dialog),
                          request.value("accept", false) ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
      return answer(nullptr);
    }
    const std::string path = request.value("path", "");
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gchar* folder = g_path_get_dirname(path.c_str());
      gchar* name = g_path_get_basename(path.c_str());
      gtk_file_chooser_set_current_folder(chooser, folder);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(folder);
      g_free(name);
      // The name entry, when it has the focus as the folder finishes loading, extends the name to
      // the longest one the folder's files share (`X` to `X.tmp`). A user types into a loaded
      // folder and then presses the save button, where the focus goes.
      if (GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT))
        gtk_widget_grab_focus(accept);
      else
        gtk_window_set_focus(GTK_WINDOW(dialog), nullptr);
    } else {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
    return answer(nullptr);
  }
  if (op == "dialog") {
    GtkDialog* dialog = open_script_dialog(*window);
    return answer(dialog ? dialog_json(dialog) : json(nullptr));
  }
  if (op == "dialog_answer") {
    GtkDialog* dialog = open_script_dialog(*window);
    if (!dialog) return refuse("no dialog open over " + window->label());
    const bool has_text = request.contains("text") && request["text"].is_string();
    answer_script_dialog(dialog, request.value("accept", false),
                         has_text ? request["text"].get<std::string>().c_str() : nullptr);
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
      connection->input.get(), G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* reading = static_cast<Connection*>(data);
        gsize length = 0;
        gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
        if (!line) {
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
  auto* connection = new Connection{static_cast<GtkShell*>(data), share(socket),
                                    adopt(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket))))};
  read_next(connection);
  return TRUE;
}

}  // namespace

void start_test_control(GtkShell& shell) {
  const char* path = g_getenv("QEV_TEST_CONTROL_SOCKET");
  if (!path || !*path) return;
  GSocketService* service = g_socket_service_new();
  auto address = adopt(g_unix_socket_address_new(path));
  if (GErrorSlot error; !g_socket_listener_add_address(G_SOCKET_LISTENER(service), address.get(), G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, error.out())) {
    std::cerr << "[QEV] test control: " << error.text("cannot listen") << '\n';
    return;
  }
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &shell);
  g_socket_service_start(service);
  // The service lives until the process ends.
}

}  // namespace qev::platform
