#include "notes/reminder_notification.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace qev::notes {
namespace {

constexpr std::string_view kFallbackProductName = "QEV Dovuzova";

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts `text` and its length in bytes; nothing for bytes that do not form a
// well-formed UTF-8 sequence.
std::optional<std::pair<char32_t, std::size_t>> next_code_point(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
  std::size_t length = 0;
  char32_t smallest = 0;  // below it the sequence is an overlong form
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < smallest) return std::nullopt;
  return std::pair{value, length};
}

// True when the text holds a character that is not white space; a malformed byte counts as one.
bool has_visible_character(std::string_view text) {
  while (!text.empty()) {
    auto point = next_code_point(text);
    if (!point || !is_white_space(point->first)) return true;
    text.remove_prefix(point->second);
  }
  return false;
}

}  // namespace

Status show_reminder_notification(platform::App& app, const std::string& title, const std::string& body) {
  std::string product_name = app.product_name();
  if (product_name.empty()) product_name = kFallbackProductName;

  platform::DesktopNotification notification;
  notification.app_name = product_name;
  notification.icon_name = app.identifier();
  notification.desktop_entry = app.identifier();
  // A blank title keeps its blanks out of the summary; any other title is shown as given.
  notification.summary = has_visible_character(title) ? title : product_name;
  notification.body = body;
  notification.silent = true;
  return app.desktop_notifier().show(notification);
}

}  // namespace qev::notes
