/*
 * Describes the small, fixed-size, centred window labelled `converter` and leaves it to the
 * shell's shared routine to focus an existing one or build it. A failed page refresh is ignored,
 * so it doesn't affect the returned status.
 */
#include "pages/converter_window.hpp"

#include "shell/window_opening.hpp"

namespace qev::pages {

Status focus_or_create_converter_window(platform::App& app) {
  return shell::focus_or_create_window(app,
                                       {.label = "converter",
                                        .page = "/converter.html",
                                        .title = "Chuyển đổi Dương / Âm",
                                        .width = 360,
                                        .height = 300,
                                        .resizable = false,
                                        .center = true},
                                       shell::Refresh::ignoring_failure);
}

}  // namespace qev::pages
