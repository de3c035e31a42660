// The QR alignment search (first cells of every four positions, then the survivors regrouped)
// against a position-by-position count over all 25 cells, on search windows that lie wholly
// inside the image, over textures that leave many positions near three mismatches: patterns
// planted with damage on noise of every density, at any angle and module size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/numeric.hpp"
#include "multiformat/qr_detect/alignment.hpp"
#include "tests/multiformat/plain_forms.hpp"

namespace qr_alignment_kernel_test {

namespace bm = barcode_multiformat;


TEST(QrAlignmentKernel, WindowsInsideTheImageMatchPositionByPosition) {
  std::mt19937 rng(2206);
  std::size_t found = 0, rounds_with_many = 0;
  for (int round = 0; round < 400; ++round) {
    const float module = std::uniform_real_distribution<float>(0.8f, 5.0f)(rng);
    // Room for the whole window (8 modules each way plus the template's reach) and a margin.
    const auto reach = static_cast<std::size_t>(12.0f * module) + 4;
    const std::size_t width = 2 * reach + rng() % 60, height = 2 * reach + rng() % 60;
    std::vector<std::uint8_t> image(width * height);
    const unsigned density = rng() % 9;
    for (auto& v : image) v = rng() % 8 < density ? 1 : 0;
    const float angle = std::uniform_real_distribution<float>(0.0f, 6.2831853f)(rng);
    const float c = std::cos(angle), s = std::sin(angle);
    // Patterns drawn under the module map at random places near the centre, each cell's
    // pixel flipped now and then, so that some positions land at one to four mismatches.
    const bm::PointF centre{static_cast<float>(width) / 2.0f + std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng),
                            static_cast<float>(height) / 2.0f + std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng)};
    const bm::PointF a{module * c, module * s};
    const bm::PointF b{-module * s * 1.03f, module * c * 1.03f};
    const int patterns = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < patterns; ++k) {
      const float px = centre.x + std::uniform_real_distribution<float>(-8.0f, 8.0f)(rng) * module;
      const float py = centre.y + std::uniform_real_distribution<float>(-8.0f, 8.0f)(rng) * module;
      plain_forms::paint_pattern(image, width, height, {px, py}, a, b, module, [&](std::uint8_t v) {
        return static_cast<std::uint8_t>(rng() % 12 == 0 ? v ^ 1 : v);
      });
    }
    const std::size_t before = found;
    plain_forms::expect_plain_positions(image, width, height, centre, a, b, round, found);
    if (HasFatalFailure()) return;
    rounds_with_many += found - before >= 2 ? 1 : 0;
  }
  EXPECT_GT(found, 200u);
  EXPECT_GT(rounds_with_many, 20u);
}

// The same where the window may run past the image's sides (the rows of positions whose
// cells' rows partly lie outside take the column table too), on images that hold values
// other than 0 and 1 (each byte compares whole).
TEST(QrAlignmentKernel, WindowsCutByTheSidesMatchPositionByPosition) {
  std::mt19937 rng(3107);
  std::size_t found = 0, cut = 0;
  for (int round = 0; round < 400; ++round) {
    const float module = std::uniform_real_distribution<float>(0.8f, 5.0f)(rng);
    const auto reach = static_cast<std::size_t>(12.0f * module) + 4;
    const std::size_t width = reach + rng() % (4 * reach), height = reach + rng() % (4 * reach);
    std::vector<std::uint8_t> image(width * height);
    static constexpr std::uint8_t odd[4] = {2, 128, 129, 255};
    for (auto& v : image) v = rng() % 16 == 0 ? odd[rng() % 4] : static_cast<std::uint8_t>(rng() % 2);
    const float angle = std::uniform_real_distribution<float>(0.0f, 6.2831853f)(rng);
    const float c = std::cos(angle), s = std::sin(angle);
    const bm::PointF a{module * c, module * s};
    const bm::PointF b{-module * s, module * c};
    const bm::PointF centre{std::uniform_real_distribution<float>(0.0f, static_cast<float>(width))(rng),
                            std::uniform_real_distribution<float>(0.0f, static_cast<float>(height))(rng)};
    plain_forms::paint_pattern(image, width, height, centre, a, b, module, [](std::uint8_t v) { return v; });
    plain_forms::expect_plain_positions(image, width, height, centre, a, b, round, found);
    if (HasFatalFailure()) return;
    cut += centre.y < 10.0f * module || centre.y + 10.0f * module > static_cast<float>(height) ? 1 : 0;
  }
  EXPECT_GT(found, 200u);
  EXPECT_GT(cut, 100u);
}

}  // namespace qr_alignment_kernel_test
