#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform_api/app.hpp"

namespace qev::widget {

struct LayoutSize {
  std::string_view layout;
  double width;  // logical pixels
  double height;
};

inline constexpr std::array<LayoutSize, 3> kLayoutSizes{{
    {"day", 260, 340},
    {"month", 420, 340},
    {"compact", 380, 50},
}};

// Without a label: builds the first free widget-2 .. widget-99. With one: it must begin with
// "widget-"; its window is focused when it exists (no refresh event), built otherwise.
Status focus_or_create_widget_window(platform::App& app, const std::optional<std::string>& label);

// Gives the window the inner size of `day`, `month` or `compact` and calls `done` once it is in
// place; "unknown layout: {layout}" for anything else, and the window is left as it was.
void resize_widget(platform::Window& window, std::string_view layout, std::function<void(Status)> done);

}  // namespace qev::widget
