#include "settings/own_writes.hpp"

#include <utility>

namespace qev::settings {

void OwnWrites::note(std::string text) {
  ++count_;
  text_ = std::move(text);
}

}  // namespace qev::settings
