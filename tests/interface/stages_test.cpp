// The kernel_, ean_ and sampler_ exports, driven as a host drives them: a rendered EAN-13
// read through single stages, the argument checks, and hostile arguments.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "quorvel_stages.h"
#include "testkit/render.hpp"

namespace stages_test {

namespace {

using quorvel::testkit::Image;
using quorvel::testkit::RenderOptions;

// Twelve digits without the check digit, which the encoder adds. The weighted sum is 17 + 3 * 22 =
// 83, so the thirteenth digit is 7.
constexpr char data12[] = "590123412345";
constexpr std::uint8_t digits13[13] = {5, 9, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 7};
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr float nanf_ = std::numeric_limits<float>::quiet_NaN();

// Returns the symbol as 95 values, 1 for a bar and 0 for a space: 3 + 42 + 5 + 42 + 3 modules for
// the guards and the two halves.
std::vector<float> ean_modules() {
  RenderOptions o{BARCODE_EANX, data12};
  auto rows = quorvel::testkit::render_modules(o);
  // EXPECT is used because the fatal ASSERT macros cannot return from a function that yields a
  // value.
  EXPECT_TRUE(rows.has_value());
  std::vector<float> modules;
  if (rows) {
    for (std::uint8_t m : rows->front()) modules.push_back(m ? 1.0f : 0.0f);
  }
  EXPECT_EQ(modules.size(), 95u);
  // Callers copy exactly 95 floats, so the size is forced even after a failed rendering to keep
  // those copies in bounds.
  modules.resize(95);
  return modules;
}

Image ean_image(int scale = 3) {
  RenderOptions o{BARCODE_EANX, data12};
  o.scale = scale;
  auto image = quorvel::testkit::render(o);
  EXPECT_TRUE(image.has_value());
  // After a failed rendering the caller still gets an image it can index, and the test is already
  // marked as failed.
  return image ? *image : Image::blank(8, 8);
}

// Reads a float at a byte offset of the state. The layout is 95 input floats up to byte 380, the
// error at 380, the margin at 384 and the digits from 388. Copying the bytes avoids aliasing
// trouble.
float state_float(const QuorvelEanState* s, std::size_t byte) {
  float v;
  std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(s) + byte, sizeof v);
  return v;
}

// ---- ean_ ----

TEST(EanState, FreshStateFailsAndKeepsInitialValues) {
  QuorvelEanState* s = ean_new();
  ASSERT_NE(s, nullptr);
  // The input area begins at the state's own address, which the byte offsets below depend on.
  EXPECT_EQ(reinterpret_cast<void*>(ean_input(s)), reinterpret_cast<void*>(s));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s) % 4, 0u);
  // A new state holds 95 zero modules, which is no symbol. The error stays at 1 and the margin at
  // 0, values that would not meet the thresholds passed here.
  EXPECT_EQ(ean_decode(s, 0.1f, 0.02f), 0u);
  EXPECT_EQ(state_float(s, 380), 1.0f);
  EXPECT_EQ(state_float(s, 384), 0.0f);
  EXPECT_EQ(ean_output(s), reinterpret_cast<const std::uint8_t*>(s) + 388);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(ean_output(s)[i], 0);
  ean_destroy(s);
}

TEST(EanState, DecodesRenderedModulesAndKeepsTheLastSuccess) {
  QuorvelEanState* s = ean_new();
  ASSERT_NE(s, nullptr);
  const auto modules = ean_modules();
  std::memcpy(ean_input(s), modules.data(), 95 * sizeof(float));
  ASSERT_EQ(ean_decode(s, 0.1f, 0.02f), 1u);
  EXPECT_EQ(std::memcmp(ean_output(s), digits13, 13), 0);
  // Both values are kept in order to show later that failing decodes do not touch them.
  const float error = state_float(s, 380), margin = state_float(s, 384);
  EXPECT_LE(error, 0.1f);
  EXPECT_GE(margin, 0.02f);

  // Failing decodes: bad module values, bad thresholds, a damaged symbol.
  struct Case {
    float value;
    int module;
    float max_error, min_margin;
  };
  // A module of -1 means the symbol is left intact and a threshold is the bad argument. The first
  // three rows put 1.5, NaN or -0.5 into one module, all outside the range 0 to 1.
  const Case cases[] = {{1.5f, 10, 0.1f, 0.02f}, {nanf_, 10, 0.1f, 0.02f}, {-0.5f, 0, 0.1f, 0.02f},
                        {-1, -1, -0.1f, 0.02f},  {-1, -1, nanf_, 0.02f},  {-1, -1, 0.1f, -0.02f},
                        {-1, -1, 0.1f, nanf_}};
  for (const Case& c : cases) {
    // The symbol is restored for each row, or the bad module of an earlier row would cause the
    // failure.
    std::memcpy(ean_input(s), modules.data(), 95 * sizeof(float));
    if (c.module >= 0) ean_input(s)[c.module] = c.value;
    EXPECT_EQ(ean_decode(s, c.max_error, c.min_margin), 0u) << c.value << " " << c.max_error;
  }
  // Every value is in range, but with no difference between bars and spaces there is nothing to
  // read.
  std::fill(ean_input(s), ean_input(s) + 95, 0.5f);
  EXPECT_EQ(ean_decode(s, 0.1f, 0.02f), 0u);
  // Digits, error and margin still belong to the first decode, so a caller must go by the return
  // value and not by the output.
  EXPECT_EQ(std::memcmp(ean_output(s), digits13, 13), 0);
  EXPECT_EQ(state_float(s, 380), error);
  EXPECT_EQ(state_float(s, 384), margin);
  // Negative zero is a valid module value.
  std::memcpy(ean_input(s), modules.data(), 95 * sizeof(float));
  // Negative zero compares equal to zero, so the loop finds each space and flips just its sign.
  for (int i = 0; i < 95; ++i)
    if (ean_input(s)[i] == 0.0f) ean_input(s)[i] = -0.0f;
  EXPECT_EQ(ean_decode(s, 0.1f, 0.02f), 1u);
  ean_destroy(s);
}

TEST(EanState, NullHandle) {
  EXPECT_EQ(ean_decode(nullptr, 0.1f, 0.02f), 0u);
  EXPECT_EQ(ean_input(nullptr), nullptr);
  EXPECT_EQ(ean_output(nullptr), nullptr);
  // Destroying a null handle must be harmless. Reaching the end of the test is the check.
  ean_destroy(nullptr);
}

// ---- kernel_ ----

TEST(KernelHandle, SizeLimits) {
  // An empty side is refused. The product is limited too: 4000 x 2000 = 8,000,000 is accepted
  // further down, while 4000 x 2001 is not.
  EXPECT_EQ(kernel_new(0, 5), nullptr);
  EXPECT_EQ(kernel_new(5, 0), nullptr);
  EXPECT_EQ(kernel_new(4000, 2001), nullptr);
  // The product is 2^64, which wraps to 0 in 64 bits and would look small to a check made after
  // multiplying.
  EXPECT_EQ(kernel_new(std::uint64_t{1} << 32, std::uint64_t{1} << 32), nullptr);  // overflow
  QuorvelKernel* k = kernel_new(4000, 2000);
  ASSERT_NE(k, nullptr);
  kernel_destroy(k);
  kernel_destroy(nullptr);
}

TEST(KernelHandle, ThresholdsARenderedSymbolAndChecksItsArguments) {
  const Image image = ean_image(2);
  QuorvelKernel* k = kernel_new(image.width, image.height);
  ASSERT_NE(k, nullptr);
  const std::size_t n = image.width * image.height;
  // Fresh: zero input is never brighter than its mean minus 0, always brighter minus 1.
  ASSERT_EQ(kernel_box(k, 3, 0.0), 1);
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(kernel_output(k)[i], 0);
  // A pixel becomes 255 when it is above its local mean minus the offset. With all pixels 0,
  // offset 0 asks 0 > 0 and offset 1 asks 0 > -1.
  ASSERT_EQ(kernel_box(k, 3, 1.0), 1);
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(kernel_output(k)[i], 255);

  // The kernel packs its rows at the image width, while the rendered image may pad them, so each
  // row is copied separately.
  for (std::size_t y = 0; y < image.height; ++y)
    std::memcpy(kernel_input(k) + y * image.width, image.pixels.data() + y * image.stride, image.width);
  // Both exports share one signature and must meet the same expectations, on input that the first
  // run left unchanged.
  for (auto run : {kernel_box, kernel_process}) {
    ASSERT_EQ(run(k, 15, 5.0), 1);
    // Bars come out 0 and the spaces between them 255 along the middle row.
    const std::size_t y = static_cast<std::size_t>((image.quad[0].y + image.quad[3].y) / 2);
    std::size_t mismatches = 0, dark = 0;
    for (std::size_t x = static_cast<std::size_t>(image.quad[0].x); x < static_cast<std::size_t>(image.quad[1].x);
         ++x) {
      const bool bar = image.pixels[y * image.stride + x] < 128;
      dark += bar;
      // Counts the pixels where a zero in the output and a dark pixel in the source disagree.
      mismatches += (kernel_output(k)[y * image.width + x] == 0) != bar;
    }
    // Guards against an empty pass: a row without bars could also show no mismatches.
    EXPECT_GT(dark, 50u);
    EXPECT_EQ(mismatches, 0u);
    // Invalid parameters leave the output as it was.
    const std::vector<std::uint8_t> before(kernel_output(k), kernel_output(k) + n);
    // The window size must be odd, at least 3 and not too large. The values 103 and 1001 are odd
    // but above the limit.
    for (std::uint64_t size : {0u, 1u, 2u, 4u, 103u, 1001u}) EXPECT_EQ(run(k, size, 5.0), 0) << size;
    for (double offset : {inf, -inf, std::nan("")}) EXPECT_EQ(run(k, 15, offset), 0) << offset;
    EXPECT_EQ(std::memcmp(before.data(), kernel_output(k), n), 0);
    // The input is never changed.
    EXPECT_EQ(kernel_input(k)[y * image.width + 1], image.pixels[y * image.stride + 1]);
  }
  kernel_destroy(k);
  EXPECT_EQ(kernel_box(nullptr, 3, 0.0), 0);
  EXPECT_EQ(kernel_process(nullptr, 3, 0.0), 0);
  EXPECT_EQ(kernel_input(nullptr), nullptr);
  EXPECT_EQ(kernel_output(nullptr), nullptr);
}

// ---- sampler_ ----

void load(QuorvelSampler* s, const Image& image) {
  // The resize has to come first, because a session has no input area before it. The copy leaves
  // out padding after the last row, which the session does not count either.
  ASSERT_EQ(sampler_resize(s, image.width, image.height, image.channels, image.stride), 1);
  std::memcpy(sampler_input(s), image.pixels.data(), image.stride * (image.height - 1) + image.width * image.channels);
}

// The matrix mapping the unit square onto the symbol's axis-aligned quad.
void cover_symbol(QuorvelSampler* s, const Image& image) {
  const double x0 = image.quad[0].x, y0 = image.quad[0].y;
  const double w = image.quad[1].x - x0, h = image.quad[3].y - y0;
  // The matrix is stored row by row. A point (u, v) goes to x = w * u + x0 and y = h * v + y0, so
  // (0, 0) is the top left corner and (1, 1) the bottom right.
  const double m[9] = {w, 0, x0, 0, h, y0, 0, 0, 1};
  std::memcpy(sampler_matrix(s), m, sizeof m);
}

TEST(SamplerSession, SamplesAndDecodesARenderedSymbol) {
  const Image image = ean_image(3);
  QuorvelSampler* s = sampler_new();
  ASSERT_NE(s, nullptr);
  load(s, image);
  cover_symbol(s, image);
  ASSERT_EQ(sampler_sample(s, 0, 0.5, 0.0, 0.05), 1);
  // Both comparisons are false for NaN, so this also proves that each sample is a number.
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(sampler_output(s)[i] >= 0.0f && sampler_output(s)[i] <= 1.0f);
  ASSERT_EQ(sampler_profile_decode(s), 1);
  EXPECT_EQ(std::memcmp(sampler_profile_digits(s), digits13, 13), 0);
  // The pointer looks into the session, so the checks further down see what later decodes leave
  // there.
  const float* meta = sampler_profile_meta(s);
  EXPECT_LT(meta[0], meta[1]);
  // These are the error and the margin, held to the same limits that the ean_ tests pass in.
  EXPECT_LE(meta[2], 0.1f);
  EXPECT_GE(meta[3], 0.02f);
  EXPECT_EQ(meta[4], 0.0f);
  // The same line sampled right to left reads backwards.
  const double m[9] = {-(image.quad[1].x - image.quad[0].x), 0, image.quad[1].x, 0,
                       image.quad[3].y - image.quad[0].y,   image.quad[0].y, 0, 0, 1};
  // The width is negative and the origin lies on the right edge, so u = 0 starts at the right. The
  // decoder still returns the digits in normal order and reports the direction in meta[4].
  std::memcpy(sampler_matrix(s), m, sizeof m);
  ASSERT_EQ(sampler_sample(s, 0, 0.5, 0.0, 0.05), 1);
  ASSERT_EQ(sampler_profile_decode(s), 1);
  EXPECT_EQ(std::memcmp(sampler_profile_digits(s), digits13, 13), 0);
  EXPECT_EQ(sampler_profile_meta(s)[4], 1.0f);
  // A copy is needed, because meta itself would change along with the session.
  const std::vector<float> kept(meta, meta + 5);

  // A profile without a symbol: no read, digits zeroed, meta kept; 1.5 is invalid.
  std::fill(sampler_output(s), sampler_output(s) + 512, 0.25f);
  EXPECT_EQ(sampler_profile_decode(s), 0);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(sampler_profile_digits(s)[i], 0);
  EXPECT_EQ(std::vector<float>(meta, meta + 5), kept);
  // The two failures are distinct: 0 means valid samples without a symbol, -1 means a sample
  // outside 0 to 1.
  sampler_output(s)[7] = 1.5f;
  EXPECT_EQ(sampler_profile_decode(s), -1);

  // Bad paths and matrices.
  cover_symbol(s, image);
  // The forward matrix has been restored, so this failure comes from the path number alone.
  EXPECT_EQ(sampler_sample(s, 2, 0.5, 0.0, 0.05), -1);
  EXPECT_EQ(sampler_sample(s, 0, std::nan(""), 0.0, 0.05), -1);
  // The off-diagonal entries are 0, so a zero here makes the determinant 0 and the matrix cannot
  // be inverted.
  sampler_matrix(s)[4] = 0.0;  // singular
  EXPECT_EQ(sampler_sample(s, 0, 0.5, 0.0, 0.05), -1);
  sampler_matrix(s)[4] = inf;
  EXPECT_EQ(sampler_sample(s, 0, 0.5, 0.0, 0.05), -1);
  // A refused sample clears the profile, so the values written by hand above cannot be mistaken
  // for a result.
  for (int i = 0; i < 512; ++i) ASSERT_EQ(sampler_output(s)[i], 0.0f);

  // Stripes find the symbol: some proposal spans it.
  const int n = sampler_stripes(s);
  // The matrix still contains infinity at this point, so finding proposals shows that this stage
  // does not depend on it.
  ASSERT_GE(n, 1);
  const double* out = sampler_scan_output(s);
  bool spans = false;
  for (int k = 0; k < n; ++k) {
    // Each proposal takes nine doubles: four corners as x, y pairs, then a score.
    const double* p = out + 9 * k;
    double lo = inf, hi = -inf, top = inf, bottom = -inf;
    // The extent comes from the smallest and largest coordinates, so the order of the corners does
    // not matter.
    for (int c = 0; c < 4; ++c) {
      lo = std::min(lo, p[2 * c]), hi = std::max(hi, p[2 * c]);
      top = std::min(top, p[2 * c + 1]), bottom = std::max(bottom, p[2 * c + 1]);
    }
    EXPECT_GT(p[8], 0.0);
    EXPECT_LE(p[8], 0.99);
    spans = spans || (std::abs(lo - image.quad[0].x) < 6 && std::abs(hi - image.quad[1].x) < 6 &&
                      std::abs(top - image.quad[0].y) < 6 && std::abs(bottom - image.quad[3].y) < 6);
  }
  EXPECT_TRUE(spans);
  // Cell 256 lies beyond the proposals: at most 24 of them use 24 * 9 = 216 cells.
  EXPECT_GE(out[256], 1.0);  // originalComponents
  sampler_destroy(s);
}

TEST(SamplerSession, UniformAndTinyImages) {
  QuorvelSampler* s = sampler_new();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(sampler_resize(s, 64, 48, 1, 64), 1);
  std::memset(sampler_input(s), 200, 64 * 48);
  // Maps the unit square to x from 2 to 62 and y from 4 to 44, which is inside the 64 x 48 image,
  // so its flat content alone decides the result.
  const double m[9] = {60, 0, 2, 0, 40, 4, 0, 0, 1};
  std::memcpy(sampler_matrix(s), m, sizeof m);
  // Old samples are planted so that the zeros checked below must come from the call.
  std::fill(sampler_output(s), sampler_output(s) + 512, 0.7f);
  // The result 0 means that the arguments were valid but the line has too little contrast, in
  // contrast to -1.
  EXPECT_EQ(sampler_sample(s, 0, 0.5, 0.0, 0.0), 0);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(sampler_output(s)[i], 0.0f);
  EXPECT_EQ(sampler_stripes(s), 0);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(sampler_scan_output(s)[i], 0.0) << i;
  ASSERT_EQ(sampler_resize(s, 2, 2, 1, 2), 1);
  // An image this small is an error for the stage and not merely an image without stripes.
  EXPECT_EQ(sampler_stripes(s), -1);
  sampler_destroy(s);
}

TEST(SamplerSession, FreshSessionFailsEveryStageButOverlap) {
  QuorvelSampler* s = sampler_new();
  ASSERT_NE(s, nullptr);
  // The input area does not exist until a resize has succeeded.
  EXPECT_EQ(sampler_input(s), nullptr);
  const double m[9] = {10, 0, 0, 0, 10, 0, 0, 0, 1};
  std::memcpy(sampler_matrix(s), m, sizeof m);
  EXPECT_EQ(sampler_sample(s, 0, 0.5, 0, 0), -1);
  EXPECT_EQ(sampler_stripes(s), -1);
  EXPECT_EQ(sampler_profile_decode(s), 0);  // the zero profile holds no symbol
  // Overlap: a square inside a larger one, disjoint squares, counts out of range.
  double* a = sampler_association_input(s);
  // The second polygon starts 128 doubles in, which leaves room for 64 points each. That is why a
  // count of 65 is refused below.
  const double big[8] = {0, 0, 10, 0, 10, 10, 0, 10}, small[8] = {2, 2, 4, 2, 4, 4, 2, 4},
               far[8] = {20, 20, 30, 20, 30, 30, 20, 30};
  std::memcpy(a, big, sizeof big);
  std::memcpy(a + 128, small, sizeof small);
  // The overlap is measured against the smaller area. The small square covers 4 of 100 units, yet
  // it lies wholly inside, so the score is 1 and not 0.04.
  EXPECT_DOUBLE_EQ(sampler_overlap(s, 4, 4), 1.0);
  std::memcpy(a + 128, far, sizeof far);
  EXPECT_DOUBLE_EQ(sampler_overlap(s, 4, 4), 0.0);
  for (auto [na, nb] : {std::pair<std::uint64_t, std::uint64_t>{1, 4}, {4, 1}, {65, 4}, {4, 65}, {0, 0}})
    EXPECT_EQ(sampler_overlap(s, na, nb), -1.0);
  // Infinity in a corner that is counted makes the whole call fail.
  a[3] = inf;
  EXPECT_EQ(sampler_overlap(s, 4, 4), -1.0);
  sampler_destroy(s);
}

TEST(SamplerSession, ResizeChecksAndKeepsLeadingBytes) {
  QuorvelSampler* s = sampler_new();
  ASSERT_NE(s, nullptr);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t w, h, c, stride;
  };
  // The rows cover empty sides, bad channel counts, a stride below width * channels (14 for 15
  // bytes), products that wrap and footprints that are too large. The last one needs 134217728 + 1
  // bytes, one above the limit.
  const Case refused[] = {{0, 5, 1, 5},       {5, 0, 1, 5},           {5, 5, 2, 10},          {5, 5, 0, 5},
                          {5, 5, 3, 14},      {max, 1, 3, max},       {2, max, 1, max / 2},   {8192, 16385, 1, 8192},
                          {1, 2, 1, 134217728}};
  for (const Case& c : refused) EXPECT_EQ(sampler_resize(s, c.w, c.h, c.c, c.stride), 0) << c.w << "x" << c.h;
  EXPECT_EQ(sampler_input(s), nullptr);
  // 8192 x 16384 bytes is exactly the largest footprint; one byte more is refused.
  EXPECT_EQ(sampler_resize(s, 1, 2, 1, 134217728), 0);
  // One byte less in the stride gives 134217727 + 1, exactly the limit.
  EXPECT_EQ(sampler_resize(s, 1, 2, 1, 134217727), 1);
  EXPECT_EQ(sampler_resize(s, 8192, 16384, 1, 8192), 1);

  ASSERT_EQ(sampler_resize(s, 10, 10, 3, 32), 1);
  // Fills the 318 bytes that the image spans. The cast wraps after 255, but the first 16 bytes
  // checked below are simply 0 to 15.
  for (int i = 0; i < 32 * 9 + 30; ++i) sampler_input(s)[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(sampler_resize(s, 4, 4, 1, 4), 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(sampler_input(s)[i], i);
  ASSERT_EQ(sampler_resize(s, 8, 8, 1, 8), 1);
  // Shrinking to 16 bytes discards the rest, so growing to 64 bytes adds zeros and does not bring
  // back bytes of the larger image.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(sampler_input(s)[i], i < 16 ? i : 0);
  // A refused resize keeps the geometry: the 8 x 8 image still samples.
  EXPECT_EQ(sampler_resize(s, 8, 8, 2, 16), 0);
  const double m[9] = {6, 0, 1, 0, 6, 1, 0, 0, 1};
  std::memcpy(sampler_matrix(s), m, sizeof m);
  // Lost geometry would give -1 here, as it does for a new session.
  EXPECT_EQ(sampler_sample(s, 0, 0.5, 0, 0), 0);  // valid image, too little contrast
  sampler_destroy(s);
}

// A null handle yields the failure value of each call: 0 for operations and counters, null for
// areas, -1 for stages.
TEST(SamplerSession, NullHandle) {
  EXPECT_EQ(sampler_resize(nullptr, 4, 4, 1, 4), 0);
  EXPECT_EQ(sampler_input(nullptr), nullptr);
  EXPECT_EQ(sampler_matrix(nullptr), nullptr);
  EXPECT_EQ(sampler_output(nullptr), nullptr);
  EXPECT_EQ(sampler_profile_meta(nullptr), nullptr);
  EXPECT_EQ(sampler_profile_digits(nullptr), nullptr);
  EXPECT_EQ(sampler_association_input(nullptr), nullptr);
  EXPECT_EQ(sampler_scan_output(nullptr), nullptr);
  EXPECT_EQ(sampler_localize_omitted(nullptr), 0u);
  EXPECT_EQ(sampler_localize_limited(nullptr), 0);
  EXPECT_EQ(sampler_sample(nullptr, 0, 0.5, 0, 0), -1);
  EXPECT_EQ(sampler_profile_decode(nullptr), -1);
  EXPECT_EQ(sampler_stripes(nullptr), -1);
  EXPECT_EQ(sampler_overlap(nullptr, 4, 4), -1.0);
  sampler_destroy(nullptr);
}

// Writes eight doubles in the order top left, top right, bottom right, bottom left.
void put_quad(double* at, double x0, double y0, double x1, double y1) {
  const double q[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
  std::memcpy(at, q, sizeof q);
}

// The scan areas hold digits as doubles. Small whole numbers are exact there, so plain comparison
// works.
bool digits_at(const double* v) {
  for (int i = 0; i < 13; ++i)
    if (v[i] != digits13[i]) return false;
  return true;
}

// The stages that localise and read a whole symbol, on one rendered EAN-13.
TEST(SamplerSession, ReadsARenderedSymbolThroughEveryScanner) {
  const Image image = ean_image(3);
  QuorvelSampler* s = sampler_new();
  ASSERT_NE(s, nullptr);
  load(s, image);
  const double x0 = image.quad[0].x, y0 = image.quad[0].y, x1 = image.quad[1].x, y1 = image.quad[3].y;
  const double ym = (y0 + y1) / 2;

  // The band scanner on the symbol's quad.
  put_quad(sampler_scan_input(s), x0, y0, x1, y1);
  const int bands = sampler_bands(s);
  ASSERT_GE(bands, 1);
  // The scan stages below write to the same area, so this pointer serves them too.
  const double* out = sampler_scan_output(s);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_TRUE(digits_at(out + 2));
  EXPECT_GT(out[256], 0.0);  // paths sampled

  // The five-line scan of the symbol's own quad and of an empty corner.
  put_quad(sampler_scan_input(s), x0 - 6, y0, x1 + 6, y1);
  put_quad(sampler_scan_input(s) + 8, 1, 1, 20, 20);
  // The result is the number of quads scanned, not of symbols found. Input quads are 8 doubles
  // apart and output entries 32, so the empty corner reports at out[32].
  ASSERT_EQ(sampler_scan_mode(s, 2, 0), 2);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_GT(out[1], 0.0);
  EXPECT_TRUE(digits_at(out + 2));
  EXPECT_EQ(out[32], 0.0);
  for (int i = 34; i < 64; ++i) EXPECT_EQ(out[i], 0.0);
  ASSERT_EQ(sampler_scan(s, 1), 1);
  EXPECT_TRUE(digits_at(out + 2));
  const std::vector<double> kept(out, out + 2048);
  // An unknown mode is refused before the output is touched, unlike the excessive count below,
  // which clears it.
  EXPECT_EQ(sampler_scan_mode(s, 1, 3), -1);
  EXPECT_EQ(std::vector<double>(out, out + 2048), kept);
  // The area of 2048 doubles holds 64 entries of 32, so a 65th would not fit.
  EXPECT_EQ(sampler_scan_mode(s, 65, 0), -1);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(out[i], 0.0);
  ASSERT_EQ(sampler_scan_input(s)[0], x0 - 6);
  // The output is filled again, or the clearing done by the next call could not be seen.
  ASSERT_EQ(sampler_scan(s, 1), 1);
  EXPECT_EQ(sampler_scan_mode(s, 0, 2), 0);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(out[i], 0.0);

  // Row scans: some entry carries the symbol's digits.
  for (auto row_scan : {sampler_row_scan, sampler_row_scan_grouped, sampler_row_scan_soft}) {
    const int64_t length = row_scan(s);
    // A length of 28 is a header of 4 doubles plus one entry of 24, so this asks for at least one
    // entry.
    ASSERT_GE(length, 4 + 24);
    const double* rows = sampler_row_output(s);
    const auto n = static_cast<int64_t>(rows[0]);
    ASSERT_EQ(length, 4 + 24 * n);
    EXPECT_GT(rows[1], 0.0);
    bool found = false;
    // An entry starts with a flag, and its digits follow from the next cell.
    for (int64_t k = 0; k < n; ++k) found = found || (rows[4 + 24 * k] == 1.0 && digits_at(rows + 5 + 24 * k));
    EXPECT_TRUE(found);
  }

  // Continuity and correspondence of the symbol's upper and lower halves.
  double* a = sampler_association_input(s);
  // The halves are drawn in by 2 pixels, which leaves a gap of 4 between them for the stage to
  // bridge.
  put_quad(a, x0, y0 + 2, x1, ym - 2);
  put_quad(a + 128, x0, ym + 2, x1, y1 - 2);
  const double score = sampler_continuity(s);
  EXPECT_GT(score, 0.0);
  EXPECT_LE(score, 1.0);
  const int corresponds = sampler_run_continuity(s);
  EXPECT_GE(corresponds, 0);
  // Whether the halves correspond is not fixed by the test. The digits are checked just when the
  // stage says they do.
  if (corresponds == 1) {
    EXPECT_EQ(std::memcmp(sampler_profile_digits(s), digits13, 13), 0);
  }
  // The two comparisons must agree, so meta[1] is zero exactly when correspondence was reported.
  EXPECT_EQ(sampler_profile_meta(s)[1] == 0.0f, corresponds == 1);
  a[0] = std::nan("");
  EXPECT_EQ(sampler_continuity(s), -1.0);
  EXPECT_EQ(sampler_run_continuity(s), -1);
  a[0] = x0;

  // Association: the lower half joins the upper half's group; malformed records fail.
  double* records = sampler_band_association_input(s);
  // A record has ten doubles: a key, a flag and the eight corner values. The second record
  // therefore starts at 10.
  records[0] = 7, records[1] = 1;
  put_quad(records + 2, x0, y0 + 2, x1, ym - 2);
  records[10] = 7, records[11] = 0;
  put_quad(records + 12, x0, ym + 2, x1, y1 - 2);
  const int checks = sampler_associate(s, 2);
  ASSERT_GE(checks, 1);
  EXPECT_EQ(sampler_association_output(s)[0], 0u);
  // The expected group follows the continuity score of the same two quads. With a positive score
  // the second record joins group 0.
  EXPECT_EQ(sampler_association_output(s)[1], score > 0.0 ? 0u : 1u);
  EXPECT_EQ(sampler_associate(s, 0), 0);
  // The record area holds 1280 doubles, which is 128 records of ten, so 129 is refused.
  EXPECT_EQ(sampler_associate(s, 129), -1);
  // A key must be a whole number that fits 32 bits without a sign, so 4294967296 is the first
  // value too large.
  for (double key : {1.5, -1.0, 4294967296.0, std::nan(""), inf}) {
    records[10] = key;
    EXPECT_EQ(sampler_associate(s, 2), -1) << key;
  }
  // Negative zero counts as key 0 and is accepted. With different keys the number of checks may
  // well be 0.
  records[10] = -0.0;
  EXPECT_GE(sampler_associate(s, 2), 0);
  records[11] = 0.5;
  EXPECT_EQ(sampler_associate(s, 2), -1);
  sampler_destroy(s);
}

TEST(SamplerSession, ImageOperationsAndTheCropImage) {
  QuorvelSampler* s = sampler_new();
  ASSERT_NE(s, nullptr);
  // Before a resize there is no image, and these operations answer 0 and not -1.
  EXPECT_EQ(sampler_half(s), 0);
  EXPECT_EQ(sampler_rgba(s), 0);
  EXPECT_EQ(sampler_warp(s, 4, 4), 0);
  EXPECT_EQ(sampler_neural_input(s, 16), 0);
  EXPECT_EQ(sampler_crop_threshold(s, 3, 0), 0);
  EXPECT_EQ(sampler_crop_up2_sharpen(s), 0);

  // A 5 x 3 RGB image with padded rows.
  ASSERT_EQ(sampler_resize(s, 5, 3, 3, 16), 1);
  // The largest value is 10 * 14 + 40 * 2 = 220, so no byte wraps. Each row uses 15 bytes of its
  // 16.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 15; ++x) sampler_input(s)[16 * y + x] = static_cast<std::uint8_t>(10 * x + 40 * y);
  ASSERT_EQ(sampler_half(s), 1);
  // Odd sizes are rounded up: 5 becomes 3 and 3 becomes 2, so the last column and row are not
  // lost.
  EXPECT_EQ(sampler_half_width(s), 3u);
  EXPECT_EQ(sampler_half_height(s), 2u);
  ASSERT_EQ(sampler_rgba(s), 1);
  EXPECT_EQ(sampler_rgba_width(s), 5u);
  EXPECT_EQ(sampler_rgba_height(s), 3u);
  // Pixel 6 of a 5 pixel wide image is row 1, column 1. In the source that is one stride of 16
  // plus 3 bytes.
  EXPECT_EQ(sampler_rgba_output(s)[4 * 6 + 0], sampler_input(s)[16 + 3]);
  EXPECT_EQ(sampler_rgba_output(s)[4 * 6 + 3], 255);
  ASSERT_EQ(sampler_neural_input(s, 16), 1);
  EXPECT_EQ(sampler_neural_input(s, 0), 0);
  EXPECT_EQ(sampler_neural_input(s, 4096), 0);

  EXPECT_EQ(sampler_crop_threshold(s, 3, 0), 0);  // no warp yet
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(sampler_matrix(s), identity, sizeof identity);
  ASSERT_EQ(sampler_warp(s, 5, 3), 1);
  // The crop has packed rows of 15 bytes while the source rows are 16 apart, so both sides of the
  // comparison start at row 1.
  for (int x = 0; x < 15; ++x) EXPECT_EQ(sampler_crop_output(s)[15 + x], sampler_input(s)[16 + x]);
  ASSERT_EQ(sampler_crop_threshold(s, 3, 0), 1);
  // The window must be odd here as well, and the offset finite.
  EXPECT_EQ(sampler_crop_threshold(s, 4, 0), 0);
  EXPECT_EQ(sampler_crop_threshold(s, 3, inf), 0);
  ASSERT_EQ(sampler_crop_up2_sharpen(s), 1);
  // The luminance warp also leaves a crop that the sharpening step accepts.
  ASSERT_EQ(sampler_warp_luminance(s, 5, 3), 1);
  ASSERT_EQ(sampler_crop_up2_sharpen(s), 1);
  // A failed warp drops the crop, and so does a resize.
  EXPECT_EQ(sampler_warp(s, 0, 3), 0);
  EXPECT_EQ(sampler_crop_threshold(s, 3, 0), 0);
  ASSERT_EQ(sampler_warp(s, 5, 3), 1);
  ASSERT_EQ(sampler_resize(s, 5, 3, 3, 16), 1);
  // Even a resize to the same geometry invalidates the crop, so a warp has to follow each resize
  // before the crop is used.
  EXPECT_EQ(sampler_crop_threshold(s, 3, 0), 0);
  EXPECT_EQ(sampler_crop_up2_sharpen(s), 0);
  sampler_destroy(s);
}

TEST(SamplerSession, RowScanRefusesAnOversizeImage) {
  QuorvelSampler* s = sampler_new();
  ASSERT_NE(s, nullptr);
  // The image takes just 200,000 bytes, far below the footprint limit, so the refusals come from a
  // separate limit of the row scans.
  ASSERT_EQ(sampler_resize(s, 20000, 10, 1, 20000), 1);
  EXPECT_EQ(sampler_row_scan(s), -1);
  EXPECT_EQ(sampler_row_scan_grouped(s), -1);
  EXPECT_EQ(sampler_row_scan_soft(s), -1);
  sampler_destroy(s);
}

TEST(SamplerSession, FreshSessionStagesFail) {
  QuorvelSampler* s = sampler_new();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sampler_localize(s), -1);
  EXPECT_EQ(sampler_oriented(s), -1);
  EXPECT_EQ(sampler_bands(s), -1);
  EXPECT_EQ(sampler_scan_mode(s, 1, 0), -1);
  EXPECT_EQ(sampler_row_scan(s), -1);
  EXPECT_EQ(sampler_row_scan_grouped(s), -1);
  // Zero records give 0 once an image is loaded, but a session without an image fails first.
  EXPECT_EQ(sampler_associate(s, 0), -1);
  EXPECT_EQ(sampler_continuity(s), -1.0);
  EXPECT_EQ(sampler_run_continuity(s), -1);
  sampler_destroy(s);
}

TEST(SamplerSession, LocalisersFindTheSymbol) {
  const Image image = ean_image(3);
  QuorvelSampler* s = sampler_new();
  ASSERT_NE(s, nullptr);
  load(s, image);
  const int boxes = sampler_localize(s);
  ASSERT_GE(boxes, 0);
  ASSERT_LE(boxes, 12);
  // A box takes five doubles, so 12 boxes fill the area of 60. Cells after the last box must be
  // zero.
  for (int i = 5 * boxes; i < 60; ++i) EXPECT_EQ(sampler_proposal_output(s)[i], 0.0);
  const int quads = sampler_oriented(s);
  ASSERT_GE(quads, 0);
  ASSERT_LE(quads, 12);
  for (int i = 9 * quads; i < 2048; ++i) ASSERT_EQ(sampler_scan_output(s)[i], 0.0);
  // Either localiser may miss the symbol, but not both.
  EXPECT_GE(boxes + quads, 1);
  sampler_destroy(s);
}

// Random, mostly hostile arguments and area contents: every call returns one of its
// documented values (the sanitizer build checks that nothing reads out of bounds).
TEST(StageExports, HostileArguments) {
  // The seed is fixed, so a failing round can be repeated exactly.
  std::mt19937_64 rng(28);
  // One draw in four is a number below 300. The others come from values at or near limits, such as
  // 63, 64 and 65.
  auto pick_u = [&]() -> std::uint64_t {
    const std::uint64_t values[] = {0, 1, 2, 3, 4, 5, 7, 63, 64, 65, 101, 102, 4096, 1u << 31,
                                    std::numeric_limits<std::uint64_t>::max()};
    return rng() % 4 == 0 ? rng() % 300 : values[rng() % std::size(values)];
  };
  auto pick_d = [&]() -> double {
    const double values[] = {0, -0.0, 0.5, 1, -1, 1e300, -1e300, inf, -inf, std::nan(""), 2, 1e-300};
    return rng() % 3 == 0 ? std::uniform_real_distribution<double>(-2, 2)(rng) : values[rng() % std::size(values)];
  };
  // The three objects live through all rounds, so each call meets whatever state earlier calls
  // left behind.
  QuorvelSampler* s = sampler_new();
  QuorvelEanState* e = ean_new();
  QuorvelKernel* k = kernel_new(37, 23);
  ASSERT_TRUE(s && e && k);
  for (int round = 0; round < 2000; ++round) {
    switch (rng() % 11) {
      case 0: {
        const std::uint64_t w = rng() % 70, h = rng() % 70, c = rng() % 5;
        // One stride in eight is arbitrary. The others are the row size plus 0 to 2 bytes, so many
        // images are accepted and reach the later stages.
        const std::uint64_t stride = rng() % 8 == 0 ? pick_u() : w * c + rng() % 3;
        const auto ok = sampler_resize(s, w, h, c, stride);
        ASSERT_TRUE(ok == 0 || ok == 1);
        // Acceptance implies a height of at least 1, so h - 1 cannot wrap. The random steps stay
        // inside the footprint.
        if (ok == 1 && sampler_input(s) != nullptr)
          for (std::uint64_t i = 0; i + 1 < stride * (h - 1) + w * c; i += 1 + rng() % 5)
            sampler_input(s)[i] = static_cast<std::uint8_t>(rng());
        break;
      }
      case 1:
        for (int i = 0; i < 9; ++i) sampler_matrix(s)[i] = rng() % 2 ? pick_d() * 80 : pick_d();
        {
          // The remainder gives paths 0 to 3, a mix of accepted and refused numbers.
          const int r = sampler_sample(s, pick_u() % 4, pick_d(), pick_d(), pick_d());
          ASSERT_TRUE(r >= -1 && r <= 1);
        }
        break;
      case 2:
        // About one sample in sixteen changes, and the rest keep what the last sampling or round
        // wrote.
        for (int i = 0; i < 512; ++i)
          if (rng() % 16 == 0) sampler_output(s)[i] = static_cast<float>(pick_d());
        ASSERT_GE(sampler_profile_decode(s), -1);
        break;
      case 3: {
        const int n = sampler_stripes(s);
        ASSERT_TRUE(n >= -1 && n <= 24);
        break;
      }
      case 4: {
        for (int i = 0; i < 256; ++i) sampler_association_input(s)[i] = pick_d() * 50;
        // Counts run from 0 to 69 and so cross the limit of 64 points.
        const double o = sampler_overlap(s, pick_u() % 70, pick_u() % 70);
        ASSERT_TRUE(o == -1.0 || (o >= 0.0 && o <= 1.0)) << o;
        break;
      }
      case 5:
        // Three modules in four are plain 0 or 1, so many inputs get past the range check.
        for (int i = 0; i < 95; ++i) ean_input(e)[i] = rng() % 4 ? static_cast<float>(rng() % 2) : static_cast<float>(pick_d());
        ASSERT_LE(ean_decode(e, static_cast<float>(pick_d()), static_cast<float>(pick_d())), 1u);
        break;
      case 6:
        ASSERT_LE(kernel_box(k, pick_u(), pick_d() * 100), 1);
        ASSERT_LE(kernel_process(k, pick_u(), pick_d() * 100), 1);
        break;
      case 8: {
        for (int i = 0; i < 512; ++i)
          if (rng() % 8 == 0) sampler_scan_input(s)[i] = pick_d() * 40;
        // Half of the replaced cells become 0, 1 or 2, which gives records with valid keys and
        // flags a fair chance.
        for (int i = 0; i < 1280; ++i)
          if (rng() % 8 == 0) sampler_band_association_input(s)[i] = rng() % 2 ? double(rng() % 3) : pick_d() * 40;
        for (int i = 0; i < 256; ++i)
          if (rng() % 8 == 0) sampler_association_input(s)[i] = pick_d() * 40;
        ASSERT_GE(sampler_bands(s), -1);
        ASSERT_GE(sampler_scan_mode(s, pick_u(), static_cast<uint32_t>(pick_u())), -1);
        ASSERT_GE(sampler_associate(s, pick_u()), -1);
        const double c = sampler_continuity(s);
        ASSERT_TRUE(c == -1.0 || (c >= 0.0 && c <= 1.0));
        ASSERT_GE(sampler_run_continuity(s), -1);
        break;
      }
      case 9:
        ASSERT_GE(sampler_localize(s), -1);
        ASSERT_GE(sampler_oriented(s), -1);
        ASSERT_GE(sampler_row_scan(s), -1);
        ASSERT_GE(sampler_row_scan_soft(s), -1);
        break;
      case 10:
        // The expression i % 4 == 0 holds for cells 0, 4 and 8, so about half the cells come from
        // the identity matrix.
        for (int i = 0; i < 9; ++i) sampler_matrix(s)[i] = rng() % 2 ? pick_d() * 20 : double(i % 4 == 0);
        ASSERT_LE(sampler_warp(s, pick_u() % 80, pick_u() % 80), 1);
        ASSERT_LE(sampler_crop_threshold(s, pick_u(), pick_d()), 1);
        ASSERT_LE(sampler_crop_up2_sharpen(s), 1);
        ASSERT_LE(sampler_warp_luminance(s, pick_u() % 80, pick_u() % 80), 1);
        // Each of the three calls may add at most 1.
        ASSERT_LE(sampler_half(s) + sampler_rgba(s) + sampler_neural_input(s, pick_u() % 100), 3);
        break;
      case 7: {
        // Sides below 600 stay far under the size limit, so null comes just from a zero side, and
        // the destroy call accepts that.
        QuorvelKernel* other = kernel_new(pick_u() % 600, pick_u() % 600);
        kernel_destroy(other);
        break;
      }
    }
  }
  sampler_destroy(s);
  ean_destroy(e);
  kernel_destroy(k);
}

}  // namespace

}  // namespace stages_test
