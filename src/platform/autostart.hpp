#pragma once

// Start with the desktop session: the program's XDG autostart entry. Nothing here names GLib.

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace qev::platform {

class SessionAutostart {
 public:
  // The entry `<identifier>.desktop` in `autostart_dir`, which starts `executable` and shows `name`.
  SessionAutostart(std::filesystem::path autostart_dir, std::string identifier, std::string name,
                   std::filesystem::path executable);
  // For the running program: the user's autostart folder ($XDG_CONFIG_HOME/autostart) and the
  // full path of the running executable.
  static Result<SessionAutostart> for_this_program(const std::string& identifier, const std::string& name);

  // Writes the entry afresh, so that a mark by which the desktop switched it off goes too.
  Status enable() const;
  // Removes the entry; none there is no failure.
  Status disable() const;
  // True when the entry exists and the desktop has not switched it off.
  Result<bool> is_enabled() const;

  const std::filesystem::path& entry_file() const { return entry_file_; }
  const std::filesystem::path& executable() const { return executable_; }

 private:
  std::filesystem::path entry_file_;
  std::string name_;
  std::filesystem::path executable_;
};

// The program's path as the one argument of a desktop entry's Exec value: quoted, with the
// characters that quoting, field codes and the key-file string form give meaning escaped.
std::string desktop_exec_value(const std::filesystem::path& program);

}  // namespace qev::platform
