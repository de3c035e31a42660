// The rewritten forms of the sweep's per-line kernels against plain sample-by-sample forms
// written here: the sharpened row, the gray-profile runs with their bit row, the adaptive
// threshold and the Otsu level. Random rows of many lengths (around the block sizes and
// long), flat, two-level, noisy and ramped; the outputs must agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/linear/retail_gray.hpp"
#include "multiformat/linear/sweep.hpp"
#include "tests/multiformat/plain_forms.hpp"

namespace sweep_kernels_test {

namespace bm = barcode_multiformat;

namespace {

// A row of `n` samples: two-level bars with runs up to `longest`, with noise of `noise` levels.
std::vector<std::uint8_t> random_row(std::mt19937& rng, std::size_t n, std::size_t longest, int noise) {
  std::vector<std::uint8_t> row;
  row.reserve(n);
  const int dark = static_cast<int>(rng() % 120), light = 120 + static_cast<int>(rng() % 136);
  bool is_dark = rng() % 2 == 0;
  while (row.size() < n) {
    for (std::size_t k = 1 + rng() % longest; k > 0 && row.size() < n; --k) {
      const int jitter = noise == 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(2 * noise + 1)) - noise;
      row.push_back(static_cast<std::uint8_t>(std::clamp((is_dark ? dark : light) + jitter, 0, 255)));
    }
    is_dark = !is_dark;
  }
  return row;
}

// The rows of every test: short ones of each length, flat ones, extremes and long ones.
std::vector<std::vector<std::uint8_t>> rows() {
  std::mt19937 rng(11);
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t n = 0; n < 40; ++n) out.push_back(random_row(rng, n, 1 + n % 6, static_cast<int>(n % 3) * 20));
  out.push_back(std::vector<std::uint8_t>(300, 0));
  out.push_back(std::vector<std::uint8_t>(300, 255));
  std::vector<std::uint8_t> extremes(513);
  for (std::size_t i = 0; i < extremes.size(); ++i) extremes[i] = (i / (1 + i % 3)) % 2 ? 255 : 0;
  out.push_back(extremes);
  std::vector<std::uint8_t> ramp(700);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>((i * 7) % 256);
  out.push_back(ramp);
  for (int trial = 0; trial < 30; ++trial)
    out.push_back(random_row(rng, 200 + rng() % 20000, 1 + rng() % 14, static_cast<int>(rng() % 4) * 15));
  for (int trial = 0; trial < 10; ++trial) {
    std::vector<std::uint8_t> noisy(100 + rng() % 5000);
    for (auto& v : noisy) v = static_cast<std::uint8_t>(rng());
    out.push_back(noisy);
  }
  return out;
}

std::vector<std::uint8_t> plain_sharpen(const std::vector<std::uint8_t>& row) {
  const auto n = static_cast<std::ptrdiff_t>(row.size());
  std::vector<std::uint8_t> out(row.size());
  const auto at = [&](std::ptrdiff_t i) -> int { return row[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, n - 1))]; };
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const int q = 18 * at(i) - 4 * at(i - 1) - 4 * at(i + 1) - at(i - 2) - at(i + 2) + 4;
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(q / 8, 0, 255));
  }
  return out;
}

// The runs between local extrema 8 levels apart, tracked sample by sample with both
// extrema tested at every sample: the widths and edges.
std::pair<std::vector<float>, std::vector<std::size_t>> plain_profile(const std::vector<std::uint8_t>& row) {
  std::vector<float> widths;
  std::vector<std::size_t> edges{0};
  const std::size_t n = row.size();
  if (n == 0) return {widths, edges};
  int track = 0;  // 0 undecided, 1 max, 2 min
  std::size_t max_p = 0, min_p = 0, prev_p = 0;
  int max_v = row[0], min_v = row[0], prev_v = 0;
  bool have_prev = false;
  const auto record = [&](std::size_t p, int v) {
    if (have_prev) {
      const float t = static_cast<float>(prev_v + v) / 2.0f;
      for (std::size_t j = prev_p + 1; j <= p; ++j) {
        const float a = row[j - 1], b = row[j];
        if ((t <= a) != (t <= b)) {
          widths.push_back(static_cast<float>(j - 1) + (t - a) / (b - a));
          edges.push_back(j);
          break;
        }
      }
    }
    have_prev = true;
    prev_p = p;
    prev_v = v;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const int x = row[i];
    if (track != 2) {
      if (x >= max_v) {
        max_v = x;
        max_p = i;
      } else if (max_v - x >= 8) {
        record(max_p, max_v);
        min_v = x;
        min_p = i;
        track = 2;
        continue;
      }
    }
    if (track != 1) {
      if (x <= min_v) {
        min_v = x;
        min_p = i;
      } else if (x - min_v >= 8) {
        record(min_p, min_v);
        max_v = x;
        max_p = i;
        track = 1;
      }
    }
  }
  if (track == 1) record(max_p, max_v);
  else record(min_p, min_v);
  float previous = 0.0f;
  for (float& w : widths) {
    const float edge = w;
    w = edge - previous;
    previous = edge;
  }
  widths.push_back(static_cast<float>(n) - previous);
  edges.push_back(n);
  return {widths, edges};
}

}  // namespace

TEST(SweepKernels, SharpenedRowMatchesTheClampedSum) {
  std::vector<std::uint8_t> out(3, 9);
  for (const auto& row : rows()) {
    bm::retail_profile::sharpen_row_into(row, out);
    ASSERT_EQ(out, plain_sharpen(row)) << "length " << row.size();
  }
}

TEST(SweepKernels, ProfileBitsFollowTheRuns) {
  // The bit row is the runs' colours sample by sample, whatever the buffers held before.
  bm::retail_profile::ProfileRuns runs;
  runs.bits.assign(50000, 7);
  for (const auto& row : rows()) {
    bm::retail_profile::runs_into(row, runs);
    if (row.empty()) {
      EXPECT_TRUE(runs.bits.empty());
      continue;
    }
    ASSERT_EQ(runs.bits.size(), row.size());
    ASSERT_EQ(runs.edges.size(), runs.widths.size() + 1);
    ASSERT_EQ(runs.edges.front(), 0u);
    ASSERT_EQ(runs.edges.back(), row.size());
    const bool first_dark = runs.bits.front() == 1;
    for (std::size_t k = 0; k + 1 < runs.edges.size(); ++k) {
      const std::uint8_t value = ((k % 2 == 0) == first_dark) ? 1 : 0;
      for (std::size_t j = runs.edges[k]; j < runs.edges[k + 1]; ++j)
        ASSERT_EQ(runs.bits[j], value) << "length " << row.size() << " run " << k;
    }
    const auto [widths, edges] = plain_profile(row);
    EXPECT_EQ(runs.widths, widths) << "length " << row.size();
    EXPECT_EQ(runs.edges, edges) << "length " << row.size();
    const auto fresh = bm::retail_profile::runs(row);
    EXPECT_EQ(fresh.bits, runs.bits);
    EXPECT_EQ(fresh.widths, runs.widths);
    EXPECT_EQ(fresh.edges, runs.edges);
    // The first and last runs' classes are the first and last bits; without bits, the same
    // runs and classes.
    EXPECT_EQ(runs.first_dark, runs.bits.front() == 1);
    EXPECT_EQ(runs.last_dark, runs.bits.back() == 1);
    bm::retail_profile::ProfileRuns bare;
    bare.bits.assign(3, 1);
    bm::retail_profile::runs_into(row, bare, false);
    EXPECT_TRUE(bare.bits.empty());
    EXPECT_EQ(bare.widths, runs.widths);
    EXPECT_EQ(bare.edges, runs.edges);
    EXPECT_EQ(bare.first_dark, runs.first_dark);
    EXPECT_EQ(bare.last_dark, runs.last_dark);
  }
}

namespace {

// Dark where the sample lies more than 3 below the mean of its window clipped to the row.
std::vector<std::uint8_t> plain_adaptive(const std::vector<std::uint8_t>& row, std::size_t radius) {
  const std::size_t n = row.size();
  std::vector<std::uint8_t> out(n);
  for (std::size_t x = 0; x < n; ++x) {
    const std::size_t lo = x >= radius ? x - radius : 0, hi = std::min(x + radius, n - 1);
    std::uint64_t sum = 0;
    for (std::size_t i = lo; i <= hi; ++i) sum += row[i];
    out[x] = (std::uint64_t{row[x]} + 3) * (hi - lo + 1) < sum ? 1 : 0;
  }
  return out;
}

}  // namespace

TEST(SweepKernels, AdaptiveThresholdMatchesTheWindowMeans) {
  for (const auto& row : rows()) {
    for (const std::size_t radius : {std::size_t{24}, std::size_t{64}, std::size_t{1}, std::size_t{200}}) {
      std::vector<std::uint8_t> out{5, 5};  // appended after what the buffer holds
      bm::adaptive_threshold_into(row, radius, out);
      std::vector<std::uint8_t> expected{5, 5};
      const auto plain = plain_adaptive(row, radius);
      expected.insert(expected.end(), plain.begin(), plain.end());
      ASSERT_EQ(out, expected) << "length " << row.size() << " radius " << radius;
    }
  }
}

TEST(SweepKernels, AdaptiveBitsOverAnotherRowTellWhetherTheyAgree) {
  // Written over the other mode's bits of the row, over the same bits, and over the same bits
  // with one changed (at each end and in the middle, where the vector and the scalar stores
  // lie): the adaptive bits come out, and the answer says whether they were there before.
  for (const auto& row : rows()) {
    if (row.empty()) continue;
    for (const std::size_t mode : {std::size_t{1}, std::size_t{2}}) {
      std::vector<std::uint8_t> adaptive;
      bm::threshold_into(row, mode, adaptive);
      std::vector<std::uint8_t> bits;
      bm::threshold_into(row, 0, bits);
      const bool agree = bits == adaptive;
      EXPECT_EQ(bm::threshold_over(row, mode, bits), agree) << "length " << row.size();
      ASSERT_EQ(bits, adaptive) << "length " << row.size();
      EXPECT_TRUE(bm::threshold_over(row, mode, bits));
      for (const std::size_t at : {std::size_t{0}, row.size() / 2, row.size() - 1}) {
        bits[at] ^= 1;
        EXPECT_FALSE(bm::threshold_over(row, mode, bits)) << "length " << row.size() << " at " << at;
        ASSERT_EQ(bits, adaptive);
      }
    }
  }
  std::vector<std::uint8_t> shorter(2);
  const std::vector<std::uint8_t> row(3, 9);
  EXPECT_THROW(bm::threshold_over(row, 1, shorter), std::invalid_argument);
  EXPECT_THROW(bm::threshold_over(row, 0, shorter), std::invalid_argument);
}

TEST(SweepKernels, RefinedWidthsInPlaceAreTheRefinedWidths) {
  for (const auto& row : rows()) {
    std::vector<std::uint8_t> bits;
    bm::threshold_into(row, 0, bits);
    std::vector<std::size_t> offsets;
    bm::transition_offsets_into(bits, offsets);
    for (const bool reversed : {false, true}) {
      std::vector<float> widths;
      bm::refine_run_offsets_into(offsets, row, reversed, widths);
      std::vector<float> in_place(widths.size(), -1.0f);
      bm::refine_run_offsets_to(offsets, row, reversed, in_place);
      ASSERT_EQ(in_place, widths) << "length " << row.size();
    }
    std::vector<float> wrong(offsets.size() + 1);
    EXPECT_THROW(bm::refine_run_offsets_to(offsets, row, false, wrong), std::invalid_argument);
  }
}

TEST(SweepKernels, OtsuLevelMatchesThePlainScores) {
  std::mt19937_64 rng(13);
  for (int trial = 0; trial < 3000; ++trial) {
    std::array<std::uint64_t, 256> h{};
    // From one or two occupied bins to all of them, small counts and counts of huge images,
    // and symmetric histograms whose scores tie.
    const std::size_t occupied = trial % 7 == 0 ? 1 + rng() % 3 : 1 + rng() % 256;
    // Counts beyond 2^53 and beyond 2^63 too (converted unsigned), on a few trials.
    const std::uint64_t scale = trial % 101 == 0  ? (std::uint64_t{1} << 62)
                                : trial % 103 == 0 ? (std::uint64_t{1} << 55)
                                : trial % 5 == 0   ? (std::uint64_t{1} << 26)
                                : trial % 5 == 1   ? 1
                                                   : 1000;
    for (std::size_t i = 0; i < occupied; ++i) h[rng() % 256] += 1 + rng() % scale;
    if (trial % 11 == 0)
      for (std::size_t k = 0; k < 128; ++k) h[255 - k] = h[k];
    const std::size_t last = trial % 3 == 0 ? rng() % 256 : 255;
    ASSERT_EQ(bm::otsu_level(h, last), plain_forms::otsu(h, last)) << "trial " << trial;
  }
  std::array<std::uint64_t, 256> empty{};
  EXPECT_EQ(bm::otsu_level(empty), std::nullopt);
}

TEST(SweepKernels, RefinedWidthsMatchTheRefinedEdges) {
  // Every width is the difference of consecutive refined edges (refined_edge, offset by
  // offset), in both reading directions, for the rows' own transitions and for offsets at
  // and next to the row ends.
  std::mt19937 rng(17);
  std::vector<float> out(3, 1.0f);
  for (const auto& row : rows()) {
    std::vector<std::uint8_t> bits;
    bm::threshold_into(row, row.size() % 2, bits);
    std::vector<std::size_t> offsets;
    bm::transition_offsets_into(bits, offsets);
    std::vector<std::vector<std::size_t>> lists{offsets};
    if (row.size() >= 6) {
      std::vector<std::size_t> ends{0, 1, 2, 3};
      for (std::size_t k = 4; k + 3 < row.size(); k += 1 + rng() % 5) ends.push_back(k);
      for (std::size_t k = row.size() >= 3 ? row.size() - 3 : 0; k <= row.size(); ++k)
        if (k > ends.back()) ends.push_back(k);
      lists.push_back(ends);
    }
    for (const auto& list : lists)
      for (const bool reversed : {false, true}) {
        bm::refine_run_offsets_into(list, row, reversed, out);
        std::vector<float> expected;
        if (list.size() <= 2) {
          expected.assign(1, static_cast<float>(row.size()));
        } else {
          float previous = 0.0f;
          for (std::size_t i = 1; i + 1 < list.size(); ++i) {
            const float position = bm::refined_edge(list[i], row, reversed);
            expected.push_back(position - previous);
            previous = position;
          }
          expected.push_back(static_cast<float>(row.size()) - previous);
        }
        ASSERT_EQ(out, expected) << "length " << row.size() << " reversed " << reversed;
      }
  }
}

TEST(SweepKernels, RowOtsuThresholdCountsEverySample) {
  // The row's histogram counted sample by sample, its Otsu level (128 when none), and every
  // sample at or below it dark: rows short and long (partial counts of every width).
  std::mt19937 rng(19);
  auto all = rows();
  all.push_back(random_row(rng, 262128, 9, 30));
  all.push_back(random_row(rng, 262129, 3, 0));
  all.push_back(std::vector<std::uint8_t>(262128, 200));  // the most one 16-bit count takes
  all.push_back(std::vector<std::uint8_t>(300000, 77));
  for (const auto& row : all) {
    std::array<std::uint64_t, 256> h{};
    for (const std::uint8_t v : row) ++h[v];
    const std::uint8_t level = plain_forms::otsu(h, 255).value_or(128);
    std::vector<std::uint8_t> expected(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) expected[i] = row[i] <= level ? 1 : 0;
    std::vector<std::uint8_t> out(2, 9);
    bm::threshold_into(row, 0, out);
    ASSERT_EQ(out, expected) << "length " << row.size();
  }
}

TEST(SweepKernels, LineCountMatchesTheSteppingLoop) {
  // Starts of every sign and size (whole, halves, irrational-looking fractions, tiny
  // values), ends within and across many binades, and the sweep's spacings; also spacings
  // the count leaves to the loop.
  const auto stepped = [](double first, double last, double spacing) {
    std::size_t count = 0;
    for (double d = first; d <= last; d += spacing) ++count;
    return count;
  };
  std::mt19937_64 rng(23);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  for (int trial = 0; trial < 4000; ++trial) {
    const double spacing = trial % 97 == 0 ? 0.75 : trial % 89 == 0 ? 2.5 : static_cast<double>(2 + rng() % 15);
    double first = 0.0;
    switch (trial % 6) {
      case 0: first = uniform(-2.0, 2.0); break;
      case 1: first = std::floor(uniform(-1000.0, 1000.0)) + 0.5; break;
      case 2: first = uniform(-3.0e6, 3.0e6); break;
      case 3: first = std::ldexp(uniform(-1.0, 1.0), -static_cast<int>(rng() % 1100)); break;
      case 4: first = -uniform(0.0, 1.0) * std::sqrt(2.0); break;
      default: first = uniform(-1.0e5, 0.0); break;
    }
    const double reach = trial % 10 == 0 ? 4.0e6 : std::ldexp(1.0, static_cast<int>(rng() % 20));
    const double last = first + uniform(-3.0, 1.0) * reach;
    ASSERT_EQ(bm::linear::line_count(first, last, spacing), stepped(first, last, spacing))
        << std::hexfloat << "first " << first << " last " << last << " spacing " << spacing;
  }
  EXPECT_EQ(bm::linear::line_count(1.0, 0.0, 2.0), 0u);
  EXPECT_EQ(bm::linear::line_count(0.0, 0.0, 2.0), 1u);
  EXPECT_EQ(bm::linear::line_count(-0.0, 1e7, 16.0), stepped(-0.0, 1e7, 16.0));
}

TEST(SweepKernels, SampledStepsMatchTheLineCoordinates) {
  // Lines at the sweep's angles and at random ones, inside, crossing and outside random
  // images: every sample is the pixel at the line's rounded and clamped coordinates.
  std::mt19937 rng(29);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  std::vector<std::uint8_t> out{1, 2, 3};
  for (int trial = 0; trial < 600; ++trial) {
    const std::size_t width = 1 + rng() % 300, height = 1 + rng() % 300;
    std::vector<std::uint8_t> gray(width * height);
    for (auto& g : gray) g = static_cast<std::uint8_t>(rng());
    const double angles[] = {45.0, -45.0, 22.5, -22.5, 67.5, -67.5, uniform(-180.0, 180.0)};
    const double theta = angles[trial % 7] * 3.14159265358979323846 / 180.0;
    double c = std::cos(theta), s = std::sin(theta);
    if (trial % 11 == 3) c = 1.0, s = 0.0;  // exact axes with offsets at halves: ties to round
    if (trial % 11 == 4) c = 0.0, s = -1.0;
    const double tmin = std::min({0.0, (width - 1.0) * c, (height - 1.0) * s, (width - 1.0) * c + (height - 1.0) * s});
    const double offset = trial % 11 == 3 || trial % 11 == 4 ? std::floor(uniform(-300.0, 300.0)) + 0.5 : uniform(-400.0, 400.0);
    const double origin = trial % 13 == 0 ? uniform(-1e6, 1e6) : trial % 11 == 4 ? -0.5 - (rng() % 40) : tmin;
    const bm::linear::ScanLine line{origin, c, s, offset};
    const std::size_t steps = static_cast<std::size_t>(width + height + rng() % 50);
    const auto inside = bm::linear::inside_steps(line, steps, width, height);
    std::size_t first = 0, last = steps;
    if (inside) std::tie(first, last) = *inside;
    if (trial % 5 == 0) first = rng() % (last + 1);  // any stretch, clamped where it leaves
    bm::linear::sample_steps(gray, width, height, line, first, last, out);
    std::vector<std::uint8_t> expected;
    for (std::size_t k = first; k <= last; ++k) {
      const long long x = std::clamp<long long>(line.x(k), 0, static_cast<long long>(width) - 1);
      const long long y = std::clamp<long long>(line.y(k), 0, static_cast<long long>(height) - 1);
      expected.push_back(gray[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)]);
    }
    ASSERT_EQ(out, expected) << "trial " << trial;
  }
}

}  // namespace sweep_kernels_test
