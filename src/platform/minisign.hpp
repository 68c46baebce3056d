#pragma once

// Verification of minisign signatures (Ed25519, over the file itself or over its BLAKE2b-512
// hash). Nothing here names GLib; libsodium does the arithmetic.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace qev::platform {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `file_base64` is the Base64 text of a whole public-key file (its comment line and its key line).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_base64);

// `signature_file_base64` is the Base64 text of a whole signature file. Succeeds only when the
// signature was made by `key` over exactly `data` and its trusted comment is signed as well.
Status verify_minisign(const MinisignPublicKey& key, std::string_view signature_file_base64,
                       std::span<const std::uint8_t> data);

}  // namespace qev::platform
