#pragma once

#include <cstdint>

#include "platform_api/app.hpp"

namespace qev::widget {

// Keeps the window at the bottom of the stacking order and not activatable, or undoes that.
Status set_always_on_bottom(platform::Window& window, bool enabled);
// Lets pointer input pass through the window, or undoes that.
Status set_click_through(platform::Window& window, bool enabled);

// The steps under the two commands, in the order the commands take them.

// The window's X11 id; a window of another windowing system cannot be styled.
Result<platform::NativeWindowId> window_hwnd(platform::Window& window);
// Writes (old | add) & ~remove as the window's extended style, then raises it without activating.
Status modify_ex_style(platform::NativeWindows& windows, platform::NativeWindowId hwnd, std::uint32_t add,
                       std::uint32_t remove);
Status apply_click_through(platform::NativeWindows& windows, platform::NativeWindowId hwnd, bool enabled);
Status apply_always_on_bottom(platform::NativeWindows& windows, platform::NativeWindowId hwnd, bool enabled);

}  // namespace qev::widget
