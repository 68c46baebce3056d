#include "shell/dispatcher.hpp"

#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include "notes/reminder_notification.hpp"
#include "settings/settings_commands.hpp"
#include "shell/command_args.hpp"
#include "widget/widget_window.hpp"
#include "widget/window_styles.hpp"
#include "windows/window_kinds.hpp"
#include "windows/window_opening.hpp"

namespace qev::shell {

using nlohmann::json;

namespace {

Result<json> answer_of(Status status) {
  if (!status) return Error{status.error()};
  return json(nullptr);
}

// The completion of a command that answers later: the one answer it sends.
std::function<void(Status)> answer_when_done(platform::Responder& responder) {
  auto waiting = std::make_shared<platform::Responder>(std::move(responder));
  return [waiting](Status status) { waiting->answer(answer_of(std::move(status))); };
}

// Each reads its arguments in the order of the command table; the first that cannot be read is
// the answer.

Result<json> load_app_settings(const CommandArgs& args) {
  auto app = args.app();
  if (!app) return Error{app.error()};
  return settings::load_app_settings(*app.value());
}

Result<json> update_app_settings(const CommandArgs& args) {
  auto app = args.app();
  if (!app) return Error{app.error()};
  auto window = args.calling_window();
  if (!window) return Error{window.error()};
  auto patch = args.any_json("patch");
  if (!patch) return Error{patch.error()};
  return settings::update_app_settings(*app.value(), args.own_writes(), window.value()->label(), patch.value());
}

Result<json> remove_widget_settings(const CommandArgs& args) {
  auto app = args.app();
  if (!app) return Error{app.error()};
  auto window = args.calling_window();
  if (!window) return Error{window.error()};
  auto widget_id = args.text("widgetId");
  if (!widget_id) return Error{widget_id.error()};
  return settings::remove_widget_settings(*app.value(), args.own_writes(), window.value()->label(), widget_id.value());
}

// Answers once the window has its new size, so the page lays itself out in the size it asked for.
void resize_widget(const CommandArgs& args, platform::Responder& responder) {
  auto window = args.calling_window();
  if (!window) return responder.reject(window.error());
  auto layout = args.text("layout");
  if (!layout) return responder.reject(layout.error());
  widget::resize_widget(*window.value(), layout.value(), answer_when_done(responder));
}

Result<json> set_always_on_bottom(const CommandArgs& args) {
  auto window = args.calling_window();
  if (!window) return Error{window.error()};
  auto enabled = args.flag("enabled");
  if (!enabled) return Error{enabled.error()};
  return answer_of(widget::set_always_on_bottom(*window.value(), enabled.value()));
}

Result<json> set_click_through(const CommandArgs& args) {
  auto window = args.calling_window();
  if (!window) return Error{window.error()};
  auto enabled = args.flag("enabled");
  if (!enabled) return Error{enabled.error()};
  return answer_of(widget::set_click_through(*window.value(), enabled.value()));
}

// Answers once the notification server took the notification or failed: the page marks the
// reminder only when it was shown.
void show_reminder_notification(const CommandArgs& args, platform::Responder& responder) {
  auto app = args.app();
  if (!app) return responder.reject(app.error());
  auto title = args.text("title");
  if (!title) return responder.reject(title.error());
  auto body = args.text("body");
  if (!body) return responder.reject(body.error());
  notes::show_reminder_notification(*app.value(), title.value(), body.value(), answer_when_done(responder));
}

Result<json> open_widget_window(const CommandArgs& args) {
  auto app = args.app();
  if (!app) return Error{app.error()};
  auto label = args.optional_text("label");
  if (!label) return Error{label.error()};
  // The label is judged only by the opener, on the main thread, after the page has its answer.
  return answer_of(windows::start_window_opening({std::move(app).value(),
                                                  std::string(windows::window_kind(windows::Kind::widget).name),
                                                  [label = std::move(label).value()](platform::App& target) {
                                                    return widget::focus_or_create_widget_window(target, label);
                                                  }}));
}

// The opening commands of the kinds with one window each.
template <windows::Kind kind>
Result<json> open_window_of(const CommandArgs& args) {
  auto app = args.app();
  if (!app) return Error{app.error()};
  return answer_of(windows::start_opening(std::move(app).value(), kind));
}

// The loop ends after this command has returned, so the page may still get its answer.
Result<json> exit_app(const CommandArgs& args) {
  auto app = args.app();
  if (!app) return Error{app.error()};
  app.value()->request_exit(0);
  return json(nullptr);
}

struct CommandEntry {
  std::string_view name;
  Result<json> (*run)(const CommandArgs&) = nullptr;
  // For a command that answers later: it takes the responder.
  void (*run_later)(const CommandArgs&, platform::Responder&) = nullptr;
};

constexpr std::array<CommandEntry, 13> kCommands{{
    {"load_app_settings", load_app_settings},
    {"update_app_settings", update_app_settings},
    {"remove_widget_settings", remove_widget_settings},
    {"resize_widget", nullptr, resize_widget},
    {"set_always_on_bottom", set_always_on_bottom},
    {"set_click_through", set_click_through},
    {"show_reminder_notification", nullptr, show_reminder_notification},
    {"open_widget_window", open_widget_window},
    {"open_converter_window", open_window_of<windows::Kind::converter>},
    {"open_notes_window", open_window_of<windows::Kind::notes>},
    {"open_about_window", open_window_of<windows::Kind::about>},
    {"open_settings_window", open_window_of<windows::Kind::settings>},
    {"exit_app", exit_app},
}};

}  // namespace

bool dispatch_command(platform::CommandCall call, settings::OwnWrites& own_writes) {
  for (const auto& command : kCommands) {
    if (command.name != call.name) continue;
    const CommandArgs args(call, own_writes);
    if (command.run_later)
      command.run_later(args, call.responder);
    else
      call.responder.answer(command.run(args));
    return true;
  }
  return false;
}

}  // namespace qev::shell
