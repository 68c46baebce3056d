#pragma once

#include "platform/app.hpp"

namespace qev::pages {

// The body of the command `open_about_window`: starts the delayed opening and returns at once;
// fails when the worker cannot start.
Status open_about_window(platform::AppHandle app);

// Focuses the about window and tells its page to refresh, or builds the window.
Status focus_or_create_about_window(platform::App& app);

}  // namespace qev::pages
