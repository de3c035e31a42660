#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <malloc.h>
#include <random>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/qr_detect/binarize.hpp"
#include "multiformat/qr_enhance/sharpen.hpp"
#include "tests/multiformat/plain_forms.hpp"

namespace binarization_test {

namespace bm = barcode_multiformat;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes random_bytes(std::size_t n, std::uint32_t seed, int lo = 0, int hi = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(lo, hi);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(dist(rng));
  return out;
}

TEST(Threshold, OneLevelRowIsAllDarkOrAllLight) {
  Bytes out;
  for (int level : {0, 128, 129, 255}) {
    bm::threshold_into(Bytes(700, static_cast<std::uint8_t>(level)), 0, out);
    ASSERT_EQ(out.size(), 700u);
    const std::uint8_t expected = level <= 128 ? 1 : 0;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [&](std::uint8_t v) { return v == expected; })) << level;
  }
  bm::threshold_into(Bytes{}, 0, out);
  EXPECT_TRUE(out.empty());
}

TEST(Threshold, OtsuSplitsTwoLevelsAtTheDarkerOne) {
  Bytes row(40, 200);
  for (std::size_t i = 0; i < 10; ++i) row[i] = 30;
  Bytes out{9, 9};
  bm::threshold_into(row, 0, out);
  EXPECT_EQ(std::count(out.begin(), out.end(), 1), 10);
  std::array<std::uint64_t, 256> h{};
  h[30] = 10;
  h[200] = 30;
  EXPECT_EQ(bm::otsu_level(h), 30);
  h[200] = 0;
  EXPECT_EQ(bm::otsu_level(h), std::nullopt);
}

// The level found by walking every bin in order, skipping the empty ones, against the
// library's form, on sparse and dense random histograms and every upper limit kind.
TEST(Threshold, OtsuMatchesThePlainWalkOnRandomHistograms) {
  std::mt19937 rng(36);
  for (int trial = 0; trial < 3000; ++trial) {
    std::array<std::uint64_t, 256> h{};
    const int filled = std::uniform_int_distribution<int>(0, 300)(rng);
    const int lo = std::uniform_int_distribution<int>(0, 255)(rng);
    const int hi = std::uniform_int_distribution<int>(lo, 255)(rng);
    for (int i = 0; i < filled; ++i)
      h[static_cast<std::size_t>(std::uniform_int_distribution<int>(lo, hi)(rng))] +=
          trial % 3 == 0 ? 1 : std::uniform_int_distribution<std::uint64_t>(1, 100000)(rng);
    const std::size_t last = trial % 4 == 0 ? std::uniform_int_distribution<std::size_t>(0, 300)(rng) : 255;
    ASSERT_EQ(bm::otsu_level(h, last), plain_forms::otsu(h, last)) << trial;
  }
}

TEST(Threshold, AdaptiveWindowAndUniformRows) {
  // Shorter than the window: the whole row is every sample's window; mean is 50.
  const Bytes row{46, 47, 50, 57};
  Bytes out{7};
  bm::adaptive_threshold_into(row, 24, out);
  EXPECT_EQ(out, (Bytes{7, 1, 0, 0, 0}));  // appends; 46 + 3 < 50, 47 + 3 is not
  out.clear();
  bm::adaptive_threshold_into(Bytes(300, 90), 24, out);
  EXPECT_EQ(std::count(out.begin(), out.end(), 1), 0);
  // Against a direct evaluation of the clipped window on a longer row.
  const Bytes noisy = random_bytes(333, 5);
  for (std::size_t radius : {std::size_t{0}, std::size_t{3}, std::size_t{24}, std::size_t{64}, std::size_t{1000}}) {
    out.clear();
    bm::adaptive_threshold_into(noisy, radius, out);
    ASSERT_EQ(out.size(), noisy.size());
    for (std::size_t x = 0; x < noisy.size(); ++x) {
      const std::size_t lo = x >= radius ? x - radius : 0;
      const std::size_t hi = std::min(noisy.size() - 1, x + radius);
      std::uint32_t sum = 0;
      for (std::size_t i = lo; i <= hi; ++i) sum += noisy[i];
      const std::uint32_t count = static_cast<std::uint32_t>(hi - lo + 1);
      ASSERT_EQ(out[x], (noisy[x] + 3u) * count < sum ? 1 : 0) << radius << " " << x;
    }
  }
  Bytes modes;
  bm::threshold_into(noisy, 1, out);
  bm::adaptive_threshold_into(noisy, 24, modes);
  EXPECT_EQ(out, modes);
  modes.clear();
  bm::threshold_into(noisy, 7, out);
  bm::adaptive_threshold_into(noisy, 64, modes);
  EXPECT_EQ(out, modes);
}

TEST(Threshold, NestedUsesOnlyTheDarkSamplesForItsLevel) {
  // Three classes: 10, 60 (dark part, split between them) and 220 above the limit.
  Bytes row;
  for (int i = 0; i < 5; ++i) row.push_back(10);
  for (int i = 0; i < 5; ++i) row.push_back(60);
  for (int i = 0; i < 5; ++i) row.push_back(220);
  Bytes out;
  bm::nested_threshold_into(row, 100, out);
  EXPECT_EQ(out, (Bytes{1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Nothing to split below the limit: level 128 marks both dark classes.
  bm::nested_threshold_into(row, 5, out);
  EXPECT_EQ(std::count(out.begin(), out.end(), 1), 10);
}

TEST(Runs, TransitionOffsets) {
  std::vector<std::size_t> out{42};
  bm::transition_offsets_into(Bytes{}, out);
  EXPECT_EQ(out, (std::vector<std::size_t>{0}));
  bm::transition_offsets_into(Bytes(37, 1), out);
  EXPECT_EQ(out, (std::vector<std::size_t>{0, 37}));
  bm::transition_offsets_into(Bytes{0, 1, 1, 0}, out);
  EXPECT_EQ(out, (std::vector<std::size_t>{0, 1, 3, 4}));
  // The eight-at-a-time comparison agrees with the plain one on sparse and dense rows.
  for (std::uint32_t seed = 1; seed < 40; ++seed) {
    // Short rows too, where only part of a block of eight or none is compared at once.
    Bytes bits = random_bytes(seed < 20 ? 50 + seed * 13 : seed - 19, seed, 0, seed % 2 ? 1 : 12);
    for (auto& b : bits) b = b <= 1 ? b : (b == 2 ? 1 : 0);
    std::vector<std::size_t> expected{0};
    for (std::size_t j = 1; j < bits.size(); ++j)
      if (bits[j] != bits[j - 1]) expected.push_back(j);
    expected.push_back(bits.size());
    bm::transition_offsets_into(bits, out);
    ASSERT_EQ(out, expected) << seed;
  }
}

TEST(Runs, RefinedEdgesAndWidths) {
  const Bytes gray{200, 200, 200, 20, 20, 20};
  EXPECT_FLOAT_EQ(bm::refined_edge(0, gray, false), 0.0f);
  EXPECT_FLOAT_EQ(bm::refined_edge(6, gray, false), 6.0f);
  // A clean step: the mid level lies halfway between the two samples.
  EXPECT_FLOAT_EQ(bm::refined_edge(3, gray, false), 3.0f);
  // One grey level of difference: no measurable slope, f = 0.5.
  EXPECT_FLOAT_EQ(bm::refined_edge(2, Bytes{100, 100, 101, 101}, false), 2.0f);
  // Intermediate sample: (max + min) / 2 = 110, before 200, after 110 -> f = 1.
  const Bytes ramp{200, 200, 110, 20, 20};
  EXPECT_FLOAT_EQ(bm::refined_edge(2, ramp, false), 2.5f);
  // Reversed reads the row backwards: position 3 is between samples 1 and 2.
  EXPECT_FLOAT_EQ(bm::refined_edge(3, ramp, true), 2.5f);

  std::vector<float> widths;
  bm::refine_run_offsets_into(std::vector<std::size_t>{0, 6}, gray, false, widths);
  EXPECT_EQ(widths, (std::vector<float>{6.0f}));
  bm::refine_run_offsets_into(std::vector<std::size_t>{0}, Bytes{}, false, widths);
  EXPECT_EQ(widths, (std::vector<float>{0.0f}));
  const Bytes bars{200, 200, 20, 20, 20, 200, 200, 200};
  bm::refine_run_offsets_into(std::vector<std::size_t>{0, 2, 5, 8}, bars, false, widths);
  EXPECT_EQ(widths, (std::vector<float>{2.0f, 3.0f, 3.0f}));
  auto [w, offsets] = bm::refine_run_offsets({0, 2, 5, 8}, bars, false);
  EXPECT_EQ(w, widths);
  EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 2, 5, 8}));
}

TEST(TwoDirections, BordersFlatAndStripes) {
  EXPECT_TRUE(bm::binarization::has_two_directions(Bytes(4, 1), 2, 2, 1, 1, 5));
  EXPECT_TRUE(bm::binarization::has_two_directions(Bytes(400, 1), 20, 20, 10, 10, 5));
  // Vertical stripes: every gradient is horizontal.
  Bytes stripes(40 * 40);
  for (std::size_t y = 0; y < 40; ++y)
    for (std::size_t x = 0; x < 40; ++x) stripes[y * 40 + x] = (x / 2) % 2;
  EXPECT_FALSE(bm::binarization::has_two_directions(stripes, 40, 40, 20, 20, 10));
  // A window hanging over the border is clamped to the interior and still sees them.
  EXPECT_FALSE(bm::binarization::has_two_directions(stripes, 40, 40, 0, 0, 10));
  EXPECT_FALSE(bm::binarization::has_two_directions(stripes, 40, 40, 45, 45, 10));
  // Squares: gradients in both directions.
  Bytes squares(40 * 40);
  for (std::size_t y = 0; y < 40; ++y)
    for (std::size_t x = 0; x < 40; ++x) squares[y * 40 + x] = ((x / 3) + (y / 3)) % 2;
  EXPECT_TRUE(bm::binarization::has_two_directions(squares, 40, 40, 20, 20, 10));
  // Windows entirely outside the image, or at a non-finite place, have no grid.
  EXPECT_TRUE(bm::binarization::has_two_directions(stripes, 40, 40, 500, 20, 3));
  EXPECT_TRUE(bm::binarization::has_two_directions(stripes, 40, 40, std::nanf(""), 20, 10));
}

TEST(Images, ContrastTest) {
  {
    const Bytes gray(100, 77);
    bm::binarization::Images images(gray, 10, 10);
    EXPECT_FALSE(images.has_qr_contrast());
    EXPECT_EQ(images.qr_contrast(), 1);
  }
  {
    Bytes gray(100, 200);
    std::fill(gray.begin(), gray.begin() + 30, 20);
    bm::binarization::Images images(gray, 10, 10);
    EXPECT_FALSE(images.has_qr_contrast());
    EXPECT_EQ(images.qr_contrast(), 1);
    EXPECT_EQ(images.dark_threshold(), 20);
    EXPECT_THROW(images.get(4), std::logic_error);
  }
  {
    // A dark class of 10 and 40 below a light class of 220.
    Bytes gray(100, 220);
    std::fill(gray.begin(), gray.begin() + 20, 10);
    std::fill(gray.begin() + 20, gray.begin() + 40, 40);
    bm::binarization::Images images(gray, 10, 10);
    EXPECT_TRUE(images.has_qr_contrast());
    EXPECT_EQ(images.qr_contrast(), 2);
    EXPECT_EQ(images.dark_threshold(), 10);
    const Bytes& dark = images.get(4);
    EXPECT_EQ(std::count(dark.begin(), dark.end(), 1), 20);
    const Bytes& light = images.get(5);
    EXPECT_EQ(std::count(light.begin(), light.end(), 1), 80);
  }
}

TEST(Images, BuiltOnceAndInverted) {
  const Bytes gray = random_bytes(60 * 50, 3);
  bm::binarization::Images images(gray, 60, 50);
  EXPECT_FALSE(images.built(2));
  // A copy: the inverse lives in its base's buffer, inverted back by the next get(0).
  const Bytes inverse = images.get(2);
  EXPECT_TRUE(images.built(0));
  const Bytes& direct = images.get(0);
  EXPECT_EQ(&images.get(0), &direct);
  EXPECT_EQ(direct, bm::qr_detect::binarize(gray, 60, 50, false));
  for (std::size_t i = 0; i < direct.size(); ++i) ASSERT_EQ(direct[i] + inverse[i], 1);
  EXPECT_EQ(images.get(1), bm::qr_detect::binarize(gray, 60, 50, true));
  EXPECT_EQ(images.local_equals_global(), 2);
  EXPECT_FALSE(images.local_is_global());
  EXPECT_EQ(images.local_equals_global(), 0);
  EXPECT_THROW(images.get(6), std::out_of_range);
  EXPECT_THROW(bm::binarization::Images(Bytes(10), 4, 3), std::invalid_argument);
}

// Sizes on both sides of the limit up to which the bases are held whole (above it, as bits,
// with a last word of bits only partly used).
struct Size {
  std::size_t width, height;
};
constexpr Size whole_and_bits[] = {{70, 40}, {731, 719}};
static_assert(70 * 40 <= bm::binarization::Images::whole_pixels &&
              731 * 719 > bm::binarization::Images::whole_pixels && 731 * 719 % 64 != 0);

// The inverses share a buffer and the cache may be emptied between readers: whatever the
// order of requests, each image comes back with the same bits, and the run tables too.
TEST(Images, SharedInverseAndReleaseGiveTheSameImages) {
  for (const Size size : whole_and_bits) {
    const std::size_t w = size.width, h = size.height;
    const Bytes gray = random_bytes(w * h, 11);
    bm::binarization::Images fresh(gray, w, h);
    ASSERT_TRUE(fresh.has_qr_contrast());
    std::vector<Bytes> expected;
    for (std::size_t i = 0; i < 6; ++i) expected.push_back(fresh.get(i));
    for (std::size_t i = 0; i < expected[0].size(); ++i) ASSERT_EQ(expected[0][i] + expected[2][i], 1);
    EXPECT_EQ(expected[0], bm::qr_detect::binarize(gray, w, h, false));
    EXPECT_EQ(expected[1], bm::qr_detect::binarize(gray, w, h, true));

    bm::binarization::Images images(gray, w, h);
    ASSERT_TRUE(images.has_qr_contrast());
    const std::size_t order[] = {3, 2, 0, 3, 1, 2, 2, 3, 5, 4, 5, 1, 5, 0};
    for (const std::size_t i : order) EXPECT_EQ(images.get(i), expected[i]) << "image " << i << ", width " << w;
    EXPECT_TRUE(images.built(2));
    EXPECT_TRUE(images.built(3));
    const auto before = images.get_with_runs(2, 3).runs.rows.size();
    images.release_dark_class();
    EXPECT_TRUE(images.built(0));
    EXPECT_FALSE(images.built(4));
    EXPECT_EQ(images.get(5), expected[5]);
    images.release();
    for (std::size_t i = 0; i < 6; ++i) EXPECT_FALSE(images.built(i)) << "image " << i;
    const auto again = images.get_with_runs(3, 3);
    EXPECT_EQ(again.image, expected[3]);
    EXPECT_EQ(images.get_with_runs(2, 3).runs.rows.size(), before);
    EXPECT_EQ(images.get(2), expected[2]);
  }
}

// Releasing gives the images' storage back (a vector assigned {} would keep it): what the
// heap holds after release() is what it held before the images were built.
TEST(Images, ReleaseGivesTheStorageBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators do not report the heap through mallinfo2";
#else
  const auto in_use = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  for (const Size size : whole_and_bits) {
    const std::size_t w = size.width, h = size.height;
    const Bytes gray = random_bytes(w * h, 17);
    bm::binarization::Images images(gray, w, h);
    ASSERT_TRUE(images.has_qr_contrast());
    const std::size_t before = in_use();
    for (const std::size_t i : {0, 1, 2, 4, 5, 3}) images.get(i);
    images.release_dark_class();
    const std::size_t with_bases = in_use();
    images.release();
    EXPECT_GT(with_bases, before + w * h) << "width " << w;
    EXPECT_LE(in_use(), before + 4096) << "width " << w;
  }
#endif
}

// The test of images 0 and 1 for equality leaves the image a reader holds as it is, whatever
// was built before, and gives the answer of a fresh cache.
TEST(Images, LocalIsGlobalLeavesTheHeldImage) {
  for (const Size size : whole_and_bits) {
    const std::size_t w = size.width, h = size.height;
    const Bytes random = random_bytes(w * h, 5), flat(w * h, 200);
    struct Case {
      const Bytes* gray;
      std::vector<std::size_t> asked;  // asked for before the test; the last one is held
    };
    const Case cases[] = {{&random, {}},     {&random, {2}},    {&random, {3}},    {&random, {0, 3}},
                          {&random, {1, 0}}, {&random, {3, 2}}, {&flat, {}},       {&flat, {2}},
                          {&flat, {1}},      {&flat, {0, 1, 2}}};
    for (const Case& c : cases) {
      bm::binarization::Images fresh(*c.gray, w, h);
      const Bytes global = fresh.get(0);
      const bool expected = global == fresh.get(1);
      bm::binarization::Images images(*c.gray, w, h);
      const Bytes* held = nullptr;
      for (const std::size_t i : c.asked) held = &images.get(i);
      const Bytes before = held ? *held : Bytes{};
      EXPECT_EQ(images.local_is_global(), expected) << c.asked.size() << ", width " << w;
      // The held image, read where it is (another get would unpack it again).
      if (held) {
        EXPECT_EQ(*held, before) << "image " << c.asked.back() << ", width " << w;
      }
      EXPECT_TRUE(images.built(0) && images.built(1));
      for (std::size_t i = 0; i < 4; ++i) {
        const Bytes want = fresh.get(i);
        EXPECT_EQ(images.get(i), want) << "image " << i << ", width " << w;
      }
    }
    EXPECT_TRUE(bm::binarization::Images(flat, w, h).local_is_global());
    EXPECT_FALSE(bm::binarization::Images(random, w, h).local_is_global());
  }
}

TEST(Images, RunTablesAddOnlyMissingRows) {
  const Bytes gray = random_bytes(30 * 20, 9);
  bm::binarization::Images images(gray, 30, 20);
  auto none = images.get_with_runs(0, 0);
  EXPECT_TRUE(images.built(0));
  EXPECT_TRUE(none.runs.rows.empty());
  auto even = images.get_with_runs(2, 4);  // shares its table with image 0
  std::vector<std::size_t> rows;
  for (const auto& r : even.runs.rows) rows.push_back(r.row);
  EXPECT_EQ(rows, (std::vector<std::size_t>{0, 4, 8, 12, 16}));
  const auto* row8 = even.runs.find(8);
  ASSERT_NE(row8, nullptr);
  const std::uint32_t* row8_data = row8->data();
  auto more = images.get_with_runs(0, 3);
  rows.clear();
  for (const auto& r : more.runs.rows) rows.push_back(r.row);
  EXPECT_EQ(rows, (std::vector<std::size_t>{0, 3, 4, 6, 8, 9, 12, 15, 16, 18}));
  EXPECT_EQ(more.runs.find(8)->data(), row8_data);  // not computed again
  EXPECT_EQ(more.runs.find(5), nullptr);
  // Stored offsets are those of the image row.
  std::vector<std::size_t> expected;
  bm::transition_offsets_into(std::span(images.get(0)).subspan(9 * 30, 30), expected);
  const auto* row9 = more.runs.find(9);
  ASSERT_NE(row9, nullptr);
  EXPECT_EQ(std::vector<std::size_t>(row9->begin(), row9->end()), expected);
  std::size_t offsets = 0;
  for (const auto& r : more.runs.rows) offsets += r.offsets.size();
  EXPECT_EQ(more.runs.used_bytes, 4 * offsets);
  // The local image has its own table.
  EXPECT_TRUE(images.get_with_runs(1, 0).runs.rows.empty());
}

TEST(Images, RunTableRowLimit) {
  const Bytes gray = random_bytes(4 * 1500, 11);
  bm::binarization::Images images(gray, 4, 1500);
  auto all = images.get_with_runs(0, 1);
  EXPECT_EQ(all.runs.rows.size(), 1400u);
  EXPECT_TRUE(all.runs.limited);
  EXPECT_EQ(all.runs.rows.back().row, 1399u);
  EXPECT_EQ(images.get_with_runs(0, 7).runs.rows.size(), 1400u);
}

TEST(Images, RunTableByteBudget) {
  // Every row alternates, so each stores width + 1 offsets (400,004 bytes).
  const std::size_t width = 100'000;
  Bytes gray(width * 30);
  for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = (i % width) % 2 ? 20 : 230;
  bm::binarization::Images images(gray, width, 30);
  auto runs = images.get_with_runs(0, 1);
  EXPECT_TRUE(runs.runs.limited);
  // 8 bytes of scratch per offset leave room for 18 rows under the 8,126,464-byte budget.
  EXPECT_EQ(runs.runs.rows.size(), 18u);
  EXPECT_LE(24 * runs.runs.rows.capacity() + runs.runs.used_bytes + 8 * (width + 1),
            bm::binarization::RunTable::default_budget);
}

// Direct evaluation of the local rule.
Bytes local_reference(const Bytes& gray, std::size_t w, std::size_t h) {
  Bytes out(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      std::uint32_t sum = 0, count = 0;
      for (std::size_t yy = y >= 16 ? y - 16 : 0; yy < std::min(h, y + 17); ++yy)
        for (std::size_t xx = x >= 16 ? x - 16 : 0; xx < std::min(w, x + 17); ++xx) {
          sum += gray[yy * w + xx];
          ++count;
        }
      out[y * w + x] = count * (gray[y * w + x] + 5u) < sum ? 1 : 0;
    }
  return out;
}

TEST(QrBinarize, LocalMatchesTheDirectRule) {
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{70, 45}, {10, 60}, {33, 33}, {1, 1}, {80, 3}, {4, 40},
                        {35, 70}, {67, 34}, {3, 50}}) {
    const Bytes gray = random_bytes(w * h, static_cast<std::uint32_t>(w * 100 + h));
    EXPECT_EQ(bm::qr_detect::binarize(gray, w, h, true), local_reference(gray, w, h)) << w << "x" << h;
  }
  EXPECT_TRUE(bm::qr_detect::binarize(Bytes(5), 0, 5, true).empty());
  EXPECT_THROW(bm::qr_detect::binarize(Bytes(5), 3, 2, true), std::invalid_argument);
}

TEST(QrBinarize, UniformAndFiveBelowTheMean) {
  const Bytes uniform(40 * 40, 133);
  const Bytes out = bm::qr_detect::binarize(uniform, 40, 40, true);
  EXPECT_EQ(std::count(out.begin(), out.end(), 1), 0);
  // The corner window is 17 x 17 = 289 pixels: the corner pixel v among 288 pixels of
  // 100 is dark exactly when 289 * (v + 5) < 288 * 100 + v.
  Bytes gray(40 * 40, 100);
  for (int v = 90; v < 100; ++v) {
    gray[0] = static_cast<std::uint8_t>(v);
    const std::uint32_t sum = 288 * 100 + v;
    const bool dark = 289u * (v + 5u) < sum;
    EXPECT_EQ(bm::qr_detect::binarize(gray, 40, 40, true)[0], dark ? 1 : 0) << v;
  }
  // Exactly 5 below the mean stays light: centre of a 33 x 33 window of 100 with the
  // centre pixel at 95 and one other pixel raised to keep the mean at exactly 100.
  Bytes exact(40 * 40, 100);
  exact[20 * 40 + 20] = 95;
  exact[20 * 40 + 21] = 105;
  EXPECT_EQ(bm::qr_detect::binarize(exact, 40, 40, true)[20 * 40 + 20], 0);
  exact[20 * 40 + 21] = 106;
  EXPECT_EQ(bm::qr_detect::binarize(exact, 40, 40, true)[20 * 40 + 20], 1);
}

TEST(QrBinarize, WholeImageUsesOneThreshold) {
  Bytes gray(20 * 20, 180);
  for (std::size_t i = 0; i < 200; ++i) gray[i] = 60;
  gray[399] = 100;
  const Bytes out = bm::qr_detect::binarize(gray, 20, 20, false);
  EXPECT_EQ(std::count(out.begin(), out.end(), 1), 201);
}

TEST(Sharpen, UniformStepAndReference) {
  const Bytes uniform(17 * 9, 77);
  EXPECT_EQ(bm::qr_enhance::sharpen(uniform, 17, 9), uniform);
  Bytes step(20 * 6);
  for (std::size_t y = 0; y < 6; ++y)
    for (std::size_t x = 0; x < 20; ++x) step[y * 20 + x] = x < 10 ? 0 : 255;
  const Bytes s = bm::qr_enhance::sharpen(step, 20, 6);
  for (std::size_t y = 0; y < 6; ++y) {
    EXPECT_EQ(s[y * 20 + 9], 0);
    EXPECT_EQ(s[y * 20 + 10], 255);
  }
  const std::size_t w = 23, h = 11;
  const Bytes gray = random_bytes(w * h, 17);
  const Bytes out = bm::qr_enhance::sharpen(gray, w, h);
  const int k[5] = {1, 4, 6, 4, 1};
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      int sum = 0;
      for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
          const int xx = std::clamp(static_cast<int>(x) + i - 2, 0, static_cast<int>(w) - 1);
          const int yy = std::clamp(static_cast<int>(y) + j - 2, 0, static_cast<int>(h) - 1);
          sum += k[i] * k[j] * gray[yy * w + xx];
        }
      const int blur = (sum + 128) >> 8;
      ASSERT_EQ(out[y * w + x], std::clamp(3 * gray[y * w + x] - 2 * blur, 0, 255));
    }
  EXPECT_TRUE(bm::qr_enhance::sharpen(Bytes{}, 0, 0).empty());
}

}  // namespace

}  // namespace binarization_test
