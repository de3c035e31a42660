// The line cache against the direct thresholds when the two modes are asked for lines in any
// order: an entry whose line the other mode's entry holds too keys on that entry's samples,
// and must still find (and only find) its own line after the other entry moves on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "multiformat/binarization.hpp"
#include "tests/multiformat/plain_forms.hpp"

namespace line_cache_test {

namespace bm = barcode_multiformat;

namespace {

// With `forgetting`, a reader done with a long line also drops an entry's runs, an entry or
// the whole cache now and then: whatever is asked for afterwards comes back as before.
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
      const unsigned drop = rng() % 10;
      if (drop == 0) cache.release();
      if (drop == 1 || drop == 2) cache.forget_runs(drop - 1);
      if (drop == 3 || drop == 4) cache.forget(drop - 3);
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

namespace {

// The levels kept for the rows and columns of the cache's image: every line read through its
// place, in any order and again, has the direct bits of its samples; a place that is not a
// whole row or column of that image (another image, a short line, an index past the end)
// keeps nothing and still gives the direct bits of the line handed in.
TEST(LineCache, KeptRowAndColumnLevelsGiveTheDirectBits) {
  std::mt19937 rng(5);
  const std::size_t width = 37, height = 23;
  std::vector<std::uint8_t> image(width * height);
  for (auto& g : image) g = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 256 : (rng() % 2) * 180 + 30);
  // Row 4 equal to row 3 and column 6 to column 5: equal lines at different places.
  std::copy_n(image.begin() + 3 * width, width, image.begin() + 4 * width);
  for (std::size_t y = 0; y < height; ++y) image[y * width + 6] = image[y * width + 5];
  const std::vector<std::uint8_t> other = image;
  bm::binarization::LineCache cache(image, width, height);
  const auto line_at = [&](bool column, std::size_t index) {
    std::vector<std::uint8_t> line;
    if (column)
      for (std::size_t y = 0; y < height; ++y) line.push_back(image[y * width + index]);
    else
      line.assign(image.begin() + static_cast<std::ptrdiff_t>(index * width),
                  image.begin() + static_cast<std::ptrdiff_t>((index + 1) * width));
    return line;
  };
  for (int trial = 0; trial < 300; ++trial) {
    const bool column = rng() % 2 == 0;
    const std::size_t index = rng() % (column ? width : height);
    std::vector<std::uint8_t> line = line_at(column, index);
    const std::size_t mode = rng() % 2;
    const unsigned kind = rng() % 5;
    bm::binarization::LinePlace place{image.data(), column, index};
    if (kind == 1) place.image = other.data();
    if (kind == 2) place.index = column ? width + index : height + index;
    if (kind == 3) {
      // A shorter line at a true place, with other samples: its own bits, not the place's.
      line.resize(line.size() / 2);
      for (auto& g : line) g = static_cast<std::uint8_t>(255 - g);
    }
    std::vector<std::uint8_t> expected;
    bm::threshold_into(line, mode, expected);
    std::vector<std::uint8_t> out{7, 7};
    cache.threshold_into(line, mode, place, out);
    ASSERT_EQ(out, expected) << trial;
    ASSERT_EQ(cache.bits(line, mode, place).bits, expected) << trial;
    ASSERT_EQ(cache.refined(line, mode, place).offsets, plain_forms::line_entry(line, mode).offsets) << trial;
  }
}

}  // namespace

namespace {

// Rows of the cache's own image are read where they lie (no copy of their samples): handed
// in place, as copies, or as a stretch of the image that is no row, in any order of modes, and
// beside an entry forgotten on the way, each gives the direct entry of its samples; an equal
// line handed in as a copy finds the entry of the row in place.
TEST(LineCache, LinesOfTheImageInPlaceGiveTheDirectEntries) {
  std::mt19937 rng(19);
  const std::size_t width = 301, height = 9;
  std::vector<std::uint8_t> image(width * height);
  for (auto& g : image) g = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 256 : (rng() % 2) * 180 + 30);
  std::copy_n(image.begin() + 2 * width, width, image.begin() + 5 * width);  // rows 2 and 5 equal
  bm::binarization::LineCache cache(image, width, height);
  for (int trial = 0; trial < 400; ++trial) {
    const std::size_t row = rng() % height, mode = rng() % 2;
    const unsigned kind = rng() % 4;
    std::span<const std::uint8_t> line(image.data() + row * width, width);
    // A stretch across two rows, in place, at no row's place.
    if (kind == 1 && row + 1 < height) line = std::span<const std::uint8_t>(image.data() + row * width + 7, width);
    const std::vector<std::uint8_t> copy(line.begin(), line.end());
    if (kind == 2) line = copy;
    if (kind == 3) cache.forget(1 - mode);
    const bm::binarization::LinePlace place{image.data(), false, row};
    const auto [bits, offsets, widths] = plain_forms::line_entry(copy, mode);
    const auto& entry = cache.refined(line, mode, kind == 1 ? bm::binarization::LinePlace{} : place);
    ASSERT_EQ(entry.bits, bits) << trial;
    ASSERT_EQ(entry.offsets, offsets) << trial;
    ASSERT_EQ(entry.widths, widths) << trial;
    ASSERT_EQ(&cache.bits(copy, mode), &entry) << trial;
  }
}

}  // namespace

}  // namespace line_cache_test
