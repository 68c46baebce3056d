#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qev::config {

// One built page file: its key ("/" + path in the page build) and its whole content as one Brotli
// stream.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> stored;
};

// Generated at build time from the page build (tools/embed_assets.cpp).
extern const std::span<const AssetEntry> kAssetTable;
// "'sha256-<base64>'" of every script module's plain content, in ascending key order.
extern const std::span<const std::string_view> kCspHashes;
// The 32 x 32 RGBA pixels of the program icon.
extern const std::span<const std::uint8_t> kDefaultIconPixels;

}  // namespace qev::config
