#pragma once

#include <cstdint>
#include <span>

namespace qev::base {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;  // width * height * 4 bytes, rows top to bottom; constant data
};

}  // namespace qev::base
