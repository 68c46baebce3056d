#include "platform/gtk_shell.hpp"

#include <libsoup/soup.h>
#include "platform/x11_compat.hpp"

#include <algorithm>
#include <iostream>

#include "base/bounded_json.hpp"
#include "base/random_text.hpp"
#include "config/page_server.hpp"
#include "platform/page_bridge_script.hpp"

namespace qev::platform {

using nlohmann::json;

namespace {

// The shared web process of one widget settles at about 50 MiB of its own; past a third of this limit
// it gives back what it can, past half of it all it can. Checked every few seconds, which costs about
// a fifth of a CPU second a minute.
constexpr guint kWebProcessMemoryLimitMiB = 160;
constexpr double kWebProcessMemoryPollSeconds = 10.0;

bool valid_label(std::string_view label) {
  if (label.empty()) return false;
  for (unsigned char c : label)
    if (!g_ascii_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

std::string origin_of(const char* uri) {
  if (!uri) return "null";
  std::string_view text(uri);
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return "null";
  auto path = text.find('/', scheme_end + 3);
  return std::string(text.substr(0, path));
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const std::string origin = origin_of(view ? webkit_web_view_get_uri(view) : nullptr);
  auto answer = config::serve_page(*shell->context().assets, webkit_uri_scheme_request_get_uri(request), origin);

  auto* body = new std::vector<std::uint8_t>(std::move(answer.body));
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()), [](gpointer) {});
  // The stream only borrows the bytes; free them when the stream goes.
  g_object_set_data_full(G_OBJECT(stream), "qev-body", body,
                         [](gpointer bytes) { delete static_cast<std::vector<std::uint8_t>*>(bytes); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Counts `object` in `counter` while it lives (test builds only: nothing else reads the counts).
void count_while_alive([[maybe_unused]] GObject* object, [[maybe_unused]] const std::shared_ptr<LiveObjects>& live,
                       [[maybe_unused]] int LiveObjects::*counter) {
#ifdef QEV_TEST_CONTROL
  struct Counted {
    std::shared_ptr<LiveObjects> live;
    int LiveObjects::*counter;
  };
  ++((*live).*counter);
  g_object_weak_ref(
      object,
      [](gpointer data, GObject*) {
        std::unique_ptr<Counted> counted(static_cast<Counted*>(data));
        --((*counted->live).*counted->counter);
      },
      std::make_unique<Counted>(Counted{live, counter}).release());
#endif
}

std::string js_string(std::string_view text) { return json(std::string(text)).dump(); }

std::string bridge_script_for(const std::string& label, const std::string& frame_key) {
  std::string script(kPageBridgeScript);
  for (const auto& [marker, value] : {std::pair<std::string_view, const std::string&>{"__QEV_LABEL__", label},
                                      std::pair<std::string_view, const std::string&>{"__QEV_FRAME_KEY__", frame_key}})
    script.replace(script.find(marker), marker.size(), js_string(value));
  return script;
}

// Unguessable by a page: a frame inside it that could guess the key could call every command.
std::string fresh_frame_key() { return base::random_text(32, "0123456789abcdef"); }

// The command name a message names, whole: cut at the first NUL, "exit_app\0..." would run exit_app.
std::string message_command(JSCValue* message) {
  std::string name;
  if (!jsc_value_is_object(message)) return name;
  if (JSCValue* cmd = jsc_value_object_get_property(message, "cmd")) {
    if (jsc_value_is_string(cmd)) {
      GBytes* text = jsc_value_to_string_as_bytes(cmd);
      gsize size = 0;
      const auto* chars = static_cast<const char*>(g_bytes_get_data(text, &size));
      if (chars) name.assign(chars, size);
      g_bytes_unref(text);
    }
    g_object_unref(cmd);
  }
  return name;
}

// The message the top frame's bridge sent, or null for one without this window's key: it came from
// a frame inside the page.
JSCValue* top_frame_message(JSCValue* envelope, const std::string& frame_key) {
  if (!jsc_value_is_object(envelope)) return nullptr;
  JSCValue* key = jsc_value_object_get_property(envelope, "frameKey");
  bool matches = false;
  if (key && jsc_value_is_string(key)) {
    gchar* text = jsc_value_to_string(key);
    matches = text && frame_key == text;
    g_free(text);
  }
  if (key) g_object_unref(key);
  return matches ? jsc_value_object_get_property(envelope, "message") : nullptr;
}

}  // namespace

// --- windows ---------------------------------------------------------------------------------

WebViewWindow::~WebViewWindow() {
  if (size_timeout_) g_source_remove(size_timeout_);
  if (last_press_) gdk_event_free(last_press_);
  // The first view is kept for the life of the shell (other views relate to it), and with it its
  // content manager: nothing it emits may reach this record once it is freed.
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
}

Status WebViewWindow::show() {
  if (!window_) return fail("the window is closed");
  gtk_widget_show_all(GTK_WIDGET(window_));
  return {};
}

Status WebViewWindow::focus() {
  if (!window_) return fail("the window is closed");
  // Focus only: a hidden window stays hidden, nothing is moved or resized.
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
      native && gtk_widget_get_visible(GTK_WIDGET(window_)))
    gdk_window_focus(native, GDK_CURRENT_TIME);
  return {};
}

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

Result<NativeHandle> WebViewWindow::native_handle() const {
  if (!window_) return fail("the window is closed");
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!native) return fail("the window has no native window yet");
  if (GDK_IS_X11_WINDOW(native)) return NativeHandle{NativeHandle::Kind::x11, gdk_x11_window_get_xid(native), "X11"};
  GdkDisplay* display = gdk_window_get_display(native);
  return NativeHandle{NativeHandle::Kind::other, 0, G_OBJECT_TYPE_NAME(display)};
}

double WebViewWindow::scale() const { return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0; }

bool WebViewWindow::is_local_page() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri && origin_of(uri) == config::kAssetOrigin;
}

void WebViewWindow::deliver(const std::string& event, const json& payload) {
  if (!view_ || !listens(event)) return;
  const std::string script = "window.__QEV_BRIDGE__ && window.__QEV_BRIDGE__.__deliver(" + js_string(event) + "," +
                             js_string(payload.dump()) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebViewWindow::remove_listener(const std::string& event) {
  auto found = listeners_.find(event);
  if (found != listeners_.end() && --found->second <= 0) listeners_.erase(found);
}

// --- the shell -------------------------------------------------------------------------------

GtkShell::GtkShell(std::shared_ptr<ShellCore> core, std::vector<PluginService> services, CommandHandler commands)
    : core_(std::move(core)), services_(std::move(services)), commands_(std::move(commands)) {}

GtkShell::~GtkShell() {
  stop_following_screen_compositing(*this);
  close_all();
  if (web_context_) g_object_unref(web_context_);
}

WebKitWebContext* GtkShell::web_context() {
  if (web_context_) return web_context_;
  std::string data_dir;
  if (auto folder = core_->app_data_dir())
    data_dir = (folder.value() / "webview").string();
  else
    std::cerr << "[QEV] web view data cannot be kept: " << folder.error() << '\n';
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory",
      data_dir.empty() ? nullptr : (data_dir + "/cache").c_str(), nullptr);
  // Past its limit's thresholds the web process drops its caches and collects its garbage by itself,
  // so that weeks of redraws and of windows opened and closed do not pile up in it.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMiB);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kWebProcessMemoryPollSeconds);
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                 "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // The pages are embedded and never navigated back to: caching them for a browser's sake only
  // holds memory.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, std::string(config::kAssetScheme).c_str(), serve_asset, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(config::kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(config::kAssetScheme).c_str());
  return web_context_;
}

Status GtkShell::create_configured_windows() {
  for (const auto& definition : context().config.windows) {
    if (!definition.create) continue;
    WindowOptions options;
    options.label = definition.label;
    options.page = definition.url == "index.html" ? "/" : "/" + definition.url;
    options.title = definition.title;
    options.width = definition.width;
    options.height = definition.height;
    options.resizable = definition.resizable;
    options.center = definition.center;
    options.transparent = definition.transparent;
    options.decorations = definition.decorations;
    options.shadow = definition.shadow;
    options.skip_taskbar = definition.skip_taskbar;
    options.focus = definition.focus;
    options.visible = definition.visible;
    options.icon = core_->default_window_icon();
    if (auto built = build(options); !built) return built;
  }
  return {};
}

WebViewWindow* GtkShell::find(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

std::vector<WebViewWindow*> GtkShell::windows() {
  std::vector<WebViewWindow*> all;
  for (auto& [label, window] : windows_) all.push_back(window.get());
  return all;
}

PluginService* GtkShell::service(std::string_view name) {
  for (auto& service : services_)
    if (service.name == name) return &service;
  return nullptr;
}

struct WindowSignals {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* window = static_cast<WebViewWindow*>(data);
    webkit_script_message_reply_ref(reply);
    // The answer is made in the message's own script context and in no other: a reply value from
    // another context (one the shell keeps, or one per answer) corrupts the engine's heap within a
    // few to a few thousand answers, the sooner the longer they are. The engine makes a fresh context
    // for every message and drops it when this handler returns, so the call holds it until its
    // answer goes, however late a command answers.
    auto* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    std::shared_ptr<LiveObjects> live = window->shell_.live_objects();
    ++live->pending_answers;
    // Exactly one of the two runs.
    auto finish = [reply, js, live](const std::string* text, const std::string* error) {
      if (text) {
        // From the bytes and their length: the engine takes an ASCII text in faster than a C string.
        GBytes* bytes = g_bytes_new_static(text->data(), text->size());
        JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, error->c_str());
      }
      g_object_unref(js);
      webkit_script_message_reply_unref(reply);
      --live->pending_answers;
    };
    Responder responder(
        [finish](Result<json> answer) {
          if (!answer) return finish(nullptr, &answer.error());
          const std::string text = answer_text(answer.value());
          finish(&text, nullptr);
        },
        [finish](std::string text) { finish(&text, nullptr); });

    JSCValue* sent = top_frame_message(message, window->frame_key_);
    if (!sent) {
      // Refused like a page of another origin: a frame's content is not the program's page.
      responder.reject("Command " + message_command(message) + " not allowed by ACL");
      return TRUE;
    }
    read_message(window, sent, std::move(responder));
    g_object_unref(sent);
    return TRUE;
  }

  static void read_message(WebViewWindow* window, JSCValue* message, Responder responder) {
    const std::string name = message_command(message);
    if (name == kDragMessage && window->is_local_page()) {
      // The shell's own behaviour for the program's own pages, not a command; any other page
      // gets the capability set's answer.
      begin_window_drag(*window);
      responder.resolve(nullptr);
      return;
    }
    Payload payload = json::object();
    const bool object = jsc_value_is_object(message);
    if (object && jsc_value_object_has_property(message, "bytes")) {
      JSCValue* bytes = jsc_value_object_get_property(message, "bytes");
      gchar* text = jsc_value_to_json(bytes, 0);
      g_object_unref(bytes);
      Bytes body;
      auto parsed = base::parse_json_bounded(text ? text : "[]");
      g_free(text);
      // Any page script can post here, not only the bridge: a body of anything but bytes is refused
      // rather than converted (a null or a text would throw, out of a GLib callback).
      const auto is_byte = [](const json& value) {
        return value.is_number_unsigned() && value.get<std::uint64_t>() <= 255;
      };
      if (!parsed || !parsed.value().is_array() ||
          !std::all_of(parsed.value().begin(), parsed.value().end(), is_byte)) {
        responder.reject("the command's byte body is not a list of bytes");
        return;
      }
      for (const auto& byte : parsed.value()) body.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
      payload = std::move(body);
    } else if (JSCValue* args = object ? jsc_value_object_get_property(message, "args") : nullptr) {
      gchar* text = jsc_value_is_string(args) ? jsc_value_to_string(args) : nullptr;
      g_object_unref(args);
      // Read with a bounded depth: every later step (the commands, the settings writer, the answer)
      // walks the value recursively.
      auto parsed = base::parse_json_bounded(text ? text : "null");
      g_free(text);
      if (!parsed) {
        responder.reject("the command arguments are not readable JSON: " + parsed.error());
        return;
      }
      payload = std::move(parsed).value();
    }
    window->shell_.handle_call(*window, name, std::move(payload), std::move(responder));
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) { return FALSE; }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<WebViewWindow*>(data);
    window->window_ = nullptr;
    window->view_ = nullptr;
    window->settle_size(true);  // the size no longer matters to anyone
    window->shell_.window_closed(*window);
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* window = static_cast<WebViewWindow*>(data);
    window->refit();
    int x = 0, y = 0;
    gtk_window_get_position(window->window_, &x, &y);
    if (x != window->last_x_ || y != window->last_y_) {
      window->last_x_ = x;
      window->last_y_ = y;
      const double scale = window->scale();
      window->deliver("qev:window-moved", {{"x", static_cast<int>(x * scale)}, {"y", static_cast<int>(y * scale)}});
    }
    return FALSE;
  }

  // Connected after GTK's own handler: the web view has its new size here.
  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
    static_cast<WebViewWindow*>(data)->settle_size();
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WebViewWindow*>(data)->deliver("qev:window-focus", true);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WebViewWindow*>(data)->deliver("qev:window-focus", false);
    return FALSE;
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* window = static_cast<WebViewWindow*>(data);
    if (window->last_press_) gdk_event_free(window->last_press_);
    window->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    return FALSE;
  }
};

Status GtkShell::build(const WindowOptions& options) {
  if (!valid_label(options.label))
    return fail("window label `" + options.label + "` may hold only letters, digits, `-`, `/`, `:` and `_`");
  if (find(options.label)) return fail("a window with the label `" + options.label + "` already exists");

  auto window = std::make_unique<WebViewWindow>(*this, options.label);
  WebViewWindow& built = *window;

  built.content_ = webkit_user_content_manager_new();
  built.frame_key_ = fresh_frame_key();
  WebKitUserScript* bridge = webkit_user_script_new(bridge_script_for(options.label, built.frame_key_).c_str(),
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(built.content_, bridge);
  webkit_user_script_unref(bridge);
  g_signal_connect(built.content_, "script-message-with-reply-received::qev", G_CALLBACK(WindowSignals::on_message),
                   &built);
  webkit_user_content_manager_register_script_message_handler_with_reply(built.content_, "qev", nullptr);

  // Views related to the first one share its web process instead of starting one each.
  // Given to the view as it is made: the web process reads some of them only when the page starts.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  if (!font_) {
    font_ = choose_interface_font();
    use_interface_font(*font_);
  }
  webkit_settings_set_sans_serif_font_family(settings, font_->family.c_str());
  webkit_settings_set_default_font_family(settings, font_->family.c_str());
  GObject* view_object =
      G_OBJECT(process_anchor_ ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", process_anchor_,
                                              "user-content-manager", built.content_, "settings", settings, nullptr)
                               : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                              "user-content-manager", built.content_, "settings", settings, nullptr));
  g_object_unref(settings);
  built.view_ = WEBKIT_WEB_VIEW(view_object);
  count_while_alive(view_object, live_, &LiveObjects::views);
  count_while_alive(G_OBJECT(built.content_), live_, &LiveObjects::content_managers);
  if (!process_anchor_) process_anchor_ = WEBKIT_WEB_VIEW(g_object_ref(view_object));

  built.window_ = GTK_WINDOW(gtk_application_window_new(app_));
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(built.window_), FALSE);
  gtk_window_set_title(built.window_, options.title.c_str());
  built.resizable_ = options.resizable;
  gtk_window_set_decorated(built.window_, options.decorations);
  gtk_window_set_skip_taskbar_hint(built.window_, options.skip_taskbar);
  gtk_window_set_accept_focus(built.window_, TRUE);
  gtk_window_set_focus_on_map(built.window_, options.focus);
  if (options.center) gtk_window_set_position(built.window_, GTK_WIN_POS_CENTER);
  if (options.transparent) {
    built.translucent_ = true;
    use_screen_compositing(built);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(built.view_, &clear);
  }
  if (options.icon && options.icon->pixels.size() == std::size_t{options.icon->width} * options.icon->height * 4) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(
        options.icon->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(options.icon->width),
        static_cast<int>(options.icon->height), static_cast<int>(options.icon->width * 4), nullptr, nullptr);
    gtk_window_set_icon(built.window_, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(built.window_), GTK_WIDGET(built.view_));
  gtk_window_set_default_size(built.window_, static_cast<int>(options.width), static_cast<int>(options.height));
  built.set_inner_size(options.width, options.height, [](Status) {});

  g_signal_connect(built.window_, "delete-event", G_CALLBACK(WindowSignals::on_delete), &built);
  g_signal_connect(built.window_, "destroy", G_CALLBACK(WindowSignals::on_destroy), &built);
  g_signal_connect(built.window_, "configure-event", G_CALLBACK(WindowSignals::on_configure), &built);
  g_signal_connect(built.window_, "size-allocate", G_CALLBACK(WindowSignals::on_size_allocate), &built);
  g_signal_connect(built.window_, "focus-in-event", G_CALLBACK(WindowSignals::on_focus_in), &built);
  g_signal_connect(built.window_, "focus-out-event", G_CALLBACK(WindowSignals::on_focus_out), &built);
  g_signal_connect(built.view_, "button-press-event", G_CALLBACK(WindowSignals::on_button_press), &built);
  // WebKit's own menu (Back, Forward, Reload) never shows, not even before a page's script can
  // refuse it: the program's menus are the pages' own.
  g_signal_connect(
      built.view_, "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }),
      nullptr);
  attach_script_dialogs(built.view_);

  const std::string uri = std::string(config::kAssetOrigin) + options.page;
  webkit_web_view_load_uri(built.view_, uri.c_str());
  windows_.emplace(options.label, std::move(window));
  if (options.visible) {
    gtk_widget_show_all(GTK_WIDGET(built.window_));
    if (options.focus) gtk_window_present(built.window_);
  } else {
    gtk_widget_realize(GTK_WIDGET(built.window_));
  }
  return {};
}

void GtkShell::window_closed(WebViewWindow& window) {
  const std::string label = window.label();
  // Free the record once GTK has finished with the destroy signal.
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  auto* record = found->second.release();
  windows_.erase(found);
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, record,
      [](gpointer data) { delete static_cast<WebViewWindow*>(data); });
}

void GtkShell::close_all() {
  std::vector<GtkWindow*> open;
  for (auto& [label, window] : windows_)
    if (window->window_) open.push_back(window->window_);
  for (GtkWindow* window : open) gtk_widget_destroy(GTK_WIDGET(window));
  if (process_anchor_) {
    g_object_unref(process_anchor_);
    process_anchor_ = nullptr;
  }
}

void GtkShell::quit() {
  close_all();
  if (app_) g_application_quit(G_APPLICATION(app_));
}

void GtkShell::start_services() {
  for (auto& service : services_)
    if (service.start) service.start(core_);
}

void GtkShell::finish_services() {
  for (auto& service : services_)
    if (service.finish) service.finish();
}

void GtkShell::deliver_to_all(const std::string& event, const json& payload) {
  for (auto& [label, window] : windows_) window->deliver(event, payload);
}

void GtkShell::deliver_to(const std::string& label, const std::string& event, const json& payload) {
  if (auto* window = find(label)) window->deliver(event, payload);
}

void GtkShell::handle_call(WebViewWindow& window, const std::string& name, Payload payload, Responder responder) {
  const auto decision = context().capabilities.decide(name, window.label(), window.is_local_page());
  if (decision == config::CallDecision::refused) {
    responder.reject("Command " + name + " not allowed by ACL");
    return;
  }
  if (decision == config::CallDecision::own_command) {
    // A dispatcher that does not know the name leaves the call unanswered: dropping it then
    // answers with the shell's not-found text.
    responder.set_unanswered_text("Command " + name + " not found");
    CommandCall call{name, std::move(payload), core_, &window, std::move(responder)};
    if (commands_) commands_(std::move(call));
    return;
  }
  const auto bar = name.find('|');
  PluginCall call{name.substr(7, bar == std::string::npos ? std::string::npos : bar - 7),
                  bar == std::string::npos ? std::string() : name.substr(bar + 1),
                  std::holds_alternative<json>(payload) ? std::move(std::get<json>(payload)) : json(),
                  core_,
                  &window,
                  std::move(responder)};
  if (handle_shell_command(*this, window, call)) return;
  for (auto& service : services_) {
    if (service.name == call.service) {
      service.handle(call);
      if (!call.responder.answered()) call.responder.reject(name + " is not available in this program");
      return;
    }
  }
  call.responder.reject(name + " is not available in this program");
}

}  // namespace qev::platform
