#pragma once

#include "platform/app.hpp"

namespace qev::settings {

// Focuses the settings window and tells its page to refresh, or builds the window.
Status focus_or_create_settings_window(platform::App& app);

}  // namespace qev::settings
