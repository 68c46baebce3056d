#pragma once

// The program's kinds of window and how each one is built: one table, read by the commands that
// open them and by the widget's own opener.

#include <string_view>

#include "platform_api/app.hpp"
#include "windows/window_opening.hpp"

namespace qev::windows {

enum class Kind { widget, notes, settings, converter, about };

struct WindowKind {
  std::string_view name;  // what the diagnostics call it
  // The window as it is built; a widget's label is chosen per window (widget/widget_window.hpp),
  // every other kind has one window, of the label given here.
  platform::WindowOptions options;
  Refresh refresh;  // what opening it again does to the window already open
};

const WindowKind& window_kind(Kind kind);

// Focuses the kind's one window and refreshes it as the table says, or builds it.
Status focus_or_create(platform::App& app, Kind kind);

// The command body of opening the kind's one window: starts the delayed opening and returns at once;
// fails when the worker cannot start.
Status start_opening(platform::AppHandle app, Kind kind);

}  // namespace qev::windows
