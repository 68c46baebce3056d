#include "base/random_text.hpp"

#include <sys/random.h>

#include <cerrno>
#include <random>
#include <vector>

namespace qev::base {

std::string random_text(std::size_t length, std::string_view alphabet) {
  std::vector<unsigned char> bytes(length);
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t count = ::getrandom(bytes.data() + filled, length - filled, 0);
    if (count > 0) {
      filled += static_cast<std::size_t>(count);
    } else if (count < 0 && errno != EINTR) {
      // A kernel without the call: the standard library's device reads the same source.
      std::random_device device;
      for (; filled < length; ++filled) bytes[filled] = static_cast<unsigned char>(device());
    }
  }
  // An alphabet that does not divide 256 favours its first letters a little: each character then
  // carries a fraction of a bit less than it could, which a fresh name or a 32-character key can spare.
  std::string text;
  text.reserve(length);
  for (unsigned char byte : bytes) text += alphabet[byte % alphabet.size()];
  return text;
}

}  // namespace qev::base
