// The secondary stripe pass: its bilinear plane against the primary detector's, its share of
// the candidates and of the omitted and limited terms, and the scanner pass on a large photo.
// Tiers without the pass check that it adds nothing.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include QUORVEL_TIER_HEADER
#include "native-core/localizers/stripes.hpp"
#include "native-core/localizers/stripes_steps.hpp"
#include "scanner/scanner.hpp"
#include "scanner/secondary_pass.hpp"
#include "testkit/distort.hpp"
#include "testkit/render.hpp"

namespace secondary_pass_test {

namespace {

namespace native = quorvel::native;
namespace stripes = native::stripes;
namespace steps = native::stripes::steps;
namespace tk = quorvel::testkit;
namespace pass = quorvel::secondary_pass;
using native::sampling::ImageView;

// Plain functions compile both branches of `if constexpr`, so the code after each skip has to
// build in tiers without the pass too; GTEST_SKIP only returns from the test at run time.
constexpr bool has_pass = quorvel::tier::secondary_stripe_pass;

// The view is made over the image's own pixel buffer, so the image has to outlive it. The check is
// an EXPECT because a gtest ASSERT returns void and cannot stand in a function that returns a
// value.
ImageView view_of(const tk::Image& img) {
  auto v = ImageView::create(img.pixels.data(), img.pixels.size(), img.width, img.height,
                             img.channels, img.stride);
  EXPECT_TRUE(v.has_value());
  return *v;
}

// The same arguments give the same bytes on each run. Padding bytes are random as well, so a
// reader that took rows as w * channels bytes long would pick up wrong values from the second row
// on.
tk::Image random_image(std::size_t w, std::size_t h, std::uint32_t channels, std::uint64_t seed) {
  tk::Image img;
  img.width = w, img.height = h, img.channels = channels, img.stride = w * channels + 3;
  img.pixels.resize(img.stride * h);
  std::uint64_t state = seed;
  for (auto& b : img.pixels) {
    // The multiplication wraps modulo 2^64, which is well defined for unsigned values. The top
    // byte is taken because the low bits of such a generator repeat after short periods.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<std::uint8_t>(state >> 56);
  }
  return img;
}

// EAN-13 symbols (at `scale` pixels per module) on a cluttered, noisy canvas, one per place.
tk::Image photo(std::size_t w, std::size_t h, int scale, std::vector<std::pair<long, long>> places,
                std::uint32_t channels = 1) {
  tk::RenderOptions o;
  o.symbology = BARCODE_EANX;
  // Twelve digits: zint appends the check digit, here 1.
  o.data = "400638133393";
  o.scale = scale;
  const auto symbol = tk::render(o);
  EXPECT_TRUE(symbol.has_value());
  // The failure is already recorded above; a blank canvas of the asked size lets the caller go on
  // without touching a missing symbol.
  if (!symbol) return tk::Image::blank(w, h);
  // The first place creates the canvas, so `places` must hold at least one entry; the others are
  // copied onto it below.
  tk::Image img = tk::place(*symbol, w, h, places[0].first, places[0].second);
  for (std::size_t k = 1; k < places.size(); ++k)
    for (std::size_t y = 0; y < symbol->height; ++y)
      for (std::size_t x = 0; x < symbol->width; ++x) {
        // A negative offset wraps to a huge unsigned value and wraps back once x is large enough.
        // With -5, x = 3 stays huge and fails the X < w test, while x = 7 gives column 2.
        const std::size_t X = static_cast<std::size_t>(places[k].first) + x;
        const std::size_t Y = static_cast<std::size_t>(places[k].second) + y;
        // The copy moves one byte per pixel, so it has to happen while the canvas is still grey,
        // before the conversion to `channels`.
        if (X < w && Y < h) img.pixels[Y * img.stride + X] = symbol->pixels[y * symbol->stride + x];
      }
  img = tk::clutter(tk::noise(img, 6, 7), 11);
  return tk::to_channels(img, channels);
}

// Comparisons are exact, floating-point scores included. The ASSERT on the sizes leaves this
// helper before the loop could index past the end of b, but the calling test carries on.
void expect_same(const stripes::Result& a, const stripes::Result& b) {
  ASSERT_EQ(a.proposals.size(), b.proposals.size());
  for (std::size_t i = 0; i < a.proposals.size(); ++i) {
    EXPECT_EQ(a.proposals[i].quad, b.proposals[i].quad) << i;
    EXPECT_EQ(a.proposals[i].score, b.proposals[i].score) << i;
  }
  EXPECT_EQ(a.omitted, b.omitted);
  EXPECT_EQ(a.trace, b.trace);
  EXPECT_EQ(a.work_limited, b.work_limited);
}

// The bilinear plane and its banks for an image.
struct Secondary {
  steps::Reduced reduced;
  // Order matters: reduced_size fixes dw and dh and provides the storage, then secondary_gray
  // writes the samples straight into that storage and fills the banks.
  explicit Secondary(const ImageView& v)
      : reduced(steps::reduced_size(v, stripes::secondary_side)) {
    stripes::secondary_gray(v, reduced.dw, reduced.dh,
                            std::span<float>(reduced.values.data(), reduced.values.size),
                            reduced.banks);
  }
  // Rows of the plane are dw samples apart, without the padding a source image may have.
  float at(std::size_t x, std::size_t y) const { return reduced.values.data()[y * reduced.dw + x]; }
};

TEST(SecondaryPlane, GridSizesAndTaps) {
  if constexpr (!has_pass) GTEST_SKIP() << "no secondary pass in this tier";
  // 3 x 12,000: the width rounds to 0 and is raised to 3; three taps of weight 0.
  const tk::Image tall = tk::Image::blank(3, 12'000, 128);
  // The scale is 640 / 12,000, so the width comes to 0.16 before rounding.
  const steps::Reduced r = steps::reduced_size(view_of(tall), stripes::secondary_side);
  EXPECT_EQ(r.dw, 3u);
  EXPECT_EQ(r.dh, 640u);
  // The arguments are the source length, the distance between neighbouring pixels and the grid
  // length. At the last tap the right neighbour would be 3 and is held at 2; with weight 0 it
  // contributes nothing.
  const auto taps = stripes::secondary_axis_map(3, 1, 3);
  ASSERT_EQ(taps.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(taps[i].left, i);
    EXPECT_EQ(taps[i].right, std::min<std::uint64_t>(i + 1, 2));
    EXPECT_EQ(taps[i].weight, 0.0);
  }
  // 1280 x 960: half scale, taps between two columns, the last one clamped.
  const tk::Image big = tk::Image::blank(1280, 960);
  const steps::Reduced half = steps::reduced_size(view_of(big), stripes::secondary_side);
  EXPECT_EQ(half.dw, 640u);
  EXPECT_EQ(half.dh, 480u);
  // Taps are offsets in values, not pixels, hence the factor 3. Grid point i lies at source
  // position 2i + 0.5: point 0 is halfway between columns 0 and 1 (offsets 0 and 3), point 639
  // between columns 1278 and 1279.
  const auto wide = stripes::secondary_axis_map(1280, 3, 640);
  EXPECT_EQ(wide[0].left, 0u);
  EXPECT_EQ(wide[0].right, 3u);
  EXPECT_EQ(wide[0].weight, 0.5);
  EXPECT_EQ(wide[639].left, 1278u * 3);
  EXPECT_EQ(wide[639].right, 1279u * 3);
  // Upsampling never happens (scale 1), but positions past the last column are held there.
  const auto clamped = stripes::secondary_axis_map(5, 4, 9);
  for (const auto& t : clamped) {
    EXPECT_LE(t.right, 4u * 4);
    EXPECT_GE(t.weight, 0.0);
    EXPECT_LT(t.weight, 1.0);
  }
  // A plane of the wrong size is left alone.
  std::vector<float> plane(5, -1.0f);
  steps::Banks banks{};
  stripes::secondary_gray(view_of(big), 2, 3, plane, banks);
  EXPECT_EQ(plane, std::vector<float>(5, -1.0f));
}

TEST(SecondaryPlane, SamplesAreMeansOfTheirSourcePixels) {
  if constexpr (!has_pass) GTEST_SKIP() << "no secondary pass in this tier";
  for (std::uint32_t channels : {1u, 3u}) {
    SCOPED_TRACE(channels);
    const tk::Image img = random_image(1280, 960, channels, 5 + channels);
    const Secondary s(view_of(img));
    ASSERT_EQ(s.reduced.dw, 640u);
    ASSERT_EQ(s.reduced.dh, 480u);
    // The three weights add up to 256, so white stays 255 after the division.
    const auto value = [&](std::size_t x, std::size_t y) {
      const std::uint8_t* p = img.pixels.data() + y * img.stride + x * channels;
      return channels == 1 ? double(p[0]) : double(77 * p[0] + 150 * p[1] + 29 * p[2]) / 256.0;
    };
    // At half scale each sample weighs a 2 x 2 block equally. The last point, (639, 479), reads
    // columns 1278 and 1279 of rows 958 and 959, the image's far corner.
    for (const auto& [gx, gy] : {std::pair<std::size_t, std::size_t>{0, 0}, {17, 3}, {639, 479}}) {
      const double mean = (value(2 * gx, 2 * gy) + value(2 * gx + 1, 2 * gy) +
                           value(2 * gx, 2 * gy + 1) + value(2 * gx + 1, 2 * gy + 1)) /
                          4.0;
      // Exact equality is fair: the mean is a multiple of 1/1024 below 256, which fits in 18 bits,
      // so a float holds it without rounding.
      EXPECT_EQ(s.at(gx, gy), static_cast<float>(mean)) << gx << "," << gy;
    }
    // Each grid sample must be counted exactly once across the banks, 307,200 in all.
    std::uint64_t counted = 0;
    for (const auto& bank : s.reduced.banks)
      for (std::uint64_t c : bank) counted += c;
    EXPECT_EQ(counted, 640u * 480u);
  }
}

TEST(SecondaryPlane, FourChannelsGiveTheThreeChannelResult) {
  if constexpr (!has_pass) GTEST_SKIP() << "no secondary pass in this tier";
  const tk::Image scene = photo(1400, 900, 3, {{300, 300}});
  const tk::Image rgb = tk::to_channels(scene, 3), rgba = tk::to_channels(scene, 4, 5, -1);
  const Secondary a(view_of(rgb)), b(view_of(rgba));
  // This form of std::equal takes no end for the second range, so the sizes have to match first.
  ASSERT_EQ(a.reduced.values.size, b.reduced.values.size);
  EXPECT_TRUE(std::equal(a.reduced.values.data(), a.reduced.values.data() + a.reduced.values.size,
                         b.reduced.values.data()));
  EXPECT_EQ(a.reduced.banks, b.reduced.banks);
  const auto ra = stripes::detect_secondary(view_of(rgb)),
             rb = stripes::detect_secondary(view_of(rgba));
  ASSERT_TRUE(ra && rb);
  // Without this, two empty results would compare equal and prove nothing.
  EXPECT_FALSE(ra->proposals.empty());
  expect_same(*ra, *rb);
}

// At most 640 pixels the secondary plane is the primary one (scale 1, every weight 0) and the
// gradient's double precision changes no value, so the two detections agree bit for bit.
TEST(SecondaryPlane, SmallImagesGiveThePrimaryResult) {
  if constexpr (!has_pass) GTEST_SKIP() << "no secondary pass in this tier";
  std::vector<tk::Image> images;
  for (std::uint32_t channels : {1u, 3u, 4u}) {
    images.push_back(photo(640, 480, 2, {{150, 120}}, channels));
    images.push_back(
        tk::to_channels(tk::contrast(photo(500, 640, 2, {{60, 200}}), 0.2, 100), channels));
    images.push_back(random_image(97, 41, channels, channels));
  }
  for (const tk::Image& img : images) {
    SCOPED_TRACE(testing::Message() << img.width << "x" << img.height << "x" << img.channels);
    const ImageView v = view_of(img);
    // No test image here is longer than 640, so neither this limit of 768 nor the secondary one
    // shrinks it and both grids keep the source size.
    steps::Reduced primary = steps::reduced_size(v, 768.0);
    steps::nearest_gray(v, primary);
    const Secondary secondary(v);
    ASSERT_EQ(primary.dw, secondary.reduced.dw);
    ASSERT_EQ(primary.dh, secondary.reduced.dh);
    EXPECT_TRUE(std::equal(primary.values.data(), primary.values.data() + primary.values.size,
                           secondary.reduced.values.data()));
    EXPECT_EQ(primary.banks, secondary.reduced.banks);
    const auto a = stripes::detect_grid(v), b = stripes::detect_secondary(v);
    ASSERT_TRUE(a && b);
    expect_same(*a, *b);
  }
  // Two columns are too few for the detector, which must return an error and not a result.
  const tk::Image tiny = tk::Image::blank(2, 700);
  EXPECT_EQ(stripes::detect_secondary(view_of(tiny)).error(), native::sampling::Error::Dimensions);
}

TEST(SecondaryPass, CandidatesAndTerms) {
  // Proposal i is a unit square whose first corner has x = i, so that coordinate later tells which
  // proposal was passed on. The score 0.5 sets these apart from refinements, which get 0.25.
  const auto proposals = [](std::size_t n) {
    stripes::Result r;
    for (std::size_t i = 0; i < n; ++i) {
      stripes::Proposal p;
      p.quad.corners = {{{double(i), 0}, {double(i) + 1, 0}, {double(i) + 1, 1}, {double(i), 1}}};
      p.score = 0.5;
      r.proposals.push_back(p);
    }
    return r;
  };
  struct Case {
    std::size_t detected;
    std::uint64_t omitted;  // the detection's own
    bool limited;
    // At most eight proposals are appended and at most four of them refined.
    std::size_t appended, refined;
    // Detected minus refined, plus the detection's own count: ten detected give 10 - 4 + 0 = 6,
    // and four detected with five already omitted give 0 + 5 = 5.
    std::uint64_t terms_omitted;
  } cases[] = {
      {10, 0, false, 8, 4, 6}, {6, 0, false, 6, 4, 2}, {3, 0, false, 3, 3, 0},
      {0, 0, false, 0, 0, 0},  {4, 5, true, 4, 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detected);
    stripes::Result r = proposals(c.detected);
    r.omitted = c.omitted;
    r.work_limited = c.limited;
    // Two entries stand in the list beforehand, so the checks below start at index 2 and show that
    // the pass adds behind them.
    std::vector<stripes::Proposal> list = proposals(2).proposals;
    std::vector<double> refined_x;
    // Every other refinement succeeds.
    const auto terms =
        pass::append(r, list, [&](const native::Quad& q) -> std::optional<stripes::Proposal> {
          refined_x.push_back(q.corners[0].x);
          if (refined_x.size() % 2 == 0) return std::nullopt;
          return stripes::Proposal{q, 0.25};
        });
    ASSERT_EQ(refined_x.size(), c.refined);
    for (std::size_t i = 0; i < c.refined; ++i) EXPECT_EQ(refined_x[i], double(i));
    // The odd-numbered calls succeed, so three refinements keep two and four also keep two.
    const std::size_t kept = (c.refined + 1) / 2;
    ASSERT_EQ(list.size(), 2 + c.appended + kept);
    for (std::size_t i = 0; i < c.appended; ++i) EXPECT_EQ(list[2 + i].quad, r.proposals[i].quad);
    for (std::size_t i = 0; i < kept; ++i) EXPECT_EQ(list[2 + c.appended + i].score, 0.25);
    // This counts what was detected before the cap of eight, so it is 10 in the first case
    // although only 8 were appended.
    EXPECT_EQ(terms.proposals, c.detected);
    EXPECT_EQ(terms.added, c.appended + kept);
    EXPECT_EQ(terms.omitted, c.terms_omitted);
    // The flag is the detection's own: the first case omits 6 terms and still is not limited.
    EXPECT_EQ(terms.limited, c.limited);
  }
  // A failed detection adds nothing and limits.
  std::vector<stripes::Proposal> list;
  const auto failed =
      pass::append(std::unexpected(native::sampling::Error::Dimensions), list,
                   [](const native::Quad&) { return std::optional<stripes::Proposal>{}; });
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(failed.limited);
  EXPECT_EQ(failed.added, 0u);
  EXPECT_EQ(failed.omitted, 0u);
}

TEST(SecondaryPass, RunsOnTheLongerSideAbove640) {
  // The limit is strict and looks at either side: 640 x 640 does not run, 10 x 641 does. The test
  // has no tier skip, so runs_on must answer by size alone.
  for (const auto& [w, h, runs] : {std::tuple{640u, 480u, false},
                                   {641u, 10u, true},
                                   {641u, 20u, true},
                                   {10u, 641u, true},
                                   {640u, 640u, false}}) {
    const tk::Image img = tk::Image::blank(w, h);
    EXPECT_EQ(pass::runs_on(view_of(img)), runs) << w << "x" << h;
    std::vector<stripes::Proposal> list;
    // Called for the small sizes too, where it must leave the list and the counts untouched by
    // itself.
    const auto terms = pass::run(view_of(img), list, [&](const native::Quad& q) {
      return native::shear::refine(view_of(img), q);
    });
    // A blank image has no proposals either way, and the pass is never limited on it.
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(terms.proposals, 0u);
    EXPECT_FALSE(terms.limited);
  }
}

// A 1280 x 960 photo with two symbols: the scanner pass's candidates are the primary
// proposals, the refinements of the tier's first ones, then the secondary proposals and at
// most four refinements of them.
TEST(SecondaryPass, ScannerPassOnALargePhoto) {
  const tk::Image img = photo(1280, 960, 3, {{120, 150}, {700, 560}});
  const ImageView v = view_of(img);
  const auto primary = stripes::detect(v);
  ASSERT_TRUE(primary.has_value());
  // The expected list is rebuilt step by step in the scanner's order, since the comparison at the
  // end goes index by index.
  std::vector<stripes::Proposal> expected = primary->proposals;
  const std::size_t n = primary->proposals.size();
  const std::size_t refined = std::min(n, quorvel::tier::refined_proposals);
  // A refinement that fails adds no candidate but still counts as tried, so the omitted count
  // below uses `refined` and not the number of successes.
  for (std::size_t i = 0; i < refined; ++i)
    if (auto r = native::shear::refine(v, primary->proposals[i].quad)) expected.push_back(*r);
  const std::size_t primary_candidates = expected.size();
  std::uint64_t secondary_omitted = 0;
  bool secondary_limited = false;
  if constexpr (has_pass) {
    const auto secondary = stripes::detect_secondary(v);
    ASSERT_TRUE(secondary.has_value());
    ASSERT_FALSE(secondary->proposals.empty());
    const std::size_t k = std::min<std::size_t>(secondary->proposals.size(), 8);
    expected.insert(expected.end(), secondary->proposals.begin(), secondary->proposals.begin() + k);
    for (std::size_t i = 0; i < std::min<std::size_t>(k, 4); ++i)
      if (auto r = native::shear::refine(v, secondary->proposals[i].quad)) expected.push_back(*r);
    EXPECT_LE(expected.size() - primary_candidates - k, 4u);
    // Proposals that were not refined count as omitted, even those among the first eight that
    // became candidates. Ten detected give 10 - 4 = 6 plus the detection's own.
    secondary_omitted =
        secondary->proposals.size() - std::min<std::size_t>(k, 4) + secondary->omitted;
    // Here any omitted term limits the scan, unlike the flag that append returns.
    secondary_limited = secondary->work_limited || secondary_omitted != 0;
  }
  quorvel::Scanner scanner;
  const quorvel::ImageRef ref{img.pixels.data(), img.pixels.size(), img.width,
                              img.height,        img.channels,      img.stride};
  const auto result =
      scanner.scan_with_coverage(ref, quorvel::scan_flags::multiple, {}, false, false);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->proposals.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(result->proposals[i].quad, expected[i].quad) << i;
    EXPECT_EQ(result->proposals[i].score, expected[i].score) << i;
  }
  // The primary's unrefined proposals are added to its own omitted count, as for the secondary. In
  // the flag below, however, the primary's own omitted count plays no direct part.
  EXPECT_EQ(result->omitted, primary->omitted + (n - refined) + secondary_omitted);
  EXPECT_EQ(result->localization_limited,
            n > refined || primary->work_limited || secondary_limited);
  if constexpr (has_pass) {
    // The secondary detection was asserted non-empty, so the pass must have added at least one
    // candidate.
    EXPECT_GT(result->proposals.size(), primary_candidates);
  } else {
    EXPECT_EQ(result->proposals.size(), primary_candidates);
  }
}

}  // namespace

}  // namespace secondary_pass_test
