#pragma once
// One read of the row scanner: windows on neighbouring pixel rows (or columns) that decode
// alike over almost the same stretch. The row grouping uses the same record for its groups.
#include "native-core/native.hpp"

#include <cstdint>

#include "native-core/decoders/ean.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::row_scan {

struct RowRead {
  // Pixel quad: 0 = start on the first line, 1 = end on the first line, 2 = end on the
  // last line, 3 = start on the last line.
  Quad quad{};
  std::uint64_t lines = 0;    // lines merged into the read
  std::uint64_t members = 0;  // 1 for a row read; a group counts its member reads
  std::uint64_t axis = 0;     // 0: pixel rows, 1: pixel columns
  std::uint64_t first_line = 0;
  std::uint64_t last_line = 0;
  std::uint64_t start = 0;  // first bar's pixel along the line (union over the lines)
  std::uint64_t end = 0;    // one past the last bar
  bool confirmed = false;   // decoded on at least two lines
  ean::Digits confirmed_digits{};
  bool decoded = false;
  ean::Digits digits{};
};

}  // namespace QUORVEL_NATIVE_NS::row_scan
