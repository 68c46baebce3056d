/*
 * Opens the about window in two ways. open_about_window gives the shell the app handle, the label
 * and the second function as the step to run later; that function describes the window and focuses
 * or creates it. The label `about` has to match in both places.
 */
#include "pages/about_window.hpp"

#include "shell/window_opening.hpp"

namespace qev::pages {

Status open_about_window(platform::AppHandle app) {
  return shell::start_window_opening({std::move(app), "about", focus_or_create_about_window});
}

Status focus_or_create_about_window(platform::App& app) {
  // Refresh failures are ignored here.
  return shell::focus_or_create_window(app,
                                       {.label = "about",
                                        .page = "/about.html",
                                        .title = "Giới thiệu / Hướng dẫn",
                                        .width = 800,
                                        .height = 850,
                                        .resizable = false,
                                        .center = true,
                                        .transparent = true,
                                        .decorations = true},
                                       shell::Refresh::ignoring_failure);
}

}  // namespace qev::pages
