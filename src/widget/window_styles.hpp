#pragma once

#include "platform/app.hpp"

namespace qev::widget {

// Keeps the window at the bottom of the stacking order and not activatable, or undoes that.
Status set_always_on_bottom(platform::Window& window, bool enabled);
// Lets pointer input pass through the window, or undoes that.
Status set_click_through(platform::Window& window, bool enabled);

}  // namespace qev::widget
