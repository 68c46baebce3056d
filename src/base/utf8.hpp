#pragma once

// UTF-8 as the program checks it wherever outside bytes become text: well-formed sequences only (no
// overlong forms, no surrogates, nothing above U+10FFFF).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qev::base {

// The front of a non-empty text: a code point and its byte length, or, for ill-formed bytes, no code
// point and the length of the longest start of a sequence they make (at least 1).
struct Utf8Step {
  std::optional<char32_t> code_point;
  std::size_t length = 1;
};

Utf8Step decode_utf8(std::string_view text);

// Offset of the first ill-formed byte, or std::string_view::npos for well-formed text.
std::size_t first_invalid_utf8(std::string_view text);

// The text with every ill-formed run (as decode_utf8 measures it) replaced by one U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace qev::base
