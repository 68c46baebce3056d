/*
 * Checks how application windows are opened, both by calling the openers directly and by
 * dispatching the commands that answer at once and leave the window to a later task. Both ways
 * work on one FakeApp, whose records of built windows, emitted events and posted tasks the tests
 * read afterwards. A command test dispatches from the main window, waits until the worker threads
 * have posted their tasks, runs those on its own thread and only then looks at the records. Direct
 * calls need no waiting and return the failure text, which a dispatched command can only print.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_platform.hpp"
#include "shell/dispatcher.hpp"
#include "widget/widget_window.hpp"
#include "windows/window_kinds.hpp"
#include "windows/window_opening.hpp"

namespace {

using nlohmann::json;
using qev::Status;
using qev::platform::App;
using qev::platform::Bytes;
using qev::platform::Payload;
using qev::platform::WindowOptions;
using qev::testing::CapturedStderr;
using qev::testing::FakeApp;
using qev::testing::RecordedCall;
using qev::windows::Kind;

// The opener of a kind with one window.
std::function<Status(App&)> opener_of(Kind kind) {
  // The kind is captured by value because the returned function outlives this parameter.
  return [kind](App& target) { return qev::windows::focus_or_create(target, kind); };
}

// Has static storage so that the icon test can compare addresses: a built window's icon must point
// at this very array, not at a copy of the bytes.
constexpr std::array<std::uint8_t, 4> kIconPixel{1, 2, 3, 4};

class WindowOpeningTest : public ::testing::Test {
 protected:
  WindowOpeningTest() : app(std::make_shared<FakeApp>()), main(app->add_window("main")) {}
  // An opening request carries the shared pointer to the app, so a task still queued in the app
  // could keep the app alive through itself; dropping the queue breaks that cycle.
  ~WindowOpeningTest() override { app->clear_posted(); }

  // Dispatches a command from `main` and checks that it answered null at once.
  void open(const std::string& command, Payload payload = json::object()) {
    RecordedCall call(command, std::move(payload), app, &main);
    qev::settings::OwnWrites own_writes;
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(qev::shell::dispatch_command(call.take(), own_writes));
    // The answer is read before any posted task has run, so null means that the request was
    // accepted, not that a window opened.
    const auto& answer = call.only_answer();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), json(nullptr));
  }
  // Waits for the workers to post `count` tasks in all and runs them as the main loop would.
  void run_openings(std::size_t count) {
    // Running the queue earlier would miss tasks still held back by their delay, and the result
    // would depend on thread timing.
    ASSERT_TRUE(app->wait_for_posts(count)) << "no opening task was posted";
    app->run_posted();
  }
  // Gives the labels in the order of building. Workers may post in any order, so tests with
  // several different requests sort the list before comparing.
  std::vector<std::string> built_labels() const {
    std::vector<std::string> labels;
    for (const auto& options : app->built) labels.push_back(options.label);
    return labels;
  }

  // Must stay declared before `main`: members are initialised in order of declaration, and `main`
  // is bound to a window that this app creates.
  std::shared_ptr<FakeApp> app;
  qev::testing::FakeWindow& main;
};

// One row of the table-driven tests. `kind` only labels failures, while the label in `expected`
// also names the window to create beforehand when the focusing path is tested.
struct OpenerCase {
  std::string kind;
  std::function<Status(App&)> opener;
  WindowOptions expected;  // icon aside
};

// Sets what the tested windows have in common, a fixed size and a centred position. Other fields
// keep their defaults, and expect_same_window compares those too, so a row must set each field in
// which its window differs.
WindowOptions window_options(std::string label, std::string page, std::string title, double width, double height) {
  WindowOptions options;
  options.label = std::move(label);
  options.page = std::move(page);
  options.title = std::move(title);
  options.width = width;
  options.height = height;
  options.resizable = false;
  options.center = true;
  return options;
}

// Leaves the widget out, since its opener takes a label and sends no refresh event to a window
// that is already open.
std::vector<OpenerCase> auxiliary_openers() {
  auto about = window_options("about", "/about.html", "Giới thiệu / Hướng dẫn", 800, 850);
  about.transparent = true;
  return {
      {"notes", opener_of(Kind::notes), window_options("notes", "/notes.html", "Quản lý ghi chú", 780, 750)},
      {"settings", opener_of(Kind::settings), window_options("settings", "/settings.html", "Cài đặt", 620, 520)},
      {"converter", opener_of(Kind::converter),
       window_options("converter", "/converter.html", "Chuyển đổi Dương / Âm", 360, 300)},
      {"about", opener_of(Kind::about), about},
  };
}

// Uses EXPECT throughout so that one run shows every differing field. The icon is left to the
// caller, who compares it by address.
void expect_same_window(const WindowOptions& built, const WindowOptions& expected) {
  EXPECT_EQ(built.label, expected.label);
  EXPECT_EQ(built.page, expected.page);
  EXPECT_EQ(built.title, expected.title);
  EXPECT_EQ(built.width, expected.width);
  EXPECT_EQ(built.height, expected.height);
  EXPECT_EQ(built.resizable, expected.resizable);
  EXPECT_EQ(built.center, expected.center);
  EXPECT_EQ(built.transparent, expected.transparent);
  EXPECT_EQ(built.decorations, expected.decorations);
  EXPECT_EQ(built.shadow, expected.shadow);
  EXPECT_EQ(built.skip_taskbar, expected.skip_taskbar);
  EXPECT_EQ(built.visible, expected.visible);
  EXPECT_EQ(built.focus, expected.focus);
}

TEST_F(WindowOpeningTest, OpenersBuildTheirWindowsWithTheDefaultIcon) {
  app->icon = qev::base::RgbaImage{1, 1, kIconPixel};
  // The opener below gets no label and must generate one. No widget window exists yet, so the
  // first free label is widget-2.
  auto widget = window_options("widget-2", "/", "QEV Dovuzova", 260, 340);
  widget.transparent = true;
  widget.decorations = false;
  widget.shadow = false;
  widget.skip_taskbar = true;
  auto cases = auxiliary_openers();
  cases.push_back(
      {"widget", [](App& target) { return qev::widget::focus_or_create_widget_window(target, {}); }, widget});

  for (const auto& [kind, opener, expected] : cases) {
    SCOPED_TRACE(kind);
    const auto opened = opener(*app);
    ASSERT_TRUE(opened.ok()) << opened.error();
    // Calling back() on an empty vector is undefined, so the test stops here if an opener reports
    // success without building.
    ASSERT_FALSE(app->built.empty());
    expect_same_window(app->built.back(), expected);
    ASSERT_TRUE(app->built.back().icon.has_value());
    EXPECT_EQ(app->built.back().icon->pixels.data(), kIconPixel.data());
  }
  // Five openers and five builds: none built twice. A newly built window gets no refresh event.
  EXPECT_EQ(app->built.size(), cases.size());
  EXPECT_TRUE(app->events.empty());
}

TEST_F(WindowOpeningTest, WithoutADefaultIconTheWindowKeepsThePlatformsOwn) {
  ASSERT_TRUE(qev::windows::focus_or_create(*app, Kind::notes).ok());
  ASSERT_EQ(app->built.size(), 1u);
  EXPECT_FALSE(app->built[0].icon.has_value());
}

TEST_F(WindowOpeningTest, AnExistingAuxiliaryWindowIsFocusedAndToldToRefresh) {
  for (const auto& [kind, opener, expected] : auxiliary_openers()) {
    SCOPED_TRACE(kind);
    auto& existing = app->add_window(expected.label);
    // Drops the events of earlier rows, so that the single event expected below belongs to this
    // one.
    app->events.clear();
    ASSERT_TRUE(opener(*app).ok());
    EXPECT_EQ(existing.focus_calls, 1);
    EXPECT_EQ(existing.show_calls, 0);
    ASSERT_EQ(app->events.size(), 1u);
    // The event name is derived from the label, so "notes" gives "notes-refresh".
    EXPECT_EQ(app->events[0].event, expected.label + "-refresh");
    EXPECT_EQ(app->events[0].payload, json(nullptr));
  }
  EXPECT_TRUE(app->built.empty());
}

TEST_F(WindowOpeningTest, FailuresOfFocusRefreshAndBuildAreTheShellsTexts) {
  auto& notes = app->add_window("notes");
  // The refresh comes after the focus, so a refused focus ends the call with no event sent.
  notes.focus_error = "focus refused";
  EXPECT_EQ(qev::windows::focus_or_create(*app, Kind::notes).error(), "focus refused");
  EXPECT_TRUE(app->events.empty());

  // Now the focus succeeds and the refresh fails, which for the notes window becomes the result of
  // the call.
  notes.focus_error.reset();
  app->emit_error = "no listeners reachable";
  EXPECT_EQ(qev::windows::focus_or_create(*app, Kind::notes).error(), "no listeners reachable");
  // The converter and about windows are focused all the same; their refresh is only a courtesy.
  for (const std::string label : {"converter", "about"}) app->add_window(label);
  EXPECT_TRUE(qev::windows::focus_or_create(*app, Kind::converter).ok());
  EXPECT_TRUE(qev::windows::focus_or_create(*app, Kind::about).ok());
  EXPECT_EQ(app->window("converter")->focus_calls, 1);
  EXPECT_EQ(app->window("about")->focus_calls, 1);

  // No settings window exists, so this call takes the building path. emit_error is still set but
  // plays no part there.
  app->build_error = "no display";
  EXPECT_EQ(qev::windows::focus_or_create(*app, Kind::settings).error(), "no display");
  EXPECT_TRUE(app->built.empty());
}

TEST_F(WindowOpeningTest, AGeneratedWidgetLabelIsTheFirstFreeFromTwo) {
  // This builds widget-2. With widget-4 then taken by hand, the next calls give widget-3 and skip
  // to widget-5, which also shows that a built window's label counts as taken.
  ASSERT_TRUE(qev::widget::focus_or_create_widget_window(*app, std::nullopt).ok());
  app->add_window("widget-4");
  ASSERT_TRUE(qev::widget::focus_or_create_widget_window(*app, std::nullopt).ok());
  ASSERT_TRUE(qev::widget::focus_or_create_widget_window(*app, std::nullopt).ok());
  EXPECT_EQ(built_labels(), (std::vector<std::string>{"widget-2", "widget-3", "widget-5"}));
}

TEST_F(WindowOpeningTest, AllNinetyEightGeneratedLabelsTakenIsTooManyWidgets) {
  // Takes 99 - 2 + 1 = 98 labels. widget-1 stays free, but the search starts at two and does not
  // fall back to it.
  for (int n = 2; n <= 99; ++n) app->add_window("widget-" + std::to_string(n));
  app->add_window("widget-100");
  EXPECT_EQ(qev::widget::focus_or_create_widget_window(*app, std::nullopt).error(), "too many widgets");
  EXPECT_TRUE(app->built.empty());
  // The bound applies to generated labels only.
  EXPECT_TRUE(qev::widget::focus_or_create_widget_window(*app, "widget-101").ok());
}

TEST_F(WindowOpeningTest, ARequestedWidgetLabelMustBeginWithThePrefix) {
  // "widget" and "widget2" fail because the hyphen belongs to the prefix, and the comparison heeds
  // case and leading spaces. "main" is refused although such a window exists, so the label is
  // checked before any window is focused.
  for (const std::string label : {"main", "Widget-2", "widget", "widget2", "", " widget-2", "notes"}) {
    EXPECT_EQ(qev::widget::focus_or_create_widget_window(*app, label).error(), "invalid widget label") << label;
  }
  EXPECT_TRUE(app->built.empty());
  // Only the prefix is checked: what follows may be missing, above 99 or not a number.
  for (const std::string label : {"widget-", "widget-100", "widget-abc"}) {
    EXPECT_TRUE(qev::widget::focus_or_create_widget_window(*app, label).ok()) << label;
  }
  EXPECT_EQ(built_labels(), (std::vector<std::string>{"widget-", "widget-100", "widget-abc"}));
}

TEST_F(WindowOpeningTest, AnExistingWidgetIsOnlyFocused) {
  auto& widget = app->add_window("widget-7");
  // Differs from the 260 by 340 of a new widget, so a size reset by the opener would show.
  widget.inner_size = {420, 340};
  ASSERT_TRUE(qev::widget::focus_or_create_widget_window(*app, "widget-7").ok());
  EXPECT_EQ(widget.focus_calls, 1);
  EXPECT_EQ(widget.inner_size, (std::pair<double, double>{420, 340}));
  EXPECT_TRUE(app->events.empty());
  EXPECT_TRUE(app->built.empty());
}

TEST_F(WindowOpeningTest, TheCommandAnswersAtOnceAndTheWindowFollowsAfterTheDelay) {
  // Read before the command is sent, so that the measured time covers the whole delay; a later
  // reading could fall short of it.
  const auto started = std::chrono::steady_clock::now();
  open("open_notes_window");
  EXPECT_TRUE(app->built.empty());
  ASSERT_TRUE(app->wait_for_posts(1));
  EXPECT_GE(std::chrono::steady_clock::now() - started, qev::windows::kWindowOpeningDelay);
  EXPECT_TRUE(app->built.empty()) << "the worker must leave the building to the main thread";
  app->run_posted();
  EXPECT_EQ(built_labels(), std::vector<std::string>{"notes"});
}

TEST_F(WindowOpeningTest, TwoRequestsWithinTheDelayBuildOneWindowAndRefreshIt) {
  open("open_notes_window");
  open("open_notes_window");
  // Neither request finds a window when it is sent. The first task builds it; the second looks
  // again, finds it and takes the focusing path, hence one build, one focus and one refresh.
  run_openings(2);
  EXPECT_EQ(built_labels(), std::vector<std::string>{"notes"});
  EXPECT_EQ(app->window("notes")->focus_calls, 1);
  ASSERT_EQ(app->events.size(), 1u);
  EXPECT_EQ(app->events[0].event, "notes-refresh");
}

TEST_F(WindowOpeningTest, EveryOpeningCommandReachesItsWindow) {
  open("open_converter_window");
  open("open_about_window");
  open("open_settings_window", Bytes{7});  // takes no keyed argument, so a byte body is fine
  open("open_notes_window", json(5));
  // Each command has its own worker and task, so all four posts must be in before the queue is
  // run.
  run_openings(4);
  auto labels = built_labels();
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"about", "converter", "notes", "settings"}));
  // Only the two windows with web processes of their own were built ahead, and their openings show
  // those rather than build others.
  EXPECT_EQ(app->own_web_processes_prepared, 2);
  auto shown = app->shown_ready;
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"notes", "settings"}));
}

// Nothing is prepared for notes because its window is open, nor for the widget, which is not among
// the kinds that are built ahead.
TEST_F(WindowOpeningTest, AWindowThatIsOpenGetsNoWebProcessStartedAhead) {
  app->add_window("notes");
  open("open_notes_window");
  open("open_widget_window");
  run_openings(2);
  EXPECT_EQ(app->own_web_processes_prepared, 0);
}

TEST_F(WindowOpeningTest, AWidgetRequestWithoutLabelGetsFreshLabels) {
  // A missing label, a null label and a body that is no object all ask for a generated one. These
  // yield widget-2 to widget-4 in whatever order the tasks run, as widget-9 is out of their way.
  open("open_widget_window");
  open("open_widget_window", json{{"label", nullptr}});
  open("open_widget_window", json("not an object"));
  open("open_widget_window", json{{"label", "widget-9"}});
  run_openings(4);
  auto labels = built_labels();
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"widget-2", "widget-3", "widget-4", "widget-9"}));
}

TEST_F(WindowOpeningTest, AFailedOpeningReachesOnlyStandardError) {
  // Capturing starts before the commands so that no output is lost. open() still expects a null
  // answer to these labels, because they are judged only when the task runs.
  CapturedStderr captured;
  open("open_widget_window", json{{"label", "main"}});
  open("open_widget_window", json{{"label", "Widget-2"}});
  run_openings(2);
  EXPECT_EQ(captured.text(),
            "[QEV] failed to open widget window: invalid widget label\n"
            "[QEV] failed to open widget window: invalid widget label\n");
  EXPECT_TRUE(app->built.empty());
}

TEST_F(WindowOpeningTest, TheTaskNamesItsKindAndTheOpenersError) {
  // With the generated labels used up, the widget opener fails before it tries to build, so its
  // message is not the build error set next.
  for (int n = 2; n <= 99; ++n) app->add_window("widget-" + std::to_string(n));
  app->build_error = "no display";
  CapturedStderr captured;
  qev::windows::open_window_task(
      {app, "widget", [](App& target) { return qev::widget::focus_or_create_widget_window(target, std::nullopt); }});
  qev::windows::open_window_task({app, "about", opener_of(Kind::about)});
  qev::windows::open_window_task({app, "converter", opener_of(Kind::converter)});
  // The settings window can now be built, and success prints nothing, so three lines are expected
  // from four tasks.
  app->build_error.reset();
  qev::windows::open_window_task({app, "settings", opener_of(Kind::settings)});
  EXPECT_EQ(captured.text(),
            "[QEV] failed to open widget window: too many widgets\n"
            "[QEV] failed to open about window: no display\n"
            "[QEV] failed to open converter window: no display\n");
}

TEST_F(WindowOpeningTest, AWorkerThatCannotPostSaysSoAndOpensNothing) {
  app->post_error = "the event loop is not running";
  CapturedStderr captured;
  // Runs on the test's own thread, so it has finished before the output is read and needs no wait
  // for posts.
  qev::windows::window_opening_thread({app, "notes", opener_of(Kind::notes)});
  EXPECT_EQ(captured.text(), "[QEV] failed to schedule notes window: the event loop is not running\n");
  EXPECT_EQ(app->run_posted(), 0u);
  EXPECT_TRUE(app->built.empty());
}

}  // namespace
