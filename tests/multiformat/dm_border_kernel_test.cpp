// The Data Matrix border count (one side at a time with the side's fixed products made once)
// against a module-by-module walk through module_pixel, on the detector's real sizes, on
// grids that leave the image at any module, on borders planted with a few flipped modules
// (so that counts near the bound come up), and on an image too wide for 16-bit indices.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "multiformat/datamatrix/decode.hpp"
#include "multiformat/dm_detect/detect.hpp"
#include "tests/multiformat/plain_forms.hpp"

namespace dd = barcode_multiformat::dm_detect;

namespace {

float uniform(std::mt19937& rng, float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

// A grid of cols x rows modules of 0.8 to 4 pixels at a random angle with a slight
// perspective, placed so that it mostly fits the image and sometimes runs off an edge.
std::array<float, 8> random_map(std::mt19937& rng, std::size_t width, std::size_t height, std::size_t cols,
                                std::size_t rows) {
  const float side = static_cast<float>(cols > rows ? cols : rows);
  const float fits = 0.9f * static_cast<float>(width < height ? width : height) / side;
  const float angle = uniform(rng, 0.0f, 6.2831853f), module = uniform(rng, 0.8f, fits < 4.0f ? fits : 4.0f);
  const float ux = module * std::cos(angle), uy = module * std::sin(angle);
  const float extent = module * side;
  const float ox = uniform(rng, -0.1f, 1.1f) * static_cast<float>(width) + uniform(rng, -0.5f, 0.5f) * extent;
  const float oy = uniform(rng, -0.1f, 1.1f) * static_cast<float>(height) + uniform(rng, -0.5f, 0.5f) * extent;
  const float g = uniform(rng, -0.002f, 0.002f), h = uniform(rng, -0.002f, 0.002f);
  return {ux, -uy, ox, uy, ux, oy, g, h};
}

// The border drawn under the map with each module flipped at the given rate (in 64ths).
void plant(std::mt19937& rng, std::vector<std::uint8_t>& image, std::size_t width, std::size_t height,
           const std::array<float, 8>& k, std::size_t rows, std::size_t cols, unsigned flip_in_64) {
  dd::GridCandidate grid;
  grid.transform = k;
  auto put = [&](std::size_t r, std::size_t c, bool dark) {
    std::size_t i = 0;
    if (dd::module_pixel(grid, width, height, r, c, i)) image[i] = (dark != (rng() % 64 < flip_in_64)) ? 1 : 0;
  };
  for (std::size_t c = 0; c < cols; ++c) put(0, c, c % 2 == 0);
  for (std::size_t r = 0; r < rows; ++r) put(r, cols - 1, r % 2 == 1);
  for (std::size_t c = 0; c < cols; ++c) put(rows - 1, c, true);
  for (std::size_t r = 0; r < rows; ++r) put(r, 0, true);
}

void check(std::mt19937& rng, std::size_t width, std::size_t height, int rounds) {
  const auto sizes = barcode_multiformat::datamatrix::symbol_sizes();
  // The sizes whose smallest modules fit the image.
  std::vector<barcode_multiformat::datamatrix::SymbolSize> fitting;
  for (const auto& size : sizes)
    if (0.8f * static_cast<float>(size.rows > size.columns ? size.rows : size.columns) <
        0.9f * static_cast<float>(width < height ? width : height))
      fitting.push_back(size);
  ASSERT_FALSE(fitting.empty());
  int counted = 0, refused = 0;
  std::vector<std::uint8_t> noise(width * height), image;
  for (int round = 0; round < rounds; ++round) {
    if (round % 40 == 0) {
      const unsigned density = rng() % 8;
      for (auto& p : noise) p = rng() % 8 < density ? static_cast<std::uint8_t>(1 + rng() % 255) : 0;
    }
    image = noise;
    const auto& size = fitting[rng() % fitting.size()];
    const std::size_t rows = size.rows, cols = size.columns;
    const auto k = random_map(rng, width, height, cols, rows);
    if (round % 3 != 0) plant(rng, image, width, height, k, rows, cols, rng() % 20);
    const auto got = dd::grid_border_mismatches(image, width, height, k, rows, cols);
    ASSERT_EQ(got, plain_forms::dm_border(image, width, height, k, rows, cols))
        << "round " << round << " size " << rows << "x" << cols;
    (got ? counted : refused) += 1;
  }
  EXPECT_GT(counted, rounds / 40);
  EXPECT_GT(refused, rounds / 40);
}

}  // namespace

TEST(DmBorderKernel, AgreesWithTheModuleWalkOnEverySize) {
  std::mt19937 rng(2203);
  check(rng, 400, 300, 3000);
}

TEST(DmBorderKernel, AgreesOnSmallImagesWhereGridsRunOff) {
  std::mt19937 rng(2204);
  check(rng, 90, 70, 2000);
}

TEST(DmBorderKernel, AgreesOnAnImageTooWideForShortIndices) {
  std::mt19937 rng(2205);
  check(rng, 33000, 40, 400);
}
