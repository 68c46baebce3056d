/*
 * Runs the reading and writing of files picked in a dialog against real files, pipes and links in
 * a temporary folder, and checks how dialog and message requests are parsed. The order is the same
 * throughout: look_at_pick records what stands at a path, and that record is then granted to a
 * PickedPaths or passed straight to a read or write. Tests of permission go through
 * run_text_file_command with JSON arguments; tests that change the file between pick and use call
 * the steps themselves. The fixture's put and bytes helpers use plain streams, so expectations do
 * not lean on the code under test.
 */
#include "page_files/file_access.hpp"
#include "base/file_io.hpp"
#include "store/key_value_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using qev::page_files::PickedPaths;
namespace fs = std::filesystem;

// Gives a test a folder of its own and short helpers for files in it. The static helpers take full
// paths, so results of path() go to them, not bare names.
class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart, and the test name keeps
    // tests within one process apart.
    folder_ = fs::temp_directory_path() / ("qev-file-access-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so a folder left by a run that ended before TearDown is
    // emptied first.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Joins names without touching the disk, so a test may name a file, or even a parent folder,
  // that does not exist.
  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  // Truncates and rewrites in place: a file put twice keeps its identity and changes only in
  // content, size and time. A missing parent folder is not created, and the failed write goes
  // unreported.
  static void put(const std::string& where, const std::string& bytes) {
    std::ofstream(where, std::ios::binary) << bytes;
  }
  // Binary mode keeps marks and invalid bytes as they are. A file that cannot be opened reads as
  // empty text, so absence has to be checked with fs::exists.
  static std::string bytes(const std::string& where) {
    std::ifstream file(where, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }
  // A path as a dialog answers it: picked, then read or written.
  static qev::Result<std::string> read(const std::string& where) {
    // Pick and read follow each other with nothing between, so a failure here comes from the file
    // itself and not from a swap. The error may stem from either step.
    auto picked = qev::page_files::look_at_pick(where, PickedPaths::Use::read);
    if (!picked) return qev::fail(picked.error());
    return qev::page_files::read_text_file(where, picked.value());
  }
  // The counterpart of read: the pick is made for writing just before the write, and an error of
  // either step comes back as the answer.
  static qev::Status write(const std::string& where, const std::string& text) {
    auto picked = qev::page_files::look_at_pick(where, PickedPaths::Use::write);
    if (!picked) return qev::fail(picked.error());
    return qev::page_files::write_text_file(where, picked.value(), text);
  }
  // ASSERT_TRUE needs a function returning void, and on failure it leaves this helper alone: the
  // calling test carries on without the grant.
  static void grant(PickedPaths& picked, const std::string& where, PickedPaths::Use use) {
    auto chosen = qev::page_files::look_at_pick(where, use);
    ASSERT_TRUE(chosen) << chosen.error();
    picked.grant(where, use, std::move(chosen).value());
  }

  fs::path folder_;
};

TEST_F(FileAccessTest, APageTouchesOnlyThePathsItsDialogsAnsweredForThatUse) {
  const std::string opened = path("opened.json"), saved = path("saved.json"), other = path("other.json");
  for (const auto& file : {opened, saved, other}) put(file, "old");
  PickedPaths picked;
  grant(picked, opened, PickedPaths::Use::read);
  grant(picked, saved, PickedPaths::Use::write);

  // Each row is refused for its path or its use. The contents sent along with the read commands
  // below play no part in the refusal.
  const struct {
    const char* command;
    std::string path;
  } refused[] = {
      {"read_text_file", other},
      {"read_text_file", saved},  // picked for writing only
      {"write_text_file", other},
      {"write_text_file", opened},                              // picked for reading only
      {"write_text_file", folder_.string() + "/./saved.json"},  // the same file, not the picked path
      {"write_text_file", path("new.json")},
  };
  for (const auto& call : refused) {
    auto answer =
        qev::page_files::run_text_file_command(picked, call.command, {{"path", call.path}, {"contents", "x"}});
    ASSERT_FALSE(answer) << call.command << " " << call.path;
    EXPECT_NE(answer.error().find("was not chosen in a file"), std::string::npos) << answer.error();
  }
  // A refusal must come before the disk is touched: the three files keep their old bytes and
  // new.json is not created.
  for (const auto& file : {opened, saved, other}) EXPECT_EQ(bytes(file), "old");
  EXPECT_FALSE(fs::exists(path("new.json")));

  // Without a `from` argument the command answers the whole text as one string; with it, as in the
  // test of a changed file, it answers an object describing a part.
  auto read = qev::page_files::run_text_file_command(picked, "read_text_file", {{"path", opened}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value(), "old");
  auto written =
      qev::page_files::run_text_file_command(picked, "write_text_file", {{"path", saved}, {"contents", "mới"}});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(bytes(saved), "mới");
  EXPECT_FALSE(fs::exists(saved + ".tmp"));
}

TEST_F(FileAccessTest, ReadingDropsTheByteOrderMarkAndReplacesBytesThatAreNotUtf8) {
  put(path("bom.json"), "\xEF\xBB\xBF{\"a\":\"\xC3\xA2\"}");
  // FF cannot start a character and becomes one replacement, EF BF BD. C3 asks for a continuation
  // byte, but z is none, so C3 becomes a second replacement and z survives.
  put(path("bad.json"), "a\xFF\xC3z\xEF\xBB\xBF");
  EXPECT_EQ(read(path("bom.json")).value(), "{\"a\":\"\xC3\xA2\"}");
  // A mark inside the text is text; only the leading one goes.
  EXPECT_EQ(read(path("bad.json")).value(), "a\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBB\xBF");

  auto missing = read(path("missing.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot read " + path("missing.json") + ": No such file or directory");
}

// A large file crosses to the page in parts, each cut where a character starts, so the parts are
// the whole text wherever they break: in the mark, in a character, in a run that is not UTF-8.
TEST_F(FileAccessTest, ThePartsOfAFilePutTogetherAreItsWholeText) {
  const std::string file = path("parts.json");
  // 31 bytes: the mark, characters of two, three and four bytes, then a stray FF, a lone C3,
  // characters cut short after two and three bytes, and a mark that counts as text.
  put(file, "\xEF\xBB\xBF{\"a\":\"\xC3\xA2\xE1\xBB\x87\xF0\x9F\x8E\x82\"}\xFF\xC3z\xE1\xBB\xF0\x9F\x8E\xEF\xBB\xBF");
  const std::string whole = read(file).value();
  auto picked = qev::page_files::look_at_pick(file, PickedPaths::Use::read);
  ASSERT_TRUE(picked) << picked.error();
  // Runs from one byte per part, where even a two-byte character does not fit the length asked
  // for, to 31, where one part can hold the file.
  for (std::size_t length = 1; length <= bytes(file).size(); ++length) {
    SCOPED_TRACE(length);
    std::string text;
    std::uintmax_t from = 0;
    std::string stamp;
    do {
      auto part = qev::page_files::read_text_part(file, picked.value(), from, length);
      ASSERT_TRUE(part) << part.error();
      // Without progress the loop would not end, so this has to stop the test instead of just
      // recording a failure.
      ASSERT_GT(part.value().next, from);
      EXPECT_EQ(part.value().size, bytes(file).size());
      // Since `next` must grow, `from` is zero for the first part alone; its stamp is the one
      // later parts are compared with.
      if (from == 0) stamp = part.value().stamp;
      EXPECT_EQ(part.value().stamp, stamp);
      text += part.value().text;
      // Offsets count bytes of the file, not of the text: the mark takes three bytes and yields
      // none, while FF takes one and yields three. Adding up text sizes would therefore give wrong
      // positions.
      from = part.value().next;
    } while (from < bytes(file).size());
    EXPECT_EQ(text, whole);
  }
}

TEST_F(FileAccessTest, APartAfterTheFirstIsRefusedOnceTheFileChanged) {
  const std::string file = path("changing.json");
  put(file, "{\"notes\": []}");
  PickedPaths picked;
  grant(picked, file, PickedPaths::Use::read);
  auto first = qev::page_files::run_text_file_command(picked, "read_text_file", {{"path", file}, {"from", 0}});
  ASSERT_TRUE(first) << first.error();
  // The stamp is compared with itself, so its value stays open; what is checked is that the object
  // holds these four keys and no others. The text is 13 bytes long, hence `next` and `size`.
  EXPECT_EQ(first.value(),
            (json{{"text", "{\"notes\": []}"}, {"next", 13}, {"size", 13}, {"stamp", first.value()["stamp"]}}));
  // Offset 3 skips the brace, the quote and the n, so the part begins at "otes". The same request
  // is sent before and after the change, with the stamp of the first part.
  const json again = {{"path", file}, {"from", 3}, {"stamp", first.value()["stamp"]}};
  auto same = qev::page_files::run_text_file_command(picked, "read_text_file", again);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same.value()["text"], "otes\": []}");

  // Written in place, as an editor does, at the same length: only its time tells.
  put(file, "{\"notes\": [1]");
  // Two writes close together can get the same time from the file system, so the time is moved on
  // by a full second to make the change visible.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
  auto changed = qev::page_files::run_text_file_command(picked, "read_text_file", again);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "cannot read " + file + ": the file changed while it was read");
  // A negative offset is answered with a text about the argument, not about the file.
  auto bad = qev::page_files::run_text_file_command(picked, "read_text_file", {{"path", file}, {"from", -1}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "plugin:fs|read_text_file needs `from` as a byte count");
}

// A restore reads what the user picked: a pipe would wait for a writer forever, /dev/zero would
// never end, and a file the store would refuse could not be restored anyway.
TEST_F(FileAccessTest, OnlyARegularFileWithinTheStoresLimitIsRead) {
  const std::uintmax_t limit = qev::store::kStoreFileLimit;
  // No one opens this pipe for writing, so a reader that opened it in the ordinary blocking way
  // would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(path("pipe.json").c_str(), 0600), 0);
  fs::create_directories(path("folder.json"));
  put(path("full.json"), "");
  // Growing a file this way fills it with zero bytes without writing them out. The two files lie
  // on either side of the boundary: exactly the limit is read, one byte more is refused.
  fs::resize_file(path("full.json"), limit);
  put(path("over.json"), "");
  fs::resize_file(path("over.json"), limit + 1);
  fs::create_symlink("/dev/zero", path("zero.json"));
  const struct {
    std::string path;
    std::string error;  // empty: read
  } cases[] = {
      {path("pipe.json"), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {path("zero.json"), "not a regular file"},  // a link is judged by what it leads to
      {path("folder.json"), "not a regular file"},
      {path("over.json"), "the file is larger than 32 MiB"},
      {path("full.json"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto text = read(c.path);
    auto picked = qev::page_files::look_at_pick(c.path, PickedPaths::Use::read);
    // The pick itself succeeds for pipes, devices and folders too; the refusal belongs to the read
    // that follows.
    ASSERT_TRUE(picked) << picked.error();
    auto part = qev::page_files::read_text_part(c.path, picked.value(), 0);
    if (c.error.empty()) {
      ASSERT_TRUE(text) << text.error();
      // Zero bytes are valid UTF-8, so nothing is replaced and the text is as long as the file.
      EXPECT_EQ(text.value().size(), limit);
      ASSERT_TRUE(part) << part.error();
      // `size` tells the length of the whole file, whatever share of it this part carries.
      EXPECT_EQ(part.value().size, limit);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), "cannot read " + c.path + ": " + c.error);
      ASSERT_FALSE(part);
      // Reading whole and reading in parts must refuse with the same words.
      EXPECT_EQ(part.error(), text.error());
    }
  }
}

TEST_F(FileAccessTest, AFailedWriteNamesThePathAndTheReasonAndLeavesNothingBehind) {
  // The folder "gone" is not created, which is what makes the write fail.
  const std::string target = path("gone/backup.json");
  auto written = write(target, "text");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "cannot write " + target + ": No such file or directory");

  // A folder where the file should be: the old entry stays, no temporary is left over.
  fs::create_directories(path("taken"));
  ASSERT_FALSE(write(path("taken"), "text"));
  EXPECT_TRUE(fs::is_directory(path("taken")));
  EXPECT_FALSE(fs::exists(path("taken.tmp")));
}

// The temporary file of a replacement is the writer's own: a file or a link that already has the
// name a writer might pick stays exactly as it was.
TEST_F(FileAccessTest, AReplacementLeavesFilesAndLinksNamedLikeItsTemporaryAlone) {
  const std::string outside = path("elsewhere/secret.txt");
  fs::create_directories(path("elsewhere"));
  put(outside, "the link's target");
  const struct {
    const char* name;
    std::function<void(const std::string&)> place;  // puts something at `<target>.tmp`
  } cases[] = {
      {"a file", [](const std::string& at) { put(at, "the user's own"); }},
      {"a link to another file", [&](const std::string& at) { fs::create_symlink(outside, at); }},
      {"a link to nowhere", [&](const std::string& at) { fs::create_symlink(path("elsewhere/none.txt"), at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so that the listing at the end shows this case's files and no
    // leftovers.
    fs::remove_all(path("out"));
    fs::create_directories(path("out"));
    const std::string target = path("out/out.json"), taken = target + ".tmp";
    put(target, "old");
    c.place(taken);
    // An empty path marks the case of a plain file. Reading the link itself also works when it
    // leads nowhere, where fs::exists would report nothing there.
    const auto link_before = fs::is_symlink(taken) ? fs::read_symlink(taken) : fs::path();

    ASSERT_TRUE(write(target, "mới"));
    EXPECT_EQ(bytes(target), "mới");
    // Had the writer used the planted link as its temporary and renamed it into place, the target
    // would now be a link.
    EXPECT_FALSE(fs::is_symlink(target));
    if (link_before.empty()) {
      EXPECT_EQ(bytes(taken), "the user's own");
    } else {
      EXPECT_EQ(fs::read_symlink(taken), link_before);
    }
    // Writing through a planted link would show here: as new text in its target, or as a none.txt
    // created by the link to nowhere.
    EXPECT_EQ(bytes(outside), "the link's target");
    EXPECT_FALSE(fs::exists(path("elsewhere/none.txt")));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path("out"))) names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order.
    std::sort(names.begin(), names.end());
    // Just the target and the planted entry remain, so the writer's own temporary, whatever its
    // name, is gone.
    EXPECT_EQ(names, (std::vector<std::string>{"out.json", "out.json.tmp"}));
  }
}

// The file a replacement takes the place of stays whole behind the descriptor handed out, while the
// path leads to the new text; a link's target is the file replaced, and where there was none, none is
// held.
TEST_F(FileAccessTest, AReplacedFileStaysReadableThroughTheDescriptorHeldForIt) {
  // Reads from offset 0 without moving the descriptor's position. The 64 bytes are ample for the
  // short texts used here, and a failed read gives empty text, which matches no case.
  const auto held_text = [](const qev::base::FileDescriptor& held) {
    std::string text(64, '\0');
    const ssize_t count = ::pread(held.get(), text.data(), text.size(), 0);
    text.resize(count < 0 ? 0 : static_cast<std::size_t>(count));
    return text;
  };
  const struct {
    const char* name;
    std::function<void(const std::string&)> place;  // puts what the replacement finds at the path
    const char* held;                               // none: nothing is held
  } cases[] = {
      {"a file", [](const std::string& at) { put(at, "old notes"); }, "old notes"},
      {"a link to a file",
       [&](const std::string& at) {
         put(path("target.json"), "linked notes");
         fs::create_symlink(path("target.json"), at);
       },
       "linked notes"},
      {"no file", [](const std::string&) {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const std::string target = path("notes.json");
    c.place(target);
    // Worked out before the replacement. If the link were replaced instead of the file it leads
    // to, target.json would still hold "linked notes" and the comparison below would fail.
    const std::string real = fs::is_symlink(target) ? path("target.json") : target;
    qev::base::FileDescriptor held;
    // The callback receives a function that takes a piece of the new text, and hands its status
    // back, so a failed piece can stop the replacement.
    ASSERT_TRUE(qev::base::replace_file_atomically(
        target, [](const auto& put_part) { return put_part("new notes"); }, held));
    EXPECT_EQ(bytes(real), "new notes");
    if (!c.held) {
      EXPECT_FALSE(held.is_open());
      continue;
    }
    ASSERT_TRUE(held.is_open());
    EXPECT_EQ(held_text(held), c.held);
    struct stat old_file {};
    ASSERT_EQ(::fstat(held.get(), &old_file), 0);
    // No name leads to the old file any more: it lives on through the descriptor alone, and no
    // extra link to it was left in a folder.
    EXPECT_EQ(old_file.st_nlink, 0u);
  }
}

// What is read or written is the file the user picked: a link or another file put in its place
// after the pick is refused, and what the link leads to stays as it was.
TEST_F(FileAccessTest, AFileSwappedAfterItsPickIsNeitherReadNorWritten) {
  // Kept outside the folders cleared for each case, so the one file serves as bait throughout.
  const std::string secret = path("secret.json");
  put(secret, "never picked");
  const std::string link = "a link now stands where the file picked in the dialog was";
  const std::string other = "another file now stands where the file picked in the dialog was";
  // Removing a file that is not there is no error, so this swap also serves the case of a new
  // name.
  const auto link_to_secret = [&](const std::string& at) {
    fs::remove(at);
    fs::create_symlink(secret, at);
  };
  // The rename puts a different file under the name. Calling put on the path itself would have
  // kept the same file and tested nothing.
  const auto another_file = [&](const std::string& at) {
    put(at + ".new", "another");
    fs::rename(at + ".new", at);
  };
  // The name being written stays untouched; it is the folder above it that becomes a link, so a
  // later write by path would land in "elsewhere".
  const auto folder_linked = [&](const std::string& at) {
    const fs::path folder = fs::path(at).parent_path();
    fs::rename(folder, folder.string() + ".moved");
    fs::create_directories(path("elsewhere"));
    fs::create_symlink(path("elsewhere"), folder);
  };
  using Use = PickedPaths::Use;
  const struct {
    const char* name;
    Use use;
    // False stands for saving under a new name: at the time of the pick there is no file to
    // recognise later, only the folder it will go in.
    bool existed;
    std::function<void(const std::string&)> swap;
    std::string error;
  } cases[] = {
      {"read: a link", Use::read, true, link_to_secret, link},
      {"read: another file", Use::read, true, another_file, other},
      {"write over a file: a link", Use::write, true, link_to_secret, link},
      {"write over a file: another file", Use::write, true, another_file, other},
      {"write a new name: a link", Use::write, false, link_to_secret, link},
      {"write a new name: the folder a link", Use::write, false, folder_linked,
       "a link now stands where the folder picked in the dialog was"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto* gone : {"in", "in.moved", "elsewhere"}) fs::remove_all(path(gone));
    fs::create_directories(path("in"));
    const std::string target = path("in/picked.json");
    if (c.existed) put(target, "picked");
    // Has to come before the swap, as it records what the user saw in the dialog.
    auto picked = qev::page_files::look_at_pick(target, c.use);
    ASSERT_TRUE(picked) << picked.error();
    c.swap(target);
    if (c.use == Use::read) {
      auto answer = qev::page_files::read_text_file(target, picked.value());
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), "cannot read " + target + ": " + c.error);
    } else {
      auto answer = qev::page_files::write_text_file(target, picked.value(), "mới");
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), "cannot write " + target + ": " + c.error);
      for (const auto* folder : {"in", "in.moved", "elsewhere"}) {
        // is_directory follows links, so a folder turned into a link is skipped here; what it
        // leads to is in the list under its own name.
        if (!fs::is_directory(path(folder)) || fs::is_symlink(path(folder))) continue;
        for (const auto& entry : fs::directory_iterator(path(folder)))
          EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
      }
    }
    EXPECT_EQ(bytes(secret), "never picked");
    // The file a write would have made by following the linked folder.
    EXPECT_FALSE(fs::exists(path("elsewhere/picked.json")));
  }
}

TEST_F(FileAccessTest, DialogRequestsPickOneFileWithTheirFilters) {
  // In these brace lists a list of pairs that start with a string becomes an object, and one more
  // pair of braces makes it an array holding that object. `filters` is thus an array with one
  // filter.
  auto save = qev::page_files::read_file_dialog_request(
      "save",
      {{"defaultPath", "qev-notes-2025-03-09.json"}, {"filters", {{{"name", "JSON"}, {"extensions", {"json"}}}}}});
  ASSERT_TRUE(save) << save.error();
  EXPECT_TRUE(save.value().save);
  EXPECT_EQ(save.value().default_path, "qev-notes-2025-03-09.json");
  ASSERT_EQ(save.value().filters.size(), 1u);
  EXPECT_EQ(save.value().filters[0].name, "JSON");
  EXPECT_EQ(save.value().filters[0].extensions, std::vector<std::string>{"json"});
  // The arguments are optional, and `multiple` may be given as long as it is false.
  EXPECT_TRUE(qev::page_files::read_file_dialog_request("open", json::object()));
  EXPECT_TRUE(qev::page_files::read_file_dialog_request("open", {{"multiple", false}}));

  // Apart from several files, folders and an unknown command, these rows have the wrong JSON
  // shape: a number as path, an object where `filters` needs an array, an array as the arguments.
  const struct {
    const char* command;
    json args;
  } refused[] = {
      {"open", {{"multiple", true}}},
      {"open", {{"directory", true}}},
      {"save", {{"defaultPath", 3}}},
      {"save", {{"filters", {{"name", "JSON"}}}}},
      {"save", {{"filters", {{{"name", "JSON"}, {"extensions", {""}}}}}}},
      {"message", json::object()},
      {"open", json::array()},
  };
  for (const auto& request : refused)
    EXPECT_FALSE(qev::page_files::read_file_dialog_request(request.command, request.args)) << request.args.dump();
}

TEST_F(FileAccessTest, MessageRequestsCarryOneText) {
  // Line breaks and letters outside ASCII must come through unchanged.
  auto text = qev::page_files::read_message_request({{"message", "Không lưu được cài đặt.\nlý do"}});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text.value(), "Không lưu được cài đặt.\nlý do");
  // A missing text, a number, null and arguments that are no object are refused, not turned into
  // some text to show.
  for (const json& refused : {json::object(), json{{"message", 3}}, json{{"message", nullptr}}, json::array()})
    EXPECT_FALSE(qev::page_files::read_message_request(refused)) << refused.dump();
}

}  // namespace
