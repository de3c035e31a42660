// The 2D detector kernels whose reading order was changed for speed, against their plain
// forms: the Data Matrix border count (timing modules expected light first, then those
// expected dark, then the L) on borders drawn all dark, all light or as a symbol's, where
// the refusal falls in any of the blocks; and the QR alignment search (the last one to three
// positions of a row as one more four) on windows that run off the image's edges, with
// module sizes that leave every remainder of positions in a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "multiformat/datamatrix/decode.hpp"
#include "multiformat/dm_detect/detect.hpp"
#include "multiformat/qr_detect/alignment.hpp"
#include "tests/multiformat/plain_forms.hpp"

namespace two_d_order_kernel_test {

namespace bm = barcode_multiformat;
namespace dd = barcode_multiformat::dm_detect;

namespace {

float uniform(std::mt19937& rng, float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

enum class Border { dark, light, symbol };

// The border modules under the map drawn all dark, all light or as the finder L and timing
// pattern, each flipped at the given rate (in 64ths).
void draw(std::mt19937& rng, std::vector<std::uint8_t>& image, std::size_t width, std::size_t height,
          const std::array<float, 8>& k, std::size_t rows, std::size_t cols, Border border, unsigned flip_in_64) {
  dd::GridCandidate grid;
  grid.transform = k;
  auto put = [&](std::size_t r, std::size_t c, bool symbol_dark) {
    const bool dark = border == Border::dark ? true : border == Border::light ? false : symbol_dark;
    std::size_t i = 0;
    if (dd::module_pixel(grid, width, height, r, c, i))
      image[i] = (dark != (rng() % 64 < flip_in_64)) ? static_cast<std::uint8_t>(1 + rng() % 255) : 0;
  };
  for (std::size_t c = 0; c < cols; ++c) put(0, c, c % 2 == 0);
  for (std::size_t r = 0; r < rows; ++r) put(r, cols - 1, r % 2 == 1);
  for (std::size_t c = 0; c < cols; ++c) put(rows - 1, c, true);
  for (std::size_t r = 0; r < rows; ++r) put(r, 0, true);
}

}  // namespace

TEST(TwoDOrderKernel, BorderCountMatchesTheModuleWalkOnPlainAndSymbolBorders) {
  std::mt19937 rng(3301);
  const std::size_t width = 320, height = 260;
  std::vector<std::uint8_t> image(width * height);
  int counted = 0, refused = 0;
  for (const auto& size : bm::datamatrix::symbol_sizes()) {
    const std::size_t rows = size.rows, cols = size.columns;
    const float side = static_cast<float>(std::max(rows, cols));
    for (int round = 0; round < 24; ++round) {
      // Noise of any density under the border, so that the modules left alone vary too.
      const unsigned density = rng() % 9;
      for (auto& p : image) p = rng() % 8 < density ? 1 : 0;
      const float module = uniform(rng, 0.8f, std::min(4.0f, 0.95f * static_cast<float>(height) / side));
      const float angle = uniform(rng, 0.0f, 6.2831853f);
      const float ux = module * std::cos(angle), uy = module * std::sin(angle);
      const float extent = module * side;
      // Mostly inside; now and then a corner off the image.
      const float slack = round % 6 == 0 ? 0.3f : 0.0f;
      const float ox = uniform(rng, -slack, 1.0f + slack) * (static_cast<float>(width) - extent) + extent / 2.0f;
      const float oy = uniform(rng, -slack, 1.0f + slack) * (static_cast<float>(height) - extent) + extent / 2.0f;
      const float cx = static_cast<float>(cols) / 2.0f, cy = static_cast<float>(rows) / 2.0f;
      const std::array<float, 8> k{ux, -uy, ox - (ux * cx - uy * cy), uy, ux, oy - (uy * cx + ux * cy),
                                   uniform(rng, -0.001f, 0.001f), uniform(rng, -0.001f, 0.001f)};
      const Border border = round % 3 == 0 ? Border::dark : round % 3 == 1 ? Border::light : Border::symbol;
      // Flip rates around a fifth of the border, where counts land next to the bound.
      draw(rng, image, width, height, k, rows, cols, border, border == Border::symbol ? rng() % 24 : rng() % 64);
      const auto got = dd::grid_border_mismatches(image, width, height, k, rows, cols);
      ASSERT_EQ(got, plain_forms::dm_border(image, width, height, k, rows, cols))
          << rows << "x" << cols << " round " << round;
      (got ? counted : refused) += 1;
    }
  }
  EXPECT_GT(counted, 100);
  EXPECT_GT(refused, 100);
}

TEST(TwoDOrderKernel, AlignmentSearchMatchesPositionByPositionAcrossTheImageEdges) {
  std::mt19937 rng(3302);
  std::size_t found = 0;
  std::array<int, 4> remainders{};
  for (int round = 0; round < 500; ++round) {
    const float module = uniform(rng, 0.8f, 5.0f);
    const std::size_t width = 24 + rng() % 90, height = 24 + rng() % 90;
    std::vector<std::uint8_t> image(width * height);
    const unsigned density = rng() % 9;
    for (auto& v : image) v = rng() % 8 < density ? 1 : 0;
    const float angle = uniform(rng, 0.0f, 6.2831853f);
    const float c = std::cos(angle), s = std::sin(angle);
    const bm::PointF a{module * c, module * s};
    const bm::PointF b{-module * s * 1.02f, module * c * 1.02f};
    // A centre anywhere in the image or a little outside it, so that the window's rows and
    // columns leave the image on any side.
    const bm::PointF centre{uniform(rng, -0.2f, 1.2f) * static_cast<float>(width),
                            uniform(rng, -0.2f, 1.2f) * static_cast<float>(height)};
    // Patterns planted near the centre with a cell flipped now and then.
    for (int p = 0; p < 1 + static_cast<int>(rng() % 4); ++p) {
      const float px = centre.x + uniform(rng, -8.0f, 8.0f) * module;
      const float py = centre.y + uniform(rng, -8.0f, 8.0f) * module;
      plain_forms::paint_pattern(image, width, height, {px, py}, a, b, module, [&](std::uint8_t v) {
        return static_cast<std::uint8_t>(rng() % 12 == 0 ? v ^ 1 : v);
      });
    }
    const float m = (std::hypot(a.x, a.y) + std::hypot(b.x, b.y)) * 0.5f;
    const auto step = std::max<long long>(std::lround(0.4f * m), 1);
    const auto radius = static_cast<long long>(std::ceil(8.0f * m));
    remainders[static_cast<std::size_t>((2 * radius / step + 1) % 4)] += 1;
    plain_forms::expect_plain_positions(image, width, height, centre, a, b, round, found);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(found, 100u);
  for (const int r : remainders) EXPECT_GT(r, 20);
}

}  // namespace two_d_order_kernel_test
