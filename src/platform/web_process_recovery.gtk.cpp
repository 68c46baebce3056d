// A window whose web process ends without being asked loads its page again in a new one; one that
// keeps ending shows a notice of the shell's own until the user loads it again.

#include <chrono>
#include <deque>
#include <iostream>

#include "config/page_server.hpp"
#include "platform/gtk_shell.hpp"

namespace qev::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A page whose process ends this often within the span is left for the user to load: loading it on
// its own again would only crash it again, and again, with a process started each time.
constexpr std::size_t kEndsBeforeStopping = 3;
constexpr auto kEndsSpan = std::chrono::minutes(1);

constexpr char kNoticeText[] = "Trang đã dừng đột ngột nhiều lần.";
constexpr char kReloadLabel[] = "Tải lại";

// Opaque, so that it reads on a translucent widget card too.
constexpr char kNoticeStyle[] =
    ".qev-page-ended { background-color: #fdfdfd; color: #1f1f1f; border-radius: 8px; padding: 8px; }";

const char* reason_name(WebKitWebProcessTerminationReason reason) {
  GEnumClass* reasons = G_ENUM_CLASS(g_type_class_ref(WEBKIT_TYPE_WEB_PROCESS_TERMINATION_REASON));
  const GEnumValue* value = g_enum_get_value(reasons, static_cast<gint>(reason));
  g_type_class_unref(reasons);  // the class of a registered enum stays for the life of the process
  return value ? value->value_nick : "unknown";
}

bool shows_widget_page(const std::string& uri) {
  const std::string origin(config::kAssetOrigin);
  return uri == origin + "/" || uri == origin + "/index.html";
}

}  // namespace

struct PageRecovery {
  explicit PageRecovery(std::string uri) : page_uri(std::move(uri)) {}
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;
  ~PageRecovery() {
    if (reload_source) g_source_remove(reload_source);
    // The view may outlive the window (the first shared one does): nothing it emits may reach it.
    if (watched) g_signal_handlers_disconnect_by_data(watched.get(), window);
  }

  WebViewWindow* window = nullptr;
  GObjectPtr<WebKitWebView> watched;
  std::string page_uri;  // what the window was built to show
  std::deque<Clock::time_point> ends;
  guint reload_source = 0;
  GtkWidget* notice = nullptr;          // owned by the GTK window while it shows
  GtkWidget* reload_button = nullptr;   // inside the notice
  GObjectPtr<WebKitWebView> held_view;  // out of its window while the notice takes its place
};

struct PageRecoverySteps {
  static void load_again(WebViewWindow& window) {
    PageRecovery& recovery = *window.recovery_;
    if (recovery.reload_source) {
      g_source_remove(recovery.reload_source);
      recovery.reload_source = 0;
    }
    if (!window.window_ || !window.view_) return;
    // The listeners were the ended page's: the page that comes registers its own.
    window.listeners_.clear();
    webkit_web_view_load_uri(window.view_, recovery.page_uri.c_str());
  }

  static void show_notice(WebViewWindow& window) {
    PageRecovery& recovery = *window.recovery_;
    if (recovery.notice || !window.window_ || !window.view_) return;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    auto style = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(style.get(), kNoticeStyle, -1, nullptr);
    GtkStyleContext* context = gtk_widget_get_style_context(box);
    gtk_style_context_add_class(context, "qev-page-ended");
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(style.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    GtkWidget* text = gtk_label_new(kNoticeText);
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 40);
    GtkWidget* button = gtk_button_new_with_label(kReloadLabel);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    g_signal_connect(button, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer data) { resume(*static_cast<WebViewWindow*>(data)); }),
                     &window);
    gtk_box_pack_start(GTK_BOX(box), text, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);

    // The window holds one child: the view steps out, kept, for the notice to stand in its place.
    recovery.held_view = share(window.view_);
    gtk_container_remove(GTK_CONTAINER(window.window_), GTK_WIDGET(window.view_));
    gtk_container_add(GTK_CONTAINER(window.window_), box);
    gtk_widget_show_all(box);
    recovery.notice = box;
    recovery.reload_button = button;
  }

  // The user's own asking: the notice goes, the page loads, and the count of ends starts anew.
  static void resume(WebViewWindow& window) {
    if (!window.recovery_ || !window.recovery_->notice || !window.window_) return;
    PageRecovery& recovery = *window.recovery_;
    gtk_widget_destroy(recovery.notice);
    recovery.notice = nullptr;
    recovery.reload_button = nullptr;
    gtk_container_add(GTK_CONTAINER(window.window_), GTK_WIDGET(recovery.held_view.get()));
    gtk_widget_show(GTK_WIDGET(recovery.held_view.get()));
    recovery.held_view.reset();
    recovery.ends.clear();
    std::cerr << "[QEV] window `" << window.label() << "` loads its page again, as asked\n";
    load_again(window);
  }

  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& window = *static_cast<WebViewWindow*>(data);
    PageRecovery& recovery = *window.recovery_;
    const char* name = reason_name(reason);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
      std::cerr << "[QEV] the web process of window `" << window.label() << "` ended as asked (" << name << ")\n";
      return;
    }
    const auto now = Clock::now();
    while (!recovery.ends.empty() && now - recovery.ends.front() >= kEndsSpan) recovery.ends.pop_front();
    recovery.ends.push_back(now);
    if (recovery.ends.size() >= kEndsBeforeStopping) {
      std::cerr << "[QEV] the web process of window `" << window.label() << "` ended (" << name << "), "
                << recovery.ends.size() << " times within a minute: its page is not loaded again until "
                << "the user presses \"" << kReloadLabel << "\" in it";
      if (shows_widget_page(recovery.page_uri)) std::cerr << "; the window's reminders wait until it is loaded";
      std::cerr << '\n';
      show_notice(window);
      return;
    }
    std::cerr << "[QEV] the web process of window `" << window.label() << "` ended (" << name
              << "): its page is loaded again\n";
    // Out of WebKit's own handling of the end, which is still on the stack.
    if (!recovery.reload_source)
      recovery.reload_source = g_idle_add(
          +[](gpointer ended_window) -> gboolean {
            auto& ended = *static_cast<WebViewWindow*>(ended_window);
            ended.recovery_->reload_source = 0;
            load_again(ended);
            return G_SOURCE_REMOVE;
          },
          &window);
  }

  static void watch(WebViewWindow& window, std::string page_uri) {
    window.recovery_ = std::make_shared<PageRecovery>(std::move(page_uri));
    window.recovery_->window = &window;
    window.recovery_->watched = share(window.view_);
    g_signal_connect(window.view_, "web-process-terminated", G_CALLBACK(on_terminated), &window);
  }

  static std::optional<PageEndNotice> notice_of(WebViewWindow& window) {
    if (!window.recovery_ || !window.recovery_->notice || !window.window_) return std::nullopt;
    PageEndNotice notice{kNoticeText, kReloadLabel, 0, 0, 0, 0};
    GtkWidget* button = window.recovery_->reload_button;
    int origin_x = 0, origin_y = 0;
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window.window_)))
      gdk_window_get_origin(native, &origin_x, &origin_y);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(button, GTK_WIDGET(window.window_), 0, 0, &x, &y);
    notice.button_x = origin_x + x;
    notice.button_y = origin_y + y;
    notice.button_width = gtk_widget_get_allocated_width(button);
    notice.button_height = gtk_widget_get_allocated_height(button);
    return notice;
  }
};

void watch_web_process(WebViewWindow& window, std::string page_uri) {
  PageRecoverySteps::watch(window, std::move(page_uri));
}

void resume_stopped_page(WebViewWindow& window) { PageRecoverySteps::resume(window); }

std::optional<PageEndNotice> page_end_notice(WebViewWindow& window) { return PageRecoverySteps::notice_of(window); }

}  // namespace qev::platform
