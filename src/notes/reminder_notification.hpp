#pragma once

#include <functional>
#include <string>

#include "platform_api/app.hpp"

namespace qev::notes {

// Shows one desktop notification for a reminder; `done` runs once a notification server took it (which
// may be long after, when none is running yet), or once it failed.
void show_reminder_notification(platform::App& app, const std::string& title, const std::string& body,
                                std::function<void(Status)> done);

}  // namespace qev::notes
