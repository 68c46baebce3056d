#include "pages/about_window.hpp"

#include "shell/window_opening.hpp"

namespace qev::pages {

void open_about_window(platform::AppHandle app) {
  shell::start_window_opening({std::move(app), "about", focus_or_create_about_window});
}

Status focus_or_create_about_window(platform::App& app) {
  platform::WindowOptions options;
  options.label = "about";
  options.page = "/about.html";
  options.title = "Giới thiệu / Hướng dẫn";
  options.width = 800;
  options.height = 850;
  options.resizable = false;
  options.transparent = true;
  options.decorations = true;
  options.center = true;
  return shell::focus_or_create_window(app, std::move(options), true);
}

}  // namespace qev::pages
