#include "shell/window_opening.hpp"

#include <iostream>
#include <system_error>
#include <thread>

namespace qev::shell {

Status start_window_opening(OpeningRequest request) {
  try {
    std::thread(window_opening_thread, std::move(request)).detach();
  } catch (const std::system_error& error) {
    // Answering the page as if the window were coming would hide that nothing will open; the
    // windows already open stay.
    return fail(std::string("failed to spawn thread: ") + error.what());
  }
  return {};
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
  options.icon = app.default_window_icon();
  return app.build_window(options);
}

}  // namespace qev::shell
