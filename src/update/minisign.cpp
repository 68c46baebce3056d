/*
 * Parses minisign public keys and signature files, and checks a signature over a file that arrives
 * in pieces. Both inputs are Base64 around a few lines of text, so each parser decodes twice: the
 * whole file, then the binary lines inside it. The verifier parses its signature on construction
 * and holds a parse failure until `ready` or `finish` reports it. In between, `add` feeds either
 * the running hash or the kept message, and `finish` checks the one that the signature covers.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace qev::update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Four characters carry three bytes, and the extra three cover an unfinished last group: 56
  // characters reserve 45 bytes, enough for the 42 of a key line.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Repeated calls are harmless, and only a negative result is a failure. Both parsers decode
  // first, so libsodium is set up before the verifier uses it.
  if (sodium_init() < 0) return std::nullopt;
  // Given an end pointer, libsodium stops at the first character it cannot read and still reports
  // success, so the comparison with the text's end is what rejects trailing junk.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The views point into `text`, whose buffer must outlive them. A final newline adds no empty line:
// "a\nb\n" gives two lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string key_id_text(std::span<const std::uint8_t, 8> id) {
  // minisign prints the id as one little-endian 64-bit number in hexadecimal.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Bytes 01 02 03 04 05 06 07 08 read 0807060504030201. The test precedes the decrement, so the
  // unsigned index never wraps inside the loop.
  for (std::size_t i = id.size(); i-- > 0;) {
    text += kDigits[id[i] >> 4];
    text += kDigits[id[i] & 0xF];
  }
  return text;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_base64) {
  const auto file = decode_base64(file_base64);
  if (!file) return fail("The updater public key is not valid Base64 text");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
    return fail("The updater public key is not a minisign public-key file");
  const auto raw = decode_base64(lines[1]);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key; the exact size keeps the copies below
  // in bounds.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return fail("The updater public key is not a minisign Ed25519 key");
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

namespace {

Result<MinisignSignature> parse_minisign_signature(std::string_view file_base64) {
  const auto file = decode_base64(file_base64);
  if (!file) return fail("The signature is not valid Base64 text");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return fail("The signature is not a minisign signature file");
  const auto signature = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is a bare
  // 64 bytes.
  if (!signature || signature->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return fail("The signature is not a minisign signature file");

  const std::uint8_t a = (*signature)[0], b = (*signature)[1];
  MinisignSignature parsed;
  parsed.prehashed = a == 'E' && b == 'D';
  if (!parsed.prehashed && !(a == 'E' && b == 'd')) return fail("The signature uses an unknown algorithm");
  std::copy_n(signature->begin() + 2, parsed.key_id.size(), parsed.key_id.begin());
  std::copy_n(signature->begin() + 10, parsed.signature.size(), parsed.signature.begin());
  // Copied out because the lines point into `file`, which ends with this function.
  parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), parsed.global_signature.size(), parsed.global_signature.begin());
  return parsed;
}

}  // namespace

MinisignVerifier::MinisignVerifier(const MinisignPublicKey& key, std::string_view signature_file_base64)
    : key_(key), signature_(parse_minisign_signature(signature_file_base64)) {
  // The output length set here must equal the one `finish` asks for: 64 bytes, which makes it
  // BLAKE2b-512.
  crypto_generichash_init(&hash_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

std::string_view MinisignVerifier::trusted_comment() const {
  return signature_ ? std::string_view(signature_.value().trusted_comment) : std::string_view();
}

bool MinisignVerifier::keeps_the_file() const { return signature_ && !signature_.value().prehashed; }

void MinisignVerifier::add(std::span<const std::uint8_t> piece) {
  if (!signature_) return;
  if (keeps_the_file())
    message_.insert(message_.end(), piece.begin(), piece.end());
  else
    crypto_generichash_update(&hash_, piece.data(), piece.size());
}

Status MinisignVerifier::ready() const {
  if (!signature_) return Error{signature_.error()};
  const MinisignSignature& signature = signature_.value();
  if (signature.key_id != key_.key_id)
    return fail("The signature was made with another key (key id " + key_id_text(signature.key_id) + ", expected " +
                key_id_text(key_.key_id) + ")");
  // The trusted comment is signed together with the signature, so it cannot be swapped; that
  // signature covers no byte of the file, so a swapped one is seen before the download.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  // The signed bytes are the 64 of the signature, then the comment without its prefix or line
  // ending: for "qev-calendar 0.3.0", 64 + 18 = 82 bytes.
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key_.key.data()) != 0)
    return fail("The signature's trusted comment does not verify");
  return {};
}

Status MinisignVerifier::finish() {
  if (auto usable = ready(); !usable) return usable;
  const MinisignSignature& signature = signature_.value();

  int verified = -1;
  if (signature.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    // This closes the hash state, so every `add` must come before it and it cannot run twice.
    crypto_generichash_final(&hash_, hash.data(), hash.size());
    verified = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key_.key.data());
  } else {
    verified =
        crypto_sign_verify_detached(signature.signature.data(), message_.data(), message_.size(), key_.key.data());
  }
  if (verified != 0) return fail("The signature does not verify: the download is not the signed release");
  return {};
}

}  // namespace qev::update
