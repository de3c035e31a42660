// The very-high configuration's line policy: the first reads claimed before discovery cut the
// discovery lines at 0.1, 0.5 and 0.9, every line due is counted as a request, a region whose
// ten discovery lines saw no structure takes no planned lines, and unread bars get the
// half-pixel-shifted rescue lines. Whole region scans through the very-high region scanner,
// the rescue lines and the structural skip on their own.
#include <zint.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "tests/forms/policy_helpers.hpp"
#include "tests/forms/probe/policy.hpp"

namespace rescue_policy_test {

namespace {

using namespace quorvel_forms;
using namespace quorvel_forms::policy_text;
namespace tk = quorvel::testkit;
using json = nlohmann::json;

constexpr std::uint64_t every_window = ~0ull;

struct Fixture {
  tk::Image symbol = ean13("4006381333931");
  tk::Image grey = tk::Image::blank(200, 200, 128);
  tk::Image code128 = [] {
    tk::RenderOptions o;
    o.symbology = BARCODE_CODE128;
    o.data = "QUORVEL-0042";
    o.scale = 2;
    o.height = 30;
    return *tk::render(o);
  }();

  std::vector<ScanInput> scans;
  std::vector<Corners> rescues;
  std::vector<StructuralInput> structurals;

  Fixture() {
    ScanInput s;
    s.image = raster_of(symbol);
    s.regions = {around(symbol, 6)};
    s.window_mask = every_window;
    // 0: the default options. 1: a check budget below 10,000 (no early claims). 2: path
    // limit 0. 3: retry limit 1 with two candidates.
    scans = {s, s, s, s};
    scans[1].check_budget = 9'999;
    scans[2].path_limit = 0;
    scans[3].regions = {around(symbol, 6), around(symbol, 6)};
    scans[3].retry_limit = 1;
    // 4: a flat region (ten structureless discovery lines). 5: bars that are no EAN-13, 6:
    // the same covered by a multi-format read (window bit clear).
    ScanInput flat;
    flat.image = raster_of(grey);
    flat.regions = {rect(20, 20, 180, 180)};
    flat.window_mask = every_window;
    scans.push_back(flat);
    ScanInput bars;
    bars.image = raster_of(code128);
    bars.regions = {around(code128, 6)};
    bars.window_mask = every_window;
    scans.push_back(bars);
    scans.push_back(bars);
    scans.back().window_mask = 0;

    // Middle lines of 200 (axis 0) and 500 pixels (axis 1); of 75 and 76 pixels; of 384 and
    // 385 pixels.
    rescues = {rect(0, 0, 200, 500), rect(0, 0, 75, 76), rect(0, 0, 384, 385)};

    // Ten structureless discovery lines (at most 29 runs), 30 runs, nine lines, an accepted
    // line; the first two again with the window bit clear.
    const Corners region = rect(0, 0, 300, 100);
    structurals = {
        {region, 10, 0, 29, true}, {region, 10, 0, 30, true},  {region, 9, 0, 29, true},
        {region, 10, 1, 29, true}, {region, 10, 0, 29, false}, {region, 10, 0, 30, false},
    };
  }

  PolicyInputs inputs() const { return {{}, {}, {}, {}, {}, {}, {}, scans, rescues, structurals}; }
};

const PolicyOutcome& very_high() {
  static const Fixture f;
  static const PolicyOutcome r = policy_very_high(f.inputs());
  return r;
}

json work_of(const ScanOutcome& s, std::size_t i) { return json::parse(s.candidates.at(i).work); }

bool reads(const ScanOutcome& s, const std::string& text) {
  for (const std::string& b : s.barcodes)
    if (b.find("\"text\":\"" + text + "\"") != std::string::npos) return true;
  return false;
}

TEST(RescuePolicy, EarlyClaimsCutTheDiscoveryLines) {
  const PolicyOutcome& r = very_high();
  ASSERT_EQ(r.scans.size(), 7u);
  for (const ScanOutcome& s : r.scans) ASSERT_EQ(s.error, -1);

  // The first lines read the symbol; their claim covers the lines at 0.1, 0.5 and 0.9 (the
  // stretches beside the symbol are too short for a probe), so only the lines at 0.3 and 0.7
  // run. Every line due is still requested.
  const json cut = work_of(r.scans[0], 0);
  EXPECT_TRUE(reads(r.scans[0], "4006381333931"));
  EXPECT_EQ(cut["discovery_requests"], 10);
  EXPECT_GE(cut["discovery_paths"], 4);
  EXPECT_LT(cut["discovery_paths"], 10);
  EXPECT_GE(cut["reuse_paths_removed"], 6);
  EXPECT_EQ(cut["phase_rescue_paths"], 0);
  EXPECT_EQ(cut["structural_retry_skipped"], 0);
  EXPECT_EQ(cut["retry_paths_pending"], 0);

  // A check budget of 9,999: no claims before discovery, every discovery line runs whole (the
  // later verifications still cut the plans).
  const json whole = work_of(r.scans[1], 0);
  EXPECT_TRUE(reads(r.scans[1], "4006381333931"));
  EXPECT_EQ(whole["discovery_requests"], 10);
  EXPECT_EQ(whole["discovery_paths"], 10);
  EXPECT_EQ(whole["unresolved_probe_paths"], 0);
}

TEST(RescuePolicy, LimitsCountRequestsAndPendingLines) {
  const PolicyOutcome& r = very_high();
  // Path limit 0: no line after the first ones; each of the ten discovery lines is requested
  // and pending, no final assembly and no rescue; the first lines' read stays.
  const json none = work_of(r.scans[2], 0);
  EXPECT_EQ(none["paths"], 10);
  EXPECT_EQ(none["retry_paths"], 0);
  EXPECT_EQ(none["discovery_requests"], 10);
  EXPECT_GE(none["retry_paths_pending"], 10);
  EXPECT_EQ(none["phase_rescue_paths"], 0);
  EXPECT_TRUE(reads(r.scans[2], "4006381333931"));

  // Retry limit 1 with two candidates: one line in the whole scan, the first candidate's;
  // the second's ten lines are requested and pending.
  const json first = work_of(r.scans[3], 0), second = work_of(r.scans[3], 1);
  EXPECT_EQ(first["retry_paths"], 1);
  EXPECT_EQ(second["retry_paths"], 0);
  EXPECT_EQ(first["discovery_requests"], 10);
  EXPECT_EQ(second["discovery_requests"], 10);
  EXPECT_GE(second["retry_paths_pending"], 10);
}

TEST(RescuePolicy, StructurelessRegionsSkipTheirPlans) {
  const PolicyOutcome& r = very_high();
  // Ten discovery lines over flat grey: nothing planned runs, the plan counts as skipped.
  const json flat = work_of(r.scans[4], 0);
  EXPECT_EQ(flat["discovery_paths"], 10);
  EXPECT_EQ(flat["retry_paths"], 10);
  EXPECT_LE(flat["max_run_count"], 29);
  EXPECT_GT(flat["structural_retry_skipped"], 0);
  EXPECT_EQ(flat["phase_rescue_paths"], 0);

  // The shared step on hand-made candidates: skipped only after exactly ten lines, none
  // accepted and at most 29 runs; the skip is counted before the window test empties a plan.
  ASSERT_EQ(r.structurals.size(), 6u);
  const auto skipped = [&](std::size_t i) { return counter(r.structurals[i], "structural_retry_skipped"); };
  EXPECT_EQ(parse(r.structurals[0]).size(), 0u);
  EXPECT_GT(skipped(0), 0u);
  const std::size_t planned = parse(r.structurals[1]).size();
  EXPECT_GT(planned, 0u);
  EXPECT_EQ(skipped(1), 0u);
  EXPECT_EQ(skipped(0), planned);
  for (const std::size_t i : {std::size_t{2}, std::size_t{3}}) {
    EXPECT_EQ(parse(r.structurals[i]).size(), planned) << i;
    EXPECT_EQ(skipped(i), 0u) << i;
  }
  EXPECT_EQ(skipped(4), planned);
  EXPECT_EQ(parse(r.structurals[5]).size(), 0u);
  EXPECT_EQ(skipped(5), 0u);
}

TEST(RescuePolicy, RescueLinesAreTheDiscoveryLinesMovedByHalfAPixel) {
  const PolicyOutcome& r = very_high();
  ASSERT_EQ(r.rescues.size(), 3u);
  // 200 pixels on axis 0: ten lines, at each discovery position half a pixel back and forth.
  const auto lines = parse(r.rescues[0][0]);
  ASSERT_EQ(lines.size(), 10u) << r.rescues[0][0];
  for (std::size_t k = 0; k < 10; ++k) {
    const Parsed& p = lines[k];
    EXPECT_EQ(p.axis, 0u);
    EXPECT_NEAR(p.offset, 0.1 + 0.2 * double(k / 2), 1e-12) << k;
    EXPECT_NEAR(p.start, k % 2 == 0 ? -0.1525 : -0.1475, 1e-12) << k;
    EXPECT_NEAR(p.end, k % 2 == 0 ? 1.1475 : 1.1525, 1e-12) << k;
    EXPECT_EQ(p.samples, 260u);  // the line's 260 pixels
    EXPECT_FALSE(p.capped);
    EXPECT_FALSE(p.probe);
  }
  // 500 pixels on axis 1: beyond nearest-pixel sampling, no rescue.
  EXPECT_EQ(r.rescues[0][1], "none");
  // 75 pixels is too short, 76 and 384 are rescued, 385 is too long.
  EXPECT_EQ(r.rescues[1][0], "none");
  EXPECT_EQ(parse(r.rescues[1][1]).size(), 10u);
  EXPECT_EQ(parse(r.rescues[2][0]).size(), 10u);
  EXPECT_EQ(r.rescues[2][1], "none");
}

TEST(RescuePolicy, UnreadBarsTakeTheRescueLines) {
  const PolicyOutcome& r = very_high();
  // Code 128 bars: many runs a line, nothing read. Its 330-pixel axis-0 middle line takes
  // the ten rescue lines (its axis 1 is too short), all sampled, none left pending.
  for (const std::size_t i : {std::size_t{5}, std::size_t{6}}) {
    const json bars = work_of(r.scans[i], 0);
    EXPECT_EQ(bars["accepted_paths"], 0) << i;
    EXPECT_GE(bars["max_run_count"], 30) << i;
    EXPECT_EQ(bars["phase_rescue_paths"], 10) << i;
    EXPECT_EQ(bars["structural_retry_skipped"], 0) << i;
    EXPECT_TRUE(r.scans[i].barcodes.empty()) << i;
  }
  // Covered by a multi-format read, the region takes no planned lines but is still rescued.
  const json open = work_of(r.scans[5], 0), covered = work_of(r.scans[6], 0);
  EXPECT_GT(open["retry_paths"], covered["retry_paths"]);
  EXPECT_EQ(covered["retry_paths"], covered["discovery_paths"].get<std::uint64_t>() + 10);
}

// A faint EAN-13 of 0.96 pixel per module, slightly blurred, in a region whose lines start
// half a pixel into a pixel: every line of the medium policy misses it, and so do the
// very-high policy's lines until the rescue lines, half a pixel beside its discovery lines,
// read it.
TEST(RescuePolicy, HalfPixelShiftedLinesReadWhatTheOthersMiss) {
  tk::RenderOptions o;
  o.symbology = BARCODE_EANX;
  o.data = "400638133393";
  o.scale = 4;
  o.quiet_zone = 12;
  o.height = 40;
  const auto rendered = tk::render(o);
  ASSERT_TRUE(rendered);
  const tk::Image img = tk::contrast(tk::blur(tk::scale(*rendered, 0.24), 0.4), 0.12, 128.0 * 0.88);
  ScanInput s;
  s.image = raster_of(img);
  const double m = 4.0, dx = 0.5;
  s.regions = {rect(img.quad[0].x - m + dx, img.quad[0].y - m, img.quad[2].x + m + dx, img.quad[2].y + m)};
  s.window_mask = every_window;
  const std::vector<ScanInput> scans{s};
  PolicyInputs in{};
  in.scans = scans;
  const PolicyOutcome medium = policy_medium(in), rescued = policy_very_high(in);
  ASSERT_EQ(medium.scans.at(0).error, -1);
  ASSERT_EQ(rescued.scans.at(0).error, -1);
  EXPECT_TRUE(medium.scans[0].barcodes.empty()) << medium.scans[0].barcodes.at(0);
  ASSERT_EQ(rescued.scans[0].barcodes.size(), 1u);
  EXPECT_TRUE(reads(rescued.scans[0], "4006381333931")) << rescued.scans[0].barcodes[0];
  const json work = work_of(rescued.scans[0], 0);
  // The rescue ran only because nothing else had read the symbol.
  EXPECT_GT(work["phase_rescue_paths"], 0);
  EXPECT_GE(work["max_run_count"], 30);
  EXPECT_EQ(rescued.scans[0].candidates[0].detections.size(), 1u);
}

}  // namespace

}  // namespace rescue_policy_test
