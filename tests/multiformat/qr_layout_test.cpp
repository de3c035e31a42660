#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "multiformat/qr/format.hpp"
#include "multiformat/qr/layout.hpp"
#include "multiformat/qr/version.hpp"

namespace qr_layout_test {

namespace qr = barcode_multiformat::qr;

TEST(QrVersion, AlignmentPositions) {
  EXPECT_TRUE(qr::alignment_positions(1).empty());
  EXPECT_EQ(qr::alignment_positions(2), (std::vector<std::size_t>{6, 18}));
  EXPECT_EQ(qr::alignment_positions(7), (std::vector<std::size_t>{6, 22, 38}));
  EXPECT_EQ(qr::alignment_positions(32), (std::vector<std::size_t>{6, 34, 60, 86, 112, 138}));
  EXPECT_EQ(qr::alignment_positions(36), (std::vector<std::size_t>{6, 24, 50, 76, 102, 128, 154}));
  EXPECT_EQ(qr::alignment_positions(40), (std::vector<std::size_t>{6, 30, 58, 86, 114, 142, 170}));
}

TEST(QrVersion, CodewordCountsAndDataCapacity) {
  // Total codewords and the data capacity of each level (ISO/IEC 18004) for a few versions.
  struct Row {
    std::size_t version, total, data[4];
  };
  const Row rows[] = {
      {1, 26, {19, 16, 13, 9}},         {2, 44, {34, 28, 22, 16}},         {5, 134, {108, 86, 62, 46}},
      {7, 196, {156, 124, 88, 66}},     {10, 346, {274, 216, 154, 122}},   {27, 1828, {1468, 1128, 808, 628}},
      {40, 3706, {2956, 2334, 1666, 1276}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(qr::layout(row.version).size() / 8, row.total) << row.version;
    for (std::size_t level = 0; level < 4; ++level) {
      const auto plan = qr::block_plan(level, row.version, row.total);
      ASSERT_TRUE(plan);
      std::size_t data = 0;
      for (std::size_t b = 0; b < plan->blocks(); ++b) data += plan->data_count(b);
      EXPECT_EQ(data, row.data[level]) << row.version << " level " << level;
    }
  }
  // Every version and level has a consistent plan: at most one codeword of difference
  // between blocks, check codewords fewer than the shortest block.
  for (std::size_t v = 1; v <= 40; ++v) {
    const std::size_t total = qr::layout(v).size() / 8;
    for (std::size_t level = 0; level < 4; ++level) {
      const auto plan = qr::block_plan(level, v, total);
      ASSERT_TRUE(plan) << v;
      EXPECT_GT(plan->short_data, 0u);
      EXPECT_EQ(plan->blocks() * (plan->short_data + plan->ec) + plan->long_blocks, total);
    }
  }
}

TEST(QrVersion, BlockPlanGuards) {
  const auto v5q = qr::block_plan(qr::level::Q, 5, 134);
  ASSERT_TRUE(v5q);
  EXPECT_EQ(v5q->ec, 18u);
  EXPECT_EQ(v5q->short_blocks, 2u);
  EXPECT_EQ(v5q->long_blocks, 2u);
  EXPECT_EQ(v5q->data_count(0), 15u);
  EXPECT_EQ(v5q->data_count(3), 16u);
  // Too few codewords for the check codewords of every block: no plan rather than a
  // wrapped-around data count.
  EXPECT_FALSE(qr::block_plan(qr::level::H, 40, 100));
  EXPECT_FALSE(qr::block_plan(qr::level::L, 1, 6));
  EXPECT_FALSE(qr::block_plan(4, 1, 26));
  EXPECT_FALSE(qr::block_plan(0, 41, 26));
}

TEST(QrLayout, FunctionModulesAreLeftOut) {
  EXPECT_EQ(qr::layout(1).size(), 208u);
  EXPECT_EQ(qr::layout(2).size(), 44u * 8 + 7);
  EXPECT_TRUE(qr::layout(0).empty());
  EXPECT_TRUE(qr::layout(41).empty());
  for (std::size_t v : {1u, 2u, 7u, 40u}) {
    const std::size_t n = qr::size(v);
    const auto entries = qr::layout(v);
    std::set<std::size_t> seen;
    for (const auto& e : entries) {
      const std::size_t x = e.module % n, y = e.module / n;
      EXPECT_TRUE(seen.insert(e.module).second);
      EXPECT_FALSE(x == 6 || y == 6);
      EXPECT_FALSE(x <= 8 && y <= 8);
      EXPECT_FALSE(x >= n - 8 && y <= 8);
      EXPECT_FALSE(x <= 8 && y >= n - 8);
      if (v >= 7) {
        EXPECT_FALSE(x >= n - 11 && x <= n - 9 && y <= 5) << v;
        EXPECT_FALSE(y >= n - 11 && y <= n - 9 && x <= 5) << v;
      }
    }
    // Reading starts upward in the bottom-right corner.
    EXPECT_EQ(entries[0].module, (n - 1) * n + n - 1);
    EXPECT_EQ(entries[1].module, (n - 1) * n + n - 2);
    EXPECT_EQ(entries[2].module, (n - 2) * n + n - 1);
  }
  // Version 2's alignment pattern around (18, 18) is skipped; (16..20) x (16..20).
  for (const auto& e : qr::layout(2)) {
    const std::size_t x = e.module % 25, y = e.module / 25;
    EXPECT_FALSE(x >= 16 && x <= 20 && y >= 16 && y <= 20);
  }
}

TEST(QrLayout, MaskBits) {
  // Module (x 20, y 20) of version 1 is the first entry: i = j = 20.
  const auto entries = qr::layout(1);
  const std::uint8_t bits = entries[0].mask_bits;
  // 0: (i+j)%2==0 yes; 1: i%2==0 yes; 2: j%3==0 no; 3: (i+j)%3==0 no; 4: (10+6)%2==0 yes;
  // 5: 400%2 + 400%3 = 1 no; 6: (0+1)%2 no; 7: (0+1)%2 no.
  EXPECT_EQ(bits, 0b00010011);
}

TEST(QrLayout, CacheIsBuiltOnceAndShared) {
  const auto& a = qr::LAYOUTS.get(10);
  const auto& b = qr::LAYOUTS.get(10);
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.size(), qr::layout(10).size());
  EXPECT_TRUE(qr::LAYOUTS.get(0).empty());
}

TEST(QrFormat, Words) {
  EXPECT_EQ(qr::FORMAT_WORDS[0], 0x5412);
  EXPECT_EQ(qr::FORMAT_WORDS[1], 0x5125);
  EXPECT_EQ(qr::FORMAT_WORDS[2], 0x5E7C);
  EXPECT_EQ(qr::FORMAT_WORDS[3], 0x5B4B);
  for (std::size_t a = 0; a < 32; ++a) {
    for (std::size_t b = a + 1; b < 32; ++b) EXPECT_GE(qr::hamming(qr::FORMAT_WORDS[a], qr::FORMAT_WORDS[b]), 7u);
  }
  EXPECT_EQ(qr::format_level(0b01000), qr::level::L);
  EXPECT_EQ(qr::format_level(0b00000), qr::level::M);
  EXPECT_EQ(qr::format_level(0b11000), qr::level::Q);
  EXPECT_EQ(qr::format_level(0b10000), qr::level::H);
}

namespace {

// A 21 x 21 grid with perfect timing and both format copies of one word.
std::vector<std::uint8_t> header_grid(std::size_t n, std::uint16_t copy1, std::uint16_t copy2) {
  std::vector<std::uint8_t> grid(n * n, 0);
  for (std::size_t j = 8; j <= n - 9; ++j) {
    grid[6 * n + j] = j % 2 == 0;
    grid[j * n + 6] = j % 2 == 0;
  }
  for (std::size_t bit = 0; bit < 15; ++bit) {
    const auto a = qr::format_copy1_position(bit);
    const auto b = qr::format_copy2_position(bit, n);
    grid[a.y * n + a.x] = (copy1 >> bit) & 1;
    grid[b.y * n + b.x] = (copy2 >> bit) & 1;
  }
  return grid;
}

}  // namespace

TEST(QrFormat, LocalizationScore) {
  const std::uint16_t word = qr::FORMAT_WORDS[13];
  auto grid = header_grid(21, word, word);
  EXPECT_EQ(qr::localization_score(grid, 21), std::optional(1.0f));
  // Two bits off in each copy is still the word; three is not.
  grid = header_grid(21, word ^ 0x0011, word ^ 0x4100);
  EXPECT_EQ(qr::localization_score(grid, 21), std::optional(1.0f));
  grid = header_grid(21, word ^ 0x0111, word);
  EXPECT_FALSE(qr::localization_score(grid, 21));
  // One bad timing module of ten: 0.9; five: 0.5, no score.
  grid = header_grid(21, word, word);
  grid[6 * 21 + 8] ^= 1;
  EXPECT_NEAR(*qr::localization_score(grid, 21), 0.9f, 1e-6f);
  for (std::size_t j = 9; j <= 12; ++j) grid[6 * 21 + j] ^= 1;
  EXPECT_FALSE(qr::localization_score(grid, 21));
  // Wrong sizes.
  EXPECT_FALSE(qr::localization_score(std::vector<std::uint8_t>(400, 0), 20));
  EXPECT_FALSE(qr::localization_score(header_grid(21, word, word), 22));
}

TEST(QrFormat, PlausibleImageHeader) {
  const std::size_t n = 25;
  const std::uint16_t word = qr::FORMAT_WORDS[21];
  const auto grid = header_grid(n, word, word);
  auto sampler_of = [n](const std::vector<std::uint8_t>& g, std::size_t limit) {
    return [&g, n, limit](std::size_t x, std::size_t y) {
      if (x >= limit || y >= n) return qr::Module::outside;
      return g[y * n + x] ? qr::Module::dark : qr::Module::light;
    };
  };
  EXPECT_TRUE(qr::plausible_image_header(n, sampler_of(grid, n)));
  // Column n - 1 holds bit 0 of copy 2: outside there is enough to say no.
  EXPECT_FALSE(qr::plausible_image_header(n, sampler_of(grid, n - 1)));
  // A mirrored symbol passes through the transposed readings.
  std::vector<std::uint8_t> mirrored(n * n);
  for (std::size_t y = 0; y < n; ++y) {
    for (std::size_t x = 0; x < n; ++x) mirrored[x * n + y] = grid[y * n + x];
  }
  EXPECT_TRUE(qr::plausible_image_header(n, sampler_of(mirrored, n)));
  // No format word within 3 bits: every word has at least 5 set bits.
  EXPECT_FALSE(qr::plausible_image_header(n, sampler_of(header_grid(n, 0, 0), n)));
  // Timing: 40 % of the 18 modules may disagree (5 x 7 = 35 <= 36), 8 may not.
  auto damaged = grid;
  for (std::size_t j = 8; j < 15; ++j) damaged[6 * n + j] ^= 1;
  EXPECT_TRUE(qr::plausible_image_header(n, sampler_of(damaged, n)));
  damaged[6 * n + 15] ^= 1;
  EXPECT_FALSE(qr::plausible_image_header(n, sampler_of(damaged, n)));
  // Too small for the second copy.
  EXPECT_FALSE(qr::plausible_image_header(7, sampler_of(grid, n)));
}

}  // namespace qr_layout_test
