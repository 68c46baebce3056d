#pragma once

// Desktop notifications of the user's session. Nothing here names GTK or GLib.

#include <functional>
#include <string>

#include "base/result.hpp"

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
  // Hands the notification to the server, to be shown for the server's default time, and returns
  // at once: the server is another process and may answer late or never. While no server can take
  // it (none runs, or the one it went to left without answering) it waits for the next one that
  // comes. `done` runs on the main thread once a server took it, however late it answered, or with
  // the notification system's own error text when a server refused it or there is no session bus.
  virtual void show(const DesktopNotification& notification, std::function<void(Status)> done) = 0;
};

}  // namespace qev::platform
