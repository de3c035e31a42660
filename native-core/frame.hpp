#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "native-core/sampling.hpp"

namespace QUORVEL_NATIVE_NS::frame {

// One image-level retail barcode after reconciliation.
struct Barcode {
  std::vector<std::uint64_t> candidate_indices;  // one candidate per scanned quad
  Quad polygon;
  std::uint64_t support = 0;
  std::uint64_t axis = 0;
  std::array<std::uint8_t, 13> digits{};  // each 0 to 9
};

struct Frame {
  std::vector<Barcode> barcodes;  // in reconciliation order
  bool unfinished = false;
};

}  // namespace QUORVEL_NATIVE_NS::frame
