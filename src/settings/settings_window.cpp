#include "settings/settings_window.hpp"

#include "shell/window_opening.hpp"

namespace qev::settings {

Status focus_or_create_settings_window(platform::App& app) {
  platform::WindowOptions options;
  options.label = "settings";
  options.page = "/settings.html";
  options.title = "Cài đặt";
  options.width = 620;
  options.height = 520;
  options.resizable = false;
  options.center = true;
  return shell::focus_or_create_window(app, std::move(options), true);
}

}  // namespace qev::settings
