/*
 * Serves built page files from a table of Brotli streams. The constructor indexes the table by
 * key; get() finds the entry and runs it through a fresh decoder into a new buffer. The index and
 * both spans only refer to the caller's data, which must outlive the provider.
 */
#include "config/asset_provider.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace qev::config {

AssetProvider::AssetProvider(std::span<const AssetEntry> table, std::span<const std::string_view> csp_hashes)
    : table_(table), csp_hashes_(csp_hashes) {
  // If a key occurs twice, emplace keeps the first entry.
  for (std::size_t i = 0; i < table_.size(); ++i) index_.emplace(table_[i].key, i);
}

std::optional<std::vector<std::uint8_t>> AssetProvider::get(std::string_view key) const {
  auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  const auto stored = table_[found->second].stored;

  // The deleter frees the decoder on every return path below.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> plain;
  plain.reserve(stored.size());
  constexpr std::size_t kBlock = 4096;
  std::array<std::uint8_t, kBlock> output{};
  std::size_t offset = 0;
  for (;;) {
    std::size_t available_in = std::min(kBlock, stored.size() - offset);
    const std::uint8_t* next_in = stored.data() + offset;
    const std::size_t block_in = available_in;
    BrotliDecoderResult result;
    do {
      std::size_t available_out = output.size();
      std::uint8_t* next_out = output.data();
      result =
          BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
      // next_out marks the end of what this call wrote, so stale bytes from an earlier round are
      // not copied.
      plain.insert(plain.end(), output.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Counts only the input the decoder took; whatever it left is offered again in the next block.
    offset += block_in - available_in;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return plain;
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // Needs more input: a stream cut short has none left, and a partial file is never served.
    if (offset >= stored.size()) return std::nullopt;
  }
}

std::vector<std::string_view> AssetProvider::csp_hashes(std::string_view /*html_key*/) const {
  return {csp_hashes_.begin(), csp_hashes_.end()};
}

}  // namespace qev::config
