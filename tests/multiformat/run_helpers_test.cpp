// The run helpers the linear and PDF417 readers share, against their plain definitions:
// transition offsets of any byte row, edge refinement in both reading directions and at the
// row ends, the finder pre-test of the DataBar family, and the keyed chains of the stacked
// accumulators.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/linear/databar.hpp"
#include "multiformat/linear/expanded.hpp"

namespace run_helpers_test {

namespace bm = barcode_multiformat;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes random_runs(std::size_t n, std::uint32_t seed, std::uint8_t dark, std::uint8_t light, int longest) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> run(1, longest);
  Bytes out;
  bool is_dark = seed % 2 == 0;
  while (out.size() < n) {
    const int k = run(rng);
    for (int i = 0; i < k && out.size() < n; ++i) out.push_back(is_dark ? dark : light);
    is_dark = !is_dark;
  }
  return out;
}

TEST(RunHelpers, TransitionOffsetsOfAnyBytes) {
  // Bit rows of 0/1, 0/255 and arbitrary values, long and short, reused buffer.
  std::vector<std::size_t> out{5, 6, 7};
  for (std::uint32_t seed = 0; seed < 30; ++seed) {
    const std::size_t n = seed < 10 ? seed : 40 + 37 * seed;
    Bytes bits = seed % 3 == 0 ? random_runs(n, seed, 1, 0, 9)
                 : seed % 3 == 1 ? random_runs(n, seed, 255, 0, 3)
                                 : random_runs(n, seed, static_cast<std::uint8_t>(seed), 128, 20);
    std::vector<std::size_t> expected{0};
    for (std::size_t j = 1; j < bits.size(); ++j)
      if (bits[j] != bits[j - 1]) expected.push_back(j);
    if (!bits.empty()) expected.push_back(bits.size());
    bm::transition_offsets_into(bits, out);
    ASSERT_EQ(out, expected) << seed;
  }
}

TEST(RunHelpers, RefinedWidthsAreTheRefinedEdgesBothWays) {
  std::mt19937 rng(11);
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    const std::size_t n = 2 + seed * 7;
    Bytes gray(n);
    std::uniform_int_distribution<int> level(0, 255);
    for (auto& g : gray) g = static_cast<std::uint8_t>(level(rng));
    // Every offset, so that the row ends (offsets 1 and n - 1) are among them.
    std::vector<std::size_t> offsets;
    for (std::size_t k = 0; k <= n; ++k) offsets.push_back(k);
    for (const bool reversed : {false, true}) {
      std::vector<float> widths{9.0f};
      bm::refine_run_offsets_into(offsets, gray, reversed, widths);
      ASSERT_EQ(widths.size(), offsets.size() - 1);
      float previous = 0.0f;
      for (std::size_t i = 1; i + 1 < offsets.size(); ++i) {
        const float position = bm::refined_edge(offsets[i], gray, reversed);
        ASSERT_EQ(widths[i - 1], position - previous) << seed << " " << reversed << " " << i;
        previous = position;
      }
      ASSERT_EQ(widths.back(), static_cast<float>(n) - previous);
    }
  }
}

TEST(RunHelpers, FinderPlacesAreWhereMatchFinderCanFindSomething) {
  // Wherever the pre-test fails, no rows of either table find a finder, either way round.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> width(0.3f, 12.0f);
  std::vector<float> runs(4000);
  for (float& w : runs) w = width(rng);
  std::vector<std::uint8_t> places;
  bm::databar::finder_places_into(runs, places);
  ASSERT_EQ(places.size(), runs.size());
  std::size_t possible = 0;
  for (std::size_t at = 0; at < runs.size(); ++at) {
    const auto from = std::span<const float>(runs).subspan(at);
    ASSERT_EQ(places[at] != 0, bm::databar::finder_possible(runs, at)) << at;
    possible += places[at];
    if (places[at] != 0) continue;
    for (const bool mirrored : {false, true}) {
      EXPECT_FALSE(bm::databar::match_finder(from, bm::databar::finder_rows, mirrored)) << at;
      EXPECT_FALSE(bm::databar::match_finder(from, bm::expanded::finder_rows, mirrored)) << at;
    }
  }
  EXPECT_GT(possible, 0u);
  EXPECT_LT(possible, runs.size());
}

TEST(RunHelpers, KeyChainsKeepEachKeysElementsInOrder) {
  // More keys than buckets, so that keys share buckets; every chain holds all elements with
  // its bucket's keys in ascending order, among them every element of the key.
  bm::databar::KeyChains chains;
  EXPECT_EQ(chains.first(7), -1);
  std::vector<std::uint64_t> keys;
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::uint64_t> key(0, 9000);
  for (int i = 0; i < 12000; ++i) {
    keys.push_back(key(rng));
    chains.add(keys.back());
  }
  ASSERT_EQ(chains.size(), keys.size());
  for (const std::uint64_t k : {keys[0], keys[17], keys[11999], std::uint64_t{9001}}) {
    std::vector<std::int32_t> mine;
    std::int32_t previous = -1;
    for (std::int32_t i = chains.first(k); i >= 0; i = chains.next(i)) {
      ASSERT_GT(i, previous);
      previous = i;
      if (keys[static_cast<std::size_t>(i)] == k) mine.push_back(i);
    }
    std::vector<std::int32_t> expected;
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == k) expected.push_back(static_cast<std::int32_t>(i));
    EXPECT_EQ(mine, expected) << k;
  }
}

}  // namespace

}  // namespace run_helpers_test
