// Frame reconciliation: the candidates' detections grouped into image-level barcodes, with
// conflicts, ambiguity, pending candidates, the barcode limit and the image identity tests
// on rendered symbols.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "native-core/region/frame.hpp"
#include "native-core/region/region_scan.hpp"
#include "tests/native/fixtures.hpp"
#include "testkit/stacked.hpp"

namespace frame_test {

namespace {

using namespace native_test;
namespace experiment = native::experiment;
namespace frame = native::frame;
using experiment::Candidate;
using experiment::Detection;
using experiment::Digits;
using experiment::Observation;
using Options = native::region_scan::ScanOptions;

Quad rect(double x0, double y0, double x1, double y1) {
  return {{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
}

Digits digits(std::uint8_t first) {
  Digits d{};
  d[0] = first;
  for (std::size_t i = 1; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i % 10);
  return d;
}

Detection detection(const Quad& polygon, std::uint64_t support, std::uint8_t id = 4,
                    std::uint64_t axis = 0) {
  return {polygon, support, axis, digits(id)};
}

Candidate candidate(std::uint64_t index, const Quad& quad, std::vector<Detection> detections) {
  Candidate c;
  c.index = index;
  c.quad = quad;
  c.detections = std::move(detections);
  return c;
}

Options options(bool identity = false) {
  Options o;
  o.check_budget = 1000;
  o.sample_budget = 1'000'000;
  o.plan_limit = 16;
  o.switches[Options::reconcile_flag] = identity;
  return o;
}

const tk::Image& blank() {
  static const tk::Image img = tk::Image::blank(400, 400);
  return img;
}

frame::Frame reconcile(std::vector<Candidate> candidates, const Options& o = options(),
                       const tk::Image& img = blank()) {
  return frame::reconcile_image(view_of(img), std::move(candidates), o);
}

// The twelve counters and the two flags, for comparing whole outcomes.
struct Counts {
  std::uint64_t comparisons, merged, ambiguous, conflicting, pending_observations, source_pairs,
      source_matches, source_pixels, source_capped, deferred, coverage_checks, quarantined;
  bool truncated, unfinished;
  friend bool operator==(const Counts&, const Counts&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Counts& c) {
    return os << "{comparisons " << c.comparisons << ", merged " << c.merged << ", ambiguous "
              << c.ambiguous << ", conflicting " << c.conflicting << ", pending "
              << c.pending_observations << ", pairs " << c.source_pairs << ", matches "
              << c.source_matches << ", pixels " << c.source_pixels << ", capped "
              << c.source_capped << ", deferred " << c.deferred << ", coverage "
              << c.coverage_checks << ", quarantined " << c.quarantined << ", truncated "
              << c.truncated << ", unfinished " << c.unfinished << "}";
  }
};
Counts counts(const frame::Frame& f) {
  return {f.comparisons,
          f.merged,
          f.ambiguous,
          f.conflicting,
          f.pending_observations,
          f.source_pairs,
          f.source_matches,
          f.source_pixels,
          f.source_capped,
          f.optional_identity_deferred,
          f.pending_coverage_checks,
          f.pending_quarantined,
          f.truncated,
          f.unfinished};
}

TEST(Reconcile, NothingToReconcile) {
  const frame::Frame f = reconcile({});
  EXPECT_TRUE(f.candidates.empty());
  EXPECT_TRUE(f.barcodes.empty());
  EXPECT_EQ(counts(f), Counts{});
}

TEST(Reconcile, OneDetectionIsOneBarcodeOfItsCandidate) {
  std::vector<Candidate> cs;
  cs.push_back(candidate(5, rect(0, 0, 300, 300), {detection(rect(10, 10, 200, 60), 4, 7, 1)}));
  cs.back().observations.resize(3);
  const frame::Frame f = reconcile(std::move(cs));
  ASSERT_EQ(f.barcodes.size(), 1u);
  EXPECT_EQ(f.barcodes[0].candidate_indices, (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(f.barcodes[0].polygon, rect(10, 10, 200, 60));
  EXPECT_EQ(f.barcodes[0].support, 4u);
  EXPECT_EQ(f.barcodes[0].axis, 1u);
  EXPECT_EQ(f.barcodes[0].digits, digits(7));
  EXPECT_EQ(counts(f), Counts{});
  // The candidates come back as they went in.
  ASSERT_EQ(f.candidates.size(), 1u);
  EXPECT_EQ(f.candidates[0].index, 5u);
  EXPECT_EQ(f.candidates[0].observations.size(), 3u);
}

TEST(Reconcile, DetectionsAtOnePlaceMerge) {
  // Two candidates see one symbol at nearly the same place; the better supported detection
  // represents it, the later member on a tie.
  for (const auto& [support_small, support_large, small_wins] :
       {std::tuple{5, 3, true}, std::tuple{3, 5, false}, std::tuple{4, 4, false}}) {
    SCOPED_TRACE(testing::Message() << support_small << " vs " << support_large);
    std::vector<Candidate> cs;
    // Candidate 0's detection is larger, so it sorts (and joins) second.
    cs.push_back(
        candidate(0, rect(0, 0, 300, 300), {detection(rect(10, 10, 200, 62), support_large)}));
    cs.push_back(
        candidate(1, rect(0, 0, 250, 250), {detection(rect(11, 11, 200, 60), support_small)}));
    const frame::Frame f = reconcile(std::move(cs));
    ASSERT_EQ(f.barcodes.size(), 1u);
    EXPECT_EQ(f.barcodes[0].candidate_indices, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(f.barcodes[0].polygon, small_wins ? rect(11, 11, 200, 60) : rect(10, 10, 200, 62));
    Counts want{};
    want.comparisons = 1;
    want.merged = 1;
    EXPECT_EQ(counts(f), want);
  }
}

TEST(Reconcile, OtherDigitsAtTheSamePlaceConflict) {
  std::vector<Candidate> cs;
  cs.push_back(candidate(0, rect(0, 0, 300, 300), {detection(rect(10, 10, 200, 60), 5, 4)}));
  cs.push_back(candidate(1, rect(0, 0, 300, 300), {detection(rect(12, 10, 200, 60), 5, 9)}));
  // A third detection of the first digits at the same place meets the conflicted groups.
  cs.push_back(candidate(2, rect(0, 0, 300, 300), {detection(rect(10, 10, 202, 62), 5, 4)}));
  const frame::Frame f = reconcile(std::move(cs));
  EXPECT_TRUE(f.barcodes.empty());
  Counts want{};
  // The first digits against the conflicted group of the second; the third stops at that
  // group too, without testing the group behind it.
  want.comparisons = 1 + 1;
  want.conflicting = 2;
  want.unfinished = true;
  EXPECT_EQ(counts(f), want);
}

TEST(Reconcile, MatchingTwoGroupsOrPartOfOneIsAmbiguous) {
  {
    // Two small detections side by side, then a large one holding both.
    std::vector<Candidate> cs;
    cs.push_back(
        candidate(0, rect(0, 0, 400, 400),
                  {detection(rect(10, 10, 100, 50), 3), detection(rect(200, 10, 290, 50), 3),
                   detection(rect(0, 0, 300, 60), 3)}));
    const frame::Frame f = reconcile(std::move(cs));
    ASSERT_EQ(f.barcodes.size(), 2u);
    EXPECT_EQ(f.barcodes[0].polygon, rect(10, 10, 100, 50));
    EXPECT_EQ(f.barcodes[1].polygon, rect(200, 10, 290, 50));
    Counts want{};
    want.comparisons = 1 + 2;
    want.ambiguous = 1;
    want.unfinished = true;
    EXPECT_EQ(counts(f), want);
  }
  {
    // A group of two (a small detection and one holding it) and a third that holds only the
    // small one.
    std::vector<Candidate> cs;
    cs.push_back(
        candidate(0, rect(0, 0, 400, 400),
                  {detection(rect(100, 100, 150, 150), 3), detection(rect(100, 100, 160, 160), 3),
                   detection(rect(40, 40, 150, 150), 3)}));
    const frame::Frame f = reconcile(std::move(cs));
    ASSERT_EQ(f.barcodes.size(), 1u);
    EXPECT_EQ(f.barcodes[0].polygon, rect(100, 100, 160, 160));
    EXPECT_EQ(f.ambiguous, 1u);
    EXPECT_EQ(f.merged, 1u);
    EXPECT_EQ(f.comparisons, 1u + 2u);
  }
}

TEST(Reconcile, SpentChecksTruncateWithEveryDetectionPending) {
  std::vector<Candidate> cs;
  cs.push_back(candidate(0, rect(0, 0, 300, 300), {detection(rect(10, 10, 200, 60), 5)}));
  cs.back().work.association_checks = 600;
  cs.push_back(candidate(1, rect(0, 200, 300, 300), {detection(rect(10, 210, 200, 260), 5)}));
  cs.back().work.association_checks = 400;
  // Far away, pending: 3 detections retained from before its cut-short assembly.
  cs.push_back(candidate(2, rect(350, 350, 399, 399), {}));
  cs.back().work.retained_initial_detections = 3;

  const frame::Frame f = reconcile(cs);
  EXPECT_TRUE(f.barcodes.empty());
  Counts want{};
  want.pending_observations = 2 + 3;
  want.truncated = true;
  want.unfinished = true;
  EXPECT_EQ(counts(f), want);

  // Lifted budgets: the two barcodes.
  Options lifted = options();
  lifted.unbounded = true;
  const frame::Frame g = reconcile(cs, lifted);
  EXPECT_EQ(g.barcodes.size(), 2u);
  EXPECT_FALSE(g.truncated);
  EXPECT_EQ(g.comparisons, 1u);
  EXPECT_EQ(g.pending_observations, 3u);
  EXPECT_EQ(g.pending_coverage_checks, 2u);
  EXPECT_FALSE(g.unfinished);
}

TEST(Reconcile, GroupsTouchingAPendingCandidateAreQuarantined) {
  // The pending candidate's quad box touches the second group's box at x = 250 exactly.
  for (const bool truncated_assembly : {false, true}) {
    SCOPED_TRACE(truncated_assembly ? "assembly truncated" : "initial detections retained");
    std::vector<Candidate> cs;
    cs.push_back(
        candidate(0, rect(0, 0, 400, 400),
                  {detection(rect(10, 10, 100, 50), 3), detection(rect(11, 10, 100, 50), 4),
                   detection(rect(150, 10, 250, 50), 3), detection(rect(150, 11, 250, 50), 3)}));
    Candidate held =
        candidate(1, Quad{{Point{250, 60}, Point{300, 40}, Point{320, 90}, Point{260, 99}}},
                  {detection(rect(250, 40, 320, 99), 9)});
    if (truncated_assembly)
      held.work.association_truncated = 1;
    else
      held.work.retained_initial_detections = 1;
    cs.push_back(std::move(held));
    const frame::Frame f = reconcile(std::move(cs));
    ASSERT_EQ(f.barcodes.size(), 1u);
    EXPECT_EQ(f.barcodes[0].polygon, rect(11, 10, 100, 50));
    EXPECT_EQ(f.pending_quarantined, 2u);
    EXPECT_EQ(f.pending_observations, 1u + 2u);
    // First group: both members tested; second: its first member touches.
    EXPECT_EQ(f.pending_coverage_checks, 3u);
    EXPECT_EQ(f.unfinished, truncated_assembly);
  }
}

TEST(Reconcile, TheBarcodeLimitKeepsTheBestSupported) {
  std::vector<Candidate> cs;
  cs.push_back(
      candidate(0, rect(0, 0, 400, 400),
                {detection(rect(10, 10, 100, 50), 2, 1), detection(rect(10, 110, 101, 150), 7, 2),
                 detection(rect(10, 210, 102, 250), 7, 3)}));
  Options o = options();
  o.plan_limit = 2;
  const frame::Frame f = reconcile(cs, o);
  ASSERT_EQ(f.barcodes.size(), 2u);
  EXPECT_EQ(f.barcodes[0].digits, digits(2));
  EXPECT_EQ(f.barcodes[1].digits, digits(3));
  EXPECT_TRUE(f.truncated);
  EXPECT_TRUE(f.unfinished);
  o.plan_limit = 3;
  const frame::Frame g = reconcile(cs, o);
  ASSERT_EQ(g.barcodes.size(), 3u);
  EXPECT_EQ(g.barcodes[0].digits, digits(1));
  EXPECT_FALSE(g.truncated);
}

TEST(Reconcile, CandidateWorkLeftUndoneLeavesTheFrameUnfinished) {
  using W = experiment::WorkCounters;
  for (std::uint64_t W::*field :
       {&W::invalid_veto_intervals, &W::association_truncated, &W::retry_paths_pending,
        &W::sampling_plan_capped, &W::capped_paths, &W::truncated_paths}) {
    std::vector<Candidate> cs;
    cs.push_back(candidate(0, rect(0, 0, 300, 300), {}));
    cs.back().work.*field = 1;
    EXPECT_TRUE(reconcile(std::move(cs)).unfinished);
  }
  std::vector<Candidate> cs;
  cs.push_back(candidate(0, rect(0, 0, 300, 300), {}));
  cs.back().error = true;
  EXPECT_TRUE(reconcile(std::move(cs)).unfinished);
  std::vector<Candidate> fine;
  fine.push_back(candidate(0, rect(0, 0, 300, 300), {}));
  fine.back().work.retained_initial_detections = 2;  // pending, but not by itself unfinished
  fine.back().work.paths = 50;
  EXPECT_FALSE(reconcile(std::move(fine)).unfinished);
}

TEST(Reconcile, NonFinitePolygonsSortLastAndAreNeverReported) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Quad broken = rect(10, 10, 100, 50);
  broken.corners[2].x = nan;
  std::vector<Candidate> cs;
  cs.push_back(candidate(0, rect(0, 0, 400, 400),
                         {detection(broken, 9), detection(rect(10, 110, 400, 350), 3)}));
  const frame::Frame f = reconcile(std::move(cs));
  ASSERT_EQ(f.barcodes.size(), 1u);
  EXPECT_EQ(f.barcodes[0].support, 3u);
  EXPECT_EQ(f.comparisons, 1u);
  EXPECT_TRUE(f.unfinished);
}

// ---- Identity tests on rendered symbols ----

// An EAN-13 at `scale` pixels per module, bars 60 modules high; `copies` of it one below the
// other, `shift` rows apart.
tk::Image symbols(int scale, std::size_t copies = 1, std::size_t shift = 0) {
  tk::RenderOptions o;
  o.symbology = BARCODE_EANX;
  o.data = "400638133393";
  o.scale = scale;
  o.height = 60;
  return tk::stacked(*tk::render(o), copies, shift);
}

// A detection from the first bar to the last (pixel centres) between rows y0 and y1.
Quad band(const tk::Image& img, double y0, double y1) {
  return rect(img.quad[0].x - 0.5, y0, img.quad[1].x - 0.5, y1);
}

// A conflict interval or a read on the axis-0 line of the candidate quad that passes through
// pixel row y, centred on pixel column x.
Observation observation_at(const Quad& quad, double x, double y, bool conflict, std::uint8_t id) {
  const Point& p0 = quad.corners[0];
  const Point& p2 = quad.corners[2];
  Observation o;
  o.axis = 0;
  o.offset = (y + 0.5 - p0.y) / (p2.y - p0.y);
  const double u = (x + 0.5 - p0.x) / (p2.x - p0.x);
  o.start = u - 0.1;
  o.end = u + 0.1;
  o.conflict = conflict;
  if (!conflict) o.digits = digits(id);
  return o;
}

struct Probe {
  const char* name;
  std::size_t copies;
  bool bridge;          // a conflict interval in the gap
  bool foreign_read;    // a read of other digits in the gap
  std::uint64_t pairs;  // identity tests run
  std::size_t barcodes;
};

TEST(ReconcileIdentity, DetectionsSideBySideAreJoinedAcrossTheirGap) {
  // One candidate over the bars; two detections of one symbol on two groups of lines, 40
  // rows apart (or on two copies of the same number, 70 rows apart across white rows).
  for (const Probe c : {Probe{"one symbol, bridged", 1, true, false, 1, 1},
                        Probe{"one symbol, nothing in the gap", 1, false, false, 0, 2},
                        Probe{"one symbol, another read in the gap", 1, true, true, 0, 2},
                        Probe{"printed twice", 2, true, false, 1, 2}}) {
    SCOPED_TRACE(c.name);
    const tk::Image img = symbols(2, c.copies, 160);
    const Quad quad =
        rect(10, 10, static_cast<double>(img.width) - 10, static_cast<double>(img.height) - 10);
    const double lower = c.copies == 1 ? 100.0 : 200.0;
    std::vector<Candidate> cs;
    cs.push_back(candidate(
        0, quad, {detection(band(img, 30, 60), 4), detection(band(img, lower, lower + 30), 4)}));
    Candidate& cand = cs.back();
    // Reads of the detections' own digits are not looked at.
    cand.observations.push_back(observation_at(quad, 115, 45, false, 4));
    cand.observations.push_back(observation_at(quad, 115, 80, false, 4));
    if (c.bridge) cand.observations.push_back(observation_at(quad, 115, (60 + lower) / 2, true, 0));
    if (c.foreign_read)
      cand.observations.push_back(observation_at(quad, 100, (60 + lower) / 2, false, 8));
    const std::uint64_t examined = (c.bridge ? 1 : 0) + (c.foreign_read ? 1 : 0);

    const frame::Frame off = reconcile(cs, options(false), img);
    EXPECT_EQ(off.barcodes.size(), 2u);
    EXPECT_EQ(off.source_pairs, 0u);
    EXPECT_EQ(off.comparisons, 1u);

    const frame::Frame f = reconcile(cs, options(true), img);
    EXPECT_EQ(f.barcodes.size(), c.barcodes);
    EXPECT_EQ(f.source_pairs, c.pairs);
    EXPECT_EQ(f.source_matches, c.barcodes == 1 ? 1u : 0u);
    EXPECT_EQ(f.merged, c.barcodes == 1 ? 1u : 0u);
    EXPECT_EQ(f.comparisons, 1u + examined);
    EXPECT_EQ(f.optional_identity_deferred, 0u);
    if (c.barcodes == 1) {
      // Rows of the two edges and the 79 between them (40 rows: 80 steps).
      EXPECT_EQ(f.source_pixels, 96u * 81);
      EXPECT_EQ(f.barcodes[0].candidate_indices, (std::vector<std::uint64_t>{0}));
      EXPECT_TRUE(f.unfinished);  // joined by an image test
    }
  }
}

TEST(ReconcileIdentity, DetectionsOfSeparateCandidatesNeedOverlap) {
  // Two candidates each holding one of the two detections of one symbol: joined only when
  // the candidates or the detections overlap.
  const tk::Image img = symbols(2);
  for (const bool overlapping : {true, false}) {
    SCOPED_TRACE(overlapping ? "candidates overlap" : "candidates apart");
    const Quad upper = rect(10, 10, 220, overlapping ? 90 : 70);
    const Quad lower = rect(10, 80, 220, 160);
    std::vector<Candidate> cs;
    cs.push_back(candidate(0, upper, {detection(band(img, 30, 60), 4)}));
    cs.push_back(candidate(3, lower, {detection(band(img, 100, 130), 4)}));
    // The bridge sits in the lower candidate, whose probe follows the upper one's.
    cs.back().observations.push_back(observation_at(lower, 115, 80, true, 0));
    const frame::Frame f = reconcile(std::move(cs), options(true), img);
    EXPECT_EQ(f.barcodes.size(), overlapping ? 1u : 2u);
    EXPECT_EQ(f.source_pairs, overlapping ? 1u : 0u);
    if (overlapping) {
      EXPECT_EQ(f.barcodes[0].candidate_indices, (std::vector<std::uint64_t>{0, 3}));
    }
  }
}

// A thin detection whose midline runs through (cx, cy) at `degrees` to the x axis.
Quad tilted_band(double cx, double cy, double half_length, double degrees) {
  const double a = degrees * M_PI / 180.0;
  const double ux = std::cos(a) * half_length, uy = std::sin(a) * half_length;
  const double nx = -std::sin(a), ny = std::cos(a);  // one pixel across
  return {{Point{cx - ux - nx, cy - uy - ny}, Point{cx + ux - nx, cy + uy - ny},
           Point{cx + ux + nx, cy + uy + ny}, Point{cx - ux + nx, cy - uy + ny}}};
}

TEST(ReconcileIdentity, DetectionsCrossingAtASmallAngleAreJoinedByTheImage) {
  const tk::Image img = symbols(4);
  const double cx = (img.quad[0].x + img.quad[1].x) / 2.0 - 0.5, cy = 150.0;
  const double half = (img.quad[1].x - img.quad[0].x) / 2.0;
  std::vector<Candidate> cs;
  cs.push_back(
      candidate(0, rect(0, 0, static_cast<double>(img.width), static_cast<double>(img.height)),
                {detection(tilted_band(cx, cy, half, 0.0), 3),
                 detection(tilted_band(cx, cy, half, 3.0), 5)}));
  ASSERT_FALSE(frame::same_space(cs[0].detections[0].polygon, cs[0].detections[1].polygon));

  const frame::Frame f = reconcile(cs, options(true), img);
  ASSERT_EQ(f.barcodes.size(), 1u);
  EXPECT_EQ(f.barcodes[0].support, 5u);
  EXPECT_EQ(f.merged, 1u);
  EXPECT_EQ(f.source_pairs, 1u);
  EXPECT_EQ(f.source_matches, 1u);
  // The midlines' ends lie 10 pixels apart: their rows and the 19 rows of 20 steps between.
  EXPECT_EQ(f.source_pixels, 96u * (2 + 19));

  // Midlines at 25 degrees are too far apart in direction for the test.
  std::vector<Candidate> wide = cs;
  wide[0].detections[1].polygon = tilted_band(cx, cy, half, 25.0);
  EXPECT_EQ(reconcile(wide, options(true), img).source_pairs, 0u);

  // The candidates spent all but 100 samples: the test is deferred after one row, and so is
  // the test across the gap between the bands' facing edges that follows it.
  Options o = options(true);
  o.sample_budget = 1000;
  cs[0].work.continuity_samples = 900;
  const frame::Frame d = reconcile(cs, o, img);
  EXPECT_EQ(d.barcodes.size(), 2u);
  EXPECT_EQ(d.source_pairs, 2u);
  EXPECT_EQ(d.source_matches, 0u);
  EXPECT_EQ(d.optional_identity_deferred, 2u);
  EXPECT_EQ(d.source_pixels, 96u);
  EXPECT_TRUE(d.unfinished);
}

TEST(ReconcileIdentity, AProbeThatFindsNoCheckLeftTruncates) {
  const tk::Image img = symbols(2);
  const Quad quad = rect(10, 10, 220, 160);
  std::vector<Candidate> cs;
  cs.push_back(
      candidate(0, quad, {detection(band(img, 30, 60), 4), detection(band(img, 100, 130), 4)}));
  cs.back().observations.push_back(observation_at(quad, 115, 80, true, 0));
  cs.back().work.association_checks = 999;  // one check left: the member test takes it
  const frame::Frame f = reconcile(std::move(cs), options(true), img);
  EXPECT_TRUE(f.barcodes.empty());
  EXPECT_TRUE(f.truncated);
  EXPECT_EQ(f.comparisons, 1u);
  EXPECT_EQ(f.source_pairs, 0u);
  EXPECT_EQ(f.pending_observations, 2u);
}

}  // namespace

}  // namespace frame_test
