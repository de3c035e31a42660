// The PDF417 localiser's line sampling on lines that run along an image axis (the 90-degree
// frame's columns, rows of a frame with cos exactly 1), which it reads as straight copies,
// against a plain sample-by-sample form written here: the localiser's own frames, lines that
// start, end or lie outside the image, origins at the edge of the copy's reach, NaN, and a
// column long enough that the float index spacing reaches 1. The outputs must agree exactly.
// Also the whole-pixel form of the wide-run gate, the thresholds of a line's stretch with its
// narrow margins, and the word-wise column copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/pdf417/column.hpp"
#include "multiformat/pdf417/localize.hpp"
#include "tests/multiformat/plain_forms.hpp"

namespace pdf_localize_kernel_test {

namespace bm = barcode_multiformat;

namespace {

void expect_plain(const std::vector<std::uint8_t>& gray, std::size_t width, std::size_t height,
                  const bm::pdf_localize::LineFrame& line, std::size_t from, std::size_t to, int trial) {
  std::vector<std::uint8_t> out(to - from + 1, 7);
  bm::pdf_localize::sample_stretch(gray, width, height, line, from, to, out.data());
  EXPECT_EQ(out.back(), 7) << "wrote beyond the stretch, trial " << trial;
  out.pop_back();
  ASSERT_EQ(out, plain_forms::stretch(gray, width, height, line, from, to)) << "trial " << trial;
}

}  // namespace

TEST(PdfLocalizeKernel, AxisLinesMatchThePlainSampling) {
  std::mt19937 rng(11);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  const float right = 90.0f * 0.017453292f;
  const float cos90 = std::cos(right), sin90 = std::sin(right);
  ASSERT_EQ(sin90, 1.0f);  // the localiser's 90-degree frame, whose lines are columns
  for (int trial = 0; trial < 600; ++trial) {
    const std::size_t width = 1 + rng() % 70, height = 1 + rng() % 70;
    std::vector<std::uint8_t> gray(width * height);
    for (auto& g : gray) g = static_cast<std::uint8_t>(rng() % 255);  // never 255, so outside shows
    bm::pdf_localize::LineFrame line;
    const int kind = trial % 6;
    if (kind == 0) {
      // The frame the localiser builds: u_min from the far corner, v a column (or beyond).
      line = {static_cast<float>(width - 1) * cos90, cos90, sin90,
              static_cast<float>(static_cast<long long>(rng() % (width + 6)) - static_cast<long long>(width) - 3)};
    } else if (kind == 1) {
      line = {uniform(-0.2f, 0.2f), uniform(-1e-3f, 1e-3f), 1.0f, uniform(-90.0f, 20.0f)};  // origins near the reach
    } else if (kind == 2) {
      line = {uniform(-0.2f, 0.2f), 1.0f, uniform(-1e-3f, 1e-3f), uniform(-20.0f, 90.0f)};  // along rows
    } else if (kind == 3) {
      line = {uniform(-0.2f, 0.2f), 1.0f, 0.0f, static_cast<float>(rng() % (height + 4)) - 2.0f};
    } else if (kind == 4) {
      // Across coordinates half way between two pixels, and steps that cross one in the stretch.
      line = {uniform(-0.01f, 0.01f), uniform(-0.02f, 0.02f), 1.0f, -static_cast<float>(rng() % width) - 0.5f};
    } else {
      line = {0.0f, cos90, sin90, -static_cast<float>(rng() % width)};
      if (trial % 4 == 1) line.u_min = std::numeric_limits<float>::quiet_NaN();
      if (trial % 4 == 3) line.v = std::numeric_limits<float>::infinity();
    }
    const std::size_t from = rng() % 80, to = from + rng() % 100;
    expect_plain(gray, width, height, line, from, to, trial);
  }
}

TEST(PdfLocalizeKernel, LongColumnMatchesThePlainSamplingWhereIndicesAreSparse) {
  // A column of 2^24 samples: above 2^23 the floats next to an index are a whole step away,
  // and at 2^24 the copy stops being exact, so stretches end there or just short of it.
  const std::size_t width = 1, height = std::size_t{1} << 24;
  std::vector<std::uint8_t> gray(width * height);
  std::mt19937 rng(13);
  for (auto& g : gray) g = static_cast<std::uint8_t>(rng() % 255);
  const float right = 90.0f * 0.017453292f;
  const float cos90 = std::cos(right);
  const std::size_t ranges[][2] = {{0, 1000},
                                   {(std::size_t{1} << 23) - 500, (std::size_t{1} << 23) + 500},
                                   {height - 1000, height},
                                   {height - 10, height + 3}};
  int trial = 0;
  // v puts the column's across coordinate near 0 over the stretch (cos is a little below 0).
  for (const auto& r : ranges)
    expect_plain(gray, width, height, {0.0f, cos90, 1.0f, static_cast<float>(r[0]) * cos90}, r[0], r[1], trial++);
  for (const float u_min : {-1e-3f, 1e-3f, -0.06f})
    expect_plain(gray, width, height, {u_min, cos90, 1.0f, static_cast<float>(height - 2000) * cos90}, height - 2000,
                 height, trial++);
}

TEST(PdfLocalizeKernel, WideRunGateMatchesTheFloatWidths) {
  // Runs of every size up to lines beyond 2^24, many near 2^24 / 3 where three times a width
  // stops being exact, in both reading directions; the gate must be the float comparison.
  std::mt19937 rng(17);
  const std::size_t third = (std::size_t{1} << 24) / 3;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<std::size_t> bounds{0};
    for (int k = 0; k < 12; ++k) {
      std::size_t w = 1 + rng() % 9;
      if (trial % 4 == 1) w = third - 3 + rng() % 7;
      if (trial % 4 == 2) w = rng() % 3 == 0 ? (std::size_t{1} << 24) - 8 + rng() % 16 : third - 2 + rng() % 5;
      if (trial % 4 == 3) w = 1 + rng() % (std::size_t{1} << 26);
      bounds.push_back(bounds.back() + w);
    }
    const std::size_t n = bounds.size() - 1;
    // The line length as the localiser gives it (the last boundary), or only just below 2^24.
    const std::size_t length = trial % 7 == 0 ? bounds.back() : std::max(bounds.back(), std::size_t{1} << 24) - 1;
    for (const bool reversed : {false, true})
      for (std::size_t i = 0; i + 3 <= n; ++i) {
        const auto width = [&](std::size_t k) {
          return static_cast<float>(reversed ? bounds[n - k] - bounds[n - 1 - k] : bounds[k + 1] - bounds[k]);
        };
        if (length < bounds.back()) continue;  // widths above the line length do not occur
        const bool expected = width(i) >= 3.0f * std::max(width(i + 1), width(i + 2));
        ASSERT_EQ(bm::pdf_localize::wide_run_before_two(bounds, length, reversed, i), expected)
            << "trial " << trial << " run " << i << (reversed ? " backwards" : "");
      }
  }
}

TEST(PdfLocalizeKernel, NarrowMarginsGiveTheWholeLinesBits) {
  // The localiser thresholds a rotated line's image part with 24 samples of 255 on each cut
  // side (the rest counted as padding): in both of its modes the bits there must be those of the
  // whole line, and every 255 sample must be 0.
  std::mt19937 rng(19);
  for (int trial = 0; trial < 300; ++trial) {
    const std::size_t before = rng() % 200, inner = 1 + rng() % 300, after = rng() % 200;
    std::vector<std::uint8_t> line(before + inner + after, 255);
    for (std::size_t i = 0; i < inner; ++i)
      line[before + i] = static_cast<std::uint8_t>(trial % 3 == 0 ? rng() % 256 : (rng() % 2) * 180 + rng() % 60);
    const std::size_t from = before > 24 ? before - 24 : 0, to = std::min(line.size(), before + inner + 24);
    for (std::size_t mode = 0; mode < 2; ++mode) {
      std::vector<std::uint8_t> whole, part;
      bm::threshold_into(line, mode, whole);
      const std::span<const std::uint8_t> window(line.data() + from, to - from);
      bm::threshold_padded_into(window, line.size() - window.size(), mode, part);
      ASSERT_EQ(part.size(), window.size());
      for (std::size_t i = 0; i < line.size(); ++i) {
        const std::uint8_t expected = i >= from && i < to ? part[i - from] : 0;
        ASSERT_EQ(whole[i], expected) << "trial " << trial << " mode " << mode << " sample " << i;
      }
    }
  }
}

TEST(PdfLocalizeKernel, ColumnCopyMatchesThePlainLoop) {
  std::mt19937 rng(23);
  for (int trial = 0; trial < 200; ++trial) {
    const std::size_t stride = 1 + rng() % 9, n = trial < 40 ? static_cast<std::size_t>(trial) : rng() % 3000;
    std::vector<std::uint8_t> image(stride * n + 1);
    for (auto& g : image) g = static_cast<std::uint8_t>(rng());
    const std::size_t offset = rng() % stride;
    std::vector<std::uint8_t> expected(n), out(n + 1, 7);
    for (std::size_t k = 0; k < n; ++k) expected[k] = image[offset + k * stride];
    bm::pdf417::copy_column(image.data() + offset, stride, n, out.data());
    EXPECT_EQ(out.back(), 7) << "wrote beyond the column, trial " << trial;
    out.pop_back();
    ASSERT_EQ(out, expected) << "trial " << trial;
  }
}

TEST(PdfLocalizeKernel, ImagePartIsWhereSamplesFallInTheImage) {
  // The ends are searched from a guess; whatever the frame, the stretch must be exactly the
  // samples whose nearest pixel lies in the image (found here one by one).
  std::mt19937 rng(29);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  for (int trial = 0; trial < 1500; ++trial) {
    const std::size_t width = 1 + rng() % 120, height = 1 + rng() % 120;
    const float angles[] = {0.0f, 90.0f, 45.0f, -45.0f, uniform(-180.0f, 180.0f), 180.0f, -90.0f, uniform(-1.0f, 1.0f)};
    const float radians = angles[trial % 8] * 0.017453292f;
    bm::pdf_localize::LineFrame line{uniform(-200.0f, 60.0f), std::cos(radians), std::sin(radians),
                                     uniform(-200.0f, 200.0f)};
    if (trial % 40 == 3) line.u_min = 3.0e9f;
    if (trial % 40 == 5) line.u_min = -1.0e12f;
    const std::size_t n = trial % 10 == 0 ? rng() % 4 : rng() % 500;
    std::vector<std::uint8_t> gray(width * height, 0);  // never 255: outside shows as 255
    const std::vector<std::uint8_t> samples = plain_forms::stretch(gray, width, height, line, 0, n);
    std::size_t first = n, end = n;
    for (std::size_t i = 0; i < n; ++i)
      if (samples[i] != 255) {
        if (first == n) first = i;
        end = i + 1;
      }
    if (first == n) first = end = 0;
    for (std::size_t i = first; i < end; ++i) ASSERT_NE(samples[i], 255) << "not one stretch, trial " << trial;
    const auto [got_first, got_end] = bm::pdf_localize::image_part(line, n, width, height);
    if (first == end) {
      EXPECT_EQ(got_first, got_end) << "trial " << trial;
    } else {
      EXPECT_EQ(got_first, first) << "trial " << trial;
      EXPECT_EQ(got_end, end) << "trial " << trial;
    }
  }
}

}  // namespace pdf_localize_kernel_test
