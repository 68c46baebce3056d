// Building a page's window: its web view, its GTK window and their signals; closing them again.

#include "config/page_server.hpp"
#include "platform/gtk_shell.hpp"
#include "platform/x11_compat.hpp"

#include <memory>
#include <utility>

namespace qev::platform {

namespace {

// A window built ahead that no opening took: its opening failed, or was for a window already open.
constexpr guint kReadyWindowSeconds = 60;

bool valid_label(std::string_view label) {
  if (label.empty()) return false;
  for (unsigned char c : label)
    if (!g_ascii_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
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

}  // namespace

// --- windows ---------------------------------------------------------------------------------

WebViewWindow::~WebViewWindow() {
  // A call still being read finds no window to be handled in; those waiting on it are dropped.
  if (calls_) calls_->window = nullptr;
  if (size_timeout_) g_source_remove(size_timeout_);
  if (last_press_) gdk_event_free(last_press_);
  // The first shared view is kept for the life of the shell (the views built later to share its
  // process relate to it), and with it its content manager: nothing it emits may reach this record
  // once it is freed.
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
}

Status WebViewWindow::show() {
  if (!window_) return fail("the window is closed");
  gtk_widget_show_all(GTK_WIDGET(window_));
  return {};
}

Status WebViewWindow::focus() {
  if (!window_) return fail("the window is closed");
  // Brought up by the user (its menu entry, a second start): a page stopped after ending too often
  // is loaded again.
  resume_stopped_page(*this);
  // Focus only: a hidden window stays hidden, nothing is moved or resized.
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
      native && gtk_widget_get_visible(GTK_WIDGET(window_)))
    gdk_window_focus(native, GDK_CURRENT_TIME);
  return {};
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

// --- the shell -------------------------------------------------------------------------------

GtkShell::GtkShell(std::shared_ptr<ShellCore> core, std::vector<PluginService> services, CommandHandler commands)
    : core_(std::move(core)), services_(std::move(services)), commands_(std::move(commands)) {}

GtkShell::~GtkShell() {
  stop_following_screen_compositing(*this);
  stop_following_screen_changes();
  close_all();
  take_spare_web_view();
  own_process_context_.reset();
  web_context_.reset();
  if (parked_sweep_) g_source_remove(parked_sweep_);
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

WebViewWindow* GtkShell::window_of(WebKitWebView* view) {
  if (!view) return nullptr;
  for (auto& [label, window] : windows_)
    if (window->view_ == view) return window.get();
  for (auto& [label, ready] : ready_)
    if (ready.window && ready.window->view_ == view) return ready.window.get();
  return nullptr;
}

std::vector<WebViewWindow*> GtkShell::windows() {
  std::vector<WebViewWindow*> all;
  for (auto& [label, window] : windows_) all.push_back(window.get());
  return all;
}

struct WindowSignals {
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
  if (find(options.label)) return fail("a window with the label `" + options.label + "` already exists");
  auto made = make_window(options);
  if (!made) return fail(made.error());
  WebViewWindow& built = *made.value();
  windows_.emplace(options.label, std::move(made).value());
  if (options.visible) {
    gtk_widget_show_all(GTK_WIDGET(built.window_));
    if (options.focus) gtk_window_present(built.window_);
  } else {
    gtk_widget_realize(GTK_WIDGET(built.window_));
  }
  return {};
}

Result<std::unique_ptr<WebViewWindow>> GtkShell::make_window(const WindowOptions& options) {
  if (!valid_label(options.label))
    return fail("window label `" + options.label + "` may hold only letters, digits, `-`, `/`, `:` and `_`");

  auto window = std::make_unique<WebViewWindow>(*this, options.label);
  WebViewWindow& built = *window;

  attach_page_bridge(built);

  // Given to the view as it is made: the web process reads some of them only when the page starts.
  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
  if (options.own_web_process) use_own_process_drawing(settings.get());
  if (!font_) {
    font_ = choose_interface_font();
    use_interface_font(*font_);
  }
  webkit_settings_set_sans_serif_font_family(settings.get(), font_->family.c_str());
  webkit_settings_set_default_font_family(settings.get(), font_->family.c_str());
  // Views related to the first shared one share its web process instead of starting one each. A view
  // related to none starts a process of its own, which ends with it: an alert stops every page of the
  // process it is shown in, and so does a long script. Such a view takes the spare process started
  // ahead for it, if one waits: it relates to the spare's view, which then goes, leaving the process
  // to the window alone.
  const bool shares = !options.own_web_process;
  GObjectPtr<WebKitWebView> spare = shares ? nullptr : take_spare_web_view();
  WebKitWebView* relative = shares ? process_anchor_.get() : spare.get();
  GObject* view_object = G_OBJECT(
      relative ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", relative, "user-content-manager",
                              built.content_.get(), "settings", settings.get(), nullptr)
               : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(!shares), "user-content-manager",
                              built.content_.get(), "settings", settings.get(), nullptr));
  built.own_web_process_ = !shares;
  built.view_ = WEBKIT_WEB_VIEW(view_object);
  count_while_alive(view_object, live_, &LiveObjects::views);
  count_while_alive(G_OBJECT(built.content_.get()), live_, &LiveObjects::content_managers);
  if (shares && !process_anchor_) process_anchor_ = share(WEBKIT_WEB_VIEW(view_object));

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
    auto icon = adopt(gdk_pixbuf_new_from_data(
        options.icon->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(options.icon->width),
        static_cast<int>(options.icon->height), static_cast<int>(options.icon->width * 4), nullptr, nullptr));
    gtk_window_set_icon(built.window_, icon.get());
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
  watch_web_process(built, uri);
  webkit_web_view_load_uri(built.view_, uri.c_str());
  return window;
}

void GtkShell::window_closed(WebViewWindow& window) {
  const std::string label = window.label();
  // Answers its page never fetched are for no one now. Here and not as the record goes: that may be
  // after the shell.
  parked_answers_.drop_owner(window.frame_key_);
  // Free the record once GTK has finished with the destroy signal.
  std::unique_ptr<WebViewWindow> record;
  if (auto ready = ready_.find(label); ready != ready_.end() && ready->second.window.get() == &window) {
    if (ready->second.expiry) g_source_remove(ready->second.expiry);
    record = std::move(ready->second.window);
    ready_.erase(ready);
  } else {
    auto found = windows_.find(label);
    if (found == windows_.end() || found->second.get() != &window) return;
    record = std::move(found->second);
    windows_.erase(found);
    // Openings that come without the widget's menu (a reminder's note, a second start, a window
    // opened again soon after) would otherwise launch their process as they open. A window built
    // ahead and never shown was no one's: its opening failed or went to another window.
    if (record->own_web_process() && !closing_all_) prepare_spare_web_process();
  }
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, record.release(),
      [](gpointer data) { delete static_cast<WebViewWindow*>(data); });
}

void GtkShell::close_all() {
  closing_all_ = true;
  drop_ready_windows();
  std::vector<GtkWindow*> open;
  for (auto& [label, window] : windows_)
    if (window->window_) open.push_back(window->window_);
  for (GtkWindow* window : open) gtk_widget_destroy(GTK_WIDGET(window));
  process_anchor_.reset();
}

// --- windows built ahead of their opening -------------------------------------------------------

void GtkShell::prepare_window(const WindowOptions& options) {
  if (!options.own_web_process || find(options.label)) return;
  if (auto waiting = ready_.find(options.label); waiting != ready_.end()) return;
  WindowOptions hidden = options;
  hidden.visible = false;
  auto made = make_window(hidden);
  if (!made) return;  // the opening builds it, and tells why it cannot
  ReadyWindow& ready = ready_[options.label];
  ready.window = std::move(made).value();
  WebViewWindow& built = *ready.window;
  gtk_widget_realize(GTK_WIDGET(built.window_));
  // Its opening builds another rather than show a page that ended, or one loaded again in yet
  // another process.
  g_signal_connect(built.view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     static_cast<ReadyWindow*>(data)->ended = true;
                   }),
                   &ready);
  struct Expiry {
    GtkShell* shell;
    std::string label;
  };
  ready.expiry = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kReadyWindowSeconds,
      [](gpointer data) -> gboolean {
        auto* expiry = static_cast<Expiry*>(data);
        if (auto found = expiry->shell->ready_.find(expiry->label); found != expiry->shell->ready_.end()) {
          found->second.expiry = 0;
          gtk_widget_destroy(GTK_WIDGET(found->second.window->window_));
        }
        return G_SOURCE_REMOVE;
      },
      new Expiry{this, options.label}, [](gpointer data) { delete static_cast<Expiry*>(data); });
}

bool GtkShell::show_ready_window(std::string_view label) {
  auto found = ready_.find(label);
  if (found == ready_.end() || find(label)) return false;
  if (found->second.ended) {
    gtk_widget_destroy(GTK_WIDGET(found->second.window->window_));  // takes it out of the map
    return false;
  }
  g_signal_handlers_disconnect_by_data(found->second.window->view_, &found->second);
  ReadyWindow ready = std::move(found->second);
  ready_.erase(found);
  if (ready.expiry) g_source_remove(ready.expiry);
  WebViewWindow& shown = *ready.window;
  windows_.emplace(std::string(label), std::move(ready.window));
  // A page that ended too often while it waited is loaded again, as a focus would.
  resume_stopped_page(shown);
  gtk_widget_show_all(GTK_WIDGET(shown.window_));
  gtk_window_present(shown.window_);
  return true;
}

void GtkShell::end_ready_web_processes() {
  for (auto& [label, ready] : ready_) webkit_web_view_terminate_web_process(ready.window->view_);
}

void GtkShell::drop_ready_windows() {
  // Each destroy takes its record out of the map.
  while (!ready_.empty()) {
    ReadyWindow& ready = ready_.begin()->second;
    gtk_widget_destroy(GTK_WIDGET(ready.window->window_));
  }
}

void GtkShell::quit() {
  close_all();
  if (app_) g_application_quit(G_APPLICATION(app_));
}
}  // namespace qev::platform
