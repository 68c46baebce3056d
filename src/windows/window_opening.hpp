#pragma once

// How the window-opening commands open their windows: the command answers at once and hands the
// work to a short-lived worker, which waits a moment and queues the opening on the main thread.
// Failures after the answer go to standard error only.

#include <chrono>
#include <functional>
#include <string>

#include "platform_api/app.hpp"

namespace qev::windows {

inline constexpr std::chrono::milliseconds kWindowOpeningDelay{150};

// Focuses or builds one kind of window; runs on the main thread.
using WindowOpener = std::function<Status(platform::App&)>;

struct OpeningRequest {
  platform::AppHandle app;
  std::string kind;  // the word the diagnostics name: "widget", "notes", "settings", ...
  WindowOpener opener;
};

// Starts a detached worker running `window_opening_thread` and returns at once. A worker that
// cannot start fails the command ("failed to spawn thread: ..."); nothing else is touched.
Status start_window_opening(OpeningRequest request);

// The worker's body: waits kWindowOpeningDelay, then posts `open_window_task` to the main thread.
void window_opening_thread(const OpeningRequest& request);

// The main-thread task: runs the opener and reports its failure.
void open_window_task(const OpeningRequest& request);

// What an opener does besides focusing a window of its label that already exists: nothing, or
// tell its page to refresh through the event `<label>-refresh`, answering or ignoring a failure
// to send it.
enum class Refresh { none, reporting_failure, ignoring_failure };

// The opener shape every kind shares. An existing window of the label is focused and refreshed as
// `refresh` says; otherwise the window is built with the program's default window icon.
Status focus_or_create_window(platform::App& app, platform::WindowOptions options, Refresh refresh);

}  // namespace qev::windows
