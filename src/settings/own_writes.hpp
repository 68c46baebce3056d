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
  // Held by a write from before its rename until it is noted, and by a look from its stamp to its
  // verdict: a look never falls between the program's write and its note.
  [[nodiscard]] std::unique_lock<std::mutex> hold() const { return std::unique_lock(mutex_); }
  // Under hold(): the program left the file with this text.
  void note(std::string text);
  // Under hold(): how many writes were noted, and the text of the last.
  std::uint64_t count() const { return count_; }
  const std::string& last_text() const { return text_; }

 private:
  mutable std::mutex mutex_;
  std::uint64_t count_ = 0;
  std::string text_;
};

}  // namespace qev::settings
