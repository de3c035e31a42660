// The Data Matrix border count (one side at a time with the side's fixed products made once)
// against a module-by-module walk through module_pixel, on the detector's real sizes, on
// grids that leave the image at any module, on borders planted with a few flipped modules
// (so that counts near the bound come up), and on an image too wide for 16-bit indices.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "multiformat/datamatrix/decode.hpp"
#include "multiformat/dm_detect/detect.hpp"
#include "tests/multiformat/plain_forms.hpp"

namespace dm_border_kernel_test {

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

namespace {

// Bit for bit: the maps, sizes, ratios and corners of two hypothesis lists, in order.
void expect_same(const std::vector<dd::GridCandidate>& got, const std::vector<dd::GridCandidate>& want, int round) {
  ASSERT_EQ(got.size(), want.size()) << "round " << round;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(std::memcmp(got[i].transform.data(), want[i].transform.data(), sizeof(got[i].transform)), 0)
        << "round " << round << " hypothesis " << i;
    EXPECT_EQ(std::memcmp(&got[i].polygon, &want[i].polygon, sizeof(got[i].polygon)), 0)
        << "round " << round << " hypothesis " << i;
    EXPECT_EQ(std::memcmp(&got[i].ratio, &want[i].ratio, sizeof(float)), 0) << "round " << round;
    EXPECT_EQ(got[i].size.rows, want[i].size.rows);
    EXPECT_EQ(got[i].size.columns, want[i].size.columns);
  }
}

}  // namespace

// The four margins of a size made side by side against one margin at a time: quads around
// planted borders (so that some hypotheses pass), skewed and perspective ones, quads that
// run off the image, and flat ones whose maps do not exist for some margins.
TEST(DmBorderKernel, HypothesesAgreeWithOneMarginAtATime) {
  std::mt19937 rng(2206);
  const std::size_t width = 240, height = 200;
  const auto sizes = barcode_multiformat::datamatrix::symbol_sizes();
  std::vector<std::uint8_t> image(width * height);
  std::size_t passed = 0;
  for (int round = 0; round < 1500; ++round) {
    const unsigned density = rng() % 3;
    for (auto& p : image) p = rng() % 8 < density ? static_cast<std::uint8_t>(1 + rng() % 255) : 0;
    const auto& size = sizes[rng() % 12];
    const std::size_t rows = size.rows, cols = size.columns;
    const auto k = random_map(rng, width, height, cols, rows);
    plant(rng, image, width, height, k, rows, cols, rng() % 3);
    // The grid's corners, moved a little.
    auto corner = [&](float c, float r) {
      const float den = k[6] * c + k[7] * r + 1.0f;
      return barcode_multiformat::PointF{(k[0] * c + k[1] * r + k[2]) / den + uniform(rng, -0.3f, 0.3f),
                                         (k[3] * c + k[4] * r + k[5]) / den + uniform(rng, -0.3f, 0.3f)};
    };
    const float fc = static_cast<float>(cols), fr = static_cast<float>(rows);
    dd::Quad q{corner(0.0f, 0.0f), corner(fc, 0.0f), corner(fc, fr), corner(0.0f, fr)};
    if (round % 5 == 1) std::swap(q[1], q[3]);
    if (round % 7 == 2) {
      // Three corners on a line, or all four on one point: no map for the bare quad.
      q[2] = {q[1].x + (q[1].x - q[0].x), q[1].y + (q[1].y - q[0].y)};
      if (round % 14 == 2) q = {q[0], q[0], q[0], q[0]};
    }
    std::array<std::size_t, 4> edges{};
    for (auto& e : edges) e = round % 3 == 0 ? 18 : 12 + rng() % 8;
    const auto want = plain_forms::dm_hypotheses(image, width, height, q, edges);
    expect_same(dd::quad_hypotheses(image, width, height, q, edges), want, round);
    passed += want.size();
  }
  EXPECT_GT(passed, 50u);
}

// A quad met again in the candidate list, the same corners turned round, takes the hypotheses
// made for its first copy: they must be the list it would make itself, in its own order. Quads
// around planted borders (so that hypotheses pass), each turned by 0 to 3 corners, with edge
// counts that let some turns through and not others; a quad with one corner a bit off, its
// corners in the other hand's order, or other edge counts is not met again.
TEST(DmBorderKernel, QuadMetAgainTakesTheHypothesesItWouldMake) {
  std::mt19937 rng(2207);
  const std::size_t width = 240, height = 200;
  const auto sizes = barcode_multiformat::datamatrix::symbol_sizes();
  std::vector<std::uint8_t> image(width * height);
  barcode_multiformat::datamatrix::SymbolSize big_square{};
  for (const auto& size : sizes)
    if (size.rows == 104 && size.columns == 104) big_square = size;
  ASSERT_EQ(big_square.rows, 104u);
  std::size_t compared = 0;
  for (int round = 0; round < 300; ++round) {
    for (auto& p : image) p = rng() % 8 < 1 ? 1 : 0;
    const auto& size = round % 2 == 0 ? big_square : sizes[rng() % 12];
    const std::size_t rows = size.rows, cols = size.columns;
    const auto k = random_map(rng, width, height, cols, rows);
    plant(rng, image, width, height, k, rows, cols, round % 2 == 0 ? 0 : rng() % 3);
    if (round % 2 == 0) {
      // A grid of 10 x 10 turned a quarter round planted over the grid of 104 x 104 on the
      // same square (its point (c, r) is the large grid's point (104 - 10.4 r, 10.4 c)): the
      // small grid's border takes few of the large one's samples, so that hypotheses of two
      // turns of one hand pass and their order among the turns shows.
      const std::size_t n = 10;
      const float big = static_cast<float>(cols), scale = big / static_cast<float>(n), d0 = k[6] * big + 1.0f;
      const std::array<float, 8> turned{k[1] * scale / d0,  -k[0] * scale / d0, (k[0] * big + k[2]) / d0,
                                        k[4] * scale / d0,  -k[3] * scale / d0, (k[3] * big + k[5]) / d0,
                                        k[7] * scale / d0,  -k[6] * scale / d0};
      plant(rng, image, width, height, turned, n, n, 0);
    }
    auto corner = [&](float c, float r) {
      const float den = k[6] * c + k[7] * r + 1.0f;
      const float jitter = round % 2 == 0 ? 0.0f : 0.3f;
      return barcode_multiformat::PointF{(k[0] * c + k[1] * r + k[2]) / den + uniform(rng, -jitter, jitter),
                                         (k[3] * c + k[4] * r + k[5]) / den + uniform(rng, -jitter, jitter)};
    };
    const float fc = static_cast<float>(cols), fr = static_cast<float>(rows);
    const dd::Quad q{corner(0.0f, 0.0f), corner(fc, 0.0f), corner(fc, fr), corner(0.0f, fr)};
    std::array<std::size_t, 4> edges{};
    for (auto& e : edges) e = round % 3 == 0 || round % 2 == 0 ? 18 : 12 + rng() % 8;
    for (std::size_t s = 0; s < 4; ++s) {
      const dd::Quad turned{q[s], q[(s + 1) % 4], q[(s + 2) % 4], q[(s + 3) % 4]};
      const std::array<std::size_t, 4> turned_edges{edges[s], edges[(s + 1) % 4], edges[(s + 2) % 4],
                                                    edges[(s + 3) % 4]};
      const auto got = dd::hypotheses_met_again(image, width, height, q, edges, turned, turned_edges);
      ASSERT_TRUE(got) << "round " << round << " turn " << s;
      expect_same(*got, plain_forms::dm_hypotheses(image, width, height, turned, turned_edges), round);
      compared += got->size();
      std::array<std::size_t, 4> other_edges = turned_edges;
      other_edges[rng() % 4] += 1;
      EXPECT_FALSE(dd::hypotheses_met_again(image, width, height, q, edges, turned, other_edges));
    }
    dd::Quad off = q;
    off[2].x = std::nextafter(off[2].x, 1e9f);
    EXPECT_FALSE(dd::hypotheses_met_again(image, width, height, q, edges, off, edges)) << "round " << round;
    const dd::Quad other_hand{q[0], q[3], q[2], q[1]};
    EXPECT_FALSE(dd::hypotheses_met_again(image, width, height, q, edges, other_hand, edges)) << "round " << round;
  }
  EXPECT_GT(compared, 50u);
}

}  // namespace dm_border_kernel_test
