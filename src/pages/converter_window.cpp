#include "pages/converter_window.hpp"

#include "shell/window_opening.hpp"

namespace qev::pages {

Status focus_or_create_converter_window(platform::App& app) {
  platform::WindowOptions options;
  options.label = "converter";
  options.page = "/converter.html";
  options.title = "Chuyển đổi Dương / Âm";
  options.width = 360;
  options.height = 300;
  options.resizable = false;
  options.center = true;
  return shell::focus_or_create_window(app, std::move(options), true);
}

}  // namespace qev::pages
