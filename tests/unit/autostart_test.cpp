#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/autostart.hpp"

namespace {

namespace fs = std::filesystem;
using qev::platform::desktop_exec_value;
using qev::platform::SessionAutostart;

TEST(DesktopExecValue, QuotesThePathAsOneArgument) {
  struct Case {
    const char* path;
    const char* value;
  };
  const Case cases[] = {
      {"/usr/bin/qev-calendar", R"("/usr/bin/qev-calendar")"},
      {"/opt/QEV Dovuzova/qev-calendar", R"("/opt/QEV Dovuzova/qev-calendar")"},
      // Inside quotes these take a backslash, which the key file's string form then doubles.
      {R"(/home/an/$HOME/`x`/"q"/qev)", R"("/home/an/\\$HOME/\\`x\\`/\\"q\\"/qev")"},
      {R"(/home/an/a\b/qev)", R"("/home/an/a\\\\b/qev")"},
      {"/home/an/100%/qev", R"("/home/an/100%%/qev")"},  // not a field code
      {"/home/an/x\ny/qev", R"("/home/an/x\ny/qev")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(desktop_exec_value(c.path), c.value);
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The user's configuration folder of this test process, set before anything asks for it. The
// platform reads it once per process, so every test here shares one folder.
class SessionAutostartTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "qev-autostart-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    config_home_ = pattern;
    ::setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
  }
  static void TearDownTestSuite() { fs::remove_all(config_home_); }

  void SetUp() override {
    auto made = SessionAutostart::for_this_program("com.qev.dovuzova", "QEV Dovuzova");
    ASSERT_TRUE(made) << made.error();
    // Never let a test reach the real user's start-up entries.
    ASSERT_EQ(made.value().entry_file(), config_home_ / "autostart" / "com.qev.dovuzova.desktop");
    entry_.emplace(std::move(made).value());
    fs::remove_all(config_home_ / "autostart");
  }

  bool enabled() {
    auto answer = entry_->is_enabled();
    EXPECT_TRUE(answer) << answer.error();
    return answer && answer.value();
  }

  static inline fs::path config_home_;
  std::optional<SessionAutostart> entry_;
};

TEST_F(SessionAutostartTest, EnableWritesAnEntryThatStartsThisProgram) {
  EXPECT_FALSE(enabled());
  ASSERT_TRUE(entry_->enable());
  EXPECT_EQ(entry_->executable(), fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(read_file(entry_->entry_file()), "[Desktop Entry]\nType=Application\nName=QEV Dovuzova\nExec=" +
                                                 desktop_exec_value(fs::read_symlink("/proc/self/exe")) + "\n");
  EXPECT_TRUE(enabled());
  ASSERT_TRUE(entry_->enable());  // again: still one entry, still on
  EXPECT_TRUE(enabled());
}

TEST_F(SessionAutostartTest, TheDesktopCanSwitchTheEntryOffAndEnableSwitchesItBackOn) {
  struct Case {
    const char* added_line;
    bool enabled;
  };
  const Case cases[] = {
      {"Hidden=true", false},
      {"X-GNOME-Autostart-enabled=false", false},
      {"Hidden=false", true},
      {"X-GNOME-Autostart-enabled=true", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.added_line);
    ASSERT_TRUE(entry_->enable());
    std::ofstream(entry_->entry_file(), std::ios::app) << c.added_line << "\n";
    EXPECT_EQ(enabled(), c.enabled);
    ASSERT_TRUE(entry_->enable());
    EXPECT_TRUE(enabled());
    EXPECT_EQ(read_file(entry_->entry_file()).find(c.added_line), std::string::npos);
  }
  // A file that is no desktop entry starts nothing.
  std::ofstream(entry_->entry_file(), std::ios::trunc) << "not a desktop entry\n";
  EXPECT_FALSE(enabled());
}

TEST_F(SessionAutostartTest, DisableRemovesTheEntry) {
  ASSERT_TRUE(entry_->enable());
  ASSERT_TRUE(entry_->disable());
  EXPECT_FALSE(fs::exists(entry_->entry_file()));
  EXPECT_FALSE(enabled());
  EXPECT_TRUE(entry_->disable());  // nothing left to remove is no failure
}

}  // namespace
