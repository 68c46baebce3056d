// The web context every view shares and the scheme that serves the embedded pages to it.

#include <libsoup/soup.h>

#include <iostream>

#include "config/page_server.hpp"
#include "platform/gtk_shell.hpp"

namespace qev::platform {

namespace {

// Every web process has this limit: the widgets' shared one settles at about 50 MiB of its own with one
// widget, the notes window's at about 60. Past a third of the limit a process gives back what it can,
// past half of it all it can. Checked every few seconds, which costs each process about a fifth of a
// CPU second a minute.
constexpr guint kWebProcessMemoryLimitMiB = 160;
constexpr double kWebProcessMemoryPollSeconds = 10.0;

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

WebKitWebContext* GtkShell::web_context() {
  if (web_context_) return web_context_.get();
  std::string data_dir;
  if (auto folder = core_->app_data_dir())
    data_dir = (folder.value() / "webview").string();
  else
    std::cerr << "[QEV] web view data cannot be kept: " << folder.error() << '\n';
  auto data = adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory",
      data_dir.empty() ? nullptr : (data_dir + "/cache").c_str(), nullptr));
  // Past its limit's thresholds the web process drops its caches and collects its garbage by itself,
  // so that weeks of redraws and of windows opened and closed do not pile up in it.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMiB);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kWebProcessMemoryPollSeconds);
  web_context_ = adopt(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                                       "memory-pressure-settings", pressure, nullptr)));
  webkit_memory_pressure_settings_free(pressure);
  // The pages are embedded and never navigated back to: caching them for a browser's sake only
  // holds memory.
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(config::kAssetScheme).c_str(), serve_asset,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(config::kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(config::kAssetScheme).c_str());
  return web_context_.get();
}

}  // namespace qev::platform
