/*
 * Turns a request address into an embedded asset and its response. The address loses its query,
 * scheme and host, is percent-decoded and made valid UTF-8, and becomes a key that is tried in
 * several spellings. The index page is the last of these, so an unknown address normally gets that
 * page with status 200 rather than an error. The content type is judged from the bytes first and
 * from the requested path second.
 */
#include "config/page_server.hpp"

#include "base/utf8.hpp"

#include <optional>

namespace qev::config {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A malformed or cut-off escape stays as written: "%41" becomes "A", while "%4" and "%zz" pass
// unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Only `text` is folded to lower case, so `suffix` must be given in lower case.
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = text[text.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Markup is looked for before the extension, so a request for an absent ".js" that falls back to
// an index page opening with "<!doctype html" is still typed as HTML.
std::string content_type_for(const std::vector<std::uint8_t>& content, std::string_view path) {
  static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (content.size() >= sizeof kPng && std::equal(std::begin(kPng), std::end(kPng), content.begin()))
    return "image/png";
  std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  auto first = text.find_first_not_of(" \t\r\n\f");
  if (first != std::string_view::npos) {
    text = text.substr(first);
    for (std::string_view mark : {"<!doctype html", "<html", "<head", "<body"})
      if (text.size() >= mark.size() && ends_with_ascii_ci(text.substr(0, mark.size()), mark)) return "text/html";
  }
  static const std::pair<std::string_view, std::string_view> kByExtension[] = {
      {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"},      {".html", "text/html"},
      {".htm", "text/html"},      {".png", "image/png"},       {".svg", "image/svg+xml"}, {".json", "application/json"},
      {".ico", "image/x-icon"},   {".woff2", "font/woff2"},    {".txt", "text/plain"},
  };
  for (const auto& [extension, type] : kByExtension)
    if (ends_with_ascii_ci(path, extension)) return std::string(type);
  return "text/html";
}

}  // namespace

// For example, "a//./b\c" gives "/a/b/c", and a path without any component gives "/".
std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") {
      key += '/';
      key += component;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

PageResponse serve_page(const AssetProvider& assets, std::string_view uri, std::string_view page_origin) {
  PageResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));

  // The query is cut before decoding, so an escaped "%3F" stays part of the name instead of
  // starting a query.
  uri = uri.substr(0, uri.find_first_of("?#"));
  const std::string prefix = std::string(kAssetScheme) + "://localhost";
  // An address outside the pages' origin leaves an empty path, which is then answered like the
  // root.
  std::string_view path = uri.starts_with(prefix) ? uri.substr(prefix.size()) : std::string_view{};

  if (path.ends_with('/')) path.remove_suffix(1);
  // The repair follows the decoding because escapes can produce bytes that are not valid UTF-8.
  std::string decoded = base::to_valid_utf8(percent_decode(path));
  if (decoded.empty())
    decoded = "index.html";
  else if (decoded.front() == '/')
    decoded.erase(0, 1);

  const std::string key = asset_key(decoded);
  std::optional<std::vector<std::uint8_t>> content;
  std::string matched;
  // The first hit wins: "notes" tries "/notes", "/notes.html", "/notes/index.html" and then
  // "/index.html".
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if ((content = assets.get(candidate))) {
      matched = candidate;
      break;
    }
  }
  // Reached only when even the index page is absent.
  if (!content) {
    response.status = 500;
    response.content_type = "text/plain";
    const std::string text = "asset not found: " + decoded;
    response.body.assign(text.begin(), text.end());
    return response;
  }
  if (matched.ends_with(".html")) {
    // Pages are served as text; no content-security policy is configured, so they pass unchanged.
    std::string text = base::to_valid_utf8({reinterpret_cast<const char*>(content->data()), content->size()});
    content->assign(text.begin(), text.end());
  }
  response.content_type = content_type_for(*content, decoded);
  response.body = std::move(*content);
  return response;
}

}  // namespace qev::config
