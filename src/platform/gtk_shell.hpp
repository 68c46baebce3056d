#pragma once

// Inside of the GTK shell; included only by the platform's own .gtk.cpp files.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/generated_context.hpp"
#include "config/parked_answers.hpp"
#include "page_files/file_access.hpp"
#include "platform/gtk.hpp"
#include "platform/shell.hpp"

namespace qev::platform {

class GtkShell;

// Draws as the windows with a web process of their own do. Every view meant to hand such a window its
// process is given these settings too: a view drawn otherwise would have WebKit start another.
void use_own_process_drawing(WebKitSettings* settings);

// The face the pages and the menus write Vietnamese with.
struct InterfaceFont {
  std::string family;          // what `sans-serif` means in every page
  std::string desktop_family;  // the desktop's interface font, as GTK has it
  int size_points = 0;
};

// The application handle: shared with worker threads, so it outlives the GTK state, whose
// pointer it drops when the loop ends.
class ShellCore final : public App {
 public:
  explicit ShellCore(std::shared_ptr<const config::GeneratedContext> context) : context_(std::move(context)) {}

  Window* find_window(std::string_view label) override;
  Status build_window(const WindowOptions& options) override;
  void prepare_window(const WindowOptions& options) override;
  bool show_ready_window(std::string_view label) override;
  Status emit(std::string_view event, const nlohmann::json& payload) override;
  Status emit_to_others(std::string_view skipped_label, std::string_view event, const nlohmann::json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override;
  Status post(std::function<void()> task) override;
  void request_exit(int code) override;
  void request_restart() override;
  Result<std::filesystem::path> app_data_dir() override;
  std::optional<base::RgbaImage> default_window_icon() const override;
  std::string product_name() const override;
  std::string identifier() const override;
  DesktopNotifier& desktop_notifier() override;
  const config::GeneratedContext& context() const override { return *context_; }
  const std::vector<std::string>& own_environment() const override { return own_environment_; }

  void attach(GtkShell* gtk) { gtk_ = gtk; }
  GtkShell* gtk() const { return gtk_; }
  void set_running(bool running) { running_.store(running); }
  int exit_code() const { return exit_code_.load(); }
  // What the shell set in its own environment for WebKit; set once, before any other thread runs.
  void set_own_environment(std::vector<std::string> names) { own_environment_ = std::move(names); }

 private:
  std::shared_ptr<const config::GeneratedContext> context_;
  GtkShell* gtk_ = nullptr;  // main thread only
  std::atomic<bool> running_{false};
  std::atomic<int> exit_code_{0};
  std::vector<std::string> own_environment_;
};

class GtkShell;

// What the web views keep alive, counted in test builds: a closed window must give all of it back.
struct LiveObjects {
  int views = 0;
  int content_managers = 0;
  int pending_answers = 0;  // page messages whose script context is held until they are answered
};

class WebViewWindow;
struct PageRecovery;

// A page's calls that wait on the arguments of an earlier one of the same page, which are read on
// a thread of their own (a restore's notes are megabytes), so that the calls are still handled in
// the order the page sent them.
struct CallQueue {
  struct Call {
    std::uint64_t id = 0;
    std::string name;
    bool local_page = false;                   // whether the window showed the program's page as the call came
    std::optional<Result<Payload>> arguments;  // none while they are read
    Responder responder;
  };
  WebViewWindow* window = nullptr;  // none once the window is gone
  std::deque<Call> calls;
  std::uint64_t next_id = 1;
};

// One toplevel GtkWindow holding one WebKitWebView.
class WebViewWindow final : public Window {
 public:
  WebViewWindow(GtkShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  ~WebViewWindow() override;
  WebViewWindow(const WebViewWindow&) = delete;
  WebViewWindow& operator=(const WebViewWindow&) = delete;

  const std::string& label() const override { return label_; }
  Status show() override;
  Status focus() override;
  void set_inner_size(double width, double height, std::function<void(Status)> done) override;
  Result<NativeHandle> native_handle() const override;
  std::size_t web_view_count() const override { return view_ ? 1 : 0; }
  NativeWindows& native_windows() override;
  bool is_open() const override { return window_ != nullptr; }
  page_files::PickedPaths& picked_paths() override { return picked_paths_; }
  void choose_file(const page_files::FileDialogRequest& request,
                   std::function<void(Result<std::optional<std::string>>)> done) override;
  void show_message(const std::string& text, std::function<void()> done) override;

  GtkWindow* gtk_window() const { return window_; }
  GtkShell& shell() const { return shell_; }
  WebKitWebView* view() const { return view_; }
  double scale() const;
  bool resizable() const { return resizable_; }
  bool own_web_process() const { return own_web_process_; }
  // The web view's last button press (null before the first): the trigger of pop-ups and drags.
  const GdkEvent* last_press() const { return last_press_; }

  // Runs a page script with an event for the page's listeners, if it listens to that event.
  void deliver(const std::string& event, const nlohmann::json& payload);
  void add_listener(const std::string& event) { ++listeners_[event]; }
  void remove_listener(const std::string& event);
  bool listens(const std::string& event) const { return listeners_.contains(event); }
  bool is_local_page() const;
  // Asked for see-through parts; whether it has them now depends on the screen's compositing.
  bool translucent() const { return translucent_; }

 private:
  friend class GtkShell;
  friend struct WindowCompositing;
  std::pair<int, int> fitted(int width, int height) const;
  void apply_size(int wanted_width, int wanted_height);
  // Sizes the window again when what fits its monitor has changed (its frame came, it moved).
  void refit();
  // After the monitors or their work areas changed: sized to fit again, back to the size asked for
  // where the room has come back, and moved inside its monitor's work area once shown.
  void fit_to_screen();
  // Runs the callers waiting for a size once the window has the size last asked for; `timed_out`
  // runs them whatever the size.
  void settle_size(bool timed_out = false);
  bool size_in_place() const;
  GtkShell& shell_;
  std::string label_;
  GtkWindow* window_ = nullptr;  // owned by GTK; destroyed with the window
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitUserContentManager> content_;  // one per view: it tells which page sent a message
  std::string frame_key_;                         // what the top frame's bridge sends with every message
  std::map<std::string, int> listeners_;
  bool resizable_ = true;
  bool translucent_ = false;
  bool own_web_process_ = false;
  int wanted_width_ = 0;  // the size asked for; the window may be smaller to fit its monitor
  int wanted_height_ = 0;
  int applied_width_ = 0;  // what the window was last asked to be, fitted to its monitor
  int applied_height_ = 0;
  std::vector<std::function<void(Status)>> size_waiters_;
  guint size_timeout_ = 0;
  bool opaque_ = true;  // built without an alpha visual
  int last_x_ = INT32_MIN;
  int last_y_ = INT32_MIN;
  GdkEvent* last_press_ = nullptr;  // the web view's last button press, for pop-ups and drags
  page_files::PickedPaths picked_paths_;
  std::shared_ptr<CallQueue> calls_;        // made with the first call read away
  std::shared_ptr<PageRecovery> recovery_;  // what is done when its web process ends
  friend struct WindowSignals;
  friend struct PageBridge;
  friend struct PageRecoverySteps;
};

class GtkShell {
 public:
  GtkShell(std::shared_ptr<ShellCore> core, std::vector<PluginService> services, CommandHandler commands);
  ~GtkShell();

  void set_application(GtkApplication* app) { app_ = app; }
  Status create_configured_windows();
  Status build(const WindowOptions& options);
  WebViewWindow* find(std::string_view label);
  // The window, open or built ahead, that shows `view`; none for a view of no window (the spare's).
  WebViewWindow* window_of(WebKitWebView* view);
  // To every window but the one labelled `skipped`, if any.
  void deliver_to_all(const std::string& event, const nlohmann::json& payload, std::string_view skipped = {});
  void deliver_to(const std::string& label, const std::string& event, const nlohmann::json& payload);
  void close_all();
  void quit();
  // Runs every service's `start` step; no window is made yet.
  void start_services();
  // Runs every service's `finish` step; the loop has ended.
  void finish_services();
  void request_restart() { restart_ = true; }
  bool restart_requested() const { return restart_; }
  const config::GeneratedContext& context() const { return core_->context(); }
  std::shared_ptr<ShellCore> core() const { return core_; }
  std::vector<WebViewWindow*> windows();
  // Starts a spare web process, if none waits, for the next window built with a process of its own:
  // launching one is most of what such a window's opening costs. Unused, it ends after a while.
  // Started as the widget's menu opens and as such a window closes, never at start-up: while it
  // waits it weighs as much as a window's process.
  void prepare_spare_web_process();
  // The spare's view, while one waits (test builds end its process through it).
  WebKitWebView* spare_web_view() const { return spare_view_.get(); }
  // See App::prepare_window and App::show_ready_window.
  void prepare_window(const WindowOptions& options);
  bool show_ready_window(std::string_view label);
  // Whether a window built ahead waits to be shown (test builds end its process, as a crash would).
  bool has_ready_window() const { return !ready_.empty(); }
  void end_ready_web_processes();
  // The registered platform service of this name, if any.
  PluginService* service(std::string_view name);

  const std::shared_ptr<LiveObjects>& live_objects() const { return live_; }
  // Made at the first notification: it follows the notification server on the bus from then on.
  DesktopNotifier& desktop_notifier();

  // A page's call through the bridge.
  // `local_page`: whether the window showed the program's own page when the call came, which is what
  // the call is allowed by, however long it waited for its arguments.
  void handle_call(WebViewWindow& window, const std::string& name, bool local_page, Payload payload,
                   Responder responder);
  void window_closed(WebViewWindow& window);
  // Fits every window, open or built ahead, whose page does not place itself on a screen change.
  void fit_windows_to_screen();

  // Keeps an answer too large for a message reply for the page whose frame key is `owner`, and returns
  // the token it fetches the answer with.
  std::string park_answer(std::string owner, std::string text);
  // The answer under `token`, once, for the page of `view` alone.
  std::optional<std::string> take_parked_answer(std::string_view token, WebKitWebView* view);

 private:
  // The context of the views that share the widgets' web process, or (`own_process`) of those with
  // a process of their own, which is given a memory limit of its own.
  WebKitWebContext* web_context(bool own_process);
  // Hands over the spare's view, which a new view relates to so as to take its process; none when
  // no spare waits.
  GObjectPtr<WebKitWebView> take_spare_web_view();
  // The window of these options with its view, signals and page load, neither listed nor shown.
  Result<std::unique_ptr<WebViewWindow>> make_window(const WindowOptions& options);
  void drop_ready_windows();

  std::shared_ptr<ShellCore> core_;
  std::vector<PluginService> services_;
  CommandHandler commands_;
  config::ParkedAnswers parked_answers_;
  guint parked_sweep_ = 0;  // drops unfetched answers while any is kept
  GtkApplication* app_ = nullptr;
  GObjectPtr<WebKitWebsiteDataManager> website_data_;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitWebContext> own_process_context_;
  std::map<std::string, std::unique_ptr<WebViewWindow>, std::less<>> windows_;
  // The first view of the windows that share a web process; those built later relate to it.
  GObjectPtr<WebKitWebView> process_anchor_;
  GObjectPtr<WebKitWebView> spare_view_;  // holds the spare web process; in no window
  guint spare_expiry_ = 0;
  // Windows built ahead of their opening, realized but not shown, by label.
  struct ReadyWindow {
    std::unique_ptr<WebViewWindow> window;
    guint expiry = 0;
    bool ended = false;  // its web process ended before it was shown
  };
  std::map<std::string, ReadyWindow, std::less<>> ready_;
  std::optional<InterfaceFont> font_;
  bool restart_ = false;
  bool closing_all_ = false;  // the program ends: no window opens after those closing now
  std::unique_ptr<DesktopNotifier> notifier_;
  // Shared with the objects counted, which may outlive the shell at exit.
  std::shared_ptr<LiveObjects> live_ = std::make_shared<LiveObjects>();
};

// Gives the window's view its content manager with the page bridge, under a fresh frame key.
void attach_page_bridge(WebViewWindow& window);
// The scheme, host and port of an address ("null" for none).
std::string origin_of(const char* uri);

// Core command sets of the shell itself ("app", "event", "window", "menu").
bool handle_shell_command(GtkShell& shell, WebViewWindow& window, PluginCall& call);

// The context menu service ("plugin:menu|popup") and the menu a window shows now, if any.
void menu_command(WebViewWindow& window, PluginCall& call);
GtkMenu* open_context_menu(WebViewWindow& window);

InterfaceFont choose_interface_font();
// Gives the menus the chosen face where the desktop's does not cover Vietnamese.
void use_interface_font(const InterfaceFont& font);

// Translucent windows: opaque where the screen has no compositing manager, following its changes.
void use_screen_compositing(WebViewWindow& window);
void follow_screen_compositing(GtkShell& shell);
void stop_following_screen_compositing(GtkShell& shell);
// Tells every listening page, once a change of the monitors or their work areas has settled and no
// button is held, with the event below (no payload).
void follow_screen_changes(GtkShell& shell);
void stop_following_screen_changes();
inline constexpr char kScreenChangedEvent[] = "qev:screen-changed";
// Shows the view's alert, confirmation and prompt boxes as modal dialogs over its window.
void attach_script_dialogs(WebKitWebView* view);
// The box open over a window now, if any, and what kind it is ("alert", "confirm", "prompt", "message"
// for one the page asked for through "plugin:dialog|message", ...).
GtkDialog* open_script_dialog(WebViewWindow& window);
const char* script_dialog_kind(GtkDialog* dialog);
// Answers the box as its OK or Cancel button would; `text` (may be null) first fills a prompt's entry.
void answer_script_dialog(GtkDialog* dialog, bool accept, const char* text);

// Loads the window's page again whenever its web process ends unasked, until it has ended too often
// within a short time; the window then shows a notice with a button that loads it again.
void watch_web_process(WebViewWindow& window, std::string page_uri);
// Loads the page of a window that shows that notice, as its button does; nothing otherwise.
void resume_stopped_page(WebViewWindow& window);
// The notice a window shows instead of its page, with its button's place on the screen.
struct PageEndNotice {
  std::string text;
  std::string button;
  int button_x = 0;
  int button_y = 0;
  int button_width = 0;
  int button_height = 0;
};
std::optional<PageEndNotice> page_end_notice(WebViewWindow& window);

// The page's message, sent by the injected bridge when the left button goes down on a drag handle.
inline constexpr char kDragMessage[] = "qev:drag";
// Hands the window to the window manager to be moved, if its last press is still held down.
void begin_window_drag(WebViewWindow& window);

}  // namespace qev::platform
