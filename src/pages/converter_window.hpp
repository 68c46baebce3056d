#pragma once

#include "platform/app.hpp"

namespace qev::pages {

// Focuses the converter window and tells its page to refresh, or builds the window.
Status focus_or_create_converter_window(platform::App& app);

}  // namespace qev::pages
