#pragma once

// JSON from outside the program (files, a page's arguments, downloads) enters through here. The
// library's reader keeps its own stack, but the writers and everything that walks a document recurse
// once per level; a document nested beyond any real one is therefore refused before it is read.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace qev::base {

// Far above any document the program writes or reads, far below what a recursive walk overflows on.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Offset of the first '[' or '{' that opens a level past kMaxJsonDepth, or std::string_view::npos.
// Brackets inside strings do not count. Writers use it to keep to what the reader takes back.
std::size_t first_too_deep_bracket(std::string_view text);

// 1-based "line L, column C" of a byte offset, counted the way the JSON reader counts them.
std::string text_position(std::string_view text, std::size_t offset);

// The document in `text`, or why it cannot be read: the library's parse error without its tag,
// a number no double holds with its place, or a nesting deeper than kMaxJsonDepth with the place of
// the first bracket too deep. An error earlier in the text than that bracket is the one reported.
Result<nlohmann::json> parse_json_bounded(std::string_view text);
Result<nlohmann::ordered_json> parse_ordered_json_bounded(std::string_view text);

// One JSON value from a file's bytes: well-formed UTF-8, no byte-order mark, one value. The error
// text names what is wrong and where.
Result<nlohmann::json> parse_json_text(std::string_view bytes);

}  // namespace qev::base
