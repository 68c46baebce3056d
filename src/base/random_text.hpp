#pragma once

// Unguessable text from the system's random source, for names and keys that no one else may know
// or pick before the program does.

#include <cstddef>
#include <string>
#include <string_view>

namespace qev::base {

// `length` characters, each drawn from `alphabet` (at most 256 characters).
std::string random_text(std::size_t length, std::string_view alphabet);

}  // namespace qev::base
