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

namespace otsu_pairs_kernel_test {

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

TEST(OtsuPairsKernel, RowsAtTheNarrowCountBoundMatchThePlainWalk) {
  // Rows up to 1,008 samples are counted in 8-bit partials, longer ones in 16-bit partials:
  // rows around that length whose samples pile up in one bin of one partial (a value at every
  // fourth sample, whole blocks of one value, one value throughout but for the tail) must still
  // give the plain level, padded and not.
  struct Case {
    std::size_t length;
    std::size_t period;  // the piled-up value at every period-th sample (1: throughout)
  };
  const Case cases[] = {{1004, 4}, {1007, 4}, {1008, 4}, {1009, 4}, {1011, 4}, {1012, 4}, {1008, 1},
                        {1009, 1}, {1007, 1}, {1008, 2}, {1008, 8}, {1015, 4}, {1015, 1}, {1023, 1}, {1024, 4},
                        {256, 4}, {255, 1}, {2040, 4}};
  std::mt19937 rng(61);
  for (const Case& c : cases) {
    for (int trial = 0; trial < 4; ++trial) {
      const auto piled = static_cast<std::uint8_t>(trial == 3 ? 255 : rng() % 256);
      std::vector<std::uint8_t> row(c.length);
      for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = i % c.period == 0 ? piled : static_cast<std::uint8_t>(rng() % (trial == 1 ? 4 : 256));
      // The tail (past the last whole group of four) the piled value too.
      for (std::size_t i = row.size() / 4 * 4; i < row.size(); ++i) row[i] = piled;
      std::array<std::uint64_t, 256> h{};
      for (const std::uint8_t v : row) ++h[v];
      std::vector<std::uint8_t> out;
      bm::threshold_into(row, 0, out);
      ASSERT_EQ(out, marked(row, plain_forms::otsu(h, 255).value_or(128))) << c.length << " " << c.period;
      const std::size_t padding = 1 + rng() % 3000;
      h[255] += padding;
      bm::threshold_padded_into(row, padding, 0, out);
      ASSERT_EQ(out, marked(row, plain_forms::otsu(h, 255).value_or(128))) << c.length << " " << c.period;
    }
  }
}

}  // namespace otsu_pairs_kernel_test
