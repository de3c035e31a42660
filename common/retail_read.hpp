#pragma once
// One retail read as both the native frame and the recovery stage hold it; the native frame's
// barcode embeds it and adds its candidate indices.
#include <array>
#include <cstdint>

#include "common/geom.hpp"

namespace quorvel::geom {

struct RetailRead {
  Quad polygon;
  std::uint64_t support = 0;
  std::uint64_t axis = 0;
  std::array<std::uint8_t, 13> digits{};  // each 0 to 9
};

}  // namespace quorvel::geom
