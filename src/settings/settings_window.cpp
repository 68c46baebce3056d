/*
 * Opens the settings window through the shared focus-or-create helper with one fixed set of
 * options. Because the label finds an existing window, a later request focuses that one, and a
 * failed refresh event is returned to the caller.
 */
#include "settings/settings_window.hpp"

#include "shell/window_opening.hpp"

namespace qev::settings {

Status focus_or_create_settings_window(platform::App& app) {
  return shell::focus_or_create_window(app,
                                       {.label = "settings",
                                        .page = "/settings.html",
                                        .title = "Cài đặt",
                                        .width = 620,
                                        .height = 520,
                                        .resizable = false,
                                        .center = true},
                                       shell::Refresh::reporting_failure);
}

}  // namespace qev::settings
