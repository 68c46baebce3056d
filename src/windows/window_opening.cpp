#include "windows/window_opening.hpp"

#include <iostream>
#include <thread>

#include "platform_api/off_main_thread.hpp"

namespace qev::windows {

// A worker that cannot start fails the command: answering the page as if the window were coming
// would hide that nothing will open. The windows already open stay.
Status start_window_opening(OpeningRequest request) {
  return platform::start_thread([request = std::move(request)] { window_opening_thread(request); });
}

void window_opening_thread(const OpeningRequest& request) {
  std::this_thread::sleep_for(kWindowOpeningDelay);
  auto posted = request.app->post([request] { open_window_task(request); });
  // One insertion per line, so that lines of concurrent workers do not interleave.
  if (!posted) std::cerr << "[QEV] failed to schedule " + request.kind + " window: " + posted.error() + "\n";
}

void open_window_task(const OpeningRequest& request) {
  auto opened = request.opener(*request.app);
  if (!opened) std::cerr << "[QEV] failed to open " + request.kind + " window: " + opened.error() + "\n";
}

Status focus_or_create_window(platform::App& app, platform::WindowOptions options, Refresh refresh) {
  if (platform::Window* existing = app.find_window(options.label)) {
    if (auto focused = existing->focus(); !focused) return focused;
    if (refresh == Refresh::none) return {};
    auto sent = app.emit(options.label + "-refresh", nullptr);
    if (refresh == Refresh::reporting_failure) return sent;
    return {};
  }
  // Built as the opening began: its page started after the command came, so it is drawn as the
  // theme and the note to open were then, and needs no refresh.
  if (app.show_ready_window(options.label)) return {};
  options.icon = app.default_window_icon();
  return app.build_window(options);
}

}  // namespace qev::windows
