// The web context every view shares and the scheme that serves the embedded pages to it.

#include <libsoup/soup.h>

#include <iostream>

#include "config/page_server.hpp"
#include "platform/gtk_shell.hpp"

namespace qev::platform {

namespace {

// The widgets' shared web process has this limit: it settles at about 50 MiB of its own with one
// widget. Past a third of the limit a process gives back what it can, past half of it all it can.
// Checked every few seconds, which costs each process about a fifth of a CPU second a minute.
constexpr guint kWebProcessMemoryLimitMiB = 160;
// A window with a process of its own has a higher one: the notes window holding 10 000 notes passes
// half of the widgets' limit, past which a process gives back all it can at every check, and its
// search keystrokes measured several times slower than with one note. Such a process ends with its
// window, so it need not give back as early.
constexpr guint kOwnWebProcessMemoryLimitMiB = 480;
constexpr double kWebProcessMemoryPollSeconds = 10.0;
// A spare web process no window took ends after this: it was started on a guess (a menu that was
// opened for something else), and it costs as much memory as a window's.
constexpr guint kSpareWebProcessSeconds = 60;
// What the spare shows until a window takes its process: nothing, but on the pages' own origin, so
// that the window's page, of that origin, stays in the process.
constexpr char kSparePage[] = "<!doctype html><html><body></body></html>";

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const std::string origin = origin_of(view ? webkit_web_view_get_uri(view) : nullptr);
  auto answer = config::serve_page(*shell->context().assets, webkit_uri_scheme_request_get_uri(request), origin);

  auto* body = new std::vector<std::uint8_t>(std::move(answer.body));
  auto stream =
      adopt(g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()), [](gpointer) {}));
  // The stream only borrows the bytes; free them when the stream goes.
  g_object_set_data_full(G_OBJECT(stream.get()), "qev-body", body,
                         [](gpointer bytes) { delete static_cast<std::vector<std::uint8_t>*>(bytes); });
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

std::string origin_of(const char* uri) {
  if (!uri) return "null";
  std::string_view text(uri);
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return "null";
  auto path = text.find('/', scheme_end + 3);
  return std::string(text.substr(0, path));
}

bool WebViewWindow::is_local_page() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri && origin_of(uri) == config::kAssetOrigin;
}

WebKitWebContext* GtkShell::web_context(bool own_process) {
  GObjectPtr<WebKitWebContext>& context = own_process ? own_process_context_ : web_context_;
  if (context) return context.get();
  // Both contexts keep their data in one place, and so share one network process and the pages'
  // local storage (the widget tells the notes window there which note to show).
  if (!website_data_) {
    std::string data_dir;
    if (auto folder = core_->app_data_dir())
      data_dir = (folder.value() / "webview").string();
    else
      std::cerr << "[QEV] web view data cannot be kept: " << folder.error() << '\n';
    website_data_ = adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory",
        data_dir.empty() ? nullptr : (data_dir + "/cache").c_str(), nullptr));
  }
  // Past its limit's thresholds the web process drops its caches and collects its garbage by itself,
  // so that weeks of redraws and of windows opened and closed do not pile up in it.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(
      pressure, own_process ? kOwnWebProcessMemoryLimitMiB : kWebProcessMemoryLimitMiB);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kWebProcessMemoryPollSeconds);
  context = adopt(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", website_data_.get(),
                                                  "memory-pressure-settings", pressure, nullptr)));
  webkit_memory_pressure_settings_free(pressure);
  // The pages are embedded and never navigated back to: caching them for a browser's sake only
  // holds memory.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context.get(), std::string(config::kAssetScheme).c_str(), serve_asset, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(config::kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(config::kAssetScheme).c_str());
  return context.get();
}

void GtkShell::prepare_spare_web_process() {
  // Asked for again, a waiting spare waits longer.
  if (spare_expiry_) g_source_remove(spare_expiry_);
  spare_expiry_ = 0;
  if (!spare_view_) {
    // In no window: the process starts with the load, and the page it holds is never drawn.
    // Drawn as the windows that take its process are: a view that is not would start another.
    auto settings = adopt(webkit_settings_new());
    webkit_settings_set_hardware_acceleration_policy(settings.get(), kOwnProcessDrawing);
    auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(true), "settings", settings.get(), nullptr)));
    spare_view_ = adopt(view);
    // A spare whose process ended is no spare: the next window starts a process of its own. The view
    // is freed once WebKit has finished telling of the end, not inside its own signal.
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                       g_idle_add_full(
                           G_PRIORITY_DEFAULT_IDLE, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
                           static_cast<GtkShell*>(data)->take_spare_web_view().release(), g_object_unref);
                     }),
                     this);
    const std::string origin = std::string(config::kAssetOrigin) + "/";
    webkit_web_view_load_html(view, kSparePage, origin.c_str());
  }
  spare_expiry_ = g_timeout_add_seconds(
      kSpareWebProcessSeconds,
      [](gpointer data) -> gboolean {
        auto* shell = static_cast<GtkShell*>(data);
        shell->spare_expiry_ = 0;
        shell->drop_spare_web_view();
        return G_SOURCE_REMOVE;
      },
      this);
}

GObjectPtr<WebKitWebView> GtkShell::take_spare_web_view() {
  if (!spare_view_) return nullptr;
  g_signal_handlers_disconnect_by_data(spare_view_.get(), this);
  if (spare_expiry_) g_source_remove(spare_expiry_);
  spare_expiry_ = 0;
  return std::move(spare_view_);
}

void GtkShell::drop_spare_web_view() { take_spare_web_view(); }

}  // namespace qev::platform
