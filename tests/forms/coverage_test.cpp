// Read assembly, quad overlap and verified coverage side by side in the medium and the
// recovery configuration. The recovery assembly differs in two places: when a dropped read
// between a track's last line and the next closes the track, the next line's reads are still
// compared with the track's last read (each comparison costs a check), and its single-read
// fallback ranks errors by the IEEE total order. Overlap geometry and verified coverage are
// the same in both.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/render.hpp"
#include "tests/forms/probe/coverage.hpp"

namespace quorvel_forms {
CoverageOutcome coverage_medium(const CoverageInputs&);
CoverageOutcome coverage_recovery(const CoverageInputs&);
}  // namespace quorvel_forms

namespace coverage_test {

namespace {

using namespace quorvel_forms;
namespace tk = quorvel::testkit;

constexpr std::size_t width = 240, height = 120, paper_from = 100;

// Vertical bars three pixels wide over rows 0 ... 99, plain paper below.
tk::Image bars() {
  tk::Image img = tk::Image::blank(width, height);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x)
      img.pixels[y * img.stride + x] = y < paper_from && (x / 3) % 2 == 0 ? 0 : 255;
  return img;
}

Raster raster_of(const tk::Image& img) {
  return {img.pixels.data(), img.pixels.size(), img.width, img.height, img.channels, img.stride};
}

const Corners whole{0, 0, double(width), 0, double(width), double(height), 0, double(height)};

Corners rect(double x0, double y0, double x1, double y1) {
  return {x0, y0, x1, y0, x1, y1, x0, y1};
}

AssemblyReadInput read(double offset, double start = 0.0, double end = 1.0, std::uint8_t id = 4) {
  AssemblyReadInput r;
  r.offset = offset;
  r.start = start;
  r.end = end;
  r.id = id;
  return r;
}

AssemblyReadInput quiet(AssemblyReadInput r, float error) {
  r.secondary = true;
  r.error = error;
  return r;
}

AssemblyReadInput scored(AssemblyReadInput r, float error, float margin) {
  r.error = error;
  r.margin = margin;
  return r;
}

std::uint64_t counter(const std::string& s, const std::string& key) {
  const std::string tag = " " + key + "=";
  const auto at = s.find(tag);
  return at == std::string::npos ? 0 : std::stoull(s.substr(at + tag.size()));
}

std::size_t count_of(const std::string& s, const std::string& word) {
  std::size_t n = 0;
  for (auto at = s.find(word); at != std::string::npos; at = s.find(word, at + 1)) ++n;
  return n;
}

// The numbers of the first line starting with `tag` (hexadecimal floats and integers).
std::vector<double> numbers_of(const std::string& s, const std::string& tag, std::size_t nth = 0) {
  std::istringstream in(s);
  std::string line;
  for (std::size_t seen = 0; std::getline(in, line);)
    if (line.rfind(tag, 0) == 0 && seen++ == nth) break;
  std::vector<double> out;
  std::istringstream words(line.substr(tag.size()));
  for (std::string w; words >> w;) {
    if (w == "[" || w == "]") continue;
    if (w.front() == '[') w.erase(0, 1);
    if (!w.empty() && w.back() == ']') w.pop_back();
    if (w.empty()) continue;
    out.push_back(std::strtod(w.c_str(), nullptr));
  }
  return out;
}

struct Both {
  CoverageOutcome medium, recovery;
};

Both run(const CoverageInputs& in) {
  return {coverage_medium(in), coverage_recovery(in)};
}

// ---------------------------------------------------------------------------------------
// Read assembly

TEST(CoverageForms, AssemblyAgreesWhereNoBlockerClosesATrack) {
  const tk::Image img = bars();
  struct Case {
    const char* name;
    AssemblyInput input;
    std::size_t detections;  // of both configurations
    std::uint64_t support;   // of the first detection
    std::uint64_t conflicts, truncated;
  };
  AssemblyInput conflict_pair{{read(0.2, 0.0, 1.0, 4), read(0.2, 0.5, 1.0, 7)}};
  AssemblyInput three_lines{{read(0.2), read(0.5), read(0.8)}};
  AssemblyInput quiet_pair{{quiet(read(0.2), 0.01f), quiet(read(0.5), 0.01f)}};
  AssemblyInput quiet_pair_fallback = quiet_pair;
  quiet_pair_fallback.fallback = true;
  AssemblyInput twice_on_a_line{
      {quiet(read(0.2, 0.0, 1.0), 0.01f), scored(read(0.2, 0.02, 1.0), 0.2f, 0.05f), read(0.5),
       read(0.8)}};
  // Two reads of line 0.5 that each continue the track of lines 0.2 and 0.35 but are no
  // duplicates of each other: neither extends it.
  AssemblyInput two_continuations{
      {read(0.2), read(0.35), read(0.5, 0.0, 0.81), read(0.5, 0.19, 1.0)}};
  AssemblyInput no_checks{{read(0.2, 0.0, 1.0), read(0.2, 0.5, 1.0)}, 0};
  AssemblyInput truncated_before{{read(0.2), read(0.5), read(0.8)}};
  truncated_before.truncated_before = true;
  AssemblyInput lone{{scored(read(0.5), 0.05f, 0.2f)}};
  lone.fallback = true;
  AssemblyInput few_samples{{read(0.2), read(0.5)}, no_limit, 31};
  // 0 line conflicts and duplicates; line 0.5: close (1 + 1), match (1); line 0.8: out.
  AssemblyInput few_checks{{read(0.2), read(0.5), read(0.8)}, 3};
  const Case cases[] = {
      {"two overlapping reads with other digits", conflict_pair, 0, 0, 1, 0},
      {"three connected lines", three_lines, 1, 3, 0, 0},
      {"two quiet-zone reads are weak", quiet_pair, 0, 0, 0, 0},
      {"and stay weak with the fallback", quiet_pair_fallback, 0, 0, 0, 0},
      {"a read found twice on one line", twice_on_a_line, 1, 3, 0, 0},
      {"two claims continuing one track", two_continuations, 1, 2, 0, 0},
      {"no checks at entry", no_checks, 0, 0, 0, 1},
      {"truncated before the call", truncated_before, 0, 0, 0, 1},
      {"a lone confident read with the fallback", lone, 1, 1, 0, 0},
      {"31 samples", few_samples, 0, 0, 0, 1},
      {"three checks", few_checks, 1, 2, 0, 1},
  };
  std::vector<AssemblyInput> inputs;
  for (const Case& c : cases) inputs.push_back(c.input);
  CoverageInputs in;
  in.image = raster_of(img);
  in.region = whole;
  in.assemblies = inputs;
  const Both out = run(in);
  ASSERT_EQ(out.recovery.assemblies.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string& s = out.recovery.assemblies[i];
    EXPECT_EQ(out.medium.assemblies[i], s);
    EXPECT_EQ(count_of(s, "det "), c.detections) << s;
    if (c.detections > 0) {
      const auto d = numbers_of(s, "det ");
      ASSERT_GE(d.size(), 9u);
      EXPECT_EQ(d[8], double(c.support)) << s;
    }
    EXPECT_EQ(counter(s, "conflicts"), c.conflicts) << s;
    EXPECT_EQ(counter(s, "association_truncated"), c.truncated) << s;
  }
  // Two overlapping reads with other digits: one pair check, both unusable.
  EXPECT_EQ(counter(out.recovery.assemblies[0], "association_checks"), 1u);
  // No checks at entry: nothing spent.
  EXPECT_EQ(counter(out.recovery.assemblies[6], "association_checks"), 0u);
  // The read without the quiet-zone flag stays, whatever the errors: the polygon starts at
  // its start.
  EXPECT_DOUBLE_EQ(numbers_of(out.recovery.assemblies[4], "det ")[0], 0.02 * width - 0.5);
  // The lone read: one pixel tall around its line.
  const auto lone_polygon = numbers_of(out.recovery.assemblies[8], "det ");
  EXPECT_NEAR(lone_polygon[1], 0.5 * height - 0.5 - 0.5, 1e-9);
  EXPECT_NEAR(lone_polygon[5], 0.5 * height - 0.5 + 0.5, 1e-9);
  // Three checks: the track of lines 0.2 and 0.5 still gives its detection.
  EXPECT_EQ(counter(out.recovery.assemblies[10], "association_checks"), 3u);
  EXPECT_NEAR(numbers_of(out.recovery.assemblies[10], "det ")[5], 0.5 * height - 0.5, 1e-9);
}

TEST(CoverageForms, RecoveryAssemblyComparesTheLineAfterABlockerClosedTheTrack) {
  // Line 0.3 holds two overlapping reads with other digits: both are dropped and block the
  // track of line 0.2 from continuing on line 0.4.
  const std::vector<AssemblyReadInput> reads{read(0.2), read(0.3, 0.0, 1.0, 4), read(0.3, 0.4, 1.0, 7),
                                     read(0.4), read(0.5), read(0.6)};
  std::vector<AssemblyInput> inputs{{reads}};
  CoverageInputs in;
  const tk::Image img = bars();
  in.image = raster_of(img);
  in.region = whole;
  in.assemblies = inputs;
  const Both out = run(in);
  ASSERT_EQ(out.recovery.assemblies.size(), 1u);
  const auto& m = out.medium.assemblies;
  const auto& r = out.recovery.assemblies;
  // Both close the track and make the same detection of lines 0.4 ... 0.6.
  EXPECT_EQ(count_of(m[0], "det "), 1u);
  EXPECT_EQ(numbers_of(m[0], "det "), numbers_of(r[0], "det "));
  EXPECT_EQ(numbers_of(r[0], "det ")[8], 3.0);
  EXPECT_NEAR(numbers_of(r[0], "det ")[1], 0.4 * height - 0.5, 1e-9);
  EXPECT_EQ(counter(m[0], "conflicts"), 1u);
  EXPECT_EQ(counter(r[0], "conflicts"), 1u);
  // Medium: line conflict 1; line 0.4: close 1 + blocker 1, match 1; line 0.5: close 1 for
  // the closed track, 1 + 2 blockers (no longer between) + 1 read for the open one, match 2;
  // line 0.6: the same 7. Recovery: one check more on line 0.4 for the read compared after
  // the blocker closed the track.
  const std::uint64_t medium_checks = counter(m[0], "association_checks");
  EXPECT_EQ(medium_checks, 18u);
  EXPECT_EQ(counter(r[0], "association_checks"), medium_checks + 1);
  EXPECT_EQ(counter(r[0], "association_truncated"), 0u);

  // With exactly the medium's checks the recovery assembly runs out on its last comparison.
  std::vector<AssemblyInput> exact{{reads, medium_checks}};
  in.assemblies = exact;
  const Both tight = run(in);
  EXPECT_EQ(counter(tight.medium.assemblies[0], "association_truncated"), 0u);
  EXPECT_EQ(tight.medium.assemblies[0].substr(0, tight.medium.assemblies[0].find("checks_left")),
            m[0].substr(0, m[0].find("checks_left")));
  EXPECT_EQ(counter(tight.recovery.assemblies[0], "association_truncated"), 1u);
}

TEST(CoverageForms, RecoveryFallbackRanksMinusZeroFirst) {
  // Lines 0.5 and 0.6 are too close for a detection of two lines: the single-read fallback
  // takes the track's best read, errors +0 (line 0.5) and -0 (line 0.6).
  AssemblyInput a{{scored(read(0.5), 0.0f, 0.2f), scored(read(0.6), -0.0f, 0.2f)}};
  a.fallback = true;
  std::vector<AssemblyInput> inputs{a};
  const tk::Image img = bars();
  CoverageInputs in;
  in.image = raster_of(img);
  in.region = whole;
  in.assemblies = inputs;
  const Both out = run(in);
  ASSERT_EQ(out.recovery.assemblies.size(), 1u);
  const auto m = numbers_of(out.medium.assemblies[0], "det ");
  const auto r = numbers_of(out.recovery.assemblies[0], "det ");
  ASSERT_EQ(m.size(), 11u) << out.medium.assemblies[0];
  ASSERT_EQ(r.size(), 11u) << out.recovery.assemblies[0];
  EXPECT_EQ(m[8], 1.0);
  EXPECT_EQ(r[8], 1.0);
  // Medium keeps the first of the equal errors, the recovery form the -0 of line 0.6.
  EXPECT_NEAR(m[1], 0.5 * height - 0.5 - 0.5, 1e-9);
  EXPECT_NEAR(r[1], 0.6 * height - 0.5 - 0.5, 1e-9);
}

// ---------------------------------------------------------------------------------------
// Overlap geometry

TEST(CoverageForms, OverlapGeometryIsTheMediumOne) {
  Points sixty_five;
  for (int i = 0; i < 65; ++i) sixty_five.push_back({double(i), double(i % 7)});
  const Points square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const Points quarter{{2, 2}, {7, 2}, {7, 7}, {2, 7}};
  const Points line_a{{0, 0}, {3, 0}, {6, 0}, {10, 0}};
  const Points line_b{{5, 0}, {7, 0}, {9, 0}, {15, 0}};
  const Points line_b_apart{{5, 3}, {7, 3}, {9, 3}, {15, 3}};
  const double c = std::cos(std::numbers::pi / 9) * 5, s = std::sin(std::numbers::pi / 9) * 5;
  const Points crossing{{5 - c, -s}, {5 + c, s}};
  const Points half_in{{5, 5}, {15, 5}};
  const Points twice_two{{1, 1}, {4, 5}, {1, 1}, {4, 5}};
  const Points far_out{{0, 0}, {2e9, 0}, {1, 1}};
  const Points hulls[] = {square, {{0, 0}, {10, 10}, {0, 10}, {5, 5}, {10, 0}, {5, 0}},
                          twice_two, line_a, sixty_five, {{3, 3}}, far_out,
                          {{0, 0}, {std::numeric_limits<double>::quiet_NaN(), 1}}};
  const OverlapInput overlaps[] = {
      {square, square},   {square, quarter}, {line_a, line_b},  {line_a, line_b_apart},
      {line_a, crossing}, {half_in, square}, {square, half_in}, {twice_two, square},
      {sixty_five, square}, {{{3, 3}}, square}, {far_out, square}, {square, {{1, 1}, {1, 1}}},
  };
  const tk::Image img = bars();
  CoverageInputs in;
  in.image = raster_of(img);
  in.region = whole;
  in.hulls = hulls;
  in.overlaps = overlaps;
  const Both out = run(in);
  EXPECT_EQ(out.medium.hulls, out.recovery.hulls);
  EXPECT_EQ(out.medium.overlaps, out.recovery.overlaps);
  const auto& h = out.recovery.hulls;
  ASSERT_EQ(h.size(), std::size(hulls));
  // Inner and collinear points dropped; duplicated corners make a segment.
  EXPECT_EQ(count_of(h[1], " "), 8u) << h[1];
  EXPECT_EQ(count_of(h[2], " "), 4u) << h[2];
  EXPECT_EQ(count_of(h[3], " "), 4u) << h[3];
  for (std::size_t i : {4, 5, 6, 7}) EXPECT_EQ(h[i], "error 4") << i;  // Geometry

  const auto& o = out.recovery.overlaps;
  ASSERT_EQ(o.size(), std::size(overlaps));
  const auto ratio = [&](std::size_t i) { return std::strtod(o[i].c_str(), nullptr); };
  EXPECT_EQ(ratio(0), 1.0);
  EXPECT_EQ(ratio(1), 1.0);  // the smaller area is the denominator
  EXPECT_EQ(ratio(2), 0.5);
  EXPECT_EQ(ratio(3), 0.0);
  EXPECT_EQ(ratio(4), 0.0);  // 20 degrees apart
  EXPECT_EQ(ratio(5), 0.5);
  EXPECT_EQ(ratio(6), 0.5);
  EXPECT_EQ(ratio(7), 1.0);  // the segment (1, 1) ... (4, 5) lies inside the square
  for (std::size_t i : {8, 9, 10, 11}) EXPECT_EQ(o[i], "error 4") << i;
}

// ---------------------------------------------------------------------------------------
// Verified coverage

ClaimCandidateInput region_with(std::vector<ClaimDetectionInput> detections, std::vector<AssemblyReadInput> reads = {}) {
  ClaimCandidateInput c;
  c.quad = whole;
  c.detections = std::move(detections);
  c.reads = std::move(reads);
  return c;
}

// A detection read along rows 40 ... 60, 200 pixels long.
const Corners long_read = rect(20, 40, 220, 60);

TEST(CoverageForms, VerifiedClaimsAreTheMediumOnes) {
  // Rows 0.1 of the region (y 11.5): a read of other digits across the claim's columns.
  const AssemblyReadInput other = read(0.1, 0.2, 0.8, 7);
  const AssemblyReadInput same = read(0.1, 0.2, 0.8, 4);
  AssemblyReadInput interval = read(0.1, 0.2, 0.8, 4);
  interval.conflict = true;
  ClaimCandidateInput failed = region_with({{rect(60, 30, 180, 70), 3, 7}});
  failed.error = true;
  ClaimCandidateInput crossed = region_with({}, {read(0.5)});
  crossed.quad = {0, 0, 100, 0, 0, 100, 100, 100};  // corners out of turn: no region
  const ClaimsInput claims[] = {
      // 0: grown up to the image's top and down to the plain paper, then taken from the cache.
      {{region_with({{long_read, 3, 4}})}, 1'000'000, 262'144, 2},
      // 1: support 1 is never a source.
      {{region_with({{long_read, 1, 4}})}},
      // 2: reads shorter than 76 pixels are claimed as they are.
      {{region_with({{rect(20, 40, 80, 60), 3, 4}})}},
      // 3: on plain paper nothing grows.
      {{region_with({{rect(20, 102, 220, 116), 3, 4}})}},
      // 4, 5, 6: a read of other digits rejects the claim, one of the same digits does not, an
      // interval does.
      {{region_with({{long_read, 3, 4}}, {other})}},
      {{region_with({{long_read, 3, 4}}, {same})}},
      {{region_with({{long_read, 3, 4}}, {interval})}},
      // 7: no checks: nothing, the refused check counted once.
      {{region_with({{long_read, 3, 4}}, {other})}, 0},
      // 8: no checks and nothing to check: the claim needs none.
      {{region_with({{long_read, 3, 4}})}, 0},
      // 9: a candidate with its error flag gives no claim but still rejects other digits.
      {{region_with({{long_read, 3, 4}}), failed}},
      // 10: a candidate with reads but no region: no claims at all.
      {{region_with({{long_read, 3, 4}}), crossed}},
      // 11: signature samples run out after the first edge's reference and 9 steps.
      {{region_with({{long_read, 3, 4}})}, 1'000'000, 192 * 10},
  };
  const tk::Image img = bars();
  CoverageInputs in;
  in.image = raster_of(img);
  in.region = whole;
  in.claims = claims;
  const Both out = run(in);
  const auto& r = out.recovery.claims;
  ASSERT_EQ(r.size(), std::size(claims) + 1);  // the first input is verified twice
  EXPECT_EQ(out.medium.claims, r);

  // Grown 40 pixels up (to row 0) and 39 down (row 99, the last row of bars).
  EXPECT_EQ(numbers_of(r[0], "claim "), (std::vector<double>{20, 0, 220, 0, 220, 99, 20, 99}));
  EXPECT_EQ(counter(r[0], "extension_claims"), 1u);
  // Up: the reference and 80 steps; down: the reference, 78 steps and the paper row.
  EXPECT_EQ(counter(r[0], "extension_samples"), (1 + 80 + 1 + 79) * 192u);
  EXPECT_EQ(counter(r[0], "reuse_claims"), 1u);
  EXPECT_NE(r[0].find("cached=1 "), std::string::npos);
  // The second call: the cached claim, no samples.
  EXPECT_EQ(numbers_of(r[1], "claim "), numbers_of(r[0], "claim "));
  EXPECT_EQ(counter(r[1], "extension_cache_hits"), 1u);
  EXPECT_EQ(counter(r[1], "extension_samples"), 0u);

  EXPECT_EQ(count_of(r[2], "claim "), 0u);
  EXPECT_EQ(counter(r[2], "reuse_claims"), 0u);
  EXPECT_EQ(numbers_of(r[3], "claim "), (std::vector<double>{20, 40, 80, 40, 80, 60, 20, 60}));
  EXPECT_EQ(numbers_of(r[4], "claim "), (std::vector<double>{20, 102, 220, 102, 220, 116, 20, 116}));
  EXPECT_EQ(counter(r[4], "extension_claims"), 0u);

  EXPECT_EQ(count_of(r[5], "claim "), 0u);
  EXPECT_EQ(counter(r[5], "reuse_claims_rejected"), 1u);
  EXPECT_EQ(counter(r[5], "reuse_checks"), 1u);
  EXPECT_EQ(count_of(r[6], "claim "), 1u);
  EXPECT_EQ(counter(r[6], "reuse_checks"), 0u);
  EXPECT_EQ(count_of(r[7], "claim "), 0u);

  EXPECT_EQ(count_of(r[8], "claim "), 0u);
  EXPECT_EQ(counter(r[8], "reuse_checks_capped"), 1u);
  EXPECT_EQ(counter(r[8], "reuse_claims"), 0u);
  EXPECT_EQ(count_of(r[9], "claim "), 1u);

  EXPECT_EQ(count_of(r[10], "claim "), 0u);
  EXPECT_EQ(counter(r[10], "reuse_claims_rejected"), 1u);
  EXPECT_EQ(count_of(r[11], "claim "), 0u);
  EXPECT_EQ(counter(r[11], "reuse_checks"), 0u);

  // Samples for the reference and 9 steps of the upper edge; then both edges are refused.
  EXPECT_EQ(numbers_of(r[12], "claim "), (std::vector<double>{20, 35.5, 220, 35.5, 220, 60, 20, 60}));
  EXPECT_EQ(counter(r[12], "extension_capped"), 2u);
}

TEST(CoverageForms, ReusePlanIsTheMediumOne) {
  const ReuseInput reuses[] = {
      // 0: inside a claim: removed.
      {{{}}, {rect(-50, -50, 300, 170)}, 1'000'000, 1},
      // 1: crossed in the middle: two probe pieces.
      {{{}}, {rect(100, -10, 140, 130)}, 1'000'000, 1},
      // 2: no checks: every segment stays.
      {{{}, {0, 0.25}}, {rect(100, -10, 140, 130)}, 0, 2},
      // 3: removed with nothing pending: the pending count stays 0.
      {{{}}, {rect(-50, -50, 300, 170)}, 1'000'000, 0},
      // 4: both uncovered ends shorter than 76 pixels.
      {{{}}, {rect(0, -10, 230, 130)}, 1'000'000, 1},
      // 5: no claims: unchanged, nothing counted.
      {{{}}, {}, 1'000'000, 1},
  };
  const tk::Image img = bars();
  CoverageInputs in;
  in.image = raster_of(img);
  in.region = whole;
  in.reuses = reuses;
  const Both out = run(in);
  const auto& r = out.recovery.reuses;
  ASSERT_EQ(r.size(), std::size(reuses));
  EXPECT_EQ(out.medium.reuses, r);

  EXPECT_EQ(count_of(r[0], "seg "), 0u);
  EXPECT_EQ(counter(r[0], "reuse_paths_removed"), 1u);
  EXPECT_EQ(counter(r[0], "retry_paths_pending"), 0u);

  EXPECT_EQ(count_of(r[1], "seg "), 2u);
  EXPECT_EQ(count_of(r[1], " probe"), 2u);
  EXPECT_EQ(counter(r[1], "reuse_paths_split"), 1u);
  EXPECT_EQ(counter(r[1], "retry_paths_pending"), 2u);

  EXPECT_EQ(count_of(r[2], "seg "), 2u);
  EXPECT_EQ(count_of(r[2], " probe"), 0u);
  EXPECT_EQ(counter(r[2], "reuse_checks_capped"), 2u);
  EXPECT_EQ(counter(r[2], "retry_paths_pending"), 2u);

  EXPECT_EQ(counter(r[3], "reuse_paths_removed"), 1u);
  EXPECT_EQ(counter(r[3], "retry_paths_pending"), 0u);

  EXPECT_EQ(count_of(r[4], "seg "), 0u);
  EXPECT_EQ(counter(r[4], "reuse_short_pieces"), 2u);
  EXPECT_EQ(counter(r[4], "reuse_paths_removed"), 1u);

  EXPECT_EQ(count_of(r[5], "seg "), 1u);
  EXPECT_EQ(counter(r[5], "reuse_checks"), 0u);
  EXPECT_EQ(counter(r[5], "retry_paths_pending"), 1u);
}

}  // namespace

}  // namespace coverage_test
