/*
 * Runs commands through the dispatcher against a fake app and window, and checks both the answer
 * and what the command did. Each test wraps a name and payload in a recorded call, dispatches it
 * and reads the answers back from that record. A call can end in three ways: the name is unknown
 * and the dispatcher leaves it alone, its arguments or window are rejected before the body runs,
 * or the body runs and answers, sometimes later. For the late answers the fakes can hold a
 * completion until the test releases it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_platform.hpp"
#include "shell/dispatcher.hpp"

namespace {

using nlohmann::json;
using qev::Status;
using qev::platform::Bytes;
using qev::platform::Payload;
using qev::testing::FakeApp;
using qev::testing::FakeWindow;
using qev::testing::RecordedCall;

// Each test gets a new app with one window, `main`, and every call made through `call` comes from
// that window. Error texts are compared in full throughout, so a change of wording in the
// dispatcher shows up here.
class DispatcherTest : public ::testing::Test {
 protected:
  // `main` is a reference to the window that the app creates, so `app` has to be declared before
  // it: members are initialised in the order of their declaration, not of this list.
  DispatcherTest() : app(std::make_shared<FakeApp>()), main(app->add_window("main")) { main.inner_size = {260, 340}; }
  // Runs before the members are destroyed, so posted work is dropped while the window and
  // `own_writes` still exist.
  ~DispatcherTest() override { app->clear_posted(); }

  // Dispatches from the window `main`; answers whether the dispatcher took the call.
  bool dispatch(RecordedCall& call) { return qev::shell::dispatch_command(call.take(), own_writes); }
  // The payload is either JSON or raw bytes, and both go through here.
  RecordedCall call(const std::string& name, Payload payload) {
    return RecordedCall(name, std::move(payload), app, &main);
  }

  // Nothing that a command body could have done has happened.
  void expect_untouched() {
    // The size set in the constructor. The checks below cover the other traces a body could leave
    // in the fakes: window styles, stacking moves, notifications and exit requests.
    EXPECT_EQ(main.inner_size, (std::pair<double, double>{260, 340}));
    EXPECT_TRUE(app->natives.styles.empty());
    EXPECT_TRUE(app->natives.z_order_moves.empty());
    EXPECT_TRUE(app->notifier.shown.empty());
    EXPECT_TRUE(app->exit_requests().empty());
  }

  std::shared_ptr<FakeApp> app;
  FakeWindow& main;
  qev::settings::OwnWrites own_writes;
};

TEST_F(DispatcherTest, NamesMatchOnlyByteForByteAndUnknownOnesAreLeftToTheShell) {
  // The variants differ from a real name by case, by a space or newline at either end, by a
  // missing or an added part. `plugin:window|close` is a platform command, which this dispatcher
  // does not take either.
  for (const std::string name : {"Exit_app", "exit_app ", " exit_app", "exit", "EXIT_APP", "", "exit_app\n",
                                 "resize_widget_", "plugin:window|close"}) {
    SCOPED_TRACE(name);
    RecordedCall unknown = call(name, json::object());
    EXPECT_FALSE(dispatch(unknown));
    // Unanswered by the dispatcher, so the drop sends the shell's text with the name as called.
    ASSERT_EQ(unknown.answers().size(), 1u);
    // The name is repeated unchanged, so for `exit_app ` the text has two spaces before `not
    // found`.
    EXPECT_EQ(unknown.answers()[0].error(), "Command " + name + " not found");
  }
  expect_untouched();
}

TEST_F(DispatcherTest, ExitAppRunsWhateverThePayloadAndAnswersNull) {
  // Covers objects, other JSON values and bytes, empty ones included. A command without arguments
  // does not look at its payload, so even bytes raise no error.
  const std::vector<Payload> payloads{json::object(), json{{"code", 3}}, json(nullptr), json(42),
                                      json::array(),  Bytes{1, 2, 3},    Bytes{}};
  for (const auto& payload : payloads) {
    RecordedCall exit = call("exit_app", payload);
    EXPECT_TRUE(dispatch(exit));
    const auto& answer = exit.only_answer();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), json(nullptr));
  }
  // Seven payloads must leave seven requests with exit code 0. The `code` of 3 in one of them is
  // therefore ignored.
  EXPECT_EQ(app->exit_requests(), std::vector<int>(payloads.size(), 0));
}

// One rejected call and the exact text it must answer.
struct ArgumentCase {
  std::string command;
  Payload payload;
  std::string error;
};

TEST_F(DispatcherTest, ArgumentsThatCannotBeReadAnswerTheirErrorAndTheBodyDoesNotRun) {
  // The bytes spell `{}`, yet they are not parsed as JSON: a bytes payload has an error of its
  // own, different from that for a missing key.
  const std::string bytes_patch =
      "invalid args `patch` for command `update_app_settings`: command update_app_settings expected a value for key "
      "patch but the IPC call used a bytes payload";
  // A payload that is JSON but no object counts as lacking the key, and so does a key in other
  // letter case. A key that is present with null is a wrong type instead, not a missing key.
  // Values are not converted: 1 and "true" are no booleans. The text shows the value as JSON
  // would, so 2.0 keeps its fraction and quotes and newlines in a string are escaped, while arrays
  // and objects are named just as sequence and map.
  const std::vector<ArgumentCase> cases{
      {"resize_widget", json::object(),
       "invalid args `layout` for command `resize_widget`: command resize_widget missing required key layout"},
      {"resize_widget", json::array({"day"}),
       "invalid args `layout` for command `resize_widget`: command resize_widget missing required key layout"},
      {"resize_widget", json("day"),
       "invalid args `layout` for command `resize_widget`: command resize_widget missing required key layout"},
      {"resize_widget", json{{"Layout", "day"}},
       "invalid args `layout` for command `resize_widget`: command resize_widget missing required key layout"},
      {"set_click_through", json{{"enabled", "true"}},
       "invalid args `enabled` for command `set_click_through`: invalid type: string \"true\", expected a boolean"},
      {"set_always_on_bottom", json{{"enabled", nullptr}},
       "invalid args `enabled` for command `set_always_on_bottom`: invalid type: null, expected a boolean"},
      {"set_always_on_bottom", json{{"enabled", 1}},
       "invalid args `enabled` for command `set_always_on_bottom`: invalid type: integer `1`, expected a boolean"},
      {"resize_widget", json{{"layout", true}},
       "invalid args `layout` for command `resize_widget`: invalid type: boolean `true`, expected a string"},
      {"resize_widget", json{{"layout", -5}},
       "invalid args `layout` for command `resize_widget`: invalid type: integer `-5`, expected a string"},
      {"resize_widget", json{{"layout", 1.5}},
       "invalid args `layout` for command `resize_widget`: invalid type: floating point `1.5`, expected a string"},
      {"resize_widget", json{{"layout", 2.0}},
       "invalid args `layout` for command `resize_widget`: invalid type: floating point `2.0`, expected a string"},
      {"resize_widget", json{{"layout", json::array({"day"})}},
       "invalid args `layout` for command `resize_widget`: invalid type: sequence, expected a string"},
      {"resize_widget", json{{"layout", json::object()}},
       "invalid args `layout` for command `resize_widget`: invalid type: map, expected a string"},
      {"set_click_through", json{{"enabled", "say \"hi\"\n"}},
       "invalid args `enabled` for command `set_click_through`: invalid type: string \"say \\\"hi\\\"\\n\", expected "
       "a boolean"},
      {"update_app_settings", json::object(),
       "invalid args `patch` for command `update_app_settings`: command update_app_settings missing required key "
       "patch"},
      {"update_app_settings", Bytes{'{', '}'}, bytes_patch},
      {"remove_widget_settings", json{{"widgetId", nullptr}},
       "invalid args `widgetId` for command `remove_widget_settings`: invalid type: null, expected a string"},
      // Read in the table's order: the title is the first that fails.
      {"show_reminder_notification", json::object(),
       "invalid args `title` for command `show_reminder_notification`: command show_reminder_notification missing "
       "required key title"},
      {"show_reminder_notification", json{{"title", "Nhắc"}},
       "invalid args `body` for command `show_reminder_notification`: command show_reminder_notification missing "
       "required key body"},
      {"open_widget_window", json{{"label", 7}},
       "invalid args `label` for command `open_widget_window`: invalid type: integer `7`, expected a string"},
      {"open_widget_window", Bytes{},
       "invalid args `label` for command `open_widget_window`: command open_widget_window expected a value for key "
       "label but the IPC call used a bytes payload"},
  };
  for (const auto& [command, payload, error] : cases) {
    SCOPED_TRACE(command + " " + (std::holds_alternative<json>(payload) ? std::get<json>(payload).dump() : "<bytes>"));
    RecordedCall bad = call(command, payload);
    // True although the arguments are bad: the result tells whether the name is known, and the
    // error travels in the answer.
    EXPECT_TRUE(dispatch(bad));
    const auto& answer = bad.only_answer();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), error);
  }
  // Checked once after the loop, so it covers every case above; the traces of a failing one would
  // still be there.
  expect_untouched();
  // A rejected open_widget_window starts no worker.
  EXPECT_FALSE(app->wait_for_posts(1, std::chrono::milliseconds(400)));
}

TEST_F(DispatcherTest, ANullPatchPassesTheArgumentStep) {
  // The same null is refused for `enabled` and `widgetId` above. For `patch` it counts as a value,
  // since just a missing key or a bytes payload is rejected there.
  RecordedCall update = call("update_app_settings", json{{"patch", nullptr}});
  EXPECT_TRUE(dispatch(update));
  const auto& answer = update.only_answer();
  // What the settings body makes of null is its own business; the argument reader let it through.
  if (!answer.ok()) {
    // Either outcome of the body is accepted, as long as an error does not carry the prefix of the
    // argument step.
    EXPECT_FALSE(answer.error().starts_with("invalid args")) << answer.error();
  }
}

TEST_F(DispatcherTest, TheCallingWindowMustHostExactlyOneWebView) {
  // Tries one too few and one too many. The layout is valid, so the error can come from the window
  // check alone, and the unchanged size afterwards shows that no resize was made.
  for (std::size_t views : {0u, 2u}) {
    main.web_views = views;
    RecordedCall resize = call("resize_widget", json{{"layout", "compact"}});
    EXPECT_TRUE(dispatch(resize));
    const auto& answer = resize.only_answer();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "the calling web view is not a web-view window");
  }
  expect_untouched();
}

// The page marks a reminder on the answer, so the answer waits for the server's: a server that
// refuses, or has not answered yet, must not read as shown.
TEST_F(DispatcherTest, ShowReminderNotificationAnswersWhenTheServerHas) {
  // A default Status is success; the other carries the text that must reach the page unchanged.
  const struct {
    const char* name;
    Status server;
  } cases[] = {{"taken", {}}, {"refused", qev::fail("GDBus.Error:org.freedesktop.DBus.Error.NoReply: no reply")}};
  // From here the fake keeps each completion in `held`, and the test plays the server by calling
  // it.
  app->notifier.hold = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the completion of the round before, so that `held[0]` belongs to this call and the
    // size check below finds exactly one. The empty body in the call is a valid string and is not
    // treated as missing.
    app->notifier.held.clear();
    RecordedCall notify = call("show_reminder_notification", json{{"title", "QEV Dovuzova - Họp"}, {"body", ""}});
    EXPECT_TRUE(dispatch(notify));
    EXPECT_TRUE(notify.answers().empty()) << "answered before the server did";
    ASSERT_EQ(app->notifier.held.size(), 1u);
    app->notifier.held[0](c.server);
    const auto& answer = notify.only_answer();
    EXPECT_EQ(answer.ok(), c.server.ok());
    if (answer.ok()) {
      EXPECT_EQ(answer.value(), json(nullptr));
    } else {
      EXPECT_EQ(answer.error(), c.server.error());
    }
  }
}

TEST_F(DispatcherTest, ResizeWidgetSizesTheCallingWindowByLayout) {
  // The window starts at the size of `day`, so that layout comes last: after `month` has made it
  // 420 by 340, the width has to change back to 260 for the check to pass.
  const std::vector<std::pair<std::string, std::pair<double, double>>> sizes{
      {"compact", {380, 50}}, {"month", {420, 340}}, {"day", {260, 340}}};
  for (const auto& [layout, size] : sizes) {
    // The additional key is ignored; arguments are looked up by name and what is left over is no
    // error.
    RecordedCall resize = call("resize_widget", json{{"layout", layout}, {"extra", 1}});
    EXPECT_TRUE(dispatch(resize));
    const auto& answer = resize.only_answer();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), json(nullptr));
    EXPECT_EQ(main.inner_size, size) << layout;
  }
}

TEST_F(DispatcherTest, ResizeWidgetAnswersOnlyOnceTheWindowHasItsSize) {
  // Keeps the completion of the resize back, so the test can look between the request and its end.
  main.hold_resizes = true;
  RecordedCall resize = call("resize_widget", json{{"layout", "month"}});
  EXPECT_TRUE(dispatch(resize));
  EXPECT_TRUE(resize.answers().empty());
  // Must stop the test on failure, since `front()` on an empty list is undefined. Calling the held
  // completion with an empty status reports success, and that is what releases the answer.
  ASSERT_EQ(main.held_resizes.size(), 1u);
  main.held_resizes.front()({});
  const auto& answer = resize.only_answer();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), json(nullptr));
}

TEST_F(DispatcherTest, ResizeWidgetRejectsOtherLayoutsAsSentAndKeepsTheSize) {
  // These are strings, so they pass the argument step and are turned down by the command itself;
  // hence the error without the `invalid args` prefix. The layout is neither trimmed nor lowered
  // in case, and the empty one leaves the text ending in a space.
  for (const std::string layout : {"Day", "DAY", " day", "day ", "", "compact\t"}) {
    RecordedCall resize = call("resize_widget", json{{"layout", layout}});
    EXPECT_TRUE(dispatch(resize));
    const auto& answer = resize.only_answer();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "unknown layout: " + layout);
  }
  expect_untouched();
}

TEST_F(DispatcherTest, ResizeWidgetPassesOnTheShellsFailure) {
  // Makes the fake window fail its resize with this text. The layout is valid, so the call gets as
  // far as the window, and the answer has to be the same text with nothing added.
  main.resize_error = "the window is closed";
  RecordedCall resize = call("resize_widget", json{{"layout", "month"}});
  EXPECT_TRUE(dispatch(resize));
  EXPECT_EQ(resize.only_answer().error(), "the window is closed");
}

}  // namespace
