#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qev::config {

// Answers too large to hand a page through its message reply: the engine keeps every reply text
// (and a copy of it) in the shell's own script heap until a collection that rarely comes. Such an
// answer waits here under a token that only the page it is for is told, and that page fetches it
// once from the pages' scheme.
inline constexpr std::size_t kParkedAnswerBytes = 256 * 1024;
// Where a page fetches a parked answer: this prefix, then the token.
inline constexpr std::string_view kParkedAnswerPath = "/.answer/";
// What the reply carries instead of such an answer: this prefix, then the token. No JSON text begins
// with it.
inline constexpr std::string_view kParkedAnswerMarker = "@answer:";

class ParkedAnswers {
 public:
  using Clock = std::chrono::steady_clock;
  // An answer not fetched by then is dropped: its page is gone or will never ask.
  static constexpr std::chrono::seconds kLifetime{60};

  // Keeps `text` for the page known by `owner` and returns its token.
  std::string park(std::string owner, std::string text, Clock::time_point now);
  // The answer under `token`, given once and only to its owner; none for a token that is unknown,
  // taken, expired or another page's.
  std::optional<std::string> take(std::string_view token, std::string_view owner, Clock::time_point now);
  // Drops the answers of a page that went.
  void drop_owner(std::string_view owner);
  // Drops the answers kept past their lifetime.
  void drop_expired(Clock::time_point now);
  bool empty() const { return parked_.empty(); }

 private:
  struct Parked {
    std::string owner;
    std::string text;
    Clock::time_point expiry;
  };
  std::map<std::string, Parked, std::less<>> parked_;
};

}  // namespace qev::config
