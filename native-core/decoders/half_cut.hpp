#pragma once
// Where a profile's cut at 0.5 changes side, for the passes that split a profile into runs at
// that cut. The indices are listed without a branch on them (which way the test goes is as
// good as random on a real profile): every sample writes the next free slot, and the count
// moves on only where the side changes.
#include "native-core/native.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace QUORVEL_NATIVE_NS {

// Writes every j in [1, p.size()) where p[j] >= 0.5 and p[j - 1] >= 0.5 differ, in order, to
// changes, and returns how many there are. changes needs room for p.size() - 1 entries (the
// slot after the last change may be written too); p must not be empty and its indices must
// fit in 32 bits.
inline std::size_t half_cut_changes(std::span<const float> p, std::uint32_t* changes) {
  std::size_t count = 0;
  bool side = p[0] >= 0.5f;
  const std::size_t n = p.size();
  for (std::size_t j = 1; j < n; ++j) {
    const bool d = p[j] >= 0.5f;
    changes[count] = static_cast<std::uint32_t>(j);
    count += d != side;
    side = d;
  }
  return count;
}

}  // namespace QUORVEL_NATIVE_NS
