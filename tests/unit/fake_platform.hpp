#pragma once

// An in-memory stand-in for the desktop shell behind platform::App, for unit tests of the app
// code: windows are records, events and exit requests are logged, posted tasks wait until the
// test runs them, and the data folder is a fresh temporary directory unless the test names one.
//
//   auto app = std::make_shared<qev::testing::FakeApp>();
//   auto& main = app->add_window("main");
//   qev::testing::RecordedCall call("resize_widget", {{"layout", "day"}}, app, &main);
//   qev::shell::dispatch_command(call.take(), own_writes);
//   call.only_answer();  // the one Result<json> the command sent

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "page_files/file_access.hpp"
#include "platform_api/app.hpp"
#include "platform_api/plugin_service.hpp"

namespace qev::testing {

// Extended styles and stacking of native windows, by id. A window never written reads as
// `fresh_style`.
class FakeNativeWindows final : public platform::NativeWindows {
 public:
  std::uint32_t fresh_style = platform::WS_EX_WINDOWEDGE;
  std::map<platform::NativeWindowId, std::uint32_t> styles;
  std::vector<std::pair<platform::NativeWindowId, platform::ZOrder>> z_order_moves;
  // When set, the next calls of that step fail with this text.
  std::optional<std::string> read_error, write_error, z_order_error;

  Result<std::uint32_t> read_extended_style(platform::NativeWindowId window) override {
    if (read_error) return fail(*read_error);
    auto found = styles.find(window);
    return found == styles.end() ? fresh_style : found->second;
  }
  Status write_extended_style(platform::NativeWindowId window, std::uint32_t style) override {
    if (write_error) return fail(*write_error);
    styles[window] = style;
    return {};
  }
  Status set_z_order(platform::NativeWindowId window, platform::ZOrder position) override {
    if (z_order_error) return fail(*z_order_error);
    z_order_moves.emplace_back(window, position);
    return {};
  }
};

// Answers at once, unless `hold` keeps the answer in `held` until the test sends it, as a server
// that takes its time would.
class FakeNotifier final : public platform::DesktopNotifier {
 public:
  std::vector<platform::DesktopNotification> shown;
  std::optional<std::string> error;  // when set, show fails with it
  bool hold = false;
  std::vector<std::function<void(Status)>> held;

  void show(const platform::DesktopNotification& notification, std::function<void(Status)> done) override {
    if (error) return done(fail(*error));
    shown.push_back(notification);
    if (hold) return held.push_back(std::move(done));
    done({});
  }
};

class FakeWindow final : public platform::Window {
 public:
  FakeWindow(platform::WindowOptions built_with, platform::NativeWindowId id, FakeNativeWindows& natives)
      : options(std::move(built_with)), native_id(id), natives_(natives) {
    inner_size = {options.width, options.height};
  }

  platform::WindowOptions options;  // as the window was built
  std::pair<double, double> inner_size;
  platform::NativeWindowId native_id;
  std::size_t web_views = 1;
  bool open = true;
  page_files::PickedPaths picked;
  // What the next file dialog answers: the accepted path, none for a cancelled dialog, or an error.
  Result<std::optional<std::string>> chosen_file = std::optional<std::string>();
  int show_calls = 0;
  int focus_calls = 0;
  // When set, that step fails with this text and changes nothing.
  std::optional<std::string> show_error, focus_error, resize_error, handle_error;
  bool hold_resizes = false;
  std::vector<std::function<void(Status)>> held_resizes;

  const std::string& label() const override { return options.label; }
  Status show() override {
    if (show_error) return fail(*show_error);
    ++show_calls;
    return {};
  }
  Status focus() override {
    if (focus_error) return fail(*focus_error);
    ++focus_calls;
    return {};
  }
  // Done at once, unless `hold_resizes` keeps it in `held_resizes` until the test runs it.
  void set_inner_size(double width, double height, std::function<void(Status)> done) override {
    if (resize_error) return done(fail(*resize_error));
    inner_size = {width, height};
    if (hold_resizes) return held_resizes.push_back(std::move(done));
    done({});
  }
  Result<platform::NativeHandle> native_handle() const override {
    if (handle_error) return fail(*handle_error);
    return platform::NativeHandle{platform::NativeHandle::Kind::x11, native_id, "X11"};
  }
  std::size_t web_view_count() const override { return web_views; }
  platform::NativeWindows& native_windows() override { return natives_; }
  bool is_open() const override { return open; }
  page_files::PickedPaths& picked_paths() override { return picked; }
  void choose_file(const page_files::FileDialogRequest&,
                   std::function<void(Result<std::optional<std::string>>)> done) override {
    done(chosen_file);
  }
  void show_message(const std::string&, std::function<void()> done) override { done(); }

 private:
  FakeNativeWindows& natives_;
};

struct EmittedEvent {
  std::string event;
  nlohmann::json payload;
  std::string label{};    // the one window it went to; empty when it went to every page
  std::string skipped{};  // the one window it did not go to
};

class FakeApp final : public platform::App {
 public:
  FakeApp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qev-unit-XXXXXX").string();
    if (::mkdtemp(pattern.data())) data_dir_ = pattern;
    owns_data_dir_ = true;
  }
  // The data folder is the test's own: made only when first asked for, and left in place.
  explicit FakeApp(std::filesystem::path data_folder) : data_dir_(std::move(data_folder)) {}
  ~FakeApp() override {
    std::error_code ignored;
    if (owns_data_dir_ && !data_dir_.empty()) std::filesystem::remove_all(data_dir_, ignored);
  }
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  // --- what the test sets up ---------------------------------------------------------------
  std::optional<base::RgbaImage> icon;  // the default window icon, none by default
  std::string product = "QEV Dovuzova";
  std::string app_identifier = "com.qev.dovuzova";
  // When set, that operation fails with this text.
  std::optional<std::string> build_error, emit_error, post_error, data_dir_error;
  FakeNativeWindows natives;
  FakeNotifier notifier;
  config::GeneratedContext generated;
  std::vector<std::string> environment;  // what own_environment answers

  // A window that exists without having been built through build_window.
  FakeWindow& add_window(const std::string& label) {
    platform::WindowOptions options;
    options.label = label;
    return insert(std::move(options));
  }
  FakeWindow* window(std::string_view label) {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
  }
  void close_window(std::string_view label) {
    if (auto found = windows_.find(label); found != windows_.end()) windows_.erase(found);
  }

  // --- what the test reads -----------------------------------------------------------------
  std::vector<platform::WindowOptions> built;  // every successful build_window, in order
  std::vector<EmittedEvent> events;
  int restart_requests = 0;
  int own_web_processes_prepared = 0;
  std::vector<platform::WindowOptions> prepared;
  std::vector<std::string> shown_ready;
  std::filesystem::path data_dir() const { return data_dir_; }

  std::vector<int> exit_requests() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }
  std::size_t posted_count() const {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  // Waits until `count` tasks in all have been posted (from any thread).
  bool wait_for_posts(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, timeout, [&] { return posts_ >= count; });
  }
  // Waits until an exit has been requested (from any thread).
  bool wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return exited_.wait_for(lock, timeout, [&] { return !exits_.empty(); });
  }
  // Queued tasks hold the application handle, so a test that posts must run or clear them.
  void clear_posted() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
  }
  // Runs the queued tasks on the calling thread, as the main loop would, including tasks that
  // they post. Answers how many ran.
  std::size_t run_posted() {
    std::size_t ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return ran;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      ++ran;
    }
  }

  // --- platform::App -----------------------------------------------------------------------
  platform::Window* find_window(std::string_view label) override { return window(label); }

  // Like the shell: labels of letters, digits, `-`, `/`, `:` and `_` only, and one window per label.
  Status build_window(const platform::WindowOptions& options) override {
    if (build_error) return fail(*build_error);
    if (options.label.empty()) return fail("a window label may not be empty");
    for (unsigned char c : options.label)
      if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_')
        return fail("window label `" + options.label + "` may hold only letters, digits, `-`, `/`, `:` and `_`");
    if (window(options.label)) return fail("a window with the label `" + options.label + "` already exists");
    built.push_back(options);
    insert(options);
    return {};
  }
  // Like the shell: a window with a process of its own is built hidden and shown by its opening.
  void prepare_window(const platform::WindowOptions& options) override {
    ++own_web_processes_prepared;
    if (options.own_web_process && !window(options.label)) prepared.push_back(options);
  }
  bool show_ready_window(std::string_view label) override {
    auto ready = std::find_if(prepared.begin(), prepared.end(), [&](const auto& o) { return o.label == label; });
    if (ready == prepared.end() || window(label)) return false;
    shown_ready.emplace_back(label);
    built.push_back(*ready);
    insert(*ready);
    prepared.erase(ready);
    return true;
  }
  Status emit(std::string_view event, const nlohmann::json& payload) override {
    return emit_to_others({}, event, payload);
  }
  Status emit_to_others(std::string_view skipped_label, std::string_view event,
                        const nlohmann::json& payload) override {
    if (emit_error) return fail(*emit_error);
    events.push_back({std::string(event), payload, {}, std::string(skipped_label)});
    return {};
  }
  Status post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    ++posts_;
    posted_.notify_all();
    if (post_error) return fail(*post_error);
    tasks_.push_back(std::move(task));
    return {};
  }
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
    exited_.notify_all();
  }
  void request_restart() override {
    ++restart_requests;
    request_exit(0);
  }
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override {
    if (window(label)) events.push_back({std::string(event), payload, std::string(label)});
  }
  Result<std::filesystem::path> app_data_dir() override {
    if (data_dir_error) return fail(*data_dir_error);
    if (data_dir_.empty()) return fail("no temporary folder could be made");
    // Made again when something removed it meanwhile, as the shell does.
    std::error_code error;
    std::filesystem::create_directories(data_dir_, error);
    if (error) return fail(error.message());
    return data_dir_;
  }
  std::optional<base::RgbaImage> default_window_icon() const override { return icon; }
  std::string product_name() const override { return product; }
  std::string identifier() const override { return app_identifier; }
  platform::DesktopNotifier& desktop_notifier() override { return notifier; }
  const config::GeneratedContext& context() const override { return generated; }
  const std::vector<std::string>& own_environment() const override { return environment; }

 private:
  FakeWindow& insert(platform::WindowOptions options) {
    const std::string label = options.label;
    auto window = std::make_unique<FakeWindow>(std::move(options), next_native_id_++, natives);
    return *windows_.insert_or_assign(label, std::move(window)).first->second;
  }

  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows_;
  platform::NativeWindowId next_native_id_ = 0x400001;
  std::filesystem::path data_dir_;
  bool owns_data_dir_ = false;

  mutable std::mutex mutex_;  // guards what worker threads reach: posts and exit requests
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
  std::size_t posts_ = 0;
  std::vector<int> exits_;
  std::condition_variable exited_;
};

// Hands `service` one call from the page of `window` and runs the posted tasks as the main loop
// would, until the call is answered or `timeout` passes; none when it is still unanswered then. The
// answer outlives this frame, so one that comes later (from a task the test runs after) lands safely.
inline std::optional<Result<nlohmann::json>> call_service(platform::PluginService& service,
                                                          const std::shared_ptr<FakeApp>& app, std::string command,
                                                          nlohmann::json args, platform::Window* window,
                                                          std::chrono::milliseconds timeout) {
  auto answer = std::make_shared<std::optional<Result<nlohmann::json>>>();
  platform::Responder responder([answer](Result<nlohmann::json> result) { *answer = std::move(result); });
  platform::PluginCall call{service.name, std::move(command), std::move(args), app, window, std::move(responder)};
  // Counted before the call, so that a task the call posts at once counts as new.
  std::size_t posted = app->posted_count();
  service.handle(call);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (auto now = std::chrono::steady_clock::now(); !*answer && now < deadline;
       now = std::chrono::steady_clock::now()) {
    (void)app->wait_for_posts(posted + 1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    posted = app->posted_count();
    app->run_posted();
  }
  return *answer;
}

// A command call whose answers are recorded, so a test can see what (and how often) it answered.
class RecordedCall {
 public:
  RecordedCall(std::string name, platform::Payload payload, platform::AppHandle app, platform::Window* window)
      : answers_(std::make_shared<std::vector<Result<nlohmann::json>>>()) {
    call_.name = std::move(name);
    call_.payload = std::move(payload);
    call_.app = std::move(app);
    call_.window = window;
    call_.responder = platform::Responder(
        [answers = answers_](Result<nlohmann::json> answer) { answers->push_back(std::move(answer)); });
    // A call dropped unanswered records this text, as the shell would answer for an unknown name.
    call_.responder.set_unanswered_text("Command " + call_.name + " not found");
  }

  // The call to hand over; once.
  platform::CommandCall take() { return std::move(call_); }
  const std::vector<Result<nlohmann::json>>& answers() const { return *answers_; }
  // The single answer; fails the test when there is not exactly one.
  const Result<nlohmann::json>& only_answer() const {
    static const Result<nlohmann::json> kNone = Error{"<no single answer>"};
    EXPECT_EQ(answers_->size(), 1u) << "a command call must be answered exactly once";
    return answers_->size() == 1 ? answers_->front() : kNone;
  }

 private:
  platform::CommandCall call_;
  std::shared_ptr<std::vector<Result<nlohmann::json>>> answers_;
};

// Collects what is written to std::cerr while it lives.
class CapturedStderr {
 public:
  CapturedStderr() : previous_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  ~CapturedStderr() { std::cerr.rdbuf(previous_); }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

}  // namespace qev::testing
