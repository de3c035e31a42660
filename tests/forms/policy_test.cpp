// The line policy and the scan-line plans side by side in the medium and the recovery
// configuration. The plans (spreading order, density and probe plans, the scale hint, the
// multiplicity test) and the extension lines are one code in both and give bit-equal
// results; the recovery configuration's discovery-gated policy is tested through its
// shared steps and through whole region scans.
#include <zint.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "tests/forms/policy_helpers.hpp"
#include "tests/forms/probe/policy.hpp"

namespace policy_test {

namespace {

using namespace quorvel_forms;
using namespace quorvel_forms::policy_text;
namespace tk = quorvel::testkit;
using json = nlohmann::json;

// Every input of the probes, built once.
struct Fixture {
  tk::Image symbol = ean13("4006381333931");
  tk::Image other = ean13("9780201379624");
  tk::Image pair;  // both symbols side by side
  tk::Image grey = tk::Image::blank(200, 200, 128);
  tk::Image code128 = [] {
    tk::RenderOptions o;
    o.symbology = BARCODE_CODE128;
    o.data = "QUORVEL-0042";
    o.scale = 2;
    o.height = 30;
    return *tk::render(o);
  }();

  std::vector<std::uint64_t> spreads{0, 1, 2, 7, 8};
  std::vector<PlanInput> plans;
  std::vector<UnresolvedInput> unresolved;
  std::vector<ScaleInput> scales;
  std::vector<std::vector<PlanDetectionInput>> multiples;
  std::vector<DiscoveryInput> discoveries;
  std::vector<ExtensionInput> extensions;
  std::vector<ScanInput> scans;

  Fixture() {
    pair = tk::Image::blank(symbol.width + other.width, std::max(symbol.height, other.height), 255);
    for (std::size_t y = 0; y < symbol.height; ++y)
      for (std::size_t x = 0; x < symbol.width; ++x) pair.pixels[y * pair.stride + x] = symbol.pixels[y * symbol.stride + x];
    for (std::size_t y = 0; y < other.height; ++y)
      for (std::size_t x = 0; x < other.width; ++x)
        pair.pixels[y * pair.stride + symbol.width + x] = other.pixels[y * other.stride + x];

    // 0: a line 2,000 pixels long, pass mode. 1: 300 x 100 without discovery. 2, 3: discovery
    // without a hint, allowance 200 (density, and its first cap-128 plan). 4: a hint of 290
    // pixels. 5: allowance 0.
    plans = {
        {rect(0, 0, 2000, 100), 4096, false, false, false, 0.0, 128},
        {rect(0, 0, 300, 100), 4096, false, false, false, 0.0, 0},
        {rect(0, 0, 2000, 2000), 200, false, true, false, 0.0, 0},
        {rect(0, 0, 2000, 2000), 200, false, true, false, 0.0, 128},
        {rect(0, 0, 300, 481), 4096, true, false, false, 290.0, 0},
        {rect(0, 0, 2000, 100), 0, false, true, false, 0.0, 0},
        {rect(0, 0, 300, 300), 4096, false, true, true, 0.0, 0},
    };
    // A detection over the middle half of a 400 x 100 region, one over all of it, none.
    unresolved = {
        {rect(0, 0, 400, 100), {{rect(99.5, -20, 299.5, 120)}}, 4096},
        {rect(0, 0, 400, 100), {{rect(-100, -100, 500, 200)}}, 4096},
        {rect(0, 0, 400, 100), {}, 3},
    };
    // A read 300 pixels long (and a shorter interval that does not count).
    const std::vector<ReadInput> long_read = {{0, 0.5, 0.125, 0.875, 0.01f, false}, {0, 0.4, 0.2, 0.3, 0.0f, true}};
    scales = {
        {rect(0, 0, 400, 100), long_read, {}, false},
        {rect(0, 0, 400, 100), long_read, {}, true},
        {rect(0, 0, 400, 100), long_read, {{rect(38, 40, 362, 60)}}, true},
        {rect(0, 0, 400, 100), {}, {}, false},
    };
    // Equal texts 2 pixels apart, 3 pixels apart, other texts, 64 and 65 alike.
    multiples = {
        {{rect(0, 0, 10, 10)}, {rect(12, 0, 20, 10)}},
        {{rect(0, 0, 10, 10)}, {rect(13, 0, 20, 10)}},
        {{rect(0, 0, 10, 10)}, {rect(0, 0, 10, 10), 2, 0, 9}},
        std::vector<PlanDetectionInput>(64, PlanDetectionInput{rect(0, 0, 10, 10)}),
        std::vector<PlanDetectionInput>(65, PlanDetectionInput{rect(0, 0, 10, 10)}),
        {},
    };

    const Corners region = around(symbol, 6);
    // 0: a region without reads, the same with a read on axis 1, the full frame, the frame
    // within a pixel and 1.5 pixels inside. 1: retry limit 1 with two candidates. 2: path
    // limit 0. 3: the rule without gating.
    discoveries = {
        {raster_of(symbol),
         {region, region, frame_of(symbol), frame_of(symbol, 1.0), frame_of(symbol, 1.5)},
         {{}, {{1, 0.5, 0.1, 0.9, 0.01f, false}}},
         64, 64, true},
        {raster_of(symbol), {region, region}, {}, 64, 1, true},
        {raster_of(symbol), {region, region}, {}, 0, 64, true},
        {raster_of(symbol), {region}, {}, 64, 64, false},
    };

    // 0: a read, one within 0.2 pixel of it, an empty read, one 0.6 pixel off. 1, 2: 17 reads
    // 8 pixels apart (64 segments wanted after 16), both cap rules.
    extensions = {
        {rect(0, 0, 400, 200),
         {{0, 0.5, 0.1, 0.9, 0.01f, false},
          {0, 0.501, 0.1, 0.9, 0.02f, false},
          {0, 0.3, 0.5, 0.5, 0.0f, false},
          {0, 0.503, 0.1, 0.9, 0.03f, false}},
         false},
        {rect(0, 0, 400, 200), {}, false},
        {rect(0, 0, 400, 200), {}, true},
    };
    for (int i = 0; i < 17; ++i)
      for (std::size_t e : {std::size_t{1}, std::size_t{2}})
        extensions[e].reads.push_back({0, 0.1 + 0.04 * i, 0.1, 0.9, 0.01f * float(i), false});

    ScanInput s;
    s.image = raster_of(symbol);
    s.regions = {region};
    // 0: path limit 0. 1: the full frame, path limit 10. 2: the frame 2 pixels inside, path
    // limit 10. 3: retry limit 1, two candidates. 4: budgets below 10,000. 5: the default
    // options. 6: path limit 3.
    scans.push_back(s);
    scans.back().path_limit = 0;
    scans.push_back(s);
    scans.back().regions = {frame_of(symbol)};
    scans.back().path_limit = 10;
    scans.push_back(scans.back());
    scans.back().regions = {frame_of(symbol, 2.0)};
    scans.push_back(s);
    scans.back().regions = {region, region};
    scans.back().retry_limit = 1;
    scans.push_back(s);
    scans.back().check_budget = 9'999;
    scans.push_back(s);
    scans.push_back(s);
    scans.back().path_limit = 3;
    // 7: two symbols with other texts, path limit 300. 8: a flat region. 9: a flat region
    // cut short by the retry limit. 10: a flat image with budgets below 10,000.
    ScanInput two;
    two.image = raster_of(pair);
    two.regions = {rect(1, 1, double(symbol.width) - 2, double(symbol.height) - 2),
                   rect(double(symbol.width) + 1, 1, double(pair.width) - 2, double(other.height) - 2)};
    two.path_limit = 300;
    two.retry_limit = 65'536;
    scans.push_back(two);
    ScanInput flat;
    flat.image = raster_of(grey);
    flat.regions = {rect(20, 20, 180, 180)};
    scans.push_back(flat);
    scans.push_back(flat);
    scans.back().retry_limit = 3;
    scans.push_back(flat);
    scans.back().check_budget = 9'999;
    // 11: the flat image's full frame (ten structureless discovery lines). 12: bars that are
    // no EAN-13 (a Code 128 symbol): many runs, nothing accepted, the plan is kept.
    scans.push_back(flat);
    scans.back().regions = {frame_of(grey)};
    ScanInput bars;
    bars.image = raster_of(code128);
    bars.regions = {around(code128, 6)};
    scans.push_back(bars);
  }

  PolicyInputs inputs() const {
    return {spreads, plans, unresolved, scales, multiples, discoveries, extensions, scans, {}, {}};
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}
const PolicyOutcome& outcome(PolicyOutcome (*probe)(const PolicyInputs&)) {
  static const PolicyOutcome medium = policy_medium(fixture().inputs());
  static const PolicyOutcome recovery = policy_recovery(fixture().inputs());
  return probe == policy_medium ? medium : recovery;
}

json work_of(const ScanOutcome& s, std::size_t i) { return json::parse(s.candidates.at(i).work); }

TEST(PolicyForms, PlansAreOneCodeInBothConfigurations) {
  const PolicyOutcome& m = outcome(policy_medium);
  const PolicyOutcome& r = outcome(policy_recovery);
  EXPECT_EQ(r.configuration, "recovery");
  EXPECT_EQ(m.spreads, r.spreads);
  EXPECT_EQ(m.plans, r.plans);
  EXPECT_EQ(m.unresolved, r.unresolved);
  EXPECT_EQ(m.scales, r.scales);
  EXPECT_EQ(m.multiples, r.multiples);
  EXPECT_EQ(m.extensions, r.extensions);
}

TEST(PolicyForms, SpreadOrder) {
  const PolicyOutcome& r = outcome(policy_recovery);
  EXPECT_EQ(r.spreads, (std::vector<std::string>{"", "0 ", "1 0 ", "3 1 5 0 2 4 6 ", "4 2 6 1 3 5 7 0 "}));
}

TEST(PolicyForms, DensityPlans) {
  const PolicyOutcome& r = outcome(policy_recovery);
  // A line 2,000 pixels long: d = 0.256, ten windows starting at -0.15 + w * 1.044 / 9.
  const auto long_line = parse(r.plans[0]);
  std::vector<double> starts;
  for (const Parsed& p : long_line)
    if (p.axis == 0 && p.offset == 0.1 && p.samples == 512) starts.push_back(p.start);
  ASSERT_EQ(starts.size(), 10u);
  for (std::size_t w = 0; w < 10; ++w) EXPECT_NEAR(starts[w], -0.15 + double(w) * (1.3 - 0.256) / 9.0, 1e-12) << w;
  // Five lines of axis 0 (one whole, ten windows each), 84 whole lines of axis 1.
  EXPECT_EQ(long_line.size(), 5u * 11u + 84u);
  EXPECT_EQ(counter(r.plans[0], "retry_paths_pending"), 139u);

  // 300 x 100, no discovery: whole lines only, in pass order (axis 0 and 1 alternating).
  const auto small = parse(r.plans[1]);
  ASSERT_EQ(small.size(), 5u + 13u);
  for (std::size_t i = 0; i < small.size(); ++i) {
    EXPECT_EQ(small[i].start, -0.15);
    EXPECT_EQ(small[i].axis, i < 10 ? i % 2 : 1u) << i;
  }
  EXPECT_EQ(small[0].offset, 0.1);  // line order 0, 1, ... without discovery
  EXPECT_EQ(small[0].samples, 390u);

  // Discovery without a hint, allowance 200: the cap-128 plan first, the rest up to 200 from
  // the cap-256 plan, none twice.
  const auto filled = parse(r.plans[2]);
  const auto first = parse(r.plans[3]);
  ASSERT_EQ(first.size(), 128u);
  ASSERT_EQ(filled.size(), 200u);
  for (std::size_t i = 0; i < 128; ++i) EXPECT_EQ(filled[i].offset, first[i].offset) << i;
  for (std::size_t i = 0; i < filled.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_FALSE(filled[i].axis == filled[j].axis && filled[i].offset == filled[j].offset &&
                   filled[i].start == filled[j].start && filled[i].end == filled[j].end)
          << i << " " << j;

  // A hint of 290 pixels: lines 290 / 12 pixels apart, 20 across 481 pixels (21 at 24).
  std::size_t axis0 = 0;
  for (const Parsed& p : parse(r.plans[4])) axis0 += p.axis == 0;
  EXPECT_EQ(axis0, 20u);
  // Allowance 0: no segment, every line and window still pending.
  EXPECT_EQ(parse(r.plans[5]).size(), 0u);
  EXPECT_EQ(counter(r.plans[5], "retry_paths_pending"), 21u * 11u + 84u);
  // Broad mode (or a loose hint) keeps at least 21 lines an axis.
  EXPECT_EQ(parse(r.plans[6]).size(), 42u);
}

TEST(PolicyForms, UnresolvedPlans) {
  const PolicyOutcome& r = outcome(policy_recovery);
  // The middle half covered: each axis-0 line keeps both ends (160 pixels each); axis-1 lines
  // through the detection have nothing left.
  const auto half = parse(r.unresolved[0]);
  std::size_t axis0 = 0, axis1 = 0;
  for (const Parsed& p : half) {
    EXPECT_TRUE(p.probe);
    if (p.axis == 0) {
      ++axis0;
      EXPECT_TRUE(p.start == -0.15 || p.end == 1.15);
    } else {
      ++axis1;
      EXPECT_TRUE(p.offset < 0.25 || p.offset > 0.75) << p.offset;
    }
  }
  EXPECT_EQ(axis0, 10u);
  EXPECT_GT(axis1, 0u);
  // Covered entirely: nothing to probe.
  EXPECT_EQ(parse(r.unresolved[1]).size(), 0u);
  // No detection: every line, at most the allowance kept, all counted.
  EXPECT_EQ(parse(r.unresolved[2]).size(), 3u);
  EXPECT_EQ(counter(r.unresolved[2], "retry_paths_pending"), 5u + 17u);
}

TEST(PolicyForms, ScaleHintAndMultiplicity) {
  const PolicyOutcome& r = outcome(policy_recovery);
  char width[64];
  std::snprintf(width, sizeof width, "%a ", 300.0);
  EXPECT_EQ(r.scales, (std::vector<std::string>{width, "none", width, "none"}));
  EXPECT_EQ(r.multiples, (std::vector<bool>{false, true, true, false, true, false}));
}

TEST(PolicyForms, ExtensionLines) {
  const PolicyOutcome& r = outcome(policy_recovery);
  // Four lines beside the first read (one and two pixels off); the read 0.2 pixel off gives
  // only duplicates, the empty read nothing, the read 0.6 pixel off two lines (its others
  // lie 0.4 pixel from lines already listed).
  const auto near = parse(r.extensions[0]);
  ASSERT_EQ(near.size(), 6u);
  EXPECT_DOUBLE_EQ(near[0].offset, 0.5 - 1.0 / 200);
  EXPECT_DOUBLE_EQ(near[1].offset, 0.5 + 1.0 / 200);
  EXPECT_DOUBLE_EQ(near[4].offset, 0.503 - 1.0 / 200);
  EXPECT_DOUBLE_EQ(near[5].offset, 0.503 + 2.0 / 200);
  EXPECT_NEAR(near[0].start, 0.1 - 0.15 * 0.8, 1e-15);
  EXPECT_EQ(counter(r.extensions[0], "retry_paths_pending"), 6u);
  // 64 segments at most. Cut after the read that filled the list, nothing counts as capped;
  // cut at the next refused segment, one does.
  for (std::size_t e : {std::size_t{1}, std::size_t{2}}) {
    EXPECT_EQ(parse(r.extensions[e]).size(), 64u) << e;
    EXPECT_EQ(counter(r.extensions[e], "retry_paths_pending"), 64u) << e;
  }
  EXPECT_EQ(counter(r.extensions[1], "sampling_plan_capped"), 1u);
  EXPECT_EQ(counter(r.extensions[2], "sampling_plan_capped"), 0u);
}

TEST(PolicyForms, DiscoveryLines) {
  const PolicyOutcome& r = outcome(policy_recovery);
  ASSERT_EQ(r.discoveries.size(), 4u);
  const auto& gated = r.discoveries[0];
  ASSERT_EQ(gated.size(), 5u);
  // Axis 1 only with a read on it, or for the full frame (also within a pixel of it).
  EXPECT_EQ(counter(gated[0], "discovery_paths"), 5u);
  EXPECT_EQ(counter(gated[1], "discovery_paths"), 10u);
  EXPECT_EQ(counter(gated[2], "discovery_paths"), 10u);
  EXPECT_EQ(counter(gated[3], "discovery_paths"), 10u);
  EXPECT_EQ(counter(gated[4], "discovery_paths"), 5u);
  // The full frame without the interior pass; a smaller region with it.
  EXPECT_EQ(counter(gated[2], "interior_paths"), 0u);
  EXPECT_EQ(counter(gated[3], "interior_paths"), 0u);
  EXPECT_GT(counter(gated[0], "interior_paths"), 0u);
  for (const std::string& c : gated) EXPECT_EQ(counter(c, "retry_paths_pending"), 0u) << c;

  // Retry limit 1: the first candidate's first line only; every later due line is pending.
  const auto& one = r.discoveries[1];
  EXPECT_EQ(counter(one[0], "discovery_paths"), 1u);
  EXPECT_EQ(counter(one[0], "retry_paths_pending"), 4u);
  EXPECT_EQ(counter(one[1], "discovery_paths"), 0u);
  EXPECT_EQ(counter(one[1], "retry_paths_pending"), 5u);
  // Path limit 0: nothing sampled, the five due lines pending.
  for (const std::string& c : r.discoveries[2]) {
    EXPECT_EQ(counter(c, "paths"), 0u);
    EXPECT_EQ(counter(c, "retry_paths_pending"), 5u);
  }
  // Without gating every region gets both axes.
  EXPECT_EQ(counter(r.discoveries[3][0], "discovery_paths"), 10u);
}

TEST(PolicyForms, RecoveryScanLimits) {
  const PolicyOutcome& r = outcome(policy_recovery);
  ASSERT_EQ(r.scans.size(), 13u);
  for (const ScanOutcome& s : r.scans) ASSERT_EQ(s.error, -1);

  // Path limit 0: only the first lines; the five discovery lines due and the whole plan
  // (an allowance of 0) are pending.
  const json none = work_of(r.scans[0], 0);
  EXPECT_EQ(none["paths"], 3);
  EXPECT_EQ(none["retry_paths"], 0);
  EXPECT_EQ(none["discovery_paths"], 0);
  EXPECT_EQ(none["selected_retry_limit"], 0);
  EXPECT_GT(none["retry_paths_pending"], 5);

  // The full frame takes ten discovery lines without the interior pass; a frame 2 pixels
  // inside five with it.
  const json full = work_of(r.scans[1], 0);
  EXPECT_EQ(full["discovery_paths"], 10);
  EXPECT_EQ(full["retry_paths"], 10);
  EXPECT_EQ(full["interior_paths"], 0);
  const json inside = work_of(r.scans[2], 0);
  EXPECT_EQ(inside["discovery_paths"], 5);
  EXPECT_GT(inside["interior_paths"], 0);

  // Retry limit 1 with two candidates: one line in the whole scan.
  EXPECT_EQ(work_of(r.scans[3], 0)["retry_paths"], 1);
  EXPECT_EQ(work_of(r.scans[3], 1)["retry_paths"], 0);
  EXPECT_EQ(work_of(r.scans[3], 1)["discovery_paths"], 0);
  EXPECT_GE(work_of(r.scans[3], 1)["retry_paths_pending"], 5);
}

TEST(PolicyForms, RecoveryLineAllowances) {
  const PolicyOutcome& r = outcome(policy_recovery);
  ASSERT_EQ(r.scans.size(), 13u);
  // One well-supported symbol: no more lines than discovery took, min(10, path_limit,
  // discovery_paths).
  const json strong = work_of(r.scans[5], 0);
  EXPECT_EQ(strong["discovery_paths"], 5);
  EXPECT_EQ(strong["selected_retry_limit"], 5);
  ASSERT_FALSE(r.scans[5].barcodes.empty());
  EXPECT_NE(r.scans[5].barcodes[0].find(R"("text":"4006381333931")"), std::string::npos);
  EXPECT_EQ(work_of(r.scans[6], 0)["selected_retry_limit"], 3);
  // Budgets below 10,000: no discovery assembly, so only the first lines' support-3
  // detection counts: 16.
  EXPECT_EQ(work_of(r.scans[4], 0)["selected_retry_limit"], 16);
  // Two texts: 192 for every candidate.
  for (std::size_t i : {std::size_t{0}, std::size_t{1}}) EXPECT_EQ(work_of(r.scans[7], i)["selected_retry_limit"], 192) << i;
  // Nothing found: 64; a flat region whose discovery lines saw no structure takes no planned
  // lines and counts them as skipped.
  const json flat = work_of(r.scans[8], 0);
  EXPECT_EQ(flat["selected_retry_limit"], 64);
  EXPECT_EQ(flat["discovery_paths"], 5);
  EXPECT_EQ(flat["retry_paths"], 5);
  EXPECT_GT(flat["structural_retry_skipped"], 0);
  // Discovery cut short at 3 lines: not skipped, the plan stays pending.
  const json cut = work_of(r.scans[9], 0);
  EXPECT_EQ(cut["discovery_paths"], 3);
  EXPECT_EQ(cut["structural_retry_skipped"], 0);
  EXPECT_GT(cut["retry_paths_pending"], 0);
  EXPECT_EQ(work_of(r.scans[10], 0)["selected_retry_limit"], 64);
  // Ten structureless lines over the full frame: skipped as well.
  const json frame = work_of(r.scans[11], 0);
  EXPECT_EQ(frame["discovery_paths"], 10);
  EXPECT_EQ(frame["retry_paths"], 10);
  EXPECT_GT(frame["structural_retry_skipped"], 0);
  // Bars with more than 29 runs a line but no read: the planned lines run.
  const json bars = work_of(r.scans[12], 0);
  EXPECT_EQ(bars["accepted_paths"], 0);
  EXPECT_GT(bars["max_run_count"], 29);
  EXPECT_EQ(bars["structural_retry_skipped"], 0);
  EXPECT_GT(bars["retry_paths"], bars["discovery_paths"]);
  EXPECT_TRUE(r.scans[12].barcodes.empty());
}

}  // namespace

}  // namespace policy_test
