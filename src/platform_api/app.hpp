#pragma once

// The application-side view of the desktop shell. Nothing here names GTK or WebKit, so the app
// code (dispatcher, settings, openers) can run against a fake in unit tests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/image.hpp"
#include "base/result.hpp"
#include "config/generated_context.hpp"
#include "platform_api/desktop_notifier.hpp"
#include "platform_api/native_window.hpp"

namespace qev::page_files {
class PickedPaths;
struct FileDialogRequest;
}  // namespace qev::page_files

namespace qev::platform {

// How a web-view window is built. Sizes are logical pixels.
struct WindowOptions {
  std::string label;
  std::string page;  // path on the asset origin: "/" for the widget page, "/notes.html", ...
  std::string title;
  double width = 800;
  double height = 600;
  bool resizable = true;
  bool center = false;
  bool transparent = false;
  bool decorations = true;
  bool shadow = true;
  bool skip_taskbar = false;
  bool focus = true;
  bool visible = true;
  // A web process of its own, for a page whose alerts or long work hold its script: a process stands
  // still while any of its pages does, so such a page shares none. The other windows share one.
  bool own_web_process = false;
  std::optional<base::RgbaImage> icon{};
};

// The raw native window under a web-view window.
struct NativeHandle {
  enum class Kind { x11, wayland, other };
  Kind kind = Kind::other;
  std::uint64_t id = 0;  // the X11 window id for Kind::x11
  std::string platform;  // the windowing system's name, for error texts
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status focus() = 0;
  // Asks for a new inner size in logical pixels. `done` runs on the main thread once the window
  // has that size, or once the window manager has had a bounded time to apply it; at once with the
  // error when the window cannot be resized.
  virtual void set_inner_size(double width, double height, std::function<void(Status)> done) = 0;
  virtual Result<NativeHandle> native_handle() const = 0;
  virtual std::size_t web_view_count() const = 0;
  // The layer that changes this window's native styles and stacking.
  virtual NativeWindows& native_windows() = 0;
  // False once the window is closed: a call it made may still be on its way.
  virtual bool is_open() const = 0;
  // The files this window's dialogs let the user pick: the only ones its page may read or write.
  virtual page_files::PickedPaths& picked_paths() = 0;
  // Shows a file dialog modal to this window. `done` gets the path the user accepted, or none when
  // the dialog was cancelled; it is dropped without running when the window closes first.
  virtual void choose_file(const page_files::FileDialogRequest& request,
                           std::function<void(Result<std::optional<std::string>>)> done) = 0;
  // Shows a message box modal to this window alone, while the page's script goes on. `done` runs once
  // the box is gone: answered, or closed with its window.
  virtual void show_message(const std::string& text, std::function<void()> done) = 0;
};

// Main-thread services of the running application. `post` and `request_exit` may be called from any
// thread; everything else only on the main thread.
class App {
 public:
  virtual ~App() = default;

  virtual Window* find_window(std::string_view label) = 0;
  virtual Status build_window(const WindowOptions& options) = 0;
  // A window of these options is about to be built: its opening waits. One with a web process of its
  // own may be built now, hidden, so that its process starts and its page loads while the opening
  // waits; show_ready_window then shows it. One that no opening takes goes after a while.
  virtual void prepare_window(const WindowOptions& options) = 0;
  // Shows the window of this label built ahead, if one is, and answers whether it did: the window is
  // open from then on, as if built now.
  virtual bool show_ready_window(std::string_view label) = 0;
  // Sends an event with a JSON payload to every page that listens to it.
  virtual Status emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Sends it to every page that listens but the one of this window, which knows already.
  virtual Status emit_to_others(std::string_view skipped_label, std::string_view event,
                                const nlohmann::json& payload) = 0;
  // Sends it to the page of one window only, if that window is open and its page listens.
  virtual void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) = 0;

  // Queues a task on the main loop; fails once the loop has ended.
  virtual Status post(std::function<void()> task) = 0;
  // Ends the main loop after the current main-loop work, with this exit code.
  virtual void request_exit(int code) = 0;
  // Ends the main loop as request_exit(0) does, and starts the program afresh once it has ended.
  // Main thread only.
  virtual void request_restart() = 0;

  // The per-user data folder of this application, created with its parents on every call.
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  virtual std::optional<base::RgbaImage> default_window_icon() const = 0;
  virtual std::string product_name() const = 0;
  virtual std::string identifier() const = 0;
  virtual DesktopNotifier& desktop_notifier() = 0;
  // What start-up built: the configuration, the package's facts and the capability set.
  virtual const config::GeneratedContext& context() const = 0;
  // The variables the program set in its own environment for its web views; a program it starts
  // for the user gets the user's environment without them.
  virtual const std::vector<std::string>& own_environment() const = 0;
};

// Copyable and usable from any thread (only `post`/`request_exit` off the main thread).
using AppHandle = std::shared_ptr<App>;

using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<nlohmann::json, Bytes>;

// The JSON text in which a page receives an answer's value. Escaped to ASCII: the engine keeps such
// a text at one byte a character, where Vietnamese letters would make all of it two, and a list of
// notes crosses to the page's process and into its script in half the bytes and conversions.
inline std::string answer_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// Carries exactly one answer back to the calling page. A responder dropped without an answer
// answers with an error, so a page promise never hangs.
class Responder {
 public:
  using Send = std::function<void(Result<nlohmann::json>)>;
  // Takes an answer whose text (as answer_text makes it) is made already.
  using SendText = std::function<void(std::string)>;

  Responder() = default;
  explicit Responder(Send send, SendText send_text = nullptr)
      : send_(std::move(send)), send_text_(std::move(send_text)) {}
  Responder(Responder&& other) noexcept
      : send_(std::exchange(other.send_, nullptr)),
        send_text_(std::exchange(other.send_text_, nullptr)),
        unanswered_text_(std::move(other.unanswered_text_)) {}
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      drop();
      send_ = std::exchange(other.send_, nullptr);
      send_text_ = std::exchange(other.send_text_, nullptr);
      unanswered_text_ = std::move(other.unanswered_text_);
    }
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { drop(); }

  void resolve(nlohmann::json value) { answer(Result<nlohmann::json>(std::move(value))); }
  void reject(std::string text) { answer(Result<nlohmann::json>(Error{std::move(text)})); }
  void answer(Result<nlohmann::json> result) {
    send_text_ = nullptr;
    if (auto send = std::exchange(send_, nullptr)) send(std::move(result));
  }
  // A value of megabytes is written out where it lies rather than copied into an answer; a
  // responder that takes values, not texts, gets it read back.
  void resolve_text(std::string text) {
    if (!send_) return;
    if (auto send_text = std::exchange(send_text_, nullptr)) {
      send_ = nullptr;
      return send_text(std::move(text));
    }
    resolve(nlohmann::json::parse(text));
  }
  bool answered() const { return !send_; }
  // The error a drop without an answer sends instead of the generic one.
  void set_unanswered_text(std::string text) { unanswered_text_ = std::move(text); }

 private:
  void drop() {
    if (send_) reject(std::move(unanswered_text_));
  }
  Send send_;
  SendText send_text_;
  std::string unanswered_text_ = "the command ended without an answer";
};

// One page call of a command that is not a platform ("plugin:") command.
struct CommandCall {
  std::string name;
  Payload payload;
  AppHandle app;
  Window* window = nullptr;  // the window hosting the calling web view; valid during the call
  Responder responder;
};

// Returns true when it took (and answered) the call; false leaves the answer to the shell.
using CommandHandler = std::function<bool(CommandCall)>;

}  // namespace qev::platform
