#include "notes/notes_window.hpp"

#include "shell/window_opening.hpp"

namespace qev::notes {

Status focus_or_create_notes_window(platform::App& app) {
  platform::WindowOptions options;
  options.label = "notes";
  options.page = "/notes.html";
  options.title = "Quản lý ghi chú";
  options.width = 780;
  options.height = 750;
  options.resizable = false;
  options.center = true;
  return shell::focus_or_create_window(app, std::move(options), true);
}

}  // namespace qev::notes
