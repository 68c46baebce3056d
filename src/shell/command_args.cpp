/*
 * Turns the payload of one command call into typed arguments, or into the error text for the page.
 * The typed readers go through member(), which gives an error for a bytes payload, a null pointer
 * for an absent key, or a pointer into the call's own JSON. Each reader then checks presence
 * before kind, so a missing key and a wrong kind read differently, and invalid() puts the key and
 * command name in front of both. The call is held by reference and must outlive this object.
 */
#include "shell/command_args.hpp"

#include <array>
#include <charconv>
#include <cstdio>

namespace qev::shell {

using nlohmann::json;

namespace {

// A text as the mismatch message quotes it: in double quotes, with quotes, backslashes and
// control characters escaped so that the message stays on one line.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  // Bytes are taken as unsigned, so UTF-8 bytes from 0x80 up do not fall below 0x20 and pass
  // through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          std::array<char, 12> escape{};
          std::snprintf(escape.data(), escape.size(), "\\u{%x}", static_cast<unsigned>(c));
          out += escape.data();
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Shortest round-trip decimal form, always with a decimal point, never with an exponent.
std::string floating(double value) {
  // In fixed form the largest double has 309 digits and the tiniest take about 327 characters, so
  // 400 hold any finite value.
  std::array<char, 400> digits{};
  auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
  std::string text = error == std::errc() ? std::string(digits.data(), end) : json(value).dump();
  // 3.0 is printed as 3, and the added .0 keeps it from looking like an integer in the message.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + floating(value.get<double>()) + "`";
    case json::value_t::string:
      return "string " + quoted(value.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      break;
  }
  return "unknown value";
}

Result<platform::AppHandle> CommandArgs::app() const {
  if (!call_.app) return fail("the calling web view belongs to no application");
  return call_.app;
}

Result<platform::Window*> CommandArgs::calling_window() const {
  // A window with no web view, or with several, is refused as well as a missing one.
  if (!call_.window || call_.window->web_view_count() != 1)
    return fail("the calling web view is not a web-view window");
  return call_.window;
}

// A member that holds JSON null gives a pointer to that null value; the null pointer itself means
// only that the key is absent.
Result<const json*> CommandArgs::member(std::string_view key) const {
  if (std::holds_alternative<platform::Bytes>(call_.payload))
    return invalid(key, "command " + call_.name + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  const json& payload = std::get<json>(call_.payload);
  // A payload such as an array or null counts as having no members, so a required argument is
  // reported as missing.
  if (!payload.is_object()) return static_cast<const json*>(nullptr);
  auto found = payload.find(key);
  return found == payload.end() ? nullptr : &*found;
}

Error CommandArgs::invalid(std::string_view key, const std::string& detail) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + detail);
}

Error CommandArgs::missing(std::string_view key) const {
  return invalid(key, "command " + call_.name + " missing required key " + std::string(key));
}

Error CommandArgs::mismatch(std::string_view key, const json& found, std::string_view expected) const {
  return invalid(key, "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected));
}

Result<bool> CommandArgs::flag(std::string_view key) const {
  auto value = member(key);
  if (!value) return Error{value.error()};
  if (!value.value()) return missing(key);
  if (!value.value()->is_boolean()) return mismatch(key, *value.value(), "a boolean");
  return value.value()->get<bool>();
}

Result<std::string> CommandArgs::text(std::string_view key) const {
  auto value = member(key);
  if (!value) return Error{value.error()};
  if (!value.value()) return missing(key);
  if (!value.value()->is_string()) return mismatch(key, *value.value(), "a string");
  return value.value()->get<std::string>();
}

// JSON null is accepted here as a present value, and the caller gets its own copy.
Result<json> CommandArgs::any_json(std::string_view key) const {
  auto value = member(key);
  if (!value) return Error{value.error()};
  if (!value.value()) return missing(key);
  return *value.value();
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  auto value = member(key);
  if (!value) return Error{value.error()};
  // With null the result is none, with "" it is an empty text, and with 5 it is a mismatch error.
  if (!value.value() || value.value()->is_null()) return std::optional<std::string>();
  if (!value.value()->is_string()) return mismatch(key, *value.value(), "a string");
  return std::optional<std::string>(value.value()->get<std::string>());
}

}  // namespace qev::shell
