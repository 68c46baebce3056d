#pragma once

// Verification of minisign signatures (Ed25519, over the file itself or over its BLAKE2b-512
// hash). Nothing here names GLib; libsodium does the arithmetic.

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qev::update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `file_base64` is the Base64 text of a whole public-key file (its comment line and its key line).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_base64);

// The parts of a signature file that the check needs.
struct MinisignSignature {
  bool prehashed = false;  // "ED": signs the BLAKE2b-512 hash; "Ed" (legacy): signs the file itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// Checks a signature over a file that arrives in pieces, so the file itself need not be held. The
// prehashed form needs only the running hash; the legacy form signs the file itself, so its pieces
// are kept (`keeps_the_file`), and the caller decides how much of that it allows. A signature that
// cannot verify any file (malformed, made with another key, its trusted comment swapped) is told by
// `ready` before any piece; `finish` reports that too, and whether the pieces are the signed file.
class MinisignVerifier {
 public:
  MinisignVerifier(const MinisignPublicKey& key, std::string_view signature_file_base64);

  Status ready() const;
  // The signature's trusted comment; to be trusted only once `ready` succeeds.
  std::string_view trusted_comment() const;
  bool keeps_the_file() const;
  void add(std::span<const std::uint8_t> piece);
  // Succeeds only when the signature was made by the key over exactly the pieces added and its
  // trusted comment is signed as well. Called once.
  Status finish();

 private:
  MinisignPublicKey key_;
  Result<MinisignSignature> signature_;
  crypto_generichash_state hash_{};
  std::vector<std::uint8_t> message_;
};

}  // namespace qev::update
