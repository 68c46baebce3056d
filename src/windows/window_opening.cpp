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

namespace {

Status refreshed(platform::App& app, const std::string& label, Refresh refresh) {
  if (refresh == Refresh::none) return {};
  auto sent = app.emit(label + "-refresh", nullptr);
  if (refresh == Refresh::reporting_failure) return sent;
  return {};
}

}  // namespace

Status focus_or_create_window(platform::App& app, platform::WindowOptions options, Refresh refresh) {
  if (platform::Window* existing = app.find_window(options.label)) {
    if (auto focused = existing->focus(); !focused) return focused;
    return refreshed(app, options.label, refresh);
  }
  // A page loaded ahead took the theme and the pending note of its own start, not of this opening.
  if (app.show_ready_window(options.label)) return refreshed(app, options.label, refresh);
  options.icon = app.default_window_icon();
  return app.build_window(options);
}

}  // namespace qev::windows
