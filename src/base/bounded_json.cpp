#include "base/bounded_json.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/utf8.hpp"

namespace qev::base {

namespace {

constexpr std::size_t kNowhere = std::string_view::npos;

std::string reader_text(const nlohmann::json::exception& error) {
  std::string_view text = error.what();
  // Drops the library's "[json.exception.parse_error.101] " tag; the rest names line and column.
  if (text.starts_with('[')) {
    if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return to_valid_utf8(text);
}

// Where the first number that no double can hold starts. The reader stops there with a text that
// names the number but not its place; all before it has parsed, so only strings need stepping over.
std::size_t first_overflowing_number(std::string_view text) {
  // The reader's own test, in the C locale whatever the program's locale says of decimal points.
  const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at)
        if (text[at] == '\\') ++at;
      ++at;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t end = std::min(text.find_first_not_of("+-.eE0123456789", at), text.size());
      const std::string number(text.substr(at, end - at));
      if (c_locale && std::isinf(::strtod_l(number.c_str(), nullptr, c_locale))) break;
      at = end;
    } else {
      ++at;
    }
  }
  if (c_locale) ::freelocale(c_locale);
  return std::min(at, text.size());
}

// The library's verdict on `text`: the document, or the error text. With `cut_at_end`, running out
// of input is no error (the text is a prefix ending where the nesting went too deep) and yields an
// empty document.
template <class Json>
Result<Json> read(std::string_view text, bool cut_at_end) {
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    if (cut_at_end && error.byte > text.size()) return Json{};
    return fail(reader_text(error));
  } catch (const nlohmann::json::exception& error) {
    // A number too large for a double (1e400): the reader throws its range error, not a parse error.
    return fail(reader_text(error) + " at " + text_position(text, first_overflowing_number(text)));
  }
}

template <class Json>
Result<Json> parse_bounded(std::string_view text) {
  const std::size_t too_deep = first_too_deep_bracket(text);
  if (too_deep == kNowhere) return read<Json>(text, false);
  // The prefix holds at most kMaxJsonDepth levels, so reading it is as safe as any bounded text.
  auto before = read<Json>(text.substr(0, too_deep), true);
  if (!before) return fail(before.error());
  return fail("parse error at " + text_position(text, too_deep) + ": nesting deeper than " +
              std::to_string(kMaxJsonDepth) + " levels");
}

}  // namespace

// In text that is not JSON the count may be off; the reader then says why it is not.
std::size_t first_too_deep_bracket(std::string_view text) {
  std::size_t depth = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    switch (text[at]) {
      case '"':
        for (++at; at < text.size() && text[at] != '"'; ++at)
          if (text[at] == '\\') ++at;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) return at;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return kNowhere;
}

std::string text_position(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t at = 0; at < offset && at < text.size(); ++at) {
    if (text[at] == '\n') {
      ++line;
      line_start = at + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
}

Result<nlohmann::json> parse_json_bounded(std::string_view text) { return parse_bounded<nlohmann::json>(text); }

Result<nlohmann::ordered_json> parse_ordered_json_bounded(std::string_view text) {
  return parse_bounded<nlohmann::ordered_json>(text);
}

Result<nlohmann::json> parse_json_text(std::string_view bytes) {
  if (const std::size_t bad = first_invalid_utf8(bytes); bad != kNowhere) {
    return fail("invalid UTF-8 at " + text_position(bytes, bad));
  }
  // The JSON reader would skip a byte-order mark silently; the files' form has none.
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return fail("parse error at line 1, column 1: byte-order mark before the value");
  return parse_json_bounded(bytes);
}

}  // namespace qev::base
