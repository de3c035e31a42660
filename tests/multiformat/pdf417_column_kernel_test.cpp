// The PDF417 reader's and localiser's in-image column comparison against a plain loop over
// the rows, on narrow images (the sixteen-byte form with its lane masks) and wide ones, with
// equal columns that differ in one row (first, last or anywhere); the reader's written-out
// start and stop pattern tests against the general pattern error; the row gate against a
// plain walk over the boundaries; and the reader and the
// localiser with and without the scan's line cache on narrow and wide images whose lines are
// equal in runs and differ here and there, which must find exactly the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/linear/decode.hpp"
#include "multiformat/pdf417/column.hpp"
#include "multiformat/pdf417/detect.hpp"
#include "multiformat/pdf417/localize.hpp"
#include "multiformat/pdf417/rows.hpp"
#include "multiformat/regions.hpp"

namespace pdf417_column_kernel_test {

namespace bm = barcode_multiformat;

namespace {

bool plain_columns_equal(const std::vector<std::uint8_t>& gray, std::size_t width, std::size_t height,
                         std::size_t a, std::size_t b) {
  for (std::size_t y = 0; y < height; ++y)
    if (gray[y * width + a] != gray[y * width + b]) return false;
  return true;
}

// Bars along the long side, each line across the short side the same but for a few lines
// whose samples are changed at a few places (at the ends of the line too).
std::vector<std::uint8_t> barred(std::size_t width, std::size_t height, std::mt19937& rng) {
  const bool tall = height >= width;
  const std::size_t length = tall ? height : width, across = tall ? width : height;
  std::vector<std::uint8_t> line(length);
  bool dark = false;
  for (std::size_t i = 0; i < length;) {
    const std::size_t run = 1 + rng() % 9;
    for (std::size_t k = 0; k < run && i < length; ++k, ++i) line[i] = dark ? 30 : 220;
    dark = !dark;
  }
  std::vector<std::uint8_t> gray(width * height);
  for (std::size_t j = 0; j < across; ++j) {
    std::vector<std::uint8_t> own = line;
    if (rng() % 3 == 0) {
      const std::size_t changes = 1 + rng() % 3;
      for (std::size_t c = 0; c < changes; ++c) {
        const std::size_t at = c == 0 ? (rng() % 2 == 0 ? 0 : length - 1) : rng() % length;
        own[at] = static_cast<std::uint8_t>(255 - own[at]);
      }
    }
    for (std::size_t i = 0; i < length; ++i) gray[tall ? i * width + j : j * width + i] = own[i];
  }
  return gray;
}

}  // namespace

TEST(Pdf417ColumnKernel, ColumnsEqualMatchesThePlainLoop) {
  std::mt19937 rng(41);
  for (int trial = 0; trial < 3000; ++trial) {
    const std::size_t width = 1 + rng() % (trial % 3 == 0 ? 40 : 16);
    const std::size_t height = trial < 30 ? static_cast<std::size_t>(trial) : rng() % (trial % 7 == 0 ? 20000 : 700);
    std::vector<std::uint8_t> gray(width * height);
    for (auto& g : gray) g = static_cast<std::uint8_t>(rng() % 4);
    const std::size_t a = rng() % width, b = rng() % width;
    if (trial % 4 != 0) {
      // Make the columns equal, then perhaps break one row.
      for (std::size_t y = 0; y < height; ++y) gray[y * width + b] = gray[y * width + a];
      if (a != b && height > 0 && trial % 4 != 1) {
        const std::size_t kinds[] = {0, height - 1, rng() % height, height / 2};
        const std::size_t y = kinds[trial % 4];
        gray[y * width + b] = static_cast<std::uint8_t>(gray[y * width + a] + 1);
      }
    }
    ASSERT_EQ(bm::pdf417::columns_equal(gray.data(), width, height, a, b),
              plain_columns_equal(gray, width, height, a, b))
        << "trial " << trial << " width " << width << " height " << height << " columns " << a << ", " << b;
  }
}

TEST(Pdf417ColumnKernel, KeptComparisonsAreTheDirectOnes) {
  std::mt19937 rng(53);
  const std::size_t width = 5, height = 3000;
  std::vector<std::uint8_t> gray(width * height), other(width * height);
  for (std::size_t y = 0; y < height; ++y) {
    const auto v = static_cast<std::uint8_t>(rng() % 3);
    for (std::size_t x = 0; x < width; ++x) gray[y * width + x] = x == 3 && y == height - 1 ? 9 : v;
  }
  for (auto& g : other) g = static_cast<std::uint8_t>(rng() % 2);
  bm::pdf417::ColumnComparisons kept;
  for (int query = 0; query < 400; ++query) {
    const std::size_t a = rng() % width, b = rng() % width;
    const bool on_other = query % 5 == 4;
    const auto& image = on_other ? other : gray;
    ASSERT_EQ(kept.equal(image.data(), width, height, a, b), plain_columns_equal(image, width, height, a, b))
        << "query " << query;
  }
}

TEST(Pdf417ColumnKernel, WrittenOutPatternTestsMatchThePatternError) {
  constexpr std::array<std::uint8_t, 8> start{8, 1, 1, 1, 1, 1, 1, 3};
  constexpr std::array<std::uint8_t, 9> stop{7, 1, 1, 3, 1, 1, 1, 2, 1};
  std::mt19937 rng(47);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  for (int trial = 0; trial < 200000; ++trial) {
    std::array<float, 9> w{};
    const int kind = trial % 5;
    const float module = kind == 4 ? uniform(0.0f, 1.0f) : uniform(0.5f, 12.0f);
    for (std::size_t k = 0; k < 9; ++k) {
      const float nominal = static_cast<float>(trial % 2 == 0 ? start[k % 8] : stop[k]) * module;
      if (kind == 0) w[k] = uniform(0.0f, 40.0f);                            // anything
      else if (kind == 1) w[k] = nominal + uniform(-0.3f, 0.3f) * module;    // near the pattern
      else if (kind == 2) w[k] = nominal + uniform(-1.1f, 1.1f) * module;    // near the per-width bound
      else if (kind == 3) w[k] = std::round(nominal + uniform(-1.0f, 1.0f));  // whole pixels
      else w[k] = nominal;                                                   // modules near 0.65
    }
    if (trial % 997 == 0) w[trial % 9] = std::numeric_limits<float>::quiet_NaN();
    if (trial % 991 == 0) w[trial % 9] = std::numeric_limits<float>::infinity();
    const float bound = trial % 3 == 0 ? 0.18f : uniform(0.0f, 0.3f);
    const float start_error = bm::linear::pattern_error(std::span<const float>(w.data(), 8), start);
    const float stop_error = bm::linear::pattern_error(std::span<const float>(w.data(), 9), stop);
    ASSERT_EQ((bm::pdf417::pattern_within<8, false>(w.data(), start, bound)), start_error <= bound) << trial;
    ASSERT_EQ((bm::pdf417::pattern_within<8, true>(w.data(), start, bound)), start_error < bound) << trial;
    ASSERT_EQ((bm::pdf417::pattern_within<9, true>(w.data(), stop, bound)), stop_error < bound) << trial;
    ASSERT_EQ((bm::pdf417::pattern_within<9, false>(w.data(), stop, bound)), stop_error <= bound) << trial;
  }
  // The error of 10 that a misfit gives passes a bound above it.
  const std::array<float, 8> misfit{1.0f, 9.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 3.0f};
  EXPECT_TRUE((bm::pdf417::pattern_within<8, false>(misfit.data(), start, 10.0f)));
  EXPECT_FALSE((bm::pdf417::pattern_within<8, true>(misfit.data(), start, 10.0f)));
}

TEST(Pdf417ColumnKernel, RowGateMatchesThePlainWalk) {
  // Lines of random runs with start patterns (8 1 1 1 1 1 1 3 modules, stretched and
  // jittered) planted here and there, read both ways, in both colours first.
  std::mt19937 rng(59);
  constexpr std::array<int, 8> start{8, 1, 1, 1, 1, 1, 1, 3};
  std::size_t passed = 0;
  for (int trial = 0; trial < 600; ++trial) {
    std::vector<std::uint8_t> line;
    std::uint8_t value = trial % 2 == 0 ? 30 : 220;
    const std::size_t runs = 20 + rng() % (trial % 10 == 0 ? 3000 : 300);
    const auto put = [&](std::size_t width) {
      for (std::size_t k = 0; k < width; ++k) line.push_back(value);
      value = static_cast<std::uint8_t>(250 - value);
    };
    for (std::size_t r = 0; r < runs; ++r) {
      if (rng() % 97 == 0) {
        const int module = 1 + static_cast<int>(rng() % 4);
        for (const int m : start) put(static_cast<std::size_t>(std::max(1, m * module + static_cast<int>(rng() % 3) - 1)));
      } else {
        put(1 + rng() % 12);
      }
    }
    for (const bool reversed : {false, true}) {
      std::vector<std::uint8_t> read = line;
      if (reversed) std::reverse(read.begin(), read.end());
      std::vector<std::uint8_t> bits;
      bm::threshold_into(read, 0, bits);
      std::vector<std::size_t> edges;
      bm::transition_offsets_into(bits, edges);
      const bool first_dark = bits.front() == 1;
      bool plain = false;
      for (std::size_t r = first_dark ? 0 : 1; r + 25 < edges.size(); r += 2)
        plain = plain || bm::pdf417::accepted_start(edges, r, line, reversed);
      ASSERT_EQ(bm::pdf417::start_gate(edges, first_dark, line, reversed), plain) << "trial " << trial;
      passed += plain;
    }
  }
  EXPECT_GT(passed, 20u);  // the planted patterns are found
}

TEST(Pdf417ColumnKernel, ReaderAndLocaliserFindTheSameWithAndWithoutTheLineCache) {
  std::mt19937 rng(43);
  const std::size_t sizes[][2] = {{3, 6000}, {5, 4000}, {16, 3000}, {17, 2500}, {6000, 3}, {2500, 9}, {40, 40}};
  for (const auto& size : sizes) {
    for (int trial = 0; trial < 4; ++trial) {
      const std::size_t width = size[0], height = size[1];
      const std::vector<std::uint8_t> gray = barred(width, height, rng);
      bm::regions::Regions plain_regions, cached_regions;
      const auto plain = bm::pdf417::detect(gray, width, height, plain_regions);
      bm::binarization::LineCache cache;
      const auto cached = bm::pdf417::detect(gray, width, height, cached_regions, &cache);
      ASSERT_EQ(plain.detections.size(), cached.detections.size());
      EXPECT_EQ(plain.unfinished, cached.unfinished);
      ASSERT_EQ(plain_regions.list().size(), cached_regions.list().size()) << width << "x" << height;
      for (std::size_t i = 0; i < plain_regions.list().size(); ++i)
        EXPECT_EQ(plain_regions.list()[i].polygon, cached_regions.list()[i].polygon);

      const auto alone = bm::pdf_localize::proposals(gray, width, height);
      bm::binarization::LineCache other;
      const auto shared = bm::pdf_localize::proposals(gray, width, height, other.buffers(), &other);
      EXPECT_EQ(alone.limited, shared.limited);
      ASSERT_EQ(alone.list.size(), shared.list.size()) << width << "x" << height;
      for (std::size_t i = 0; i < alone.list.size(); ++i) {
        EXPECT_EQ(alone.list[i].quad, shared.list[i].quad);
        EXPECT_EQ(alone.list[i].support, shared.list[i].support);
      }
    }
  }
}

}  // namespace pdf417_column_kernel_test
