// The web context every view shares and the scheme that serves the embedded pages to it.

#include <libsoup/soup.h>

#include <iostream>
#include <memory>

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
// How often answers parked for a page and never fetched are looked over, while any is kept: one
// outlives its lifetime by at most this.
constexpr guint kParkedSweepSeconds = 15;
// What the spare shows until a window takes its process: nothing, but on the pages' own origin, so
// that the window's page, of that origin, stays in the process.
constexpr char kSparePage[] = "<!doctype html><html><body></body></html>";

// Finishes `request` with `body`, which the response holds until WebKit has read it.
void respond(WebKitURISchemeRequest* request, int status, const std::string& content_type,
             const std::vector<std::pair<std::string, std::string>>& extra_headers, GBytes* body) {
  auto stream = adopt(g_memory_input_stream_new_from_bytes(body));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : extra_headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

template <typename Owned>
GBytes* bytes_owning(Owned owned) {
  auto held = std::make_unique<Owned>(std::move(owned));
  const auto* data = held->data();
  const auto size = held->size();
  return g_bytes_new_with_free_func(
      data, size, [](gpointer kept) { delete static_cast<Owned*>(kept); }, held.release());
}

// A parked answer: given once from memory, then forgotten; anything else the path names is refused.
void serve_parked_answer(GtkShell& shell, WebKitURISchemeRequest* request, std::string_view token) {
  auto text = shell.take_parked_answer(token, webkit_uri_scheme_request_get_web_view(request));
  const std::vector<std::pair<std::string, std::string>> headers{{"Cache-Control", "no-store"}};
  GBytes* body = text ? bytes_owning(std::move(*text)) : g_bytes_new_static("", 0);
  respond(request, text ? 200 : 404, text ? "application/json; charset=utf-8" : "text/plain", headers, body);
  g_bytes_unref(body);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::string parked_prefix = std::string(config::kAssetOrigin) + std::string(config::kParkedAnswerPath);
  if (uri.starts_with(parked_prefix)) return serve_parked_answer(*shell, request, uri.substr(parked_prefix.size()));
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const std::string origin = origin_of(view ? webkit_web_view_get_uri(view) : nullptr);
  auto answer = config::serve_page(*shell->context().assets, uri, origin);
  GBytes* body = bytes_owning(std::move(answer.body));
  respond(request, answer.status, answer.content_type, answer.headers, body);
  g_bytes_unref(body);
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

// Composited, such a process holds twice the memory (its layers' buffers and the GL state behind
// them), about 30 MiB more than painted straight into the window, which these opaque, mostly still
// pages do not need.
void use_own_process_drawing(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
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

std::string GtkShell::park_answer(std::string owner, std::string text) {
  std::string token = parked_answers_.park(std::move(owner), std::move(text), config::ParkedAnswers::Clock::now());
  if (!parked_sweep_)
    parked_sweep_ = g_timeout_add_seconds(
        kParkedSweepSeconds,
        [](gpointer data) -> gboolean {
          auto* shell = static_cast<GtkShell*>(data);
          shell->parked_answers_.drop_expired(config::ParkedAnswers::Clock::now());
          if (!shell->parked_answers_.empty()) return G_SOURCE_CONTINUE;
          shell->parked_sweep_ = 0;
          return G_SOURCE_REMOVE;
        },
        this);
  return token;
}

std::optional<std::string> GtkShell::take_parked_answer(std::string_view token, WebKitWebView* view) {
  // The page itself, in its window: the window's frame key is what the answer was parked under.
  WebViewWindow* owner = window_of(view);
  if (!owner || !owner->is_local_page()) return std::nullopt;
  return parked_answers_.take(token, owner->frame_key_, config::ParkedAnswers::Clock::now());
}

void GtkShell::prepare_spare_web_process() {
  // Asked for again, a waiting spare waits longer.
  if (spare_expiry_) g_source_remove(spare_expiry_);
  spare_expiry_ = 0;
  if (!spare_view_) {
    // In no window: the process starts with the load, and the page it holds is never drawn.
    auto settings = adopt(webkit_settings_new());
    use_own_process_drawing(settings.get());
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
        shell->take_spare_web_view();  // dropped, and its process ends with it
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

}  // namespace qev::platform
