// The line operations of the region scanner side by side in the medium and the recovery
// configuration: segment sampling, interior re-normalisation, the decoding battery and the
// connection test. The recovery configuration differs in two places only: its work record
// keeps the discovery counters (the battery keeps max_run_count while discovery is open),
// and its interior re-normalisation works in single precision.
#include <zint.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/render.hpp"
#include "tests/forms/probe/battery.hpp"
#include "tests/native/decoders/run_fixture.hpp"

namespace quorvel_forms {
BatteryOutcome battery_medium(const BatteryInputs&);
BatteryOutcome battery_recovery(const BatteryInputs&);
}  // namespace quorvel_forms

namespace battery_test {

namespace {

using namespace quorvel_forms;
namespace tk = quorvel::testkit;

const double nan = std::numeric_limits<double>::quiet_NaN();

Raster raster_of(const tk::Image& img) {
  return {img.pixels.data(), img.pixels.size(), img.width, img.height, img.channels, img.stride};
}

tk::Image render(int symbology, const std::string& text, int scale, int quiet = 12) {
  tk::RenderOptions o;
  o.symbology = symbology;
  o.data = text;
  o.scale = scale;
  o.quiet_zone = quiet;
  o.height = 30;
  auto img = tk::render(o);
  EXPECT_TRUE(img.has_value()) << text;
  return img ? *img : tk::Image{};
}

// The whole image as the region.
Corners whole(const tk::Image& img) {
  const double w = double(img.width), h = double(img.height);
  return {0, 0, w, 0, w, h, 0, h};
}

// The middle row of a render as darkness, resampled linearly to n samples.
std::vector<float> rendered_row(const tk::Image& img, std::size_t n) {
  std::vector<float> out(n);
  const std::size_t y = img.height / 2;
  for (std::size_t k = 0; k < n; ++k) {
    const double x = (double(k) + 0.5) * double(img.width) / double(n) - 0.5;
    const double cx = std::clamp(x, 0.0, double(img.width - 1));
    const auto i = std::size_t(cx);
    const std::size_t j = std::min(i + 1, img.width - 1);
    const double t = cx - double(i);
    out[k] = float(1.0 - ((1 - t) * img.at(i, y) + t * img.at(j, y)) / 255.0);
  }
  return out;
}

std::size_t run_count(const std::vector<float>& p) {
  std::size_t runs = p.empty() ? 0 : 1;
  for (std::size_t i = 1; i < p.size(); ++i) runs += (p[i] >= 0.5f) != (p[i - 1] >= 0.5f);
  return runs;
}

// The text without the recovery configuration's discovery counter.
std::string without_discovery(std::string s) {
  return std::regex_replace(s, std::regex(" max_run_count=[0-9]+"), "");
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<double> floats_after(const std::string& s, const std::string& tag) {
  std::vector<double> out;
  const auto at = s.find(tag);
  if (at == std::string::npos) return out;
  std::istringstream in(s.substr(at + tag.size()));
  for (std::string w; in >> w && w.rfind("work:", 0) != 0 && w.rfind("raw:", 0) != 0;)
    out.push_back(std::strtod(w.c_str(), nullptr));
  return out;
}

std::uint64_t counter(const std::string& s, const std::string& key) {
  const std::string tag = " " + key + "=";
  const auto at = s.find(tag);
  return at == std::string::npos ? 0 : std::stoull(s.substr(at + tag.size()));
}

// ---------------------------------------------------------------------------------------
// Segment sampling

// A 64 x 16 ramp of grey 100 ... 106 (too little contrast to normalise, so the profile keeps
// the grey values) beside an EAN-13 render.
tk::Image ramp() {
  tk::Image img = tk::Image::blank(64, 16, 0);
  for (std::size_t y = 0; y < 16; ++y)
    for (std::size_t x = 0; x < 64; ++x)
      img.pixels[y * img.stride + x] = std::uint8_t(100 + x / 10);
  return img;
}

TEST(BatteryForms, SegmentsSampleAlikeAndCheckTheirParameters) {
  const tk::Image img = ramp();
  const SegmentInput segments[] = {
      {0, 76, 0.5, 0.0, 1.0},   {0, 384, 0.5, 0.0, 1.0},  // nearest pixel
      {0, 75, 0.5, 0.0, 1.0},   {0, 385, 0.5, 0.0, 1.0},  // bilinear
      {1, 100, 0.3, -0.2, 1.2},                           // down a column
      {0, 63, 0.5, 0.0, 1.0},   {0, 4097, 0.5, 0.0, 1.0},  {2, 100, 0.5, 0.0, 1.0},
      {0, 100, 0.5, 1.0, 1.0},  {0, 100, -0.01, 0.0, 1.0}, {0, 100, 1.01, 0.0, 1.0},
      {0, 100, nan, 0.0, 1.0},  {0, 100, 0.5, nan, 1.0},   {0, 100, 0.5, 0.0, nan},
      {0, 64, 0.0, 0.0, 1.0},   {0, 4096, 1.0, 0.0, 1.0},
  };
  BatteryInputs in;
  in.image = raster_of(img);
  in.quad = whole(img);
  in.segments = segments;
  const auto medium = battery_medium(in);
  const auto recovery = battery_recovery(in);
  ASSERT_EQ(recovery.segments.size(), std::size(segments));
  EXPECT_EQ(medium.segments, recovery.segments);

  const auto integral = [](const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return x == std::floor(x); });
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string& s = recovery.segments[i];
    ASSERT_EQ(s.rfind("flat ", 0), 0u) << s;
    const auto values = floats_after(s, "profile:");
    ASSERT_EQ(values.size(), segments[i].n);
    EXPECT_EQ(counter(s, "samples"), segments[i].n);
    // (The column of segment 4 is uniform, so it is integral either way.)
    if (i < 4) {
      EXPECT_EQ(integral(values), i < 2) << "segment " << i;
    }
    EXPECT_GE(*std::min_element(values.begin(), values.end()), 100.0);
    EXPECT_LE(*std::max_element(values.begin(), values.end()), 106.0);
  }
  // Bad parameters are Path (5) before anything is counted.
  for (std::size_t i = 5; i < 14; ++i) EXPECT_EQ(recovery.segments[i], "error 5 work:") << i;
  for (std::size_t i = 14; i < 16; ++i) EXPECT_EQ(recovery.segments[i].rfind("flat ", 0), 0u) << i;
}

TEST(BatteryForms, SegmentAcrossTheHorizonIsGeometry) {
  const tk::Image img = ramp();
  // A strongly foreshortened region: its transform's denominator vanishes not far outside
  // the unit square.
  BatteryInputs in;
  in.image = raster_of(img);
  in.quad = {0, 0, 63, 0, 40, 15, 23, 15};
  const SegmentInput segments[] = {{1, 100, 0.5, -50.0, 50.0}, {1, 100, 0.5, 0.0, 1.0}};
  in.segments = segments;
  const auto medium = battery_medium(in);
  const auto recovery = battery_recovery(in);
  EXPECT_EQ(medium.segments, recovery.segments);
  ASSERT_EQ(recovery.segments.size(), 2u);
  EXPECT_EQ(recovery.segments[0], "error 4 work:");
  EXPECT_EQ(recovery.segments[1].rfind("flat ", 0), 0u);
}

TEST(BatteryForms, SegmentOverASymbolIsNormalised) {
  const tk::Image img = render(BARCODE_EANX, "4006381333931", 2);
  BatteryInputs in;
  in.image = raster_of(img);
  in.quad = whole(img);
  const SegmentInput segments[] = {{0, 512, 0.5, 0.0, 1.0}, {0, 200, 0.5, 0.05, 0.95}};
  in.segments = segments;
  const auto medium = battery_medium(in);
  const auto recovery = battery_recovery(in);
  EXPECT_EQ(medium.segments, recovery.segments);
  for (const auto& s : recovery.segments) {
    ASSERT_EQ(s.rfind("ok ", 0), 0u);
    const auto v = floats_after(s, "profile:");
    EXPECT_EQ(*std::min_element(v.begin(), v.end()), 0.0);
    EXPECT_EQ(*std::max_element(v.begin(), v.end()), 1.0);
  }
}

// ---------------------------------------------------------------------------------------
// Interior re-normalisation

// What the interior re-normalisation should give: ranks floor(m * 95 / 100) and floor(m / 20)
// of the interior samples [first, last), every raw sample mapped in the stated precision.
template <class Real>
std::vector<float> interior_expected(const std::vector<double>& raw, std::size_t first,
                                     std::size_t last) {
  std::vector<float> interior(raw.begin() + first, raw.begin() + last);
  std::sort(interior.begin(), interior.end());
  const std::size_t m = interior.size();
  const float hi = interior[m * 95 / 100], lo = interior[m / 20];
  std::vector<float> out;
  for (const double v : raw) {
    const Real r = (Real(hi) - Real(float(v))) / (Real(hi) - Real(lo));
    out.push_back(float(std::min(Real(1), std::max(Real(0), r))));
  }
  return out;
}

TEST(BatteryForms, InteriorRenormalisationTakesTheInsideSamplesInItsPrecision) {
  // The symbol on a dark surround: the region is the symbol with half its quiet zone, and
  // the segment runs 15 % beyond it on both sides.
  tk::Image img = render(BARCODE_EANX, "4006381333931", 3);
  tk::Image framed = tk::Image::blank(img.width + 120, img.height, 20);
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x)
      framed.pixels[y * framed.stride + x + 60] =
          std::uint8_t(40 + img.pixels[y * img.stride + x] * 150 / 255);  // 40 ... 190
  BatteryInputs in;
  in.image = raster_of(framed);
  const double w = double(framed.width), h = double(framed.height);
  in.quad = {60, 0, w - 60, 0, w - 60, h, 60, h};
  const SegmentInput segments[] = {
      {0, 512, 0.5, -0.15, 1.15},  // 394 interior samples, 59 ... 452
      {0, 512, 0.5, 0.1, 0.9},     // inside: nothing to do
      {0, 100, 0.5, -4.0, 4.0},    // 13 interior samples (50 ... 62): too few
  };
  in.interior = segments;
  const auto medium = battery_medium(in);
  const auto recovery = battery_recovery(in);
  ASSERT_EQ(recovery.interior.size(), 3u);
  for (const auto* o : {&medium, &recovery}) {
    const std::string& s = o->interior[0];
    ASSERT_EQ(s.rfind("replaced ", 0), 0u) << s;
    EXPECT_EQ(counter(s, "interior_values"), 394u);
    EXPECT_EQ(counter(s, "interior_paths"), 1u);
    EXPECT_EQ(o->interior[1].rfind("kept ", 0), 0u);
    EXPECT_EQ(counter(o->interior[1], "interior_values"), 0u);
    EXPECT_EQ(o->interior[2].rfind("kept ", 0), 0u);
    EXPECT_EQ(counter(o->interior[2], "interior_values"), 13u);
    EXPECT_EQ(counter(o->interior[2], "interior_paths"), 0u);
  }
  const auto raw = floats_after(recovery.interior[0], "raw:");
  ASSERT_EQ(raw.size(), 512u);
  const auto single = interior_expected<float>(raw, 59, 453);
  const auto twice = interior_expected<double>(raw, 59, 453);
  const auto got_recovery = floats_after(recovery.interior[0], "replaced profile:");
  const auto got_medium = floats_after(medium.interior[0], "replaced profile:");
  ASSERT_EQ(got_recovery.size(), 512u);
  ASSERT_EQ(got_medium.size(), 512u);
  for (std::size_t i = 0; i < 512; ++i) {
    EXPECT_EQ(float(got_recovery[i]), single[i]) << i;
    EXPECT_EQ(float(got_medium[i]), twice[i]) << i;
  }
}

// ---------------------------------------------------------------------------------------
// The decoding battery

BatteryInput battery(std::vector<float> profile, bool extended, bool second) {
  BatteryInput b;
  b.profile = std::move(profile);
  b.extended = extended;
  b.second = second;
  return b;
}

TEST(BatteryForms, OneProfileThroughTheBattery) {
  const tk::Image img = render(BARCODE_EANX, "4006381333931", 2);
  const tk::Image tight = render(BARCODE_EANX, "4006381333931", 2, 5);  // short quiet zones
  const auto row = rendered_row(img, 512);
  const std::vector<BatteryInput> cases = {
      battery(row, false, false),                       // first lines, full quiet zones: M
      battery(rendered_row(tight, 300), false, false),  // short quiet zones: V only
      battery(row, true, true),                         // the whole battery
      battery(run_fixture::blur(row, 2.0), true, true),
      battery(rendered_row(tight, 300), true, true),
      battery(rendered_row(tight, 512), true, false),
  };
  BatteryInputs in;
  const tk::Image blank = tk::Image::blank(8, 8);
  in.image = raster_of(blank);
  in.quad = whole(blank);
  in.batteries = cases;
  const auto medium = battery_medium(in);
  const auto recovery = battery_recovery(in);
  ASSERT_EQ(recovery.batteries.size(), cases.size());
  EXPECT_TRUE(recovery.discovery);
  EXPECT_FALSE(medium.discovery);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(without_discovery(recovery.batteries[i]), medium.batteries[i]) << i;
    EXPECT_EQ(medium.batteries[i].find("max_run_count"), std::string::npos);
    EXPECT_EQ(counter(recovery.batteries[i], "max_run_count"), run_count(cases[i].profile)) << i;
  }

  // First lines: the strict read (M); the grid decoder ran once and agreed; nothing of the
  // extended decoders.
  const auto first = lines_of(recovery.batteries[0]);
  ASSERT_EQ(first.size(), 2u) << recovery.batteries[0];
  EXPECT_NE(first[0].find(" 4006381333931 q0 k0"), std::string::npos) << first[0];
  EXPECT_EQ(counter(first[1], "forward_blur_calls"), 1u);
  EXPECT_EQ(counter(first[1], "accepted_paths"), 1u);
  for (const char* key : {"cleanup_paths", "bias_paths", "extrema_calls", "conflicts"})
    EXPECT_EQ(counter(first[1], key), 0u) << key;

  // Short quiet zones on a 300-sample line: read once, by the short-quiet pass (V).
  const auto short_quiet = lines_of(recovery.batteries[1]);
  ASSERT_EQ(short_quiet.size(), 2u) << recovery.batteries[1];
  EXPECT_NE(short_quiet[0].find(" 4006381333931 q1 k0"), std::string::npos) << short_quiet[0];
  EXPECT_EQ(counter(short_quiet[1], "accepted_paths"), 1u);
  EXPECT_EQ(counter(short_quiet[1], "forward_blur_calls"), 0u);

  // The whole battery: ends with M; every extended pass counted once.
  const auto full = lines_of(recovery.batteries[2]);
  ASSERT_GE(full.size(), 2u) << recovery.batteries[2];
  EXPECT_NE(full[full.size() - 2].find(" 4006381333931 q0 k0"), std::string::npos);
  const std::string& work = full.back();
  for (const char* key :
       {"cleanup_paths", "bias_paths", "accepted_paths", "forward_blur_calls", "extrema_calls"})
    EXPECT_EQ(counter(work, key), 1u) << key;
  EXPECT_GT(counter(work, "run_windows"), counter(first[1], "run_windows"));

  // With extended decoders on short quiet zones V and the local signal's short-quiet pass
  // (S) come before M, all flagged.
  const auto extended = lines_of(recovery.batteries[4]);
  ASSERT_GE(extended.size(), 3u) << recovery.batteries[4];
  EXPECT_NE(extended[0].find(" q1 k0"), std::string::npos) << extended[0];
  EXPECT_NE(extended[1].find(" q1 k0"), std::string::npos) << extended[1];
}

TEST(BatteryForms, MaxRunCountOnlyWhileDiscoveryIsOpen) {
  const tk::Image img = render(BARCODE_EANX, "4006381333931", 2);
  const auto row = rendered_row(img, 512);
  const auto runs = run_count(row);
  std::vector<BatteryInput> cases(4, battery(row, false, false));
  cases[1].max_run_count = 1000;   // a longer list seen before stays
  cases[2].discovery_done = true;  // after discovery nothing changes
  cases[3].discovery_done = true;
  cases[3].max_run_count = 7;
  BatteryInputs in;
  const tk::Image blank = tk::Image::blank(8, 8);
  in.image = raster_of(blank);
  in.quad = whole(blank);
  in.batteries = cases;
  const auto recovery = battery_recovery(in);
  ASSERT_EQ(recovery.batteries.size(), 4u);
  EXPECT_EQ(counter(recovery.batteries[0], "max_run_count"), runs);
  EXPECT_GT(runs, 60u);
  EXPECT_EQ(counter(recovery.batteries[1], "max_run_count"), 1000u);
  EXPECT_EQ(counter(recovery.batteries[2], "max_run_count"), 0u);
  EXPECT_EQ(counter(recovery.batteries[3], "max_run_count"), 7u);
}

// ---------------------------------------------------------------------------------------
// Connection test

TEST(BatteryForms, ConnectionTestsAlikeUnderABudget) {
  const tk::Image img = render(BARCODE_EANX, "4006381333931", 2);
  BatteryInputs in;
  in.image = raster_of(img);
  in.quad = whole(img);
  const double h = double(img.height);
  const LineRead a{0, 0.4, 0.1, 0.9}, b{0, 0.6, 0.1, 0.9};
  const LinkInput links[] = {
      {a, b, ~0ull, 1},
      {a, b, ~0ull, 2},                                // the second test is all cache hits
      {a, {0, 0.4 + 0.4 / h, 0.1, 0.9}, ~0ull, 1},     // 0.4 px apart: one step
      {a, b, 40, 1},                                   // budget for one cut only
      {a, {0, 0.4 + 2100.0 / h, 0.1, 0.9}, ~0ull, 1},  // too far apart
  };
  in.links = links;
  const auto medium = battery_medium(in);
  const auto recovery = battery_recovery(in);
  EXPECT_EQ(medium.links, recovery.links);
  ASSERT_EQ(recovery.links.size(), 5u);
  const auto& l = recovery.links;
  EXPECT_EQ(l[0].rfind("connected ", 0), 0u) << l[0];
  EXPECT_EQ(l[1].rfind("connected connected ", 0), 0u) << l[1];
  EXPECT_GT(counter(l[1], "continuity_cache_hits"), 0u);
  EXPECT_EQ(counter(l[1], "continuity_samples"), counter(l[0], "continuity_samples"));
  EXPECT_EQ(l[2].rfind("connected ", 0), 0u) << l[2];
  EXPECT_EQ(counter(l[2], "continuity_samples"), 64u);
  EXPECT_EQ(l[3].rfind("apart samples_left=8 ", 0), 0u) << l[3];
  EXPECT_EQ(counter(l[3], "association_truncated"), 1u);
  EXPECT_EQ(l[4].rfind("apart ", 0), 0u) << l[4];
  EXPECT_EQ(counter(l[4], "continuity_capped_links"), 1u);
  EXPECT_EQ(counter(l[4], "association_truncated"), 1u);
  EXPECT_EQ(counter(l[4], "continuity_samples"), 0u);
}

}  // namespace

}  // namespace battery_test
