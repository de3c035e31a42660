// The vector forms of the line kernels that long lines spend their time in, against plain
// sample-by-sample forms written here: the PDF417 localiser's rotated-line sampling and the
// transition offsets of a bit row. Random frames at many angles, lines that run off the
// image or lie far outside it, coordinates too large for 32-bit rounding, and rows whose
// changes are sparse, dense and everything between; the outputs must agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/pdf417/localize.hpp"
#include "tests/multiformat/plain_forms.hpp"

namespace thin_kernels_test {

namespace bm = barcode_multiformat;

TEST(ThinKernels, RotatedStretchMatchesThePlainSampling) {
  std::mt19937 rng(7);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  for (int trial = 0; trial < 400; ++trial) {
    const std::size_t width = 1 + rng() % 90, height = 1 + rng() % 90;
    std::vector<std::uint8_t> gray(width * height);
    for (auto& g : gray) g = static_cast<std::uint8_t>(rng() % 255);  // never 255, so outside shows
    // The localiser's angles, other angles, and the exact axes.
    const float angles[] = {0.0f, 90.0f, 45.0f, -45.0f, uniform(-180.0f, 180.0f), 180.0f, -90.0f};
    const float angle = angles[trial % 7];
    const float radians = angle * 0.017453292f;
    bm::pdf_localize::LineFrame line{uniform(-150.0f, 50.0f), std::cos(radians), std::sin(radians),
                                     uniform(-150.0f, 150.0f)};
    if (trial % 50 == 7) line.u_min = 3.0e9f;         // every coordinate beyond 32-bit rounding
    if (trial % 50 == 9) line.u_min = 1073741800.0f;  // crossing 2^30 within the stretch
    if (trial % 50 == 11) line.v = std::numeric_limits<float>::quiet_NaN();
    const std::size_t from = rng() % 200, to = from + rng() % 300;
    std::vector<std::uint8_t> out(to - from + 1, 7);
    bm::pdf_localize::sample_stretch(gray, width, height, line, from, to, out.data());
    EXPECT_EQ(out.back(), 7) << "wrote beyond the stretch, trial " << trial;
    out.pop_back();
    ASSERT_EQ(out, plain_forms::stretch(gray, width, height, line, from, to)) << "trial " << trial << " angle " << angle;
  }
}

TEST(ThinKernels, ImagePartsOfRotatedLinesMatchThePlainSampling) {
  // The stretch the localiser samples, a line's image part, whose every sample lies in the
  // image: its blocks skip the inside tests. Lines through the middle, ends on the image's
  // edges, and parts of one or a few samples.
  std::mt19937 rng(13);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  for (int trial = 0; trial < 400; ++trial) {
    const std::size_t width = 1 + rng() % 120, height = 1 + rng() % 120;
    std::vector<std::uint8_t> gray(width * height);
    for (auto& g : gray) g = static_cast<std::uint8_t>(rng() % 255);
    const float angles[] = {45.0f, -45.0f, uniform(-180.0f, 180.0f), 30.0f};
    const float radians = angles[trial % 4] * 0.017453292f;
    const float c = std::cos(radians), s = std::sin(radians);
    const float w = static_cast<float>(width - 1), h = static_cast<float>(height - 1);
    const float u_min = std::min({0.0f, w * c, h * s, w * c + h * s});
    const float v_min = std::min({0.0f, -w * s, h * c, h * c - w * s});
    const bm::pdf_localize::LineFrame line{u_min, c, s, v_min + uniform(-1.0f, static_cast<float>(width + height))};
    const std::size_t n = width + height + 2;
    const auto [first, end] = bm::pdf_localize::image_part(line, n, width, height);
    if (first >= end) continue;
    std::vector<std::uint8_t> out(end - first + 1, 7);
    bm::pdf_localize::sample_stretch(gray, width, height, line, first, end, out.data());
    EXPECT_EQ(out.back(), 7) << "wrote beyond the stretch, trial " << trial;
    out.pop_back();
    ASSERT_EQ(out, plain_forms::stretch(gray, width, height, line, first, end)) << "trial " << trial;
  }
}

TEST(ThinKernels, TransitionOffsetsOfLongRowsMatchThePlainWalk) {
  std::mt19937 rng(3);
  std::vector<std::size_t> out(5, 99);
  for (int trial = 0; trial < 60; ++trial) {
    // Lengths around the block sizes and long rows; run lengths from 1 (every sample changes)
    // to long stretches without a change.
    const std::size_t n = trial < 40 ? static_cast<std::size_t>(trial) : 1000 + rng() % 70000;
    const std::size_t longest = 1 + static_cast<std::size_t>(trial % 5 == 0 ? 1 : trial % 5 == 1 ? 40 : rng() % 12);
    std::vector<std::uint8_t> bits;
    std::uint8_t value = static_cast<std::uint8_t>(rng() % 2);
    while (bits.size() < n) {
      for (std::size_t k = 1 + rng() % longest; k > 0 && bits.size() < n; --k) bits.push_back(value);
      value = trial % 3 == 0 ? static_cast<std::uint8_t>(rng() % 256) : static_cast<std::uint8_t>(1 - value);
    }
    std::vector<std::size_t> expected{0};
    for (std::size_t j = 1; j < bits.size(); ++j)
      if (bits[j] != bits[j - 1]) expected.push_back(j);
    if (n > 0) expected.push_back(n);
    bm::transition_offsets_into(bits, out);
    ASSERT_EQ(out, expected) << "trial " << trial;
  }
}

TEST(ThinKernels, LineCacheGivesTheDirectThresholdsOfEveryLine) {
  // Equal lines at other addresses, a buffer refilled in place, and both modes: every entry is
  // what threshold_into, transition_offsets_into and refine_run_offsets_into give directly.
  std::mt19937 rng(5);
  bm::binarization::LineCache cache;
  std::vector<std::uint8_t> buffer;
  for (int trial = 0; trial < 40; ++trial) {
    if (trial % 3 != 1) {  // else the same samples again, copied to a new address
      buffer.resize(1 + rng() % 400);
      for (auto& g : buffer) g = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 256 : (rng() % 2) * 200 + 20);
    }
    const std::vector<std::uint8_t> line = trial % 3 == 1 ? std::vector<std::uint8_t>(buffer) : buffer;
    for (std::size_t mode = 0; mode < 2; ++mode) {
      const auto [bits, offsets, widths] = plain_forms::line_entry(line, mode);
      const auto& entry = trial % 2 == 0 ? cache.refined(buffer, mode) : cache.refined(line, mode);
      EXPECT_EQ(entry.bits, bits) << trial;
      EXPECT_EQ(entry.offsets, offsets) << trial;
      EXPECT_EQ(entry.widths, widths) << trial;
      EXPECT_EQ(&cache.bits(line, mode), &entry) << trial;
    }
  }
}

}  // namespace thin_kernels_test
