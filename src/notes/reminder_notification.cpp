#include "notes/reminder_notification.hpp"

#include "base/utf8.hpp"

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

// True when the text holds a character that is not white space; a malformed byte counts as one.
bool has_visible_character(std::string_view text) {
  while (!text.empty()) {
    const auto step = base::decode_utf8(text);
    if (!step.code_point || !is_white_space(*step.code_point)) return true;
    text.remove_prefix(step.length);
  }
  return false;
}

}  // namespace

void show_reminder_notification(platform::App& app, const std::string& title, const std::string& body,
                                std::function<void(Status)> done) {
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
  app.desktop_notifier().show(notification, std::move(done));
}

}  // namespace qev::notes
