#pragma once

// What a page may do with files: read and write text files, but only at the paths that the user
// picked in a file dialog opened by the page's own window, and only the files they led to then. A
// page script can ask for any path; the user's choice in a dialog is the only thing that makes a
// path the page's to touch, and a link or another file put in the picked file's place later is
// not what the user chose.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/file_io.hpp"
#include "base/result.hpp"

namespace qev::page_files {

// The paths one window's dialogs answered, and the files they led to, for as long as the window lives.
class PickedPaths {
 public:
  enum class Use { read, write };
  // A path picked again stands for what it leads to now.
  void grant(const std::string& path, Use use, base::ChosenFile file) {
    (use == Use::read ? read_ : write_).insert_or_assign(path, std::move(file));
  }
  const base::ChosenFile* find(std::string_view path, Use use) const {
    const auto& granted = use == Use::read ? read_ : write_;
    const auto found = granted.find(path);
    return found == granted.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, base::ChosenFile, std::less<>> read_;
  std::map<std::string, base::ChosenFile, std::less<>> write_;
};

// What a path a dialog answered leads to at that moment: for reading an existing file, for writing
// an existing file or a new name in an existing folder. May wait on the file system.
Result<base::ChosenFile> look_at_pick(const std::string& path, PickedPaths::Use use);

// The picked file's bytes as text: a leading byte-order mark dropped, ill-formed UTF-8 replaced by
// U+FFFD. Only a regular file no larger than the notes store takes is read: what is restored from it
// has to fit the store. `path` is the picked path, for the error text.
Result<std::string> read_text_file(const std::string& path, const base::ChosenFile& picked);

// A part of that text: the file's bytes from `from` on, about `length` of them and cut before a
// byte that continues a character, so that the parts, read one after the other from 0 to `size`,
// put together are the whole text. `next` is where the next part starts; `stamp` tells the file's
// state when the part was read, which is the same for every part of one file left as it was.
struct TextPart {
  std::string text;
  std::uintmax_t next = 0;
  std::uintmax_t size = 0;
  std::string stamp;
};
inline constexpr std::size_t kTextPartBytes = std::size_t{1} << 16;
Result<TextPart> read_text_part(const std::string& path, const base::ChosenFile& picked, std::uintmax_t from,
                                std::size_t length = kTextPartBytes);

// Replaces the picked file's text crash-safely (temporary sibling, fsync, rename). The rename puts a
// new file at the name, so a pick of an existing file allows one write; the page writes once per
// dialog, and a new pick of the same path allows the next.
Status write_text_file(const std::string& path, const base::ChosenFile& picked, std::string_view text);

// "plugin:fs|read_text_file" {path} answers the text, and {path, from, stamp?} the part from `from`
// on as {text, next, size, stamp}, refused when `stamp` (the first part's) says the file changed
// since; "plugin:fs|write_text_file" {path, contents} answers null. Any path that `picked` does not
// allow for that use is refused.
Result<nlohmann::json> run_text_file_command(const PickedPaths& picked, std::string_view command,
                                             const nlohmann::json& args);

// The same in two steps: the check against `picked`, where the window's paths live, and the file
// work it allows, which may wait on the file system and so runs on any thread.
using TextFileWork = std::function<Result<nlohmann::json>()>;
Result<TextFileWork> text_file_work(const PickedPaths& picked, std::string_view command, const nlohmann::json& args);

// One name and its extensions (without the dot) in a file dialog's type list.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// A file dialog as a page asks for it: "plugin:dialog|save" {defaultPath?, filters?, title?} or
// "plugin:dialog|open" {filters?, title?, multiple?, directory?}. Both pick one file.
struct FileDialogRequest {
  bool save = false;
  std::string title;
  std::string default_path;
  std::vector<FileFilter> filters;
};

Result<FileDialogRequest> read_file_dialog_request(std::string_view command, const nlohmann::json& args);

// A message box as a page asks for it: "plugin:dialog|message" {message}. Gives the text to show.
Result<std::string> read_message_request(const nlohmann::json& args);

}  // namespace qev::page_files
