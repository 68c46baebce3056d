#pragma once

#include <string>

#include "platform/app.hpp"

namespace qev::notes {

// Shows one desktop notification for a reminder.
Status show_reminder_notification(platform::App& app, const std::string& title, const std::string& body);

}  // namespace qev::notes
