#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/asset_table.hpp"

namespace qev::config {

// Looks built page files up by exact key and decompresses them on every request; keeps no
// decompressed copy.
class AssetProvider {
 public:
  AssetProvider(std::span<const AssetEntry> table, std::span<const std::string_view> csp_hashes);

  void setup() const {}
  // The plain content of the entry with exactly this key; nothing for an unknown key or a stream
  // that does not decode completely.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::span<const AssetEntry> iter() const { return table_; }
  // The global script hashes followed by the page's own list (no page has one).
  std::vector<std::string_view> csp_hashes(std::string_view html_key) const;

 private:
  std::span<const AssetEntry> table_;
  std::span<const std::string_view> csp_hashes_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

AssetProvider embedded_asset_provider();

}  // namespace qev::config
