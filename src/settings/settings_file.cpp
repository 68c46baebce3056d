#include "settings/settings_file.hpp"

#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "config/file_io.hpp"
#include "config/utf8.hpp"

namespace qev::settings {

namespace {

using nlohmann::json;

constexpr std::size_t kAllValid = std::string_view::npos;

// 1-based line and byte column, counted the way the JSON reader counts them.
std::string position_text(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t at = 0; at < offset; ++at) {
    if (text[at] == '\n') {
      ++line;
      line_start = at + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
}

std::string reader_text(const json::exception& error) {
  std::string_view text = error.what();
  // Drops the library's "[json.exception.parse_error.101] " tag; the rest names line and column.
  if (text.starts_with('[')) {
    if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return config::to_valid_utf8(text);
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

void append_indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x20) {
          out += "\\u00";
          out += kHex[code >> 4];
          out += kHex[code & 0x0F];
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
}

template <class Number>
void append_integer(std::string& out, Number number) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  out.append(buffer, end);
}

void append_double(std::string& out, double number) {
  // JSON has no NaN or infinity; such a value can only come from arithmetic, never from a page.
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;  // shortest round trip
  const std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
  out += digits;
  // Without a fraction or exponent the number would read back as an integer.
  if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_value(std::string& out, const json& value, std::size_t depth) {
  switch (value.type()) {
    case json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      // The object map orders its keys with char_traits<char>, which compares bytes as unsigned.
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ",\n";
        first = false;
        append_indent(out, depth + 1);
        append_string(out, key);
        out += ": ";
        append_value(out, member, depth + 1);
      }
      out += '\n';
      append_indent(out, depth);
      out += '}';
      return;
    }
    case json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ",\n";
        first = false;
        append_indent(out, depth + 1);
        append_value(out, element, depth + 1);
      }
      out += '\n';
      append_indent(out, depth);
      out += ']';
      return;
    }
    case json::value_t::string:
      append_string(out, value.get_ref<const json::string_t&>());
      return;
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case json::value_t::number_integer:
      append_integer(out, value.get<json::number_integer_t>());
      return;
    case json::value_t::number_unsigned:
      append_integer(out, value.get<json::number_unsigned_t>());
      return;
    case json::value_t::number_float:
      append_double(out, value.get<json::number_float_t>());
      return;
    // Binary and discarded values never come out of JSON text.
    case json::value_t::binary:
    case json::value_t::discarded:
    case json::value_t::null:
      out += "null";
      return;
  }
}

}  // namespace

std::string settings_text(const json& document) {
  std::string out;
  append_value(out, document, 0);
  return out;
}

Result<std::filesystem::path> settings_file_path(platform::App& app) {
  auto folder = app.app_data_dir();
  if (!folder) return fail(folder.error());
  return folder.value() / "settings.json";
}

Result<json> read_settings_root(platform::App& app) {
  auto path = settings_file_path(app);
  if (!path) return fail(path.error());

  struct stat metadata {};
  if (::stat(path.value().c_str(), &metadata) != 0) return json{{"settings", json::object()}};

  auto text = config::read_whole_file(path.value());
  if (!text) return fail(text.error());
  const std::string& bytes = text.value();

  if (const std::size_t bad = config::first_invalid_utf8(bytes); bad != kAllValid) {
    return fail("invalid UTF-8 at " + position_text(bytes, bad));
  }
  // The JSON reader would skip a byte-order mark silently; the file's form has none.
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return fail("parse error at line 1, column 1: byte-order mark before the value");
  try {
    return json::parse(bytes);
  } catch (const json::parse_error& error) {
    return fail(reader_text(error));
  } catch (const json::exception& error) {
    // A number too large for a double (1e400): the reader throws its range error, not a parse error.
    return fail(reader_text(error) + " at " + position_text(bytes, first_overflowing_number(bytes)));
  }
}

Status write_settings_root(platform::App& app, const json& root) {
  auto path = settings_file_path(app);
  if (!path) return fail(path.error());
  const std::string text = settings_text(root);
  // Such a file could never be read back, and every later settings command would fail on it.
  if (config::first_invalid_utf8(text) != kAllValid)
    return fail("settings text is not valid UTF-8; nothing was written");
  return config::replace_file_contents(config::replacement_target(path.value()), text);
}

}  // namespace qev::settings
