#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "native-core/native.hpp"
#include "native-core/sampling.hpp"

namespace QUORVEL_NATIVE_NS::frame {

// Area of quad a clipped by the four edges of quad b (points on an edge count as inside),
// in either turning sense of b; 0 when nothing is left or the area is not finite.
double intersection(const Quad& a, const Quad& b);

// Whether two quads occupy the same place: intersection over union at least 0.5, or the
// intersection at least 0.85 of the smaller quad. False for a quad whose area is 0 or not
// finite.
bool same_space(const Quad& a, const Quad& b);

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
