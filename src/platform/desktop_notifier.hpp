#pragma once

// Desktop notifications of the user's session. Nothing here names GTK or GLib.

#include <string>

#include "platform/result.hpp"

namespace qev::platform {

struct DesktopNotification {
  std::string app_name;
  std::string icon_name;      // an icon of the icon theme
  std::string desktop_entry;  // the id of the program's .desktop file, without the suffix
  std::string summary;
  std::string body;  // plain text: shown exactly as given, never read as markup
  bool silent = true;
};

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  // Shows the notification with the server's default timeout; fails with the notification
  // system's own error text.
  virtual Status show(const DesktopNotification& notification) = 0;
};

}  // namespace qev::platform
