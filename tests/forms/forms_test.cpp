// The native configurations linked side by side: each routine gives the same results in
// every configuration that takes its base form, and the configurations keep their own
// switches and records.
#include <gtest/gtest.h>
#include <zint.h>

#include <cmath>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "testkit/render.hpp"
#include "tests/forms/probe/forms.hpp"

namespace quorvel_forms {
Outcome probe_medium(const Inputs&);
Outcome probe_high(const Inputs&);
Outcome probe_very_high(const Inputs&);
Outcome probe_low(const Inputs&);
Outcome probe_recovery(const Inputs&);
}  // namespace quorvel_forms

namespace forms_test {

namespace {

using namespace quorvel_forms;
namespace testkit = quorvel::testkit;

constexpr std::uint64_t max_footprint = 1ull << 27;

constexpr ViewInput views[] = {
    {4096, 64, 64, 1, 64},                                            // fits
    {4096, 0, 64, 1, 64},                                             // no width
    {4096, 16, 16, 2, 32},                                            // two channels
    {4096, 16, 16, 3, 47},                                            // stride below a row
    {100, 16, 16, 1, 16},                                             // buffer too short
    {4096, 32, 32, 4, 128},                                           // four channels, exact
    {4096, 1ull << 40, 1ull << 40, 4, 1ull << 42},                    // footprint too large
    {max_footprint, max_footprint, 1, 1, max_footprint},              // footprint exactly 2^27
    {max_footprint + 1, max_footprint + 1, 1, 1, max_footprint + 1},  // one byte more
    {max_footprint, 64, max_footprint / 256, 4, 256},                 // 2^27 over many rows
    {max_footprint - 1, 64, max_footprint / 256, 4, 256},             // one byte short of it
    {1, 1, 1, 1, 1},                                                  // a single pixel
};

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

const Corners quads[] = {
    {0, 0, 1, 0, 1, 1, 0, 1},            // unit square: the identity
    {0, 0, 2, 0, 3, 1, 1, 1},            // parallelogram: affine
    {10, 10, 200, 20, 190, 90, 15, 80},  // perspective
    {0, 0, 0, 1, 1, 1, 1, 0},            // the other turning sense
    {0, 0, 1, 1, 1, 0, 0, 1},            // self-crossing
    {0, 0, 1, 0, 2, 0, 0, 1},            // three corners on a line
    {0, 0, 2, 0, 0.5, 0.5, 0, 2},        // one corner turning the other way
    {0, 0, 1, 0, 1, nan, 0, 1},          // not finite
};

const std::array<double, 9> matrices[] = {
    {1, 0, 0, 0, 1, 0, 0, 0, 1},     {1e-12, 0, 0, 0, 1, 0, 0, 0, 1},  // determinant exactly 1e-12
    {9e-13, 0, 0, 0, 1, 0, 0, 0, 1},                                   // below
    {1, 0, 0, 0, 1, 0, 0, 0, nan},   {1, inf, 0, 0, 1, 0, 0, 0, 1},
};

const PathInput paths[] = {
    {0, 0.25, 0, 0.15},    // through the two-level rows
    {0, 0.75, 0, 0.15},    // through the bars
    {1, 0.3, 0, 0.15},     // down a column
    {0, 0.5, 0.2, 0.15},   // bowed
    {0, -0.0, -1, 1},      // the extremes of every range
    {2, 0.5, 0, 0.15},     // no such axis
    {0, 0.5, 0, 1.01},     // margin too long
    {0, 1.0000001, 0, 0},  // offset outside
};

// 64 x 16: rows 0-7 grey 100 left and `right` on the right half, rows 8-15 bars.
std::vector<std::uint8_t> gray_image() {
  std::vector<std::uint8_t> px(64 * 16);
  for (std::size_t y = 0; y < 16; ++y)
    for (std::size_t x = 0; x < 64; ++x)
      px[y * 64 + x] =
          y < 8 ? (x < 32 ? 100 : 108) : static_cast<std::uint8_t>(((x * 37) % 7) * 30);
  return px;
}

// The same in three channels, the right half (0, 136, 247): luminance 107.99.
std::vector<std::uint8_t> colour_image() {
  std::vector<std::uint8_t> px(64 * 16 * 3);
  for (std::size_t y = 0; y < 16; ++y)
    for (std::size_t x = 0; x < 64; ++x) {
      std::uint8_t* p = &px[(y * 64 + x) * 3];
      if (y >= 8) {
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(((x * 37) % 7) * 30);
      } else if (x < 32) {
        p[0] = p[1] = p[2] = 100;
      } else {
        p[0] = 0, p[1] = 136, p[2] = 247;
      }
    }
  return px;
}

std::vector<float> ramp(std::size_t n, float step) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>((i * 7919) % n) * step;
  return v;
}

const Limits base_limits = {64, 64, 200'000, 2'000'000, 1024};  // the recovery stage's
const Limits max_limits = {4096, 65'536, 2'000'000, 16'000'000, 4096};

std::vector<Limits> limit_cases() {
  std::vector<Limits> out = {base_limits, max_limits, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 0}};
  for (std::size_t i = 0; i < 5; ++i) {
    Limits l = max_limits;
    l[i] += 1;
    out.push_back(l);
  }
  return out;
}

const double reals[] = {12, 12.5, 0, -0.0, 1e20, 0.00001, 1e-7, nan, inf, -inf, -3.25, 1e16};

struct Fixture {
  std::vector<std::uint8_t> gray = gray_image(), colour = colour_image();
  std::vector<Raster> sampler_images = {{gray.data(), gray.size(), 64, 16, 1, 64},
                                        {colour.data(), colour.size(), 64, 16, 3, 192}};
  std::vector<std::vector<float>> bounds = {
      ramp(64, 1.0f),
      ramp(512, 0.5f),
      {-0.0f, 0.0f, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
       21,    22,   23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,
       43,    44,   45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62}};
  std::vector<Limits> limits = limit_cases();
  testkit::Image ean;
  std::vector<std::uint8_t> grey_level = std::vector<std::uint8_t>(200 * 100, 128);
  std::vector<LineCase> lines;

  Fixture() {
    testkit::RenderOptions r;
    r.symbology = BARCODE_EANX;
    r.data = "400638133393";
    r.scale = 2;
    auto rendered = testkit::render(r);
    if (rendered) ean = *rendered;
    const double w = static_cast<double>(ean.width), h = static_cast<double>(ean.height);
    const auto& q = ean.quad;
    lines.push_back(
        {{ean.pixels.data(), ean.pixels.size(), ean.width, ean.height, ean.channels, ean.stride},
         {
             {q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y, q[3].x, q[3].y},  // the symbol
             {0, 0, w - 1, 0, w - 1, h - 1, 0, h - 1},                          // full frame
             {1, -1, w, 1, w - 2, h, -1, h - 2},          // within a pixel of it
             {1.5, 0, w - 1, 0, w - 1, h - 1, 0, h - 1},  // one corner 1.5 off
             {w - 1, 0, w - 1, h - 1, 0, h - 1, 0, 0},    // the frame's corners rotated
             {0, 0, 10, 0, 20, 0, 0, 10},                 // no transform
             {0, 0, w - 1, 0, w - 1, h - 1, 0, h - 2.01},  // one corner 1.01 off
         }});
    lines.push_back({{grey_level.data(), grey_level.size(), 200, 100, 1, 200},
                     {{20, 20, 180, 20, 180, 80, 20, 80},
                      {0, 0, 199, 0, 199, 99, 0, 99},
                      // A valid region whose lines run past its horizon within the margin.
                      {0, 0, 100, 0, 100, 100, 0, 10}}});
  }

  Inputs inputs() const {
    Inputs in;
    in.views = views;
    in.quads = quads;
    in.matrices = matrices;
    in.sampler_images = sampler_images;
    in.sampler_quad = {0, 0, 64, 0, 64, 16, 0, 16};
    in.paths = paths;
    in.bounds = bounds;
    in.reals = reals;
    in.limits = limits;
    in.lines = lines;
    return in;
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

const Outcome& outcome(Outcome (*probe)(const Inputs&)) {
  static std::map<Outcome (*)(const Inputs&), Outcome> cache;
  auto it = cache.find(probe);
  if (it == cache.end()) it = cache.emplace(probe, probe(fixture().inputs())).first;
  return it->second;
}

// The recovery configuration's work object keys, in their JSON order.
constexpr std::string_view recovery_work_keys[] = {"paths",
                                                   "samples",
                                                   "low_contrast",
                                                   "run_windows",
                                                   "quiet_pass",
                                                   "guard_pass",
                                                   "run_decoder_calls",
                                                   "accepted_paths",
                                                   "conflicts",
                                                   "continuity_samples",
                                                   "continuity_rejects",
                                                   "capped_paths",
                                                   "profile_boundary_pairs",
                                                   "profile_digit_hypotheses",
                                                   "truncated_paths",
                                                   "retry_paths",
                                                   "retry_paths_pending",
                                                   "sampling_plan_capped",
                                                   "discovery_paths",
                                                   "scale_hint_used",
                                                   "unresolved_probe_paths",
                                                   "sparse_normalizations",
                                                   "association_checks",
                                                   "association_truncated",
                                                   "continuity_capped_links",
                                                   "retained_initial_detections",
                                                   "cleanup_paths",
                                                   "cleanup_examined",
                                                   "cleanup_removed_runs",
                                                   "cleanup_pixels",
                                                   "interior_paths",
                                                   "interior_values",
                                                   "bias_paths",
                                                   "bias_model_pass",
                                                   "bias_guard_pass",
                                                   "invalid_visual_seen",
                                                   "invalid_veto_intervals",
                                                   "invalid_veto_reads",
                                                   "invalid_soft_conflicts",
                                                   "invalid_veto_capped",
                                                   "continuity_cache_hits",
                                                   "extension_cache_hits",
                                                   "extension_samples",
                                                   "extension_claims",
                                                   "extension_capped",
                                                   "reuse_claims",
                                                   "reuse_claims_rejected",
                                                   "reuse_checks",
                                                   "reuse_checks_capped",
                                                   "reuse_paths_changed",
                                                   "reuse_paths_removed",
                                                   "reuse_paths_split",
                                                   "reuse_short_pieces",
                                                   "forward_blur_calls",
                                                   "forward_blur_windows",
                                                   "forward_blur_model_attempts",
                                                   "forward_blur_accepted_windows",
                                                   "forward_blur_conflicts",
                                                   "max_run_count",
                                                   "structural_retry_skipped",
                                                   "redundant_decode_calls_avoided",
                                                   "extrema_calls",
                                                   "extrema_examined",
                                                   "extrema_capped",
                                                   "extrema_ambiguous",
                                                   "extrema_decoder_calls",
                                                   "selected_retry_limit"};

// The work object with the given values at JSON positions (1-based), 0 elsewhere.
std::string work_object(std::span<const std::string_view> keys,
                        const std::map<std::string_view, int>& values) {
  std::string out = "{";
  for (std::string_view k : keys) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += k;
    out += "\":";
    const auto it = values.find(k);
    out += std::to_string(it == values.end() ? 0 : it->second);
  }
  return out + "}";
}

// The report without the keys only some configurations write: the discovery, rescue and
// consensus counters and the selected line allowance of the work object, and the
// identity-cache hits of the reconciliation.
std::string without_discovery_keys(std::string text) {
  for (std::string_view key :
       {",\"max_run_count\":", ",\"structural_retry_skipped\":", ",\"discovery_requests\":",
        ",\"phase_rescue_paths\":", ",\"invalid_consensus_observations\":",
        ",\"invalid_consensus_blocks\":", ",\"selected_retry_limit\":", ",\"source_cache_hits\":"}) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key)) {
      std::size_t end = at + key.size();
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      text.erase(at, end - at);
    }
  }
  return text;
}

// What every configuration's shared routines give alike: views, scans and limits refused,
// retail modes, transforms, profiles, bounds, number forms and the record writers. A scanner
// without a collector accepts the same retail modes and keeps none of them.
void expect_same_shared_results(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.views, b.views);
  EXPECT_EQ(a.scans, b.scans);
  for (const Outcome* o : {&a, &b})
    if (!o->retail_collector) {
      EXPECT_EQ(o->retail, std::vector<std::optional<std::string>>(o->retail.size()));
      EXPECT_EQ(o->levels, (std::vector<std::array<bool, 3>>(o->levels.size())));
    }
  if (a.retail_collector == b.retail_collector) {
    EXPECT_EQ(a.retail, b.retail);
    EXPECT_EQ(a.levels, b.levels);
  }
  EXPECT_EQ(a.transforms, b.transforms);
  EXPECT_EQ(a.matrices, b.matrices);
  EXPECT_EQ(a.profiles, b.profiles);
  EXPECT_EQ(a.bounds, b.bounds);
  EXPECT_EQ(a.reals, b.reals);
  EXPECT_EQ(a.limits, b.limits);
  EXPECT_EQ(a.configure, b.configure);
  EXPECT_EQ(a.coverage, b.coverage);
  EXPECT_EQ(a.detections, b.detections);
  EXPECT_EQ(a.barcodes, b.barcodes);
}

TEST(Forms, EveryConfigurationGivesTheBaseResults) {
  const Outcome& medium = outcome(probe_medium);
  EXPECT_EQ(medium.configuration, "medium");
  EXPECT_EQ(medium.views, (std::vector<int>{-1, 0, 1, 2, 3, -1, 0, -1, 0, -1, 3, -1}));
  EXPECT_EQ(medium.scans, (std::vector<int>{-1, -1, -1, 8}));
  for (const Outcome* other : {&outcome(probe_high), &outcome(probe_very_high), &outcome(probe_low),
                               &outcome(probe_recovery)}) {
    SCOPED_TRACE(std::string(other->configuration));
    expect_same_shared_results(*other, medium);
    // The writers are one routine; the work objects differ only by the discovery counters.
    EXPECT_EQ(without_discovery_keys(other->work), without_discovery_keys(medium.work));
    EXPECT_EQ(without_discovery_keys(other->frame), without_discovery_keys(medium.frame));
    // The recovery configuration (and low, which is that configuration) scans a region with
    // its first lines only, without the scan policy's plans, so its scanned frame's counters
    // are its own.
    if (other->configuration != "recovery" && other->configuration != "low") {
      EXPECT_EQ(without_discovery_keys(other->frame_json), without_discovery_keys(medium.frame_json));
    }
  }
}

TEST(Forms, ConfigurationsKeepTheirOwnSwitches) {
  struct Case {
    Outcome (*probe)(const Inputs&);
    std::string_view name;
    bool window_retries;
    std::size_t work_counters;
  };
  for (const Case& c :
       {Case{probe_medium, "medium", true, 65}, Case{probe_high, "high", true, 66},
        Case{probe_very_high, "very_high", true, 70}, Case{probe_low, "low", false, 67},
        Case{probe_recovery, "recovery", false, 67}}) {
    const Outcome& o = outcome(c.probe);
    EXPECT_EQ(o.configuration, c.name);
    EXPECT_EQ(o.window_retries, c.window_retries) << c.name;
    EXPECT_EQ(o.work_counters, c.work_counters) << c.name;
  }
}

// The low library's native core is the recovery configuration under its own name: every
// routine gives what the recovery configuration gives (the tests below pin those values).
TEST(Forms, LowIsTheRecoveryConfiguration) {
  const Outcome& low = outcome(probe_low);
  const Outcome& recovery = outcome(probe_recovery);
  EXPECT_EQ(low.configuration, "low");
  EXPECT_EQ(low.window_retries, recovery.window_retries);
  EXPECT_EQ(low.work_counters, recovery.work_counters);
  expect_same_shared_results(low, recovery);
  EXPECT_EQ(low.frame_json, recovery.frame_json);
  EXPECT_EQ(low.work, recovery.work);
  EXPECT_EQ(low.frame, recovery.frame);
  EXPECT_EQ(low.lines, recovery.lines);
  EXPECT_EQ(low.failed, recovery.failed);
  EXPECT_EQ(low.error_details, recovery.error_details);
  EXPECT_EQ(low.indices, recovery.indices);
}

// The recovery configuration's own expectations of the shared routines.
TEST(RecoveryForms, ImageSide) {
  const Outcome& r = outcome(probe_recovery);
  ASSERT_EQ(r.transforms.size(), std::size(quads));
  EXPECT_EQ(r.transforms[0], "0x1p+0 0x0p+0 0x0p+0 0x0p+0 0x1p+0 0x0p+0 0x0p+0 0x0p+0 0x1p+0 ");
  EXPECT_NE(r.transforms[1].find("0x0p+0 0x0p+0 0x1p+0 "), std::string::npos);  // g = h = 0
  EXPECT_EQ(r.transforms[1].substr(r.transforms[1].size() - 21), "0x0p+0 0x0p+0 0x1p+0 ");
  EXPECT_EQ(r.transforms[2].find("error"), std::string::npos);
  EXPECT_EQ(r.transforms[3].find("error"), std::string::npos);
  for (std::size_t i = 4; i < std::size(quads); ++i) EXPECT_EQ(r.transforms[i], "error 4") << i;
  EXPECT_EQ(r.matrices, (std::vector<int>{-1, -1, 4, 4, 4}));

  // Ranks floor(5n/100) and floor(95n/100): 3 and 60 of 64, 25 and 486 of 512; -0 below +0.
  EXPECT_EQ(r.bounds, (std::vector<std::string>{"0x1.8p+1 0x1.ep+5 ", "0x1.9p+3 0x1.e6p+7 ",
                                                "0x1p+1 0x1.d8p+5 "}));

  const std::size_t per_image = std::size(paths);
  ASSERT_EQ(r.profiles.size(), 2 * per_image);
  // Gray 100 beside 108: the spread is exactly 8, so a profile; 107.99 gives none.
  EXPECT_NE(r.profiles[0], "none");
  EXPECT_EQ(r.profiles[0].find("error"), std::string::npos);
  EXPECT_EQ(r.profiles[per_image], "none");
  for (std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}})
    EXPECT_EQ(r.profiles[k].find("error"), std::string::npos) << k;
  for (std::size_t k : {std::size_t{5}, std::size_t{6}, std::size_t{7}})
    EXPECT_EQ(r.profiles[k], "error 5") << k;
}

TEST(RecoveryForms, OptionsAndRetailModes) {
  const Outcome& r = outcome(probe_recovery);
  EXPECT_EQ(r.scans, (std::vector<int>{-1, -1, -1, 8}));  // 65 regions: Parameters
  // Front end's values, the exact maxima and all-zero limits pass; barcode limit 0 and
  // each limit one above its maximum are Parameters.
  EXPECT_EQ(r.limits, (std::vector<int>{-1, -1, -1, 8, 8, 8, 8, 8, 8}));
  std::vector<int> configure(17, 8);
  for (int mode = 1; mode <= 15; mode += 2) configure[static_cast<std::size_t>(mode)] = -1;
  EXPECT_EQ(r.configure, configure);
  ASSERT_EQ(r.levels.size(), 8u);
  for (std::size_t i = 0; i < r.levels.size(); ++i) {
    const bool on = 2 * i + 1 >= 4;  // modes 1, 3 off; 5 ... 15 on
    EXPECT_EQ(r.levels[i], (std::array<bool, 3>{on, on, on})) << "mode " << 2 * i + 1;
  }
  // Retail output only for modes asking for short symbols.
  ASSERT_EQ(r.retail.size(), 8u);
  EXPECT_FALSE(r.retail[0]);  // mode 1
  EXPECT_FALSE(r.retail[1]);  // mode 3
  EXPECT_TRUE(r.retail[7]);   // mode 15
}

TEST(RecoveryForms, Writers) {
  const Outcome& r = outcome(probe_recovery);
  EXPECT_EQ(r.reals, (std::vector<std::string>{"12", "12.5", "0", "-0", "100000000000000000000",
                                               "0.00001", "0.0000001", "null", "null", "null",
                                               "-3.25", "10000000000000000"}));
  EXPECT_EQ(r.coverage, "[[12,12.5],[0.00001,-0],[100000000000000000000,3],[null,2]]");
  ASSERT_EQ(r.detections.size(), 1u);
  EXPECT_EQ(r.detections[0],
            R"({"text":"4006381333931","polygon":[[12.0, 12.5], [40.0, 12.0], [40.0, 30.0], )"
            R"([12.0, 30.0]],"support":3,"axis":0})");
  ASSERT_EQ(r.barcodes.size(), 1u);
  EXPECT_EQ(r.barcodes[0],
            R"({"text":"4006381333931","polygon":[[12.0, 12.5], [40.0, 12.0], [40.0, 30.0], )"
            R"([12.0, 30.0]],"support":3,"axis":0,"candidate_indices":[0, 3]})");
  EXPECT_EQ(r.work, work_object(recovery_work_keys, {{"paths", 1},
                                                     {"samples", 2},
                                                     {"forward_blur_conflicts", 58},
                                                     {"max_run_count", 59},
                                                     {"structural_retry_skipped", 60},
                                                     {"redundant_decode_calls_avoided", 61},
                                                     {"extrema_decoder_calls", 66},
                                                     {"selected_retry_limit", 67}}));
}

TEST(RecoveryForms, FrameJson) {
  const Outcome& r = outcome(probe_recovery);
  const std::string zero = work_object(recovery_work_keys, {});
  const std::string pending = work_object(recovery_work_keys, {{"retry_paths_pending", 1}});
  const std::string skipped =
      work_object(recovery_work_keys, {{"max_run_count", 9}, {"structural_retry_skipped", 5}});
  const std::string expected =
      R"({"unfinished":false,"diagnostics":{"observationsIncluded":false,"observationCount":3},)"
      R"("reconciliation":{"comparisons":7,"merged":0,"ambiguous":0,"conflicting":0,)"
      R"("pending_observations":0,"truncated":true,"source_pairs":0,"source_matches":0,)"
      R"("source_pixels":0,"source_capped":0,"pending_coverage_checks":0,)"
      R"("pending_quarantined":0,"optional_identity_deferred":2},"barcodes":[)" +
      r.barcodes[0] + R"(],"candidates":[)" +
      R"({"candidate_index":0,"coverage":[[12,12.5],[40,12],[40,30],[12,30]],"error":false,)"
      R"("error_detail":null,"unfinished":true,"ms":0,"work":)" +
      pending + R"(,"detections":[)" + r.detections[0] + R"(],"observations":[]},)" +
      R"({"candidate_index":3,"coverage":[[0,0],[1,1],[2,2],[null,3]],"error":true,)"
      R"("error_detail":"invalid_geometry","unfinished":true,"ms":0,"work":)" +
      zero + R"(,"detections":[],"observations":[]},)" +
      R"({"candidate_index":4,"coverage":[[0,0],[10,0],[10,10],[0,10]],"error":false,)"
      R"("error_detail":null,"unfinished":false,"ms":0,"work":)" +
      skipped + R"(,"detections":[],"observations":[]}]})";
  EXPECT_EQ(r.frame, expected);
}

TEST(RecoveryForms, FirstLinesOfARegion) {
  const Outcome& r = outcome(probe_recovery);
  ASSERT_EQ(r.lines.size(), 2u);
  const std::vector<Lines>& ean = r.lines[0];
  ASSERT_EQ(ean.size(), 7u);
  // Three axis-0 lines over the symbol, which they read: one detection of support 3.
  EXPECT_EQ(ean[0].paths, 3u);
  EXPECT_EQ(ean[0].samples, 1536u);
  EXPECT_FALSE(ean[0].error);
  EXPECT_GE(ean[0].observations, 3u);
  ASSERT_EQ(ean[0].detections.size(), 1u);
  EXPECT_EQ(ean[0].detections[0].substr(0, 23), R"({"text":"4006381333931")");
  EXPECT_NE(ean[0].detections[0].find(R"("support":3,"axis":0})"), std::string::npos);
  // The full frame, also within a pixel of it: six lines, axis 0 first.
  for (std::size_t i : {std::size_t{1}, std::size_t{2}}) {
    EXPECT_EQ(ean[i].paths, 6u) << i;
    EXPECT_EQ(ean[i].samples, 3072u) << i;
  }
  // A corner 1.5 or 1.01 pixels off, or the frame's corners in another order: three lines.
  EXPECT_EQ(ean[3].paths, 3u);
  EXPECT_EQ(ean[4].paths, 3u);
  EXPECT_EQ(ean[6].paths, 3u);
  EXPECT_EQ(ean[6].samples, 1536u);
  // No transform: the candidate has the error flag and no lines.
  EXPECT_TRUE(ean[5].error);
  EXPECT_EQ(ean[5].paths, 0u);
  EXPECT_EQ(ean[5].samples, 0u);
  EXPECT_EQ(ean[5].observations, 0u);
  EXPECT_TRUE(ean[5].detections.empty());

  // A uniform grey image: every line is too flat.
  const std::vector<Lines>& grey = r.lines[1];
  ASSERT_EQ(grey.size(), 3u);
  EXPECT_EQ(grey[0], (Lines{3, 1536, 3, 0, false, {}}));
  EXPECT_EQ(grey[1], (Lines{6, 3072, 6, 0, false, {}}));
  // Lines that cannot be sampled count in paths and samples only and set the error flag.
  EXPECT_EQ(grey[2], (Lines{3, 1536, 0, 0, true, {}}));

  // Failed candidates: a quad without a transform, and a region whose lines failed.
  using Failed = std::vector<std::pair<std::uint64_t, bool>>;
  EXPECT_EQ(r.failed, (std::vector<Failed>{{{5, false}}, {{2, true}}}));
  EXPECT_EQ(r.error_details[0],
            (std::vector<std::string>{"null", "null", "null", "null", "null",
                                      R"("invalid_geometry")", "null"}));
  EXPECT_EQ(r.error_details[1],
            (std::vector<std::string>{"null", "null", R"("sampling_error")"}));
}

TEST(RecoveryForms, SixtyFourRegionsInInputOrder) {
  const Outcome& r = outcome(probe_recovery);
  ASSERT_EQ(r.indices.size(), 64u);
  for (std::uint64_t i = 0; i < 64; ++i) EXPECT_EQ(r.indices[i], i);
}

}  // namespace

}  // namespace forms_test
