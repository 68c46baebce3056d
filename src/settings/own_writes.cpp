/*
 * Counts the noted writes and keeps the last text under one mutex: note() relies on its caller's
 * hold(), the readers lock.
 */
#include "settings/own_writes.hpp"

#include <utility>

namespace qev::settings {

void OwnWrites::note(std::string text) {
  ++noted_.count;
  noted_.text = std::move(text);
}

std::uint64_t OwnWrites::count() const {
  const std::lock_guard held(mutex_);
  return noted_.count;
}

OwnWrites::Noted OwnWrites::noted() const {
  const std::lock_guard held(mutex_);
  return noted_;
}

}  // namespace qev::settings
