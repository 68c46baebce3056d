/*
 * Picks the folder from the values passed in; an empty XDG_DATA_HOME counts as not absolute and
 * falls back too.
 */
#include "config/user_data_folder.hpp"

namespace qev::config {

std::filesystem::path user_data_folder(const char* xdg_data_home, const std::filesystem::path& home) {
  if (xdg_data_home && std::filesystem::path(xdg_data_home).is_absolute()) return xdg_data_home;
  return home / ".local" / "share";
}

}  // namespace qev::config
