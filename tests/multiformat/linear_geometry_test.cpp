/*
 * Checks the linear geometry code on synthetic images and hand-made detections. The refinement
 * tests draw blurred bars at a chosen angle, pass a box over them to refine_axes and measure the
 * polygon that comes back; getting the input box back unchanged is how they recognise that it gave
 * up. The duplicate tests hand distinct a list, which it shortens in place, and look at the
 * survivors. The last test compares profile_samples bit for bit with a plain scalar version on
 * pseudo-random frames, then probes the image borders and empty images directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "multiformat/linear_geometry.hpp"
#include "multiformat/regions.hpp"

namespace linear_geometry_test {

namespace bm = barcode_multiformat;
namespace lg = barcode_multiformat::linear_geometry;

namespace {

constexpr std::size_t kW = 300;
constexpr std::size_t kH = 200;

// Corners run top left, top right, bottom right, bottom left, with y pointing down. The tests rely
// on this order: edge 0 to 1 is the top side and edge 0 to 3 the left one.
bm::Polygon rect(float x0, float y0, float x1, float y1) {
  return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
}

// A bar symbol centred at (150, 100): bars of a fixed module sequence (3 px modules)
// across the direction at `degrees` from the x axis, 180 px across the bars and `height`
// px along them, on white; 4 x 4 supersampled and softened by a 5 x 5 box blur, as a
// camera would see it (hard staircase edges bias the gradient direction).
std::vector<std::uint8_t> bars(double degrees, double height = 100.0) {
  // There are 60 entries, and 60 modules of 3 px give the 180 px width. The bounds on t must stay
  // in step with this table.
  static const int modules[] = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 0,
                                0, 0, 1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1,
                                0, 1, 1, 0, 0, 1, 0, 1, 1, 0};
  const double a = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  std::vector<std::uint8_t> sharp(kW * kH, 255);
  for (std::size_t y = 0; y < kH; ++y)
    for (std::size_t x = 0; x < kW; ++x) {
      int sum = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          // The four offsets per axis are -0.375, -0.125, 0.125 and 0.375, so the samples lie
          // symmetrically about the pixel's own coordinate.
          const double rx = x - 150.0 + (sx - 1.5) / 4, ry = y - 100.0 + (sy - 1.5) / 4;
          // t runs across the bars from the symbol's left end, l along them from its middle. At 0
          // degrees the pixel at x = 150 has samples from t = 89.625 to 90.375, which fall in
          // modules 29 and 30.
          const double t = rx * c + ry * s + 90.0;
          const double l = -rx * s + ry * c;
          // The range test on t must come before the table lookup: short-circuiting keeps the
          // index within 0 to 59.
          const bool dark = t >= 0 && t < 180 && std::fabs(l) <= height / 2 && modules[static_cast<int>(t / 3)];
          sum += dark ? 20 : 255;
        }
      // Adding half the divisor rounds to nearest: 16 white samples give (4080 + 8) / 16 = 255,
      // and 16 dark ones give 20.
      sharp[y * kW + x] = static_cast<std::uint8_t>((sum + 8) / 16);
    }
  std::vector<std::uint8_t> image(sharp);
  // The blur reads from the sharp copy, so pixels already softened don't feed into later ones. The
  // outer two rows and columns keep their sharp values because the 5 x 5 window would leave the
  // image there.
  for (std::size_t y = 2; y + 2 < kH; ++y)
    for (std::size_t x = 2; x + 2 < kW; ++x) {
      int sum = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) sum += sharp[(y + dy) * kW + x + dx];
      image[y * kW + x] = static_cast<std::uint8_t>((sum + 12) / 25);
    }
  return image;
}

bm::PointF edge(const bm::Polygon& p, int from, int to) {
  return {p[to].x - p[from].x, p[to].y - p[from].y};
}

// Degrees from the x axis; as y points down, positive angles turn clockwise on screen, the same
// sense as the angle given to bars.
double angle_of(bm::PointF v) { return std::atan2(v.y, v.x) * 180.0 / std::numbers::pi; }

// 120 x 30 px, centred on the symbol like the bars but smaller than it in both directions, so a
// refined height has to come from the image.
const bm::Polygon kBox = rect(90, 85, 210, 115);

TEST(RefineAxes, UprightBarsFindTheirExtent) {
  const auto image = bars(0);
  const bm::Polygon out = lg::refine_axes(image, kW, kH, kBox, false);
  // An unchanged box would mean refinement gave up, so the corner checks make sense only after
  // this.
  ASSERT_NE(out, kBox);
  EXPECT_NEAR(angle_of(edge(out, 0, 1)), 0.0, 0.5);
  EXPECT_NEAR(out[0].x, 90.0, 1.0);
  EXPECT_NEAR(out[1].x, 210.0, 1.0);
  // The bars reach from y = 50 to y = 150.
  EXPECT_NEAR(out[0].y, 50.0, 2.0);
  EXPECT_NEAR(out[3].y, 150.0, 2.0);
}

TEST(RefineAxes, ThirtyDegreesIsRefinedThirtyFiveIsNot) {
  {
    const auto image = bars(30);
    const bm::Polygon out = lg::refine_axes(image, kW, kH, kBox, false);
    ASSERT_NE(out, kBox);
    // A rectangle turned to the bars, about 120 * cos 30 long and the bars' 100 high.
    EXPECT_NEAR(angle_of(edge(out, 0, 1)), 30.0, 1.0);
    // 120 * cos 30 is about 103.9 px: the box's top side projected onto the direction across the
    // bars.
    EXPECT_NEAR(std::hypot(edge(out, 0, 1).x, edge(out, 0, 1).y), 120.0 * std::cos(std::numbers::pi / 6), 1.5);
    EXPECT_NEAR(std::hypot(edge(out, 0, 3).x, edge(out, 0, 3).y), 100.0, 4.0);
    EXPECT_NEAR(angle_of(edge(out, 0, 3)), 120.0, 1.0);
  }
  {
    const auto image = bars(30);
    const bm::Polygon out = lg::refine_axes(image, kW, kH, kBox, true);
    ASSERT_NE(out, kBox);
    // EAN-8 keeps the box's axis and shears along the bars.
    EXPECT_NEAR(angle_of(edge(out, 0, 1)), 0.0, 1e-3);
    EXPECT_NEAR(std::hypot(edge(out, 0, 1).x, edge(out, 0, 1).y), 120.0, 1e-3);
    EXPECT_NEAR(angle_of(edge(out, 0, 3)), 120.0, 1.0);
    EXPECT_NEAR(angle_of(edge(out, 1, 2)), 120.0, 1.0);
  }
  // Five degrees beyond the angle accepted above, the box comes back as it was in both modes.
  const auto steep = bars(35);
  EXPECT_EQ(lg::refine_axes(steep, kW, kH, kBox, false), kBox);
  EXPECT_EQ(lg::refine_axes(steep, kW, kH, kBox, true), kBox);
}

TEST(RefineAxes, GivesUpUnchanged) {
  const auto image = bars(0);
  // First edge shorter than 30.
  const bm::Polygon short_box = rect(100, 85, 129.5f, 115);
  // The top side is 29.5 px, just under the limit, over bars that refine well with the full box.
  EXPECT_EQ(lg::refine_axes(image, kW, kH, short_box, false), short_box);
  // Uniform area.
  const std::vector<std::uint8_t> blank(kW * kH, 128);
  EXPECT_EQ(lg::refine_axes(blank, kW, kH, kBox, false), kBox);
  // A box running off the image: the reference profile leaves it.
  const bm::Polygon edge_box = rect(-2, 85, 118, 115);
  auto left = bars(0);
  EXPECT_EQ(lg::refine_axes(left, kW, kH, edge_box, false), edge_box);
  // Tiny image, short buffer, non-finite box.
  EXPECT_EQ(lg::refine_axes(image, 2, kH, kBox, false), kBox);
  EXPECT_EQ(lg::refine_axes(std::span(image).first(100), kW, kH, kBox, false), kBox);
  bm::Polygon nan_box = kBox;
  nan_box[3].y = std::nanf("");
  const bm::Polygon nan_out = lg::refine_axes(image, kW, kH, nan_box, false);
  // NaN compares unequal even to itself, so only a comparison of the bytes can show that the box
  // came back untouched.
  EXPECT_EQ(std::memcmp(&nan_out, &nan_box, sizeof nan_box), 0);
  // Bars shorter than three quarters of the box's height.
  const auto stubby = bars(0, 10);
  // The box is 80 px high, so three quarters is 60 px, while these bars are only 10 px long.
  EXPECT_EQ(lg::refine_axes(stubby, kW, kH, rect(90, 60, 210, 140), false), rect(90, 60, 210, 140));
}

bm::Detection detection(const char* format, const char* text, bm::Polygon polygon, std::size_t support) {
  bm::Detection d;
  d.format = format;
  d.text = text;
  d.polygon = polygon;
  d.support = support;
  return d;
}

TEST(Distinct, KeepsTheBestSupportedOfIdenticalReads) {
  std::vector<bm::Detection> list{detection("QRCode", "x", rect(0, 0, 50, 50), 2),
                                  detection("QRCode", "x", rect(1, 1, 51, 51), 5),
                                  detection("QRCode", "x", rect(0, 0, 50, 50), 5),
                                  detection("DataMatrix", "x", rect(0, 0, 50, 50), 1)};
  lg::distinct(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].polygon, rect(1, 1, 51, 51));  // first of the equal supports
  EXPECT_EQ(list[1].format, "DataMatrix");
}

TEST(Distinct, KeysIncludeAddOnStructuredAppendAndInitialisation) {
  // Four copies of one read, changed below so that each pair differs in some key field. Entries 1
  // and 2 differ only in the second structured append value.
  std::vector<bm::Detection> list(4, detection("QRCode", "x", rect(0, 0, 50, 50), 1));
  list[1].structured_append = bm::StructuredAppend{std::nullopt, 0, 2, std::nullopt};
  list[2].structured_append = bm::StructuredAppend{std::nullopt, 1, 2, std::nullopt};
  list[3].reader_initialization = true;
  lg::distinct(list);
  EXPECT_EQ(list.size(), 4u);
  std::vector<bm::Detection> ean(2, detection("EAN13", "4006381333931", rect(0, 0, 100, 30), 1));
  ean[1].ean_add_on = "12";
  lg::distinct(ean);
  EXPECT_EQ(ean.size(), 2u);
}

TEST(Distinct, MergesReadsOfOneLinearSymbolOnOneAxis) {
  std::vector<bm::Detection> list{detection("Code128", "abc", rect(0, 0, 100, 20), 4),
                                  detection("Code128", "abc", rect(2, 10, 100, 30), 3)};
  lg::distinct(list);
  ASSERT_EQ(list.size(), 1u);
  // The merged read keeps the larger support, 4, not the sum of 7.
  EXPECT_EQ(list[0].support, 4u);
  // The two boxes share 10 of their 20 px height; the result spans both, from y = 0 to 30, and
  // takes the wider x range.
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(list[0].polygon[i].x, rect(0, 0, 100, 30)[i].x, 1e-4);
    EXPECT_NEAR(list[0].polygon[i].y, rect(0, 0, 100, 30)[i].y, 1e-4);
  }
  // Overlap 0.3: below both the duplicate and the merge threshold.
  std::vector<bm::Detection> apart{detection("Code128", "abc", rect(0, 0, 100, 20), 4),
                                   detection("Code128", "abc", rect(2, 14, 100, 34), 3)};
  lg::distinct(apart);
  EXPECT_EQ(apart.size(), 2u);
  // Not a linear format: no merge.
  std::vector<bm::Detection> stacked{detection("PDF417", "abc", rect(0, 0, 100, 20), 4),
                                     detection("PDF417", "abc", rect(2, 10, 100, 30), 3)};
  lg::distinct(stacked);
  EXPECT_EQ(stacked.size(), 2u);
  // Short first edges: no merge.
  std::vector<bm::Detection> short_edges{detection("ITF", "1234", rect(0, 0, 19, 20), 4),
                                         detection("ITF", "1234", rect(0, 10, 19, 30), 3)};
  lg::distinct(short_edges);
  // These boxes overlap by half their height like the merged pair, so the 19 px edge is what keeps
  // them apart.
  EXPECT_EQ(short_edges.size(), 2u);
}

}  // namespace

namespace {

// profile_samples the plain way, one sample at a time.
bool plain_profile(const std::vector<std::uint8_t>& gray, std::size_t width, std::size_t height,
                   const lg::ProfileFrame& f, const std::vector<float>& along, float d, std::vector<float>& out,
                   float& sum) {
  // The output is resized even when a later sample fails; sum is written only on success.
  out.resize(along.size());
  float total = 0.0f;
  const float w1 = static_cast<float>(width - 1), h1 = static_cast<float>(height - 1);
  for (std::size_t m = 0; m < along.size(); ++m) {
    // Shear shifts the samples along a in proportion to the distance from dc, so at d = dc the
    // positions are exactly those in along.
    const float s = along[m] + (d - f.dc) * f.shear;
    const float x = s * f.a.x + d * f.n.x, y = s * f.a.y + d * f.n.y;
    // Written as a negated conjunction so that NaN coordinates also fail. The strict upper bounds
    // keep x0 + 1 and y0 + 1 inside the image.
    if (!(x >= 0.0f && y >= 0.0f && x < w1 && y < h1)) return false;
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const auto x0 = static_cast<std::size_t>(fx0), y0 = static_cast<std::size_t>(fy0);
    const float fx = x - fx0, fy = y - fy0;
    const auto at = [&](std::size_t xx, std::size_t yy) { return static_cast<float>(gray[yy * width + xx]); };
    // The order of these operations and of the running total matters, since the test compares bits
    // and float arithmetic rounds differently when regrouped.
    const float v = fy * (fx * at(x0 + 1, y0 + 1) + (1.0f - fx) * at(x0, y0 + 1)) +
                    (1.0f - fy) * (fx * at(x0 + 1, y0) + (1.0f - fx) * at(x0, y0));
    out[m] = v;
    total += v;
  }
  sum = total;
  return true;
}

}  // namespace

TEST(LinearGeometryKernel, ProfileSamplesMatchPlainForm) {
  std::vector<std::uint8_t> image(kW * kH);
  std::uint32_t state = 12345;
  const auto next = [&] {
    // A linear congruential generator wrapping modulo 2^32. The shift drops the low bits, which
    // repeat after short periods, and the fixed seed makes each run see the same trials.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (auto& v : image) v = static_cast<std::uint8_t>(next());
  std::size_t inside = 0, outside = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const float angle = static_cast<float>(next() % 3600) / 1800.0f * std::numbers::pi_v<float>;
    lg::ProfileFrame f;
    f.a = {std::cos(angle), std::sin(angle)};
    f.n = {-f.a.y, f.a.x};
    // The cast to int comes before the subtraction, which would otherwise wrap in unsigned
    // arithmetic. The result lies between -0.25 and 0.2475.
    f.shear = static_cast<float>(static_cast<int>(next() % 200) - 100) / 400.0f;
    f.dc = static_cast<float>(next() % 4000) / 10.0f - 100.0f;
    // Lengths around the vector width (remainders of every size), starts that reach the
    // image's edges and beyond.
    const std::size_t samples = next() % 23;
    const float s0 = static_cast<float>(next() % 5000) / 10.0f - 150.0f;
    std::vector<float> along(samples);
    for (std::size_t m = 0; m < samples; ++m) along[m] = s0 + (static_cast<float>(m) + 0.5f) * 3.7f;
    const float d = f.dc + static_cast<float>(static_cast<int>(next() % 400) - 200) / 4.0f;
    std::vector<float> fast, plain;
    float fast_sum = -1.0f, plain_sum = -1.0f;
    const bool a = lg::profile_samples(image, kW, kH, f, along, d, fast, fast_sum);
    const bool b = plain_profile(image, kW, kH, f, along, d, plain, plain_sum);
    ASSERT_EQ(a, b) << trial;
    if (!a) {
      ++outside;
      // The sum must still hold its initial -1: a profile that leaves the image doesn't touch it.
      EXPECT_EQ(fast_sum, -1.0f);
      continue;
    }
    ++inside;
    ASSERT_EQ(fast.size(), plain.size());
    // The bits of every sample (an empty profile has no storage to compare).
    if (!fast.empty()) {
      EXPECT_EQ(std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(float)), 0) << trial;
    }
    EXPECT_EQ(std::memcmp(&fast_sum, &plain_sum, sizeof(float)), 0) << trial;
  }
  // Both outcomes have to occur often, or the comparison would say little about one of them.
  EXPECT_GT(inside, 200u);
  EXPECT_GT(outside, 200u);
  // A point on the last column or row is outside (its neighbour would be too).
  lg::ProfileFrame f{{1.0f, 0.0f}, {0.0f, 1.0f}, 0.0f, 0.0f};
  std::vector<float> out;
  float sum = 0.0f;
  // With this frame x equals the position and y is 10. The last sample sits at x = 299, which is
  // not below width - 1; at 298.5 below, it blends columns 298 and 299.
  EXPECT_FALSE(lg::profile_samples(image, kW, kH, f, std::vector<float>{1.0f, 2.0f, 3.0f, kW - 1.0f}, 10.0f, out, sum));
  EXPECT_TRUE(lg::profile_samples(image, kW, kH, f, std::vector<float>{0.0f, 2.0f, 3.0f, kW - 1.5f}, 10.0f, out, sum));
  // Empty sides read nothing.
  EXPECT_FALSE(lg::profile_samples(image, kW, 0, f, std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}, 0.0f, out, sum));
  // Only the kernel is asked here: in plain_profile a width of 0 would make width - 1 wrap to a
  // huge bound.
  EXPECT_FALSE(lg::profile_samples(image, 0, kH, f, std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}, 0.0f, out, sum));
}

}  // namespace linear_geometry_test
