/*
 * Turns a parsed JSON document into text by one recursive walk that appends to a single output
 * string. The walk picks a writer by the value's kind, and objects and arrays call back into it
 * one level deeper. The depth passed down is the only layout state, and the float style travels
 * beside it unchanged. The entry points at the end differ only in the depth they start from and in
 * whether they return a new string or extend the caller's.
 */
#include "base/canonical_json.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>

namespace qev::base {

namespace {

using nlohmann::json;

void append_indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

// Bytes that need no escape are copied as whole runs: each escape first flushes the run before it,
// then starts the next run just after itself.
void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run of bytes written as they are
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters without this cast.
    const auto code = static_cast<unsigned char>(text[at]);
    if (code >= 0x20 && code != '"' && code != '\\') continue;
    out.append(text.substr(plain, at - plain));
    plain = at + 1;
    switch (code) {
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
      default:
        out += "\\u00";
        out += kHex[code >> 4];
        out += kHex[code & 0x0F];
    }
  }
  // After a final escape `plain` equals the size, which substr accepts and answers with an empty
  // run.
  out.append(text.substr(plain));
  out += '"';
}

template <class Number>
void append_integer(std::string& out, Number number) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion has room and
  // its error code is not looked at.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  out.append(buffer, end);
}

void append_double(std::string& out, double number, WholeFloats whole_floats) {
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
  if (whole_floats == WholeFloats::with_fraction && digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// The caller has already placed the value on its line, so no indent precedes it. `depth` is that
// line's level: members go one level deeper and the closing bracket returns to it.
void append_value(std::string& out, const json& value, std::size_t depth, WholeFloats whole_floats) {
  switch (value.type()) {
    case json::value_t::object: {
      // Without this case an empty object would be spread over several lines.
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
        append_value(out, member, depth + 1, whole_floats);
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
        append_value(out, element, depth + 1, whole_floats);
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
      append_double(out, value.get<json::number_float_t>(), whole_floats);
      return;
    // Binary and discarded values never come out of JSON text.
    case json::value_t::binary:
    case json::value_t::discarded:
    case json::value_t::null:
      out += "null";
      return;
  }
}

// A document's keys sit one level in, and its lists' elements two.
constexpr std::size_t kElementDepth = 2;

}  // namespace

std::string canonical_json_text(const json& document, WholeFloats whole_floats) {
  std::string out;
  append_value(out, document, 0, whole_floats);
  return out;
}

// Starting at level 2, an object element has its members indented by six spaces and its closing
// brace by four.
std::string canonical_element_text(const json& element, WholeFloats whole_floats) {
  std::string out;
  append_value(out, element, kElementDepth, whole_floats);
  return out;
}

// `out` keeps what it holds; a `depth` other than the value's real level would misplace its inner
// lines.
void append_canonical_text(std::string& out, const json& value, std::size_t depth, WholeFloats whole_floats) {
  append_value(out, value, depth, whole_floats);
}

}  // namespace qev::base
