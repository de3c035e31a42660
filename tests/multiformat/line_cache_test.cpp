// The line cache against the direct thresholds when the two modes are asked for lines in any
// order: an entry whose line the other mode's entry holds too keys on that entry's samples,
// and must still find (and only find) its own line after the other entry moves on.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "multiformat/binarization.hpp"
#include "tests/multiformat/plain_forms.hpp"

namespace bm = barcode_multiformat;

namespace {

// With `forgetting`, a reader done with a long line also drops an entry's runs or the whole
// cache now and then: whatever is asked for afterwards comes back as before.
void every_order(bool forgetting) {
  std::mt19937 rng(11);
  // A few lines, two of them equal in content, so that look-ups hit, share and move on.
  std::array<std::vector<std::uint8_t>, 4> pool;
  for (auto& line : pool) {
    line.resize(1 + rng() % 300);
    for (auto& g : line) g = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 256 : (rng() % 2) * 200 + 20);
  }
  pool[3] = pool[1];
  // A prefix of another line: the same first samples, a different length.
  pool[2].assign(pool[0].begin(), pool[0].begin() + static_cast<std::ptrdiff_t>(pool[0].size() / 2));
  bm::binarization::LineCache cache;
  for (int trial = 0; trial < 400; ++trial) {
    if (forgetting) {
      const unsigned drop = rng() % 8;
      if (drop == 0) cache.release();
      if (drop == 1 || drop == 2) cache.forget_runs(drop - 1);
    }
    const std::vector<std::uint8_t> line = pool[rng() % pool.size()];  // a copy at its own address
    const std::size_t mode = rng() % 2;
    const auto [bits, offsets, widths] = plain_forms::line_entry(line, mode);
    const int ask = static_cast<int>(rng() % 3);
    const auto& entry = ask == 0 ? cache.bits(line, mode) : ask == 1 ? cache.runs(line, mode) : cache.refined(line, mode);
    ASSERT_EQ(entry.bits, bits) << trial;
    if (ask >= 1) {
      ASSERT_EQ(entry.offsets, offsets) << trial;
    }
    const auto& refined = cache.refined(entry);
    ASSERT_EQ(&refined, &entry) << trial;
    ASSERT_EQ(refined.offsets, offsets) << trial;
    ASSERT_EQ(refined.widths, widths) << trial;
    ASSERT_EQ(&cache.bits(line, mode), &entry) << trial;
  }
}

TEST(LineCache, EveryOrderOfModesAndLinesGivesTheDirectEntries) { every_order(false); }

TEST(LineCache, ForgottenRunsAndReleasedLinesComeBackAlike) { every_order(true); }

}  // namespace
