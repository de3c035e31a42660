#pragma once
// The 32-number read entry that the band scanner and the five-line scanner both write for
// their hosts: digits at 2..14, the quad's corners at 15..22, error, margin and axis at
// 23..25, then the two reading lines (position across the lines, start and end along them).
// Entry 0 (what kind of read it is) and entry 1 are the caller's.
#include "native-core/native.hpp"

#include <cstddef>
#include <cstdint>

#include "native-core/decoders/ean.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::read_entry {

struct Line {
  double position = 0.0;
  double start = 0.0;
  double end = 0.0;
};

inline void write(double* e, const ean::Digits& digits, const Quad& quad, float error, float margin, std::uint64_t axis,
           Line first, Line second) {
  for (std::size_t i = 0; i < ean::digit_count; ++i) e[2 + i] = digits[i];
  for (std::size_t c = 0; c < 4; ++c) {
    e[15 + 2 * c] = quad.corners[c].x;
    e[16 + 2 * c] = quad.corners[c].y;
  }
  e[23] = error;
  e[24] = margin;
  e[25] = static_cast<double>(axis);
  e[26] = first.position;
  e[27] = first.start;
  e[28] = first.end;
  e[29] = second.position;
  e[30] = second.start;
  e[31] = second.end;
}

}  // namespace QUORVEL_NATIVE_NS::read_entry
