#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/asset_provider.hpp"

namespace qev::config {

// The custom URI scheme that serves the built pages; pages live on "qev://localhost".
inline constexpr std::string_view kAssetScheme = "qev";
inline constexpr std::string_view kAssetOrigin = "qev://localhost";

struct PageResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;
  std::vector<std::uint8_t> body;
};

// Key of an asset path: "/" and "\" both separate components; empty and "." components are dropped.
std::string asset_key(std::string_view path);

// Answers one request for `uri` (e.g. "qev://localhost/notes?x#y") from the embedded assets.
PageResponse serve_page(const AssetProvider& assets, std::string_view uri, std::string_view page_origin);

}  // namespace qev::config
