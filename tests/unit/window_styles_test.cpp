/*
 * Checks the functions that change a window's extended style bits and its place in the z-order, in
 * three layers. modify_ex_style reads the style, writes the changed value and raises the window;
 * the apply functions choose the bits, and the one for the bottom position adds a z-order move of
 * its own; the set functions first get the native handle from a window. The lower two layers run
 * on a journal of native calls, so the exact order is compared as well as the outcome. The top
 * layer runs on fake windows and on a stub without an X11 handle.
 */
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "widget/window_styles.hpp"

namespace {

using qev::fail;
using qev::Result;
using qev::Status;
namespace platform = qev::platform;
namespace page_files = qev::page_files;
namespace widget = qev::widget;
using platform::WS_EX_LAYERED;
using platform::WS_EX_NOACTIVATE;
using platform::WS_EX_TRANSPARENT;
using platform::WS_EX_WINDOWEDGE;

constexpr platform::NativeWindowId kWindow = 0x2a00007;

// Prints lower-case digits without leading zeros, so the style 0x00080120 appears in a journal as
// 0x80120.
std::string hex(std::uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// Writes down every call in order, so a test sees which steps ran and which did not.
class JournalNativeWindows final : public platform::NativeWindows {
 public:
  // Starts at 0x100 rather than zero, because modify_ex_style takes a style of zero for a failed
  // read. This bit recurs in the expected values below.
  std::uint32_t style = WS_EX_WINDOWEDGE;
  bool read_fails = false;
  bool write_fails = false;
  std::set<int> failing_moves;  // 1-based numbers of the z-order moves that fail
  std::vector<std::string> journal;

  Result<std::uint32_t> read_extended_style(platform::NativeWindowId window) override {
    // Each call is entered before its failure check, so a refused call appears in the journal too.
    journal.push_back("read " + hex(static_cast<std::uint32_t>(window)));
    if (read_fails) return fail("no such window");
    return style;
  }
  Status write_extended_style(platform::NativeWindowId, std::uint32_t value) override {
    journal.push_back("write " + hex(value));
    if (write_fails) return fail("no such window");
    // Kept only on success, so the next read sees the style that the last successful write left.
    style = value;
    return {};
  }
  Status set_z_order(platform::NativeWindowId, platform::ZOrder position) override {
    journal.push_back(position == platform::ZOrder::top ? "top" : "bottom");
    // Counts moves to the top and to the bottom alike over the life of the object; clearing the
    // journal does not restart the count.
    if (failing_moves.contains(++moves_)) return fail("cannot restack");
    return {};
  }

 private:
  int moves_ = 0;
};

const std::string kRead = "read " + hex(kWindow);

TEST(ModifyExStyle, WritesOldOrAddWithoutRemoveThenRaises) {
  struct Case {
    std::uint32_t old, add, remove, written;
  };
  // Each written value is (old | add) & ~remove. The first row gives 0x100 | 0x80000 | 0x20 =
  // 0x80120, and the second takes 0x20 away again. The last clears 0x8000000 from a full word and
  // must leave the other 31 bits set.
  const Case cases[] = {
      {WS_EX_WINDOWEDGE, WS_EX_LAYERED | WS_EX_TRANSPARENT, 0, 0x00080120},
      {0x00080120, 0, WS_EX_TRANSPARENT, 0x00080100},
      {WS_EX_WINDOWEDGE, WS_EX_TRANSPARENT, WS_EX_TRANSPARENT, WS_EX_WINDOWEDGE},  // in both: cleared
      {0x08000100, WS_EX_NOACTIVATE, 0, 0x08000100},  // unchanged: written and raised all the same
      {0xFFFFFFFF, 0, WS_EX_NOACTIVATE, 0xF7FFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.old) + " + " + hex(c.add) + " - " + hex(c.remove));
    JournalNativeWindows windows;
    windows.style = c.old;
    ASSERT_TRUE(widget::modify_ex_style(windows, kWindow, c.add, c.remove));
    // Comparing the whole journal also catches an extra call, a missing one or a changed order.
    EXPECT_EQ(windows.journal, (std::vector<std::string>{kRead, "write " + hex(c.written), "top"}));
  }
}

TEST(ModifyExStyle, StopsAtTheFirstFailingStep) {
  JournalNativeWindows zero;
  // The read itself succeeds here, yet zero is reported with the same text as a real failure and
  // nothing is written.
  zero.style = 0;  // what a failed GetWindowLongW reads
  auto status = widget::modify_ex_style(zero, kWindow, WS_EX_NOACTIVATE, 0);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "GetWindowLongW failed");
  EXPECT_EQ(zero.journal, std::vector<std::string>{kRead});

  JournalNativeWindows unreadable;
  unreadable.read_fails = true;
  status = widget::modify_ex_style(unreadable, kWindow, WS_EX_NOACTIVATE, 0);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "GetWindowLongW failed");
  EXPECT_EQ(unreadable.journal, std::vector<std::string>{kRead});

  JournalNativeWindows unwritable;
  unwritable.write_fails = true;
  status = widget::modify_ex_style(unwritable, kWindow, WS_EX_NOACTIVATE, 0);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "SetWindowLongW failed");
  // 0x8000100 is 0x100 with the no-activate bit 0x8000000 added. No "top" follows, since a failed
  // write ends the call before the raise.
  EXPECT_EQ(unwritable.journal, (std::vector<std::string>{kRead, "write 0x8000100"}));

  // The raise after the write does not decide the outcome.
  JournalNativeWindows unraisable;
  unraisable.failing_moves = {1};
  EXPECT_TRUE(widget::modify_ex_style(unraisable, kWindow, WS_EX_NOACTIVATE, 0));
  EXPECT_EQ(unraisable.style, WS_EX_NOACTIVATE | WS_EX_WINDOWEDGE);
}

TEST(ApplyAlwaysOnBottom, SetsNoActivateThenSinksAndClearsItThenRaises) {
  JournalNativeWindows windows;
  ASSERT_TRUE(widget::apply_always_on_bottom(windows, kWindow, true));
  // The "top" comes from modify_ex_style and the "bottom" from the caller. The sinking has to come
  // last, or the raise would undo it.
  EXPECT_EQ(windows.journal, (std::vector<std::string>{kRead, "write 0x8000100", "top", "bottom"}));

  windows.journal.clear();
  ASSERT_TRUE(widget::apply_always_on_bottom(windows, kWindow, true));  // locked again
  EXPECT_EQ(windows.journal, (std::vector<std::string>{kRead, "write 0x8000100", "top", "bottom"}));

  windows.journal.clear();
  // Clearing the bit turns 0x8000100 back into 0x100. The first "top" is again the raise after the
  // write, the second the move that ends the locking.
  ASSERT_TRUE(widget::apply_always_on_bottom(windows, kWindow, false));
  EXPECT_EQ(windows.journal, (std::vector<std::string>{kRead, "write 0x100", "top", "top"}));
}

TEST(ApplyAlwaysOnBottom, FailuresKeepWhatWasAlreadyDone) {
  JournalNativeWindows unsinkable;
  // Move 1 is the raise inside modify_ex_style, whose failure is ignored; move 2 is the sinking
  // itself, whose failure is reported.
  unsinkable.failing_moves = {2};
  auto status = widget::apply_always_on_bottom(unsinkable, kWindow, true);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "SetWindowPos failed");
  // The style written before the failed move stays; it is not rolled back.
  EXPECT_EQ(unsinkable.style, WS_EX_NOACTIVATE | WS_EX_WINDOWEDGE);

  JournalNativeWindows unwritable;
  unwritable.write_fails = true;
  // The no-activate bit is not set here, but clearing it still attempts a write of the unchanged
  // 0x100.
  status = widget::apply_always_on_bottom(unwritable, kWindow, false);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "SetWindowLongW failed");
  EXPECT_EQ(unwritable.journal, (std::vector<std::string>{kRead, "write 0x100"}));  // no z-order move
}

TEST(ApplyClickThrough, AddsLayeredAndTransparentButRemovesOnlyTransparent) {
  JournalNativeWindows windows;
  ASSERT_TRUE(widget::apply_click_through(windows, kWindow, true));
  EXPECT_EQ(windows.journal, (std::vector<std::string>{kRead, "write 0x80120", "top"}));

  windows.journal.clear();
  // Clears only 0x20, so 0x80120 becomes 0x80100. Switching on and off therefore does not return
  // to the initial 0x100: the layered bit stays.
  ASSERT_TRUE(widget::apply_click_through(windows, kWindow, false));
  EXPECT_EQ(windows.journal, (std::vector<std::string>{kRead, "write 0x80100", "top"}));
  EXPECT_EQ(windows.style, WS_EX_LAYERED | WS_EX_WINDOWEDGE);
}

// A window on a display server other than X11.
class WaylandWindow final : public platform::Window {
 public:
  // Keeps only a reference, so the native windows passed in must outlive this object.
  explicit WaylandWindow(platform::NativeWindows& natives) : natives_(natives) {}
  const std::string& label() const override { return label_; }
  Status show() override { return {}; }
  Status focus() override { return {}; }
  void set_inner_size(double, double, std::function<void(Status)> done) override { done({}); }
  Result<platform::NativeHandle> native_handle() const override {
    // The handle is obtained successfully but is of the wrong kind, which leads past the
    // missing-handle error to the check of the kind.
    return platform::NativeHandle{platform::NativeHandle::Kind::wayland, 0, "Wayland"};
  }
  std::size_t web_view_count() const override { return 1; }
  platform::NativeWindows& native_windows() override { return natives_; }
  bool is_open() const override { return true; }
  page_files::PickedPaths& picked_paths() override { return picked_; }
  void choose_file(const page_files::FileDialogRequest&,
                   std::function<void(Result<std::optional<std::string>>)> done) override {
    done(fail("no dialogs here"));
  }
  void show_message(const std::string&, std::function<void()> done) override { done(); }

 private:
  std::string label_ = "main";
  page_files::PickedPaths picked_;
  platform::NativeWindows& natives_;
};

TEST(WindowStyleCommands, ActOnTheCallingWindowOnly) {
  qev::testing::FakeApp app;
  auto& main = app.add_window("main");
  auto& other = app.add_window("widget-2");

  ASSERT_TRUE(widget::set_always_on_bottom(main, true));
  ASSERT_TRUE(widget::set_always_on_bottom(main, true));
  ASSERT_TRUE(widget::set_click_through(main, true));
  // Each command adds to the style that the last one left, and repeating the lock changes nothing:
  // 0x100 | 0x8000000 | 0x80000 | 0x20 = 0x8080120.
  EXPECT_EQ(app.natives.styles.at(main.native_id),
            WS_EX_WINDOWEDGE | WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT);
  EXPECT_FALSE(app.natives.styles.contains(other.native_id));
  for (const auto& [id, position] : app.natives.z_order_moves) EXPECT_EQ(id, main.native_id);
}

TEST(WindowStyleCommands, WithoutAnX11HandleNothingIsTouched) {
  qev::testing::FakeApp app;
  auto& main = app.add_window("main");
  main.handle_error = "the window has no native window yet";
  // Switching off needs the handle as much as switching on, and the window's own error text is
  // passed through unchanged.
  for (bool enabled : {true, false}) {
    auto bottom = widget::set_always_on_bottom(main, enabled);
    auto through = widget::set_click_through(main, enabled);
    ASSERT_FALSE(bottom);
    ASSERT_FALSE(through);
    EXPECT_EQ(bottom.error(), "the window has no native window yet");
    EXPECT_EQ(through.error(), "the window has no native window yet");
  }

  JournalNativeWindows natives;
  WaylandWindow wayland(natives);
  auto bottom = widget::set_always_on_bottom(wayland, true);
  auto through = widget::set_click_through(wayland, true);
  ASSERT_FALSE(bottom);
  ASSERT_FALSE(through);
  EXPECT_EQ(bottom.error(), "expected X11 window handle");
  EXPECT_EQ(through.error(), "expected X11 window handle");
  // An empty journal shows that the kind of handle is checked before even the style is read. The
  // two checks after it cover the fake window from the first half of the test.
  EXPECT_TRUE(natives.journal.empty());
  EXPECT_TRUE(app.natives.styles.empty());
  EXPECT_TRUE(app.natives.z_order_moves.empty());
}

}  // namespace
