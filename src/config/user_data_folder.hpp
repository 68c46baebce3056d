#pragma once

#include <filesystem>

namespace qev::config {

// The user's data folder by the XDG base directory rule: XDG_DATA_HOME when it holds an absolute
// path (a relative one is ignored), else `home`/.local/share.
std::filesystem::path user_data_folder(const char* xdg_data_home, const std::filesystem::path& home);

}  // namespace qev::config
