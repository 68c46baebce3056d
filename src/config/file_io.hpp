#pragma once

// Whole-file reads and crash-safe replacement of a file's text, for every file the program writes
// (settings.json, the notes backups the user saves).

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace qev::config {

// The system's text for an errno value.
std::string system_error_text(int error_number);

Result<std::string> read_whole_file(const std::filesystem::path& path);

// The file that a replacement of `path` writes: a link keeps being one, the new text replaces the
// file it points to.
std::filesystem::path replacement_target(const std::filesystem::path& path);

// Replaces the file's text. Readers see the old or the new text, never a mix, and a failed or killed
// write leaves the old file as it was: the text goes to a sibling temporary file that is synced and
// then renamed over the target, and the folder is synced after the rename.
Status replace_file_contents(const std::filesystem::path& target, std::string_view text);

}  // namespace qev::config
