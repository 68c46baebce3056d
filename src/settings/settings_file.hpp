#pragma once

// settings.json: where it lives, how it is read, and the one text form it is written in.

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "platform_api/app.hpp"
#include "settings/own_writes.hpp"

namespace qev::settings {

// The document is a few hundred bytes; a larger file is refused before it is read, and a change that
// would make one is refused too, so every command stays quick and the file always reads back.
inline constexpr std::uintmax_t kSettingsFileLimit = 1024 * 1024;

// The data folder (created again if it was removed) joined with "settings.json".
Result<std::filesystem::path> settings_file_path(platform::App& app);

// The whole document as parsed, whatever its shape; {"settings": {}} when there is no file. Only a
// regular file within the limit is read: anything else fails at once with the file's path and why.
Result<nlohmann::json> read_settings_root(platform::App& app);

// Replaces the file with the document's text. Readers see either the old or the new text, never a
// mix: the text goes to a sibling file that is synced and then renamed over settings.json. The text
// written is noted in `own`.
Status write_settings_root(platform::App& app, const nlohmann::json& root, OwnWrites& own);

// The file's text form: two-space indent, LF, keys in ascending byte order, no final line end.
std::string settings_text(const nlohmann::json& document);

}  // namespace qev::settings
