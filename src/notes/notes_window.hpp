#pragma once

#include "platform/app.hpp"

namespace qev::notes {

// Focuses the notes window and tells its page to refresh, or builds the window.
Status focus_or_create_notes_window(platform::App& app);

}  // namespace qev::notes
