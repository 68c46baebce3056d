#pragma once

// Another program may change settings.json while windows show it (a sync tool renaming its copy over
// it, an editor writing it in place). The file is looked at on a thread of its own, so the main thread
// never waits on a file someone else wrote, and every window is told when its text is no longer the one
// last seen or the program last wrote; the windows then only read the file, so being told never writes
// it back.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_io.hpp"
#include "platform_api/app.hpp"
#include "settings/own_writes.hpp"

namespace qev::settings {

// The event every page gets when settings.json reads otherwise than before (or no longer reads).
inline constexpr std::string_view kSettingsFileChangedEvent = "settings-file-changed";

// How often the file is looked at: a change shows in every window well within two seconds.
inline constexpr int kSettingsLookIntervalMs = 400;

// What the file held when last looked at. Only a new stamp makes it read the file again, and only a
// new text (or a new reason it cannot be read) counts as a change: the program's own rewrite of the
// same text, which every page's first empty update makes, is not one. After a write the program noted
// in `own`, which the command that made it told of, the text to differ from is that write's.
class SettingsFileLook {
 public:
  SettingsFileLook(std::filesystem::path path, const OwnWrites& own);
  // True when the file's text, or why it cannot be read, differs from the last look.
  bool changed();

 private:
  // The text, or the reason it cannot be read behind a leading NUL, or none when there is no file.
  std::optional<std::string> read_now() const;

  std::filesystem::path path_;
  const OwnWrites& own_;
  std::uint64_t own_count_;  // the program's writes noted by the last look
  std::optional<base::FileStamp> stamp_;
  std::optional<std::string> seen_;
};

// Starts the look on a thread that ends with the program; the first look is the file as it is now.
Status watch_settings_file(const platform::AppHandle& app, std::shared_ptr<const OwnWrites> own);

}  // namespace qev::settings
