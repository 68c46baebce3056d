#pragma once

// The program's own writes of settings.json. The command that wrote tells the windows of its change
// itself, at once and naming the window that saved, so the look at the file must not tell it again as
// another program's: what the program last wrote is what the windows were last told of.

#include <cstdint>
#include <mutex>
#include <string>

namespace qev::settings {

class OwnWrites {
 public:
  struct Noted {
    std::uint64_t count = 0;  // how many writes were noted
    std::string text;         // the text of the last
  };

  // Held by a write from before its rename until it is noted, so that a look never finds the file
  // renamed and the write not yet noted.
  [[nodiscard]] std::unique_lock<std::mutex> hold() const { return std::unique_lock(mutex_); }
  // Under hold(): the program left the file with this text.
  void note(std::string text);
  // Taken briefly: a write waits on no look's reading of the file.
  std::uint64_t count() const;
  Noted noted() const;

 private:
  mutable std::mutex mutex_;
  Noted noted_;
};

}  // namespace qev::settings
