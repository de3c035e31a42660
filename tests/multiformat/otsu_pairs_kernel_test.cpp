// The Otsu level of short rows, whose split scores are taken two levels at a time, against the
// plain bin-by-bin walk: rows over every number of occupied levels (odd and even, so that a
// level is left over or not), with even, skewed and mirrored draws, padded and not. The bits must
// agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "multiformat/binarization.hpp"
#include "tests/multiformat/plain_forms.hpp"

namespace bm = barcode_multiformat;

namespace {

using plain_forms::marked;

}  // namespace

TEST(OtsuPairsKernel, EveryOccupiedLevelCountMatchesThePlainWalk) {
  std::mt19937 rng(53);
  for (std::size_t levels = 1; levels <= 256; ++levels) {
    for (int trial = 0; trial < 3; ++trial) {
      // `levels` distinct values, each at least once, the rest of the row drawn among them
      // (trial 1 skews the draw to the first few, trial 2 takes the values from both ends inwards).
      std::vector<std::uint8_t> values(256);
      for (std::size_t v = 0; v < 256; ++v) values[v] = static_cast<std::uint8_t>(v);
      std::shuffle(values.begin(), values.end(), rng);
      values.resize(levels);
      if (trial == 2)
        for (std::size_t k = 0; k < levels; ++k) values[k] = static_cast<std::uint8_t>(k % 2 == 0 ? k / 2 : 255 - k / 2);
      const std::size_t n = levels + rng() % 900;
      std::vector<std::uint8_t> row(values.begin(), values.end());
      while (row.size() < n) {
        const std::size_t pick = trial == 1 ? rng() % std::min<std::size_t>(levels, 3) : rng() % levels;
        row.push_back(values[pick]);
      }
      std::shuffle(row.begin(), row.end(), rng);
      std::array<std::uint64_t, 256> h{};
      for (const std::uint8_t v : row) ++h[v];

      std::vector<std::uint8_t> out(5, 3);
      bm::threshold_into(row, 0, out);
      ASSERT_EQ(out, marked(row, plain_forms::otsu(h, 255).value_or(128))) << "levels " << levels << " trial " << trial;

      const std::size_t padding = 1 + rng() % 2000;
      h[255] += padding;
      bm::threshold_padded_into(row, padding, 0, out);
      ASSERT_EQ(out, marked(row, plain_forms::otsu(h, 255).value_or(128)))
          << "levels " << levels << " trial " << trial << " padding " << padding;
    }
  }
}
