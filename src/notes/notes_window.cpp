/*
 * Describes the fixed-size, centred window labelled `notes` and hands it to the shell's shared
 * focus-or-create routine. It asks for a failed page refresh to be reported, so callers should
 * check the returned status.
 */
#include "notes/notes_window.hpp"

#include "shell/window_opening.hpp"

namespace qev::notes {

Status focus_or_create_notes_window(platform::App& app) {
  return shell::focus_or_create_window(app,
                                       {.label = "notes",
                                        .page = "/notes.html",
                                        .title = "Quản lý ghi chú",
                                        .width = 780,
                                        .height = 750,
                                        .resizable = false,
                                        .center = true},
                                       shell::Refresh::reporting_failure);
}

}  // namespace qev::notes
