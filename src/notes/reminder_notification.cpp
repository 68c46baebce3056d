#include "notes/reminder_notification.hpp"

namespace qev::notes {

Status show_reminder_notification(platform::App&, const std::string&, const std::string&) {
  return fail("notifications are not built yet");
}

}  // namespace qev::notes
