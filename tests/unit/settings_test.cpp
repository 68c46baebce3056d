/*
 * Tests the settings document on its way from JSON value to text, to disk and to the other
 * windows. The commands read the root from settings.json; those that change it edit what lies
 * under settings, write the whole document back and answer the new settings. Their writes go
 * through an OwnWrites that a SettingsFileLook on the same file shares, which lets the look pass
 * over the program's own text and tell an outside edit. A look starts from the file as it stands
 * when built, so the tests put the first text in place before building one.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/user_data_folder.hpp"
#include "fake_platform.hpp"
#include "kill_loop.hpp"
#include "settings/settings_commands.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_watch.hpp"

namespace {

using nlohmann::json;
using qev::fail;
using qev::Result;
namespace fs = std::filesystem;
namespace platform = qev::platform;

const std::string kBareDocument = "{\n  \"settings\": {}\n}";

// Gives a test a folder of its own, named by process id and test name so that runs side by side do
// not meet. The constructor clears that folder and creates nothing, so a test starts without a
// data folder and can see whether the code makes it.
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest()
      : root_(fs::path(::testing::TempDir()) / ("qev-settings-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        folder_(root_ / "roaming" / "com.qev.dovuzova"),
        app_(folder_) {
    fs::remove_all(root_);
  }
  ~SettingsTest() override { fs::remove_all(root_); }

  fs::path file() const { return folder_ / "settings.json"; }

  // Writes over the file in place: the stream truncates it and follows a link, where renamed_over
  // puts a new file under the name. The unnamed stream closes at the end of the statement, so the
  // bytes are there for the next read.
  void put(const std::string& bytes) {
    fs::create_directories(folder_);
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  std::optional<std::string> bytes() const {
    std::ifstream in(file(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Directory order is unspecified, so a comparison with a list holds only while one name is
  // expected; sort first for more.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    return names;
  }
  void start_afresh() { fs::remove_all(root_); }
  // Another program's write: its own file renamed over settings.json.
  void renamed_over(const std::string& text) {
    std::ofstream(folder_ / "new", std::ios::binary) << text;
    fs::rename(folder_ / "new", file());
  }

  // Declaration order is initialisation order: folder_ is built from root_ and app_ from folder_,
  // so these three must stay in this order.
  fs::path root_;
  fs::path folder_;
  qev::testing::FakeApp app_;
  qev::settings::OwnWrites own_;
};

// --- the text form ---------------------------------------------------------------------------

TEST(SettingsText, WritesTheFileFormAndReadsBackToTheSameText) {
  struct Case {
    const char* name;
    json value;
    std::string text;
  };
  // The text has two spaces per level and no line break at the end. Numbers keep their kind: 1e2
  // parses as a double and comes out as 100.0, while 1920 stays without a point. Keys sort by
  // byte, so Z (0x5A) comes before _ (0x5F), a (0x61) and é (0xC3 first).
  const std::vector<Case> cases = {
      {"bare document", json::parse(R"({"settings": {}})"), kBareDocument},
      {"empty root object", json::object(), "{}"},
      {"empty root array", json::array(), "[]"},
      {"nesting, empty containers, literals",
       json::parse(R"({"b": [1, [], {}], "a": {"d": true, "c": null, "e": false}})"),
       "{\n  \"a\": {\n    \"c\": null,\n    \"d\": true,\n    \"e\": false\n  },\n  \"b\": [\n    1,\n    [],\n    "
       "{}\n  ]\n}"},
      {"keys in byte order", json::parse(R"({"b": 1, "é": 2, "a": 3, "_": 4, "Z": 5})"),
       "{\n  \"Z\": 5,\n  \"_\": 4,\n  \"a\": 3,\n  \"b\": 1,\n  \"é\": 2\n}"},
      {"integers stay integral", json::parse("[18446744073709551615, -9223372036854775808, 0, 1920]"),
       "[\n  18446744073709551615,\n  -9223372036854775808,\n  0,\n  1920\n]"},
      {"shortest doubles that stay doubles",
       json::parse("[0.1, 1.0, 1e2, 1e300, 2.5e-8, -0.0, 0.30000000000000004, 5e-324, 123456789012345680.0]"),
       "[\n  0.1,\n  1.0,\n  100.0,\n  1e+300,\n  2.5e-08,\n  -0.0,\n  0.30000000000000004,\n  5e-324,\n"
       "  123456789012345680.0\n]"},
      {"only quote, backslash and control characters escaped", json("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f Cài đặt ✓ 😀"),
       "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f Cài đặt ✓ 😀\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qev::settings::settings_text(c.value), c.text);
    const json reread = json::parse(c.text);
    EXPECT_EQ(reread, c.value);
    // JSON equality takes 1 and 1.0 as equal, and -0.0 and 0.0 too, so comparing values would let
    // a number that changed its kind pass. Writing the reread value again catches that.
    EXPECT_EQ(qev::settings::settings_text(reread), c.text);
  }
  // 2 bytes for the brace and its line break, 16 for the indented settings line, 2 for the last
  // line break and brace.
  EXPECT_EQ(kBareDocument.size(), 20U);
}

// --- the file --------------------------------------------------------------------------------

TEST_F(SettingsTest, MissingFileReadsAsEmptySettingsAndCreatesOnlyTheFolder) {
  auto root = qev::settings::read_settings_root(app_);
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root.value(), json::parse(R"({"settings": {}})"));
  EXPECT_TRUE(fs::is_directory(folder_));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsTest, FirstEmptyUpdateWritesTheBareDocumentAndNoStrayFile) {
  auto answer = qev::settings::update_app_settings(app_, own_, "main", json::object());
  ASSERT_TRUE(answer) << answer.error();
  // The answer is the object under settings, not the whole root, hence {} here while the file gets
  // the root around it.
  EXPECT_EQ(answer.value(), json::object());
  EXPECT_EQ(bytes(), kBareDocument);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsTest, DataFolderRemovedWhileRunningIsCreatedAgain) {
  ASSERT_TRUE(qev::settings::update_app_settings(app_, own_, "main", json{{"theme", "dark"}}));
  fs::remove_all(root_);

  auto loaded = qev::settings::load_app_settings(app_);
  ASSERT_TRUE(loaded) << loaded.error();
  // The dark theme saved before is gone with the folder: the answer comes from the disk, not from
  // a copy kept in memory.
  EXPECT_EQ(loaded.value(), json::object());
  EXPECT_TRUE(fs::is_directory(folder_));
  EXPECT_FALSE(fs::exists(file()));

  ASSERT_TRUE(qev::settings::update_app_settings(app_, own_, "widget-2", json::object()));
  EXPECT_EQ(bytes(), kBareDocument);
}

TEST_F(SettingsTest, DataFolderErrorIsEveryCommandsAnswer) {
  app_.data_dir_error = "no roaming folder";
  const Result<json> answers[] = {
      qev::settings::load_app_settings(app_),
      qev::settings::update_app_settings(app_, own_, "main", json::object()),
      qev::settings::remove_widget_settings(app_, own_, "main", "widget-2"),
  };
  for (const auto& answer : answers) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "no roaming folder");
  }
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(SettingsTest, LinkedFileStaysALinkAndItsTargetGetsTheText) {
  const fs::path elsewhere = root_ / "dotfiles" / "settings.json";
  fs::create_directories(elsewhere.parent_path());
  std::ofstream(elsewhere) << "{}";
  fs::create_directories(folder_);
  fs::create_symlink(elsewhere, file());

  ASSERT_TRUE(qev::settings::update_app_settings(app_, own_, "main", json::object()));
  // A rename onto the link's own path would turn it into a plain file and leave the target with
  // its old {}. bytes() follows the link, so it reads the target.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
  EXPECT_EQ(bytes(), kBareDocument);
}

TEST_F(SettingsTest, RewriteKeepsTheFilesPermissions) {
  put(kBareDocument);
  // 0600 is narrower than the 0644 a new file gets under the common umask 022, so a rewrite
  // through a new file that does not carry the mode over is noticed.
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(qev::settings::update_app_settings(app_, own_, "main", json{{"theme", "dark"}}));
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsTest, TextThatCouldNotBeReadBackIsNeverWritten) {
  put(kBareDocument);
  // The byte 0xFF occurs in no valid UTF-8 text. The JSON value takes it without complaint, so the
  // refusal has to come later, yet before the file is touched.
  const json bad_string = std::string("\xff");

  EXPECT_FALSE(qev::settings::write_settings_root(app_, json{{"settings", {{"theme", bad_string}}}}, own_));
  auto answer = qev::settings::update_app_settings(app_, own_, "widget-2", json{{"layout", bad_string}});
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
  EXPECT_EQ(bytes(), kBareDocument);

  // Filed under `settings` a value gains two levels, under `widgets` and its label four: the
  // deepest document the reader takes back is written, one level more is not.
  json value = nullptr;
  // 254 arrays around a null: filed as widget-2's layout they make 4 + 254 = 258 levels and are
  // refused, filed as the ordinary key deep 2 + 254 = 256, which just passes.
  for (int level = 0; level < 254; ++level) value = json::array({value});
  answer = qev::settings::update_app_settings(app_, own_, "widget-2", json{{"layout", value}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "settings nest deeper than 256 levels; nothing was written");
  EXPECT_EQ(bytes(), kBareDocument);
  ASSERT_TRUE(qev::settings::update_app_settings(app_, own_, "widget-2", json{{"deep", value}}));
  auto read = qev::settings::load_app_settings(app_);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value()["deep"], value);

  // Likewise with the reader's size limit: a file of the limit's size is written and read back, one
  // byte more is not written.
  put(kBareDocument);
  // The size of the file with an empty pad. Each x adds one byte, so limit - overhead + 1 of them
  // make a file of limit + 1 bytes, and the pop_back below brings it to the limit. This holds only
  // because the file was put back to the bare document first: the deep setting stored above would
  // add its own bytes.
  const std::size_t overhead = qev::settings::settings_text(json{{"settings", {{"pad", ""}}}}).size();
  std::string pad(qev::settings::kSettingsFileLimit - overhead + 1, 'x');
  answer = qev::settings::update_app_settings(app_, own_, "main", json{{"pad", pad}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "the settings would make the file larger than 1 MiB, which could not be read again; nothing was written");
  EXPECT_EQ(bytes(), kBareDocument);
  pad.pop_back();
  ASSERT_TRUE(qev::settings::update_app_settings(app_, own_, "main", json{{"pad", pad}}));
  read = qev::settings::load_app_settings(app_);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value()["pad"], pad);
}

// A relative XDG_DATA_HOME would put the data under whatever folder the program was started from.
TEST(DataFolder, XdgDataHomeCountsOnlyWhenAbsolute) {
  const fs::path home = "/home/nguyen";
  EXPECT_EQ(qev::config::user_data_folder("/srv/data", home), "/srv/data");
  // The null pointer stands for an unset variable; its cast gives the braced list one element
  // type, without which the loop would not compile.
  for (const char* ignored : {"data", "./data", "", static_cast<const char*>(nullptr)})
    EXPECT_EQ(qev::config::user_data_folder(ignored, home), "/home/nguyen/.local/share")
        << (ignored ? ignored : "unset");
}

// A writer killed at any instant leaves one whole state: the old text or the new, never a cut one.
TEST_F(SettingsTest, KilledWriterLeavesOneWholeWrittenState) {
  // Large enough that a kill lands inside the writing of the bytes, not only around it.
  const json states[] = {
      json{{"settings", {{"theme", "dark"}, {"pad", std::string(30000, 'a')}}}},
      json{{"settings", {{"theme", "light"}, {"pad", std::string(20000, 'b')}}}, {"x", {1, 2}}},
  };
  const std::string texts[] = {qev::settings::settings_text(states[0]), qev::settings::settings_text(states[1])};
  // A whole state must be there before the first kill: with no file yet, the reader would answer
  // the default root, which is neither state.
  ASSERT_TRUE(qev::settings::write_settings_root(app_, states[0], own_));

  // Writes go back and forth between the two states, which differ in content and in length (a pad
  // of 30000 bytes against 20000), so a cut file, or the start of one over the end of the other,
  // matches neither.
  qev::testing::kill_during_writes(
      200, 3000, [&](unsigned round) { return qev::settings::write_settings_root(app_, states[round % 2], own_).ok(); },
      [&](int kill_count) {
        auto root = qev::settings::read_settings_root(app_);
        ASSERT_TRUE(root) << "after kill " << kill_count << ": " << root.error().substr(0, 200);
        ASSERT_TRUE(root.value() == states[0] || root.value() == states[1]) << "after kill " << kill_count;
        const auto on_disk = bytes();
        ASSERT_TRUE(on_disk == texts[0] || on_disk == texts[1]) << "after kill " << kill_count;
      });
}

// --- the commands ----------------------------------------------------------------------------

enum class Command { load, update, remove };

// Runs the command of one table row. For an update who is the calling window, for a removal the
// widget to remove, with main as the caller; a load uses neither who nor patch.
Result<json> run(platform::App& app, qev::settings::OwnWrites& own, Command command, const std::string& who,
                 const json& patch) {
  switch (command) {
    case Command::load:
      return qev::settings::load_app_settings(app);
    case Command::update:
      return qev::settings::update_app_settings(app, own, who, patch);
    case Command::remove:
      return qev::settings::remove_widget_settings(app, own, "main", who);
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets the compiler
  // warn when a command is added and not handled here.
  return fail("unknown command");
}

TEST_F(SettingsTest, CommandsMergeAndAnswerTheSettings) {
  struct Case {
    const char* name;
    std::optional<std::string> file_before;  // nullopt: no file
    Command command;
    std::string who;  // calling window for an update, widgetId for a removal
    json patch;
    json answer;
    std::optional<json> file_after;  // nullopt: bytes (or absence) unchanged
  };
  // The rows fix how a patch is filed. The keys layout, locked, clickThrough and windowPosition
  // are per-window: they go into the caller's entry under widgets, and main's layout and locked to
  // the top level as well. Other keys replace the top-level value whole. So over a layout of day,
  // a month from widget-3 leaves day at the top, while a month from main changes both places. A
  // null is stored as a value and removes nothing.
  const std::vector<Case> cases = {
      {"no file: load answers {} and creates nothing", std::nullopt, Command::load, "", nullptr, json::object(),
       std::nullopt},
      {"array root loads as empty settings", "[1, 2]", Command::load, "", nullptr, json::object(), std::nullopt},
      {"array root is replaced by an object holding only settings", "[]", Command::update, "main", json::object(),
       json::object(), json::parse(R"({"settings": {}})")},
      {"settings 5 starts empty, sibling x survives", R"({"x": {"keep": [1, 2]}, "settings": 5})", Command::update,
       "widget-3", json::parse(R"({"theme": "dark"})"), json::parse(R"({"theme": "dark"})"),
       json::parse(R"({"settings": {"theme": "dark"}, "x": {"keep": [1, 2]}})")},
      {"widget-3 layout goes only to its entry", R"({"settings": {"layout": "day"}})", Command::update, "widget-3",
       json::parse(R"({"layout": "month"})"),
       json::parse(R"({"layout": "day", "widgets": {"widget-3": {"layout": "month"}}})"), json()},
      {"main files per-window keys at the top level and in its entry", R"({"settings": {"layout": "day"}})",
       Command::update, "main", json::parse(R"({"layout": "month", "locked": true, "theme": "dark"})"),
       json::parse(R"({"layout": "month", "locked": true, "theme": "dark",
                       "widgets": {"main": {"layout": "month", "locked": true}}})"),
       json()},
      {"notes window: theme at the top, null position stored in its entry",
       R"({"settings": {"theme": "light", "windowPosition": {"x": 1, "y": 2}}})", Command::update, "notes",
       json::parse(R"({"theme": "dark", "windowPosition": null})"),
       json::parse(R"({"theme": "dark", "windowPosition": {"x": 1, "y": 2},
                       "widgets": {"notes": {"windowPosition": null}}})"),
       json()},
      {"widgets in the patch replaces the map before the caller's entry",
       R"({"settings": {"widgets": {"main": {"locked": false}, "widget-3": {"layout": "day"}}}})", Command::update,
       "widget-2", json::parse(R"({"widgets": {}, "locked": true})"),
       json::parse(R"({"widgets": {"widget-2": {"locked": true}}})"), json()},
      {"widgets array is replaced by an update with a per-window key", R"({"settings": {"widgets": [1]}})",
       Command::update, "widget-2", json::parse(R"({"clickThrough": false})"),
       json::parse(R"({"widgets": {"widget-2": {"clickThrough": false}}})"), json()},
      {"widgets array is left alone by a removal", R"({"settings": {"widgets": [1]}})", Command::remove, "widget-2",
       nullptr, json::parse(R"({"widgets": [1]})"), json()},
      {"an entry that is not an object is replaced, the others stay",
       R"({"settings": {"widgets": {"widget-3": 7, "widget-4": {"layout": "day"}}}})", Command::update, "widget-3",
       json::parse(R"({"locked": true})"),
       json::parse(R"({"widgets": {"widget-3": {"locked": true}, "widget-4": {"layout": "day"}}})"), json()},
      {"an entry keeps the members the patch does not name",
       R"({"settings": {"widgets": {"widget-4": {"layout": "day", "locked": true}}}})", Command::update, "widget-4",
       json::parse(R"({"layout": "compact"})"),
       json::parse(R"({"widgets": {"widget-4": {"layout": "compact", "locked": true}}})"), json()},
      {"no per-window key, no entry; notes replaced whole; null stored",
       R"({"settings": {"autoStart": true, "notes": {"globalRemindDaysBefore": 3, "notificationEnabled": true}}})",
       Command::update, "widget-5", json::parse(R"({"notes": {"notificationEnabled": false}, "autoStart": null})"),
       json::parse(R"({"autoStart": null, "notes": {"notificationEnabled": false}})"), json()},
      {"a capitalised per-window word is an ordinary key", "{}", Command::update, "widget-3",
       json::parse(R"({"Layout": "month"})"), json::parse(R"({"Layout": "month"})"), json()},
      {"empty patch rewrites a hand-edited file in form",
       "{ \"x\": 1,\r\n\t\"settings\": {\"theme\": \"dark\", \"autoStart\": false}, \"a\": [ ] }\n", Command::update,
       "widget-3", json::object(), json::parse(R"({"autoStart": false, "theme": "dark"})"),
       json::parse(R"({"a": [], "settings": {"autoStart": false, "theme": "dark"}, "x": 1})")},
      {"removing main removes nothing but rewrites",
       R"({"settings": {"widgets": {"widget-3": {}, "main": {"locked": true}}}, "x": 1})", Command::remove, "main",
       nullptr, json::parse(R"({"widgets": {"main": {"locked": true}, "widget-3": {}}})"),
       json::parse(R"({"settings": {"widgets": {"main": {"locked": true}, "widget-3": {}}}, "x": 1})")},
      {"removing a widget drops only its entry",
       R"({"settings": {"widgets": {"widget-3": {}, "main": {"locked": true}}}, "x": 1})", Command::remove, "widget-3",
       nullptr, json::parse(R"({"widgets": {"main": {"locked": true}}})"),
       json::parse(R"({"settings": {"widgets": {"main": {"locked": true}}}, "x": 1})")},
      {"removing without widgets creates none", R"({"settings": {"theme": "dark"}})", Command::remove, "widget-9",
       nullptr, json::parse(R"({"theme": "dark"})"), json::parse(R"({"settings": {"theme": "dark"}})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    if (c.file_before) put(*c.file_before);

    auto answer = run(app_, own_, c.command, c.who, c.patch);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer.value(), c.answer);
    if (!c.file_after) {
      EXPECT_EQ(bytes(), c.file_before);
    } else {
      // A null expectation: the document holds exactly the answer under `settings`.
      const json expected = c.file_after->is_null() ? json{{"settings", c.answer}} : *c.file_after;
      // The expected value goes through settings_text, which sorts the keys, so a row may list
      // members in any order while the file is still held to the exact form.
      EXPECT_EQ(bytes(), qev::settings::settings_text(expected));
    }
  }
}

TEST_F(SettingsTest, PatchThatIsNotAnObjectIsRefusedAfterARead) {
  const json patches[] = {nullptr, 5, "dark", json::array({1}), true};
  for (const bool file_exists : {false, true}) {
    for (const auto& patch : patches) {
      SCOPED_TRACE(patch.dump() + (file_exists ? " with a file" : " without a file"));
      start_afresh();
      if (file_exists) put(R"({"settings": {"theme": "dark"}})");
      auto answer = qev::settings::update_app_settings(app_, own_, "main", patch);
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), "settings patch must be an object");
      EXPECT_EQ(bytes(), file_exists ? std::optional<std::string>(R"({"settings": {"theme": "dark"}})") : std::nullopt);
    }
  }
}

TEST_F(SettingsTest, UnreadableFileFailsEveryCommandWithTheReadersTextAndStaysUnchanged) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string position;  // where the reader stopped, as its text names it
  };
  // Columns count from 1. The cut text ends at column 16 of its third line, and the reader stops
  // one past it, at 17. In the nested row the first [ stands at column 20, already inside two
  // objects; 254 arrays fill the 256 levels through column 273, so the next [ at 274 is refused.
  // The number row has the same digits as a key and a string first, which are accepted: the
  // position is that of the bare number.
  const std::vector<Case> cases = {
      {"byte-order mark", "\xEF\xBB\xBF{\"settings\": {}}", "line 1, column 1"},
      {"cut JSON", "{\n  \"settings\": {\n    \"theme\": \"da", "line 3, column 17"},
      {"empty file", "", "line 1, column 1"},
      {"second value", "{}\n{}", "line 2, column 1"},
      {"invalid UTF-8 in a string", "{\"settings\": {\"theme\": \"\xff\"}}", "line 1, column 25"},
      {"overlong UTF-8", "{\n\"a\": \"\xC0\xAF\"}", "line 2, column 7"},
      {"UTF-16 surrogate", "[\"\xED\xA0\x80\"]", "line 1, column 3"},
      {"a character outside any string", "{\"settings\": é}", "line 1, column 14"},
      {"a number beyond any double", "{\n  \"1e400\": \"1e400\",\n  \"settings\": -1e400\n}", "line 3, column 15"},
      {"nested beyond 256 levels",
       "{\"settings\": {\"x\": " + std::string(25'000, '[') + std::string(25'000, ']') + "}}",
       "line 1, column 274: nesting deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    put(c.bytes);

    auto read = qev::settings::read_settings_root(app_);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().rfind(file().string() + ": ", 0), 0u) << read.error();
    EXPECT_NE(read.error().find(c.position), std::string::npos) << read.error();
    // The text reaches the page inside JSON, so it must be valid UTF-8 itself.
    EXPECT_NO_THROW((void)json(read.error()).dump()) << read.error();

    const Result<json> answers[] = {
        qev::settings::load_app_settings(app_),
        qev::settings::update_app_settings(app_, own_, "main", json::object()),
        qev::settings::update_app_settings(app_, own_, "main", nullptr),  // the read error wins over a bad patch
        qev::settings::remove_widget_settings(app_, own_, "main", "widget-2"),
    };
    for (const auto& answer : answers) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), read.error());
    }
    // A command that took an unreadable file for empty settings would overwrite text the user
    // could still repair by hand.
    EXPECT_EQ(bytes(), c.bytes);
  }
}

// --- another program's edits -------------------------------------------------------------

// Something done to the file, and whether the look after it tells a change.
struct LookStep {
  const char* name;
  std::function<void()> act;
  bool told;
};

// Looks once after each step. A look compares with what the look before it found, so the steps
// depend on their order and cannot be moved or dropped singly.
void expect_looks(qev::settings::SettingsFileLook& look, const std::vector<LookStep>& steps) {
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(look.changed(), step.told) << step.name;
  }
}

TEST_F(SettingsTest, TheLookTellsANewTextOrANewReasonAndNotTheProgramsOwnRewriteOfTheSameText) {
  const std::string text = "{\n  \"settings\": {\n    \"theme\": \"dark\"\n  }\n}";
  put(text);
  qev::settings::SettingsFileLook look(file(), own_);
  // The text decides, not the file that holds it: the same text in a new file is no change, while
  // a text cut in the middle is one, though it is no longer JSON. The last step writes the very
  // text the test began with and is still told, since the look before it found no file.
  const std::vector<LookStep> steps = {
      {"nothing happened", [] {}, false},
      {"the same text written again as a new file", [&] { renamed_over(text); }, false},
      {"another text renamed over it", [&] { renamed_over("{\"settings\": {}}"); }, true},
      {"looked at again", [] {}, false},
      {"another text written in place", [&] { put("{\"settings\": {\"layout\": \"month\"}}"); }, true},
      {"cut short in place", [&] { put("{\"settings\": {\"lay"); }, true},
      // Not waited on: a pipe would hold the look's thread for good.
      {"a named pipe in its place",
       [&] {
         // mkfifo fails when the name exists, so the file has to go first.
         fs::remove(file());
         ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
       },
       true},
      {"removed", [&] { fs::remove(file()); }, true},
      {"still not there", [] {}, false},
      {"written again", [&] { put(text); }, true},
  };
  expect_looks(look, steps);
}

// The program's own writes are told by the command that made them, to the other windows, with the
// saver left out; a write that leaves the settings as they were (the first empty update, a hand-edited
// file put in form) is told to none, and the look tells neither again.
TEST_F(SettingsTest, AChangeOfTheProgramsOwnIsToldByItsCommandOnceAndNotByTheLook) {
  // This is the form settings_text gives, keys sorted, so an empty update of it changes no byte.
  // hand_edited holds the same settings in another form: writing it back changes the bytes but not
  // the settings, and no event is due.
  const std::string in_form =
      "{\n  \"settings\": {\n    \"theme\": \"dark\",\n    \"widgets\": {\n      \"widget-2\": {}\n    }\n  }\n}";
  const std::string hand_edited = R"({"settings": {"widgets": {"widget-2": {}}, "theme": "dark"}})";
  struct Case {
    const char* name;
    std::string file_before;
    Command command;
    std::string who;  // the saving window for an update, the widget removed for a removal
    json patch;
    bool told;
  };
  const std::vector<Case> cases = {
      {"an empty update of a file in form", in_form, Command::update, "widget-2", json::object(), false},
      {"an empty update putting a hand-edited file in form", hand_edited, Command::update, "widget-2", json::object(),
       false},
      {"the theme the file holds already", in_form, Command::update, "widget-2", json{{"theme", "dark"}}, false},
      {"another theme", in_form, Command::update, "widget-2", json{{"theme", "light"}}, true},
      {"a widget's layout", hand_edited, Command::update, "widget-2", json{{"layout", "month"}}, true},
      {"a widget's entry removed", in_form, Command::remove, "widget-2", nullptr, true},
      {"a widget without an entry removed", in_form, Command::remove, "widget-7", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    put(c.file_before);
    qev::settings::SettingsFileLook look(file(), own_);
    // app_ serves every case, so the events of the case before must be gone when this one's are
    // counted.
    app_.events.clear();
    ASSERT_TRUE(run(app_, own_, c.command, c.who, c.patch));
    const std::string saver = c.command == Command::update ? c.who : "main";
    if (c.told) {
      ASSERT_EQ(app_.events.size(), 1u);
      EXPECT_EQ(app_.events[0].event, qev::settings::kSettingsFileChangedEvent);
      EXPECT_EQ(app_.events[0].skipped, saver);
    } else {
      EXPECT_TRUE(app_.events.empty());
    }
    // Holds in every row, also where the bytes changed: the write is known through own_.
    EXPECT_FALSE(look.changed());
  }
}

// After the program's own write the look tells only a text other than that write's: what another
// program writes after it is told, even an older text of the program's own.
TEST_F(SettingsTest, TheLookSkipsTheProgramsOwnWriteAndTellsAnOutsideWriteAfterIt) {
  put(kBareDocument);
  qev::settings::SettingsFileLook look(file(), own_);
  std::string own_text;
  const auto save = [&](const std::string& theme) {
    ASSERT_TRUE(qev::settings::update_app_settings(app_, own_, "widget-2", json{{"theme", theme}}));
    own_text = *bytes();
  };
  // What counts is the latest write of the program's own. In the last step light is saved and
  // copied, then dark is saved; light coming back from outside is told although the program once
  // wrote those bytes. A rename that brings the same text as the latest write is not told, as the
  // content is what the program already knows.
  const std::vector<LookStep> steps = {
      {"a save of the program's own", [&] { save("dark"); }, false},
      {"two saves before a look",
       [&] {
         save("light");
         save("dark");
       },
       false},
      {"another text renamed over the program's", [&] { renamed_over("{\"settings\": {}}"); }, true},
      {"a save, then the same text renamed over it",
       [&] {
         save("light");
         renamed_over(own_text);
       },
       false},
      {"a save, then another text written in place",
       [&] {
         save("dark");
         put("{\"settings\": {\"theme\": \"system\"}}");
       },
       true},
      {"a save, then another program's text of it written in place",
       [&] {
         save("light");
         // A copy is needed, as the next save replaces own_text.
         const std::string theirs = own_text;
         save("dark");
         put(theirs);
       },
       true},
  };
  expect_looks(look, steps);
}

// The look reads the file without holding the program's writes, so a save can land during its
// read: the look may have read the file before the save or after it, and must tell neither.
TEST_F(SettingsTest, TheLookTellsNoSaveThatLandsWhileItReads) {
  put(kBareDocument);
  qev::settings::SettingsFileLook look(file(), own_);
  std::atomic<bool> saving = true;
  std::thread saver([&] {
    // The themes alternate, starting with light on a bare document, so each save changes the
    // settings and owes one event. A failed save leaves the loop by break, not by return, so
    // saving is still cleared; otherwise the loop of looks would not end.
    for (int i = 0; i < 400; ++i)
      if (!qev::settings::update_app_settings(app_, own_, "widget-2", json{{"theme", i % 2 ? "dark" : "light"}})) break;
    saving = false;
  });
  int told = 0;
  while (saving)
    if (look.changed()) ++told;
  saver.join();
  EXPECT_EQ(told, 0);
  // 400 events show that no save failed and that each was told by its command, so the zero above
  // does not come from a saver that stopped early.
  EXPECT_EQ(app_.events.size(), 400u);
  // The last save may have landed after the last look in the loop; this look meets it for certain.
  EXPECT_FALSE(look.changed());
}

}  // namespace
