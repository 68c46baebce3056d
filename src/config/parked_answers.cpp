/*
 * Holds each answer under a random token until its owner takes it, its owner is dropped or its
 * time runs out. No timer runs here: parking and taking first sweep out what has expired, by the
 * time the caller passes in.
 */
#include "config/parked_answers.hpp"

#include "base/random_text.hpp"

namespace qev::config {

std::string ParkedAnswers::park(std::string owner, std::string text, Clock::time_point now) {
  drop_expired(now);
  std::string token = base::random_text(32, "0123456789abcdef");
  parked_.insert_or_assign(token, Parked{std::move(owner), std::move(text), now + kLifetime});
  return token;
}

std::optional<std::string> ParkedAnswers::take(std::string_view token, std::string_view owner, Clock::time_point now) {
  drop_expired(now);
  const auto found = parked_.find(token);
  // Another page's token stays for its own page: a guess costs that page nothing.
  if (found == parked_.end() || found->second.owner != owner) return std::nullopt;
  // The text is moved out first, since erasing destroys the entry.
  std::string text = std::move(found->second.text);
  parked_.erase(found);
  return text;
}

void ParkedAnswers::drop_owner(std::string_view owner) {
  std::erase_if(parked_, [owner](const auto& entry) { return entry.second.owner == owner; });
}

// The limit itself counts as expired: an answer parked at second 0 is gone at second 60.
void ParkedAnswers::drop_expired(Clock::time_point now) {
  std::erase_if(parked_, [now](const auto& entry) { return entry.second.expiry <= now; });
}

}  // namespace qev::config
