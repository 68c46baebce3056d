/*
 * Looks a window kind up in a fixed table and passes its options and refresh rule to the shared
 * opener. focus_or_create does this at once; start_opening queues the same call behind a delayed
 * worker. Before the delay it may have the window prepared, which the opener can then show instead
 * of building one.
 */
#include "windows/window_kinds.hpp"

#include <array>
#include <utility>

namespace qev::windows {

namespace {

// Rows are found by position, so their order must match `Kind`: settings has the value 2 and is
// the third row. A new kind needs its row at the same place, since the index is not checked.
const std::array<WindowKind, 5>& kinds() {
  static const std::array<WindowKind, 5> table{{
      {"widget",
       {.label = "",
        .page = "/",
        .title = "QEV Dovuzova",
        .width = 260,
        .height = 340,
        .resizable = false,
        .center = true,
        .transparent = true,
        .decorations = false,
        .shadow = false,
        .skip_taskbar = true},
       Refresh::none},
      {"notes",
       {.label = "notes",
        .page = "/notes.html",
        .title = "Quản lý ghi chú",
        .width = 780,
        .height = 750,
        .resizable = false,
        .center = true,
        .own_web_process = true},
       Refresh::reporting_failure},
      {"settings",
       {.label = "settings",
        .page = "/settings.html",
        .title = "Cài đặt",
        .width = 620,
        .height = 520,
        .resizable = false,
        .center = true,
        .own_web_process = true},
       Refresh::reporting_failure},
      {"converter",
       {.label = "converter",
        .page = "/converter.html",
        .title = "Chuyển đổi Dương / Âm",
        .width = 360,
        .height = 300,
        .resizable = false,
        .center = true},
       Refresh::ignoring_failure},
      {"about",
       {.label = "about",
        .page = "/about.html",
        .title = "Giới thiệu / Hướng dẫn",
        .width = 800,
        .height = 850,
        .resizable = false,
        .center = true,
        .transparent = true,
        .decorations = true},
       Refresh::ignoring_failure},
  }};
  return table;
}

}  // namespace

const WindowKind& window_kind(Kind kind) { return kinds()[static_cast<std::size_t>(kind)]; }

Status focus_or_create(platform::App& app, Kind kind) {
  const WindowKind& entry = window_kind(kind);
  return focus_or_create_window(app, entry.options, entry.refresh);
}

Status start_opening(platform::AppHandle app, Kind kind) {
  // A window with a web process of its own is built while the opening waits, not after it.
  if (const auto& options = window_kind(kind).options; options.own_web_process && !app->find_window(options.label)) {
    platform::WindowOptions ahead = options;
    // Set here as well because a prepared window that is ready is shown before the opener reaches
    // its own icon assignment.
    ahead.icon = app->default_window_icon();
    app->prepare_window(ahead);
  }
  // The opener carries only the kind and reads the table again when it runs; a window opened in
  // the meantime is then focused, not built twice.
  return start_window_opening({std::move(app), std::string(window_kind(kind).name),
                               [kind](platform::App& target) { return focus_or_create(target, kind); }});
}

}  // namespace qev::windows
