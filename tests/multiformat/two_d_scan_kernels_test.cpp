// The faster forms of the 2D detectors' scans against plain forms written here, on random
// input: the Data Matrix grid sampling and border count against module-by-module lookups,
// the two labelling passes of the Data Matrix candidates on noise of many densities, the
// Aztec seven-run test against the float sum, and the QR triple order against a list built
// with plain sorts. Counts, outcomes and orders must agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "multiformat/aztec_detect/centers.hpp"
#include "multiformat/dm_detect/candidates.hpp"
#include "multiformat/dm_detect/detect.hpp"
#include "tests/multiformat/plain_forms.hpp"
#include "multiformat/qr_detect/triples.hpp"

namespace two_d_scan_kernels_test {

namespace bm = barcode_multiformat;
namespace dd = barcode_multiformat::dm_detect;

namespace {

float uniform(std::mt19937& rng, float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

std::vector<std::uint8_t> noise(std::mt19937& rng, std::size_t width, std::size_t height, unsigned dark_in_8) {
  std::vector<std::uint8_t> image(width * height);
  for (auto& p : image) p = rng() % 8 < dark_in_8 ? static_cast<std::uint8_t>(1 + rng() % 3) : 0;
  return image;
}

// A module map of a grid laid over the image: a random origin, module steps of 1 to 6 pixels
// in a random direction and a slight perspective; some run off the image.
std::array<float, 8> random_map(std::mt19937& rng, std::size_t width, std::size_t height, std::size_t cols,
                                std::size_t rows) {
  const float angle = uniform(rng, 0.0f, 6.2831853f), module = uniform(rng, 1.0f, 6.0f);
  const float ux = module * std::cos(angle), uy = module * std::sin(angle);
  const float ox = uniform(rng, -0.2f, 1.0f) * static_cast<float>(width);
  const float oy = uniform(rng, -0.2f, 1.0f) * static_cast<float>(height);
  const float g = uniform(rng, -0.004f, 0.004f), h = uniform(rng, -0.004f, 0.004f);
  (void)cols;
  (void)rows;
  return {ux, -uy, ox, uy, ux, oy, g, h};
}

// A border of the given orientation drawn into the image under the map, with a few modules flipped.
void plant_border(std::mt19937& rng, std::vector<std::uint8_t>& image, std::size_t width, std::size_t height,
                  const std::array<float, 8>& k, std::size_t rows, std::size_t cols) {
  dd::GridCandidate grid;
  grid.transform = k;
  auto put = [&](std::size_t r, std::size_t c, bool dark) {
    std::size_t i = 0;
    if (dd::module_pixel(grid, width, height, r, c, i)) image[i] = (dark != (rng() % 12 == 0)) ? 1 : 0;
  };
  for (std::size_t c = 0; c < cols; ++c) put(0, c, c % 2 == 0);
  for (std::size_t r = 0; r < rows; ++r) put(r, cols - 1, r % 2 == 1);
  for (std::size_t c = 0; c < cols; ++c) put(rows - 1, c, true);
  for (std::size_t r = 0; r < rows; ++r) put(r, 0, true);
}

}  // namespace

TEST(TwoDScanKernels, DataMatrixGridSamplingAgreesWithModulePixel) {
  std::mt19937 rng(21);
  int counted = 0, refused = 0, sampled = 0;
  const std::size_t sides[][2] = {{10, 10}, {12, 12}, {16, 16}, {26, 26}, {8, 18}, {12, 36}, {7, 9}, {1, 1}, {3, 1}};
  for (int round = 0; round < 3000; ++round) {
    const std::size_t width = 40 + rng() % 300, height = 40 + rng() % 300;
    std::vector<std::uint8_t> image = noise(rng, width, height, 1 + rng() % 6);
    const auto& side = sides[rng() % std::size(sides)];
    const std::size_t rows = side[0], cols = side[1];
    const auto k = random_map(rng, width, height, cols, rows);
    if (round % 2 == 0) plant_border(rng, image, width, height, k, rows, cols);
    const auto got = dd::grid_border_mismatches(image, width, height, k, rows, cols);
    const auto want = plain_forms::dm_border(image, width, height, k, rows, cols);
    ASSERT_EQ(got, want) << "round " << round;
    (got ? counted : refused) += 1;

    std::vector<std::uint8_t> modules;
    const bool inside = dd::grid_modules(image, width, height, k, rows, cols, modules);
    dd::GridCandidate grid;
    grid.transform = k;
    bool all_inside = true;
    std::vector<std::uint8_t> plain(rows * cols);
    for (std::size_t r = 0; r < rows && all_inside; ++r)
      for (std::size_t c = 0; c < cols && all_inside; ++c) {
        std::size_t i = 0;
        all_inside = dd::module_pixel(grid, width, height, r, c, i);
        if (all_inside) plain[r * cols + c] = image[i] != 0 ? 1 : 0;
      }
    ASSERT_EQ(inside, all_inside) << "round " << round;
    if (inside) {
      EXPECT_EQ(modules, plain) << "round " << round;
      ++sampled;
    }
  }
  EXPECT_GT(counted, 100);  // planted borders pass, noise and grids off the image do not
  EXPECT_GT(refused, 100);
  EXPECT_GT(sampled, 100);
}

TEST(TwoDScanKernels, DataMatrixFloodFillFindsTheRunPassComponents) {
  std::mt19937 rng(22);
  for (int round = 0; round < 60; ++round) {
    const std::size_t width = 20 + rng() % 220, height = 20 + rng() % 160;
    std::vector<std::uint8_t> image = noise(rng, width, height, rng() % 8);
    // Hollow squares and long bars, so that components span many rows and wide stretches.
    for (int s = 0; s < 6; ++s) {
      const std::size_t x0 = rng() % width, y0 = rng() % height, side = 8 + rng() % 40;
      for (std::size_t y = y0; y < std::min(height, y0 + side); ++y)
        for (std::size_t x = x0; x < std::min(width, x0 + side); ++x) {
          const bool edge = y - y0 < 2 || x - x0 < 2 || y0 + side - y <= 2 || x0 + side - x <= 2;
          image[y * width + x] = edge ? 1 : 0;
        }
    }
    const auto runs = dd::candidates(image, width, height, dd::Labelling::runs_only);
    const auto flood = dd::candidates(image, width, height, dd::Labelling::flood_fill_only);
    ASSERT_EQ(runs.quads, flood.quads) << "round " << round;
    EXPECT_EQ(runs.limited, flood.limited) << "round " << round;
  }
}

TEST(TwoDScanKernels, AztecWholeRunsAgreeWithTheFloatSum) {
  std::mt19937 rng(23);
  int passed = 0;
  for (int round = 0; round < 200000; ++round) {
    std::array<float, 7> widths{};
    std::uint32_t total = 0;
    const int base = 1 + static_cast<int>(rng() % 12);
    for (float& w : widths) {
      const int v = rng() % 5 == 0 ? static_cast<int>(rng() % 40) : std::max(0, base + static_cast<int>(rng() % 5) - 2);
      w = static_cast<float>(v);
      total += static_cast<std::uint32_t>(v);
    }
    float sum = 0.0f;
    for (const float w : widths) sum += w;
    const float want_mean = sum / 7.0f;
    const float tolerance = 0.7f * want_mean;
    const bool want = want_mean >= 0.8f &&
                      std::all_of(widths.begin(), widths.end(), [&](float w) { return std::fabs(w - want_mean) <= tolerance; });
    float mean = -1.0f;
    const bool got = bm::aztec_detect::even_whole_runs(widths, total, mean);
    ASSERT_EQ(got, want) << "round " << round;
    EXPECT_EQ(mean, want_mean);
    passed += got ? 1 : 0;
  }
  EXPECT_GT(passed, 1000);
}

TEST(TwoDScanKernels, QrLocalTriplesComeInThePlainOrder) {
  std::mt19937 rng(24);
  for (int round = 0; round < 40; ++round) {
    const std::size_t n = 3 + rng() % 70;
    std::vector<bm::qr_detect::Finder> finders(n);
    for (auto& f : finders) {
      f.hits = 2;
      f.x = uniform(rng, 0.0f, 800.0f);
      f.y = uniform(rng, 0.0f, 600.0f);
      f.module = uniform(rng, 1.0f, 8.0f);
    }
    if (round % 4 == 0)  // ties in distance
      for (std::size_t i = 0; i < n; ++i) finders[i].x = finders[i].y = static_cast<float>(10 * (i % 7));

    // The plain list: the first twelve's triples in order, then the local triples (each
    // finder with its twelve nearest of a like size, sorted and unique) outside them by score.
    const std::size_t k = std::min<std::size_t>(12, n);
    std::vector<bm::qr_detect::FinderTriple> want;
    for (std::size_t i = 0; i < k; ++i)
      for (std::size_t j = i + 1; j < k; ++j)
        for (std::size_t l = j + 1; l < k; ++l) want.push_back({{i, j, l}});
    std::vector<bm::qr_detect::FinderTriple> local;
    if (n > k) {
      for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::pair<float, std::size_t>> near;
        for (std::size_t j = 0; j < n; ++j) {
          if (j == i) continue;
          const float ratio = finders[j].module / finders[i].module;
          if (!(ratio >= 0.35f && ratio <= 2.85f)) continue;
          const float dx = finders[j].x - finders[i].x, dy = finders[j].y - finders[i].y;
          near.push_back({dx * dx + dy * dy, j});
        }
        if (near.size() > 12) {
          std::nth_element(near.begin(), near.begin() + 12, near.end(), [](const auto& a, const auto& b) {
            return std::is_lt(std::strong_order(a.first, b.first));
          });
          near.resize(12);
        }
        for (std::size_t a = 0; a < near.size(); ++a)
          for (std::size_t b = a + 1; b < near.size(); ++b) {
            std::array<std::size_t, 3> t{i, near[a].second, near[b].second};
            std::sort(t.begin(), t.end());
            local.push_back({t});
          }
      }
      std::sort(local.begin(), local.end());
      local.erase(std::unique(local.begin(), local.end()), local.end());
      std::vector<bm::qr_detect::FinderTriple> outside;
      for (const auto& t : local)
        if (t.index[2] >= k) outside.push_back(t);
      auto scored = bm::qr_detect::triple_scores(finders, outside);
      std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        return std::is_lt(std::strong_order(a.score, b.score));
      });
      for (const auto& s : scored) want.push_back(s.triple);
    }
    bm::qr_detect::LocalTriples triples(finders);
    std::size_t at = 0;
    while (const auto t = triples.next()) {
      if (at == want.size()) {
        // The exhaustive part after the eager lists: triples with one finder past the first
        // twelve that the local list does not hold.
        EXPECT_LE(n, bm::qr_detect::exhaustive_finder_limit);
        EXPECT_GE(t->index[2], k);
        EXPECT_FALSE(std::binary_search(local.begin(), local.end(), *t));
        continue;
      }
      ASSERT_EQ(t->index, want[at].index) << "round " << round << " triple " << at;
      ++at;
    }
    EXPECT_EQ(at, want.size()) << "round " << round;
  }
}

TEST(TwoDScanKernels, DataMatrixDarkRunCountAgreesWithTheWalk) {
  std::mt19937 rng(25);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t width = rng() % 200;
    std::vector<std::uint8_t> row = noise(rng, width, 1, rng() % 9);
    if (round % 5 == 0 && width > 0) std::fill(row.begin() + static_cast<std::ptrdiff_t>(rng() % width), row.end(), 7);
    std::size_t want = 0;
    for (std::size_t x = 0; x < width; ++x) want += row[x] != 0 && (x == 0 || row[x - 1] == 0) ? 1 : 0;
    ASSERT_EQ(dd::dark_runs(row), want) << "round " << round;
  }
}

}  // namespace two_d_scan_kernels_test
