/*
 * Decodes UTF-8 one step at a time and builds two passes over a whole text on that step: one finds
 * the first ill-formed byte, the other replaces ill-formed runs. Both move on by the step's
 * length, which is never zero, so they end.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace qev::base {

Utf8Step decode_utf8(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  // The range of the second byte; later bytes are always 0x80..0xBF.
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 could only begin overlong forms, so two-byte leads start at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {std::nullopt, 1};
  }
  std::size_t valid = 1;
  for (; valid < length && valid < text.size(); ++valid) {
    const auto next = static_cast<unsigned char>(text[valid]);
    if (next < (valid == 1 ? low : 0x80) || next > (valid == 1 ? high : 0xBF)) break;
    value = (value << 6) | (next & 0x3F);
  }
  // E2 82 41 stops with valid at 2: the first two bytes are one ill-formed run, and 41 is decoded
  // next as a letter.
  if (valid < length) return {std::nullopt, valid};
  return {value, length};
}

std::size_t first_invalid_utf8(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  for (std::size_t at = 0; at < text.size();) {
    // Runs of ASCII, most of a file's text, are passed eight bytes at a time.
    std::uint64_t word = 0;
    while (at + sizeof word <= text.size()) {
      // memcpy reads the word at any alignment, and byte order does not matter because the mask
      // tests all eight bytes alike.
      std::memcpy(&word, text.data() + at, sizeof word);
      if ((word & kHighBits) != 0) break;
      at += sizeof word;
    }
    if (at == text.size()) break;
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const Utf8Step step = decode_utf8(text.substr(at));
    if (!step.code_point) return at;
    at += step.length;
  }
  return std::string_view::npos;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Step step = decode_utf8(text);
    if (step.code_point)
      out.append(text.substr(0, step.length));
    else
      out += "\xEF\xBF\xBD";
    text.remove_prefix(step.length);
  }
  return out;
}

}  // namespace qev::base
