// Scan-line plans: spreading order, the density planner in its modes, probe plans over
// uncovered stretches, claim projection and the helpers that read a candidate's reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <tuple>
#include <vector>

#include "native-core/region/multi_scan.hpp"
#include "native-core/region/region_scan.hpp"
#include "native-core/image/scan.hpp"

namespace multi_scan_test {

namespace {

namespace native = ::QUORVEL_NATIVE_NS;
namespace ms = native::multi_scan;
using native::Point;
using native::Quad;
using native::experiment::Candidate;
using native::experiment::Detection;
using native::experiment::Digits;
using native::experiment::Observation;
using native::experiment::WorkCounters;
using native::sampling::Transform;

Quad rect(double x0, double y0, double x1, double y1) {
  return Quad{{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
}

// The transform of a w x h pixel rectangle at the origin.
Transform region(double w, double h) { return *native::scan::transform(rect(0, 0, w, h)); }

std::vector<std::uint64_t> spread(std::uint64_t n) { return ms::spread_order(n); }

double offset_of(std::uint64_t index, std::uint64_t n) {
  return (static_cast<double>(index) + 0.5) / static_cast<double>(n);
}

Digits digits_of(std::uint8_t first) {
  Digits d{};
  d[0] = first;
  for (int i = 1; i < 13; ++i) d[i] = static_cast<std::uint8_t>(i % 10);
  return d;
}

Detection detection(const Quad& polygon, std::uint8_t first = 4, std::uint64_t axis = 0) {
  return Detection{polygon, 2, axis, digits_of(first)};
}

TEST(SpreadOrder, BisectsBreadthFirst) {
  EXPECT_TRUE(spread(0).empty());
  EXPECT_EQ(spread(1), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(spread(5), (std::vector<std::uint64_t>{2, 1, 4, 0, 3}));
  EXPECT_EQ(spread(8), (std::vector<std::uint64_t>{4, 2, 6, 1, 3, 5, 7, 0}));
  for (std::uint64_t n : {2u, 3u, 21u, 64u, 127u, 128u, 129u, 1000u}) {
    auto order = spread(n);
    ASSERT_EQ(order.size(), n);
    std::sort(order.begin(), order.end());
    for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(order[i], i) << n;
  }
}

// A 300-pixel square without a scale hint in broad mode: 21 lines per axis (the broad
// minimum), whole lines only, alternating axes in spreading order, 390 samples each.
TEST(DensityPlan, BroadSquareGivesWholeLinesInSpreadOrder) {
  const Transform t = region(300, 300);
  native::region_scan::ScanOptions request;
  for (std::uint64_t allowance : {42u, 128u, 1000u}) {
    request.path_limit = allowance;
    WorkCounters work;
    const auto plan = ms::scaled_plan_density(t, request, work, false, true, 0.0, false);
    ASSERT_TRUE(plan) << allowance;
    ASSERT_EQ(plan->size(), 42u) << allowance;
    const auto order = spread(21);
    for (std::size_t i = 0; i < plan->size(); ++i) {
      const ms::Segment& s = (*plan)[i];
      EXPECT_EQ(s.axis, i % 2);
      EXPECT_EQ(s.offset, offset_of(order[i / 2], 21));
      EXPECT_EQ(s.start, -0.15);
      EXPECT_EQ(s.end, 1.15);
      EXPECT_EQ(s.samples, 390u);
      EXPECT_FALSE(s.capped);
      EXPECT_FALSE(s.unresolved_probe);
    }
    // The second, wider plan's counters are not kept.
    EXPECT_EQ(work.retry_paths_pending, 42u) << allowance;
    EXPECT_EQ(work.sampling_plan_capped, 0u);
  }
}

TEST(DensityPlan, ScaleHintSpacesLinesBySymbolSize) {
  const Transform t = region(300, 300);
  native::region_scan::ScanOptions request;
  request.path_limit = 500;
  WorkCounters work;
  // 400 pixels: pieces of 520 pixels (whole lines here), lines 33.3 pixels apart: 9 per axis.
  const auto plan = ms::scaled_plan_density(t, request, work, true, true, 400.0, false);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 18u);
  const auto order = spread(9);
  for (std::size_t i = 0; i < plan->size(); ++i) {
    EXPECT_EQ((*plan)[i].axis, i % 2);
    EXPECT_EQ((*plan)[i].offset, offset_of(order[i / 2], 9));
    EXPECT_EQ((*plan)[i].start, -0.15);
  }
  EXPECT_EQ(work.retry_paths_pending, 18u);

  // A loose hint raises the line count to the broad minimum of 21.
  WorkCounters loose_work;
  const auto loose = ms::scaled_plan_density(t, request, loose_work, true, true, 400.0, true);
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->size(), 42u);

  // Without discovery the lines come in index order.
  WorkCounters plain_work;
  const auto plain = ms::scaled_plan_density(t, request, plain_work, true, false, 400.0, false);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->size(), 18u);
  for (std::size_t i = 0; i < plain->size(); ++i)
    EXPECT_EQ((*plain)[i].offset, offset_of(i / 2, 9));
}

using SegmentKey = std::tuple<std::uint64_t, double, double, double>;
SegmentKey key(const ms::Segment& s) { return {s.axis, s.offset, s.start, s.end}; }

// A region 2,000 pixels long: axis 0 lines are cut into 10 pieces of 512 samples; whole lines
// keep their 2,600 samples. Broad mode takes 64 whole lines and fills with pieces.
TEST(DensityPlan, LongRegionIsCutIntoOverlappingPieces) {
  const Transform t = region(2000, 300);
  WorkCounters work;
  const auto plan = ms::scaled_plan_allowance(t, 1000, work, false, true, 0.0, false, 128);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 128u);  // broad mode: the allowance is cut to the cap
  std::size_t wholes = 0;
  std::set<SegmentKey> keys;
  for (const ms::Segment& s : *plan) {
    EXPECT_TRUE(keys.insert(key(s)).second) << "duplicate segment";
    const bool whole = s.start == -0.15 && s.end == 1.15;
    if (whole) {
      ++wholes;
      EXPECT_EQ(s.samples, s.axis == 0 ? 2600u : 390u);
    } else {
      EXPECT_EQ(s.axis, 0u);
      EXPECT_EQ(s.samples, 512u);
      EXPECT_NEAR(s.end - s.start, 0.256, 1e-12);
      EXPECT_GE(s.start, -0.15 - 1e-12);
      EXPECT_LE(s.end, 1.15 + 1e-12);
    }
    EXPECT_FALSE(s.capped);
  }
  EXPECT_EQ(wholes, 64u);
  // (10 + 1) x 21 lines of axis 0, 84 whole lines of axis 1.
  EXPECT_EQ(work.retry_paths_pending, 11u * 21u + 84u);

  // The pieces of one line start 1.044 / 9 apart and cover the whole line.
  std::vector<double> starts;
  const double first_offset = offset_of(spread(21)[0], 21);
  for (const ms::Segment& s : *plan)
    if (s.axis == 0 && s.offset == first_offset && s.end - s.start < 1.0) starts.push_back(s.start);
  ASSERT_FALSE(starts.empty());
  for (double s : starts) {
    const double j = (s + 0.15) / (1.044 / 9);
    EXPECT_NEAR(j, std::round(j), 1e-9);
  }
}

TEST(DensityPlan, WideAllowanceMergesTheWiderPlanWithoutDuplicates) {
  const Transform t = region(2000, 300);
  native::region_scan::ScanOptions request;
  request.path_limit = 1000;
  WorkCounters work;
  const auto plan = ms::scaled_plan_density(t, request, work, false, true, 0.0, false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->size(), 256u);
  std::set<SegmentKey> keys;
  for (const ms::Segment& s : *plan) EXPECT_TRUE(keys.insert(key(s)).second);
  WorkCounters first_work;
  const auto first = ms::scaled_plan_allowance(t, 1000, first_work, false, true, 0.0, false, 128);
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::equal(first->begin(), first->end(), plan->begin()));
  EXPECT_EQ(work.retry_paths_pending, first_work.retry_paths_pending);

  request.path_limit = 200;
  const auto smaller = ms::scaled_plan_density(t, request, work, false, true, 0.0, false);
  ASSERT_TRUE(smaller);
  EXPECT_EQ(smaller->size(), 200u);
}

TEST(DensityPlan, AllowanceCapsAndSampleCaps) {
  // Allowance 0: nothing planned, every line still pending.
  WorkCounters none;
  const auto empty = ms::scaled_plan_allowance(region(300, 300), 0, none, false, true, 0.0, false, 128);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(none.retry_paths_pending, 42u);

  // A whole line of 5,200 pixels is sampled with 4,096 and marked capped; outside broad mode
  // all whole lines come first, in index order, then the first piece of every line.
  WorkCounters work;
  const Transform t = region(4000, 200);
  const auto plan = ms::scaled_plan_allowance(t, 60, work, false, false, 0.0, false, 128);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 60u);
  // Axis 0: 9 lines (200 / 24), 20 pieces; axis 1: 167 lines cut to 128.
  EXPECT_EQ(work.sampling_plan_capped, 1u);
  EXPECT_EQ(work.retry_paths_pending, 21u * 9u + 128u);
  for (std::size_t i = 0; i < 18; ++i) {
    const ms::Segment& s = (*plan)[i];
    EXPECT_EQ(s.axis, i % 2);
    EXPECT_EQ(s.offset, offset_of(i / 2, s.axis == 0 ? 9 : 128));
    EXPECT_EQ(s.start, -0.15);
    EXPECT_EQ(s.samples, s.axis == 0 ? 4096u : 260u);
    EXPECT_EQ(s.capped, s.axis == 0);
  }
  for (std::size_t i = 18; i < 60; ++i) EXPECT_EQ((*plan)[i].axis, 1u);  // axis 0 has 9 lines

  // Line and piece counts beyond their caps are counted once each.
  WorkCounters huge;
  const auto big = ms::scaled_plan_allowance(region(40000, 4000), 10, huge, false, false, 0.0, false, 128);
  ASSERT_TRUE(big);
  EXPECT_EQ(huge.sampling_plan_capped, 3u);
  EXPECT_EQ(huge.retry_paths_pending, 65u * 128u + 21u * 128u);
}

// A transform whose projective denominator vanishes on the region's middle column.
Transform vanishing_middle() {
  return *Transform::create({1, 0, 0, 0, 1, 0, 1, 0, -0.5});
}

TEST(DensityPlan, UnmappableRegionIsGeometry) {
  WorkCounters work;
  native::region_scan::ScanOptions request;
  request.path_limit = 100;
  const Transform t = vanishing_middle();
  EXPECT_EQ(ms::scaled_plan_density(t, request, work, false, true, 0.0, false).error(),
            native::sampling::Error::Geometry);
  EXPECT_EQ(ms::unresolved_plan(t, {}, 100, work).error(), native::sampling::Error::Geometry);
  EXPECT_EQ(work.retry_paths_pending, 0u);

  // Ends that map but lie further apart than any length: no pieces of zero length.
  const Transform endless = *Transform::create({1.7e308, 0, -0.85e308, 1.7e308, 1, -0.85e308, 0, 0, 1});
  EXPECT_EQ(ms::scaled_plan_allowance(endless, 100, work, false, true, 0.0, false, 128).error(),
            native::sampling::Error::Geometry);
}

TEST(ProjectedInterval, CrossesTheBoundaryTwice) {
  const Quad square = rect(0.2, 0.2, 0.8, 0.8);
  EXPECT_EQ(ms::projected_interval(square, 0, 0.5), (ms::Interval{0.2, 0.8}));
  EXPECT_EQ(ms::projected_interval(square, 1, 0.3), (ms::Interval{0.2, 0.8}));
  EXPECT_EQ(ms::projected_interval(square, 7, 0.3), (ms::Interval{0.2, 0.8}));  // any non-zero axis
  EXPECT_FALSE(ms::projected_interval(square, 0, 0.9));

  // A diamond: a line through two corners counts each once; the top corner alone gives a
  // zero-length interval, the bottom corner alone nothing.
  const Quad diamond{{Point{0.5, 0.25}, Point{0.75, 0.5}, Point{0.5, 0.75}, Point{0.25, 0.5}}};
  EXPECT_EQ(ms::projected_interval(diamond, 0, 0.5), (ms::Interval{0.25, 0.75}));
  EXPECT_EQ(ms::projected_interval(diamond, 1, 0.5), (ms::Interval{0.25, 0.75}));
  EXPECT_EQ(ms::projected_interval(diamond, 0, 0.25), (ms::Interval{0.5, 0.5}));
  EXPECT_FALSE(ms::projected_interval(diamond, 0, 0.75));
  EXPECT_FALSE(ms::projected_interval(diamond, 0, std::nan("")));
}

TEST(ProjectClaim, InvertsTheRegionMapping) {
  const Quad q{{Point{10, 20}, Point{410, 40}, Point{400, 260}, Point{30, 230}}};
  const Transform t = *native::scan::transform(q);
  Quad claim;
  const Point region_points[4] = {{0.1, 0.2}, {0.9, 0.25}, {0.8, 0.7}, {-0.1, 1.1}};
  for (int i = 0; i < 4; ++i)
    claim.corners[i] = *native::scan::project_point(t, region_points[i].x, region_points[i].y);
  const auto back = ms::project_claim(t, claim);
  ASSERT_TRUE(back);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(back->corners[i].x, region_points[i].x, 1e-9);
    EXPECT_NEAR(back->corners[i].y, region_points[i].y, 1e-9);
  }
  // A corner on the vanishing line, or not finite, makes the claim absent.
  EXPECT_FALSE(ms::project_claim(vanishing_middle(), rect(0.0, 0.0, 0.5, 0.5)));
  EXPECT_FALSE(ms::project_claim(t, rect(0, 0, std::nan(""), 5)));
}

TEST(ProjectedIntervals, OnlyTheFirst64DetectionsCount) {
  const Transform t = region(1000, 1000);
  std::vector<Detection> list(64, detection(rect(100, 900, 200, 950)));  // misses v = 0.5
  list.push_back(detection(rect(100, 400, 600, 600)));
  EXPECT_TRUE(ms::projected_intervals(list, t, 0, 0.5).empty());
  list.erase(list.begin());
  const auto hit = ms::projected_intervals(list, t, 0, 0.5);
  ASSERT_EQ(hit.size(), 1u);
  EXPECT_NEAR(hit[0].low, 0.1005, 1e-12);
  EXPECT_NEAR(hit[0].high, 0.6005, 1e-12);
}

TEST(UnresolvedPlan, ProbesWhatNoDetectionCovers) {
  const Transform t = region(300, 300);
  // No detections: 13 lines per axis, each probed whole (390 pixels).
  WorkCounters work;
  auto plan = ms::unresolved_plan(t, {}, 1000, work);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 26u);
  const auto order = spread(13);
  for (std::size_t i = 0; i < plan->size(); ++i) {
    const ms::Segment& s = (*plan)[i];
    EXPECT_EQ(s.axis, i % 2);
    EXPECT_EQ(s.offset, offset_of(order[i / 2], 13));
    EXPECT_EQ(s.start, -0.15);
    EXPECT_EQ(s.end, 1.15);
    EXPECT_EQ(s.samples, 390u);
    EXPECT_TRUE(s.unresolved_probe);
  }
  EXPECT_EQ(work.retry_paths_pending, 26u);

  // Gaps beyond the allowance still count as pending.
  WorkCounters few;
  plan = ms::unresolved_plan(t, {}, 10, few);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->size(), 10u);
  EXPECT_EQ(few.retry_paths_pending, 26u);

  // A detection over the whole region leaves nothing to probe.
  const std::vector<Detection> all{detection(rect(-100, -100, 400, 400))};
  WorkCounters covered;
  plan = ms::unresolved_plan(t, all, 1000, covered);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->empty());
  EXPECT_EQ(covered.retry_paths_pending, 0u);

  // A band across the middle rows: axis 0 lines inside it vanish, axis 1 lines keep their two
  // uncovered ends (the part above the band is 105 + 45 pixels, below the same).
  const std::vector<Detection> band{detection(rect(-100, 100, 400, 200))};
  WorkCounters cut;
  plan = ms::unresolved_plan(t, band, 1000, cut);
  ASSERT_TRUE(plan);
  std::size_t axis1 = 0;
  for (const ms::Segment& s : *plan) {
    const double v_pixel = s.offset * 300;
    if (s.axis == 0) {
      EXPECT_TRUE(v_pixel < 100 || v_pixel > 200) << s.offset;
      EXPECT_EQ(s.start, -0.15);
    } else {
      ++axis1;
      const bool upper = s.start == -0.15;
      EXPECT_NEAR(upper ? s.end : s.start, upper ? 100.5 / 300 : 200.5 / 300, 1e-12);
      EXPECT_EQ(s.samples, upper ? 146u : 145u);
    }
  }
  EXPECT_EQ(axis1, 26u);
  EXPECT_EQ(cut.retry_paths_pending, plan->size());
}

Candidate candidate_with(std::vector<Observation> observations, std::vector<Detection> detections) {
  Candidate c;
  c.quad = rect(0, 0, 1000, 1000);
  c.observations = std::move(observations);
  c.detections = std::move(detections);
  return c;
}

Observation read(double offset, double start, double end, std::uint8_t first = 4) {
  Observation o;
  o.axis = 0;
  o.offset = offset;
  o.start = start;
  o.end = end;
  o.digits = digits_of(first);
  return o;
}

TEST(ScaleWidth, ShortestReadAndItsSupport) {
  const Transform t = region(1000, 1000);  // u, v -> 1000 u - 0.5, 1000 v - 0.5
  // The shortest read is 300 pixels (the conflict entry would be shorter).
  Observation conflict = read(0.5, 0.3, 0.4);
  conflict.conflict = true;
  conflict.digits = {};
  Candidate c = candidate_with({read(0.4, 0.1, 0.6), read(0.5, 0.2, 0.5), conflict}, {});
  EXPECT_NEAR(*ms::supported_scale_width_checked(t, c, false), 300.0, 1e-9);
  EXPECT_FALSE(ms::supported_scale_width_checked(t, c, true));

  // Strict: a detection of the same axis and digits must hold both ends (2 pixels of slack).
  // The read runs along y = 499.5 from x = 199.5 to 499.5.
  c.detections = {detection(rect(190, 501, 510, 530))};  // 1.5 pixels off: inside
  EXPECT_TRUE(ms::supported_scale_width_checked(t, c, true));
  c.detections = {detection(rect(190, 502, 510, 530))};  // 2.5 pixels off
  EXPECT_FALSE(ms::supported_scale_width_checked(t, c, true));
  c.detections = {detection(rect(190, 480, 510, 530), 5)};  // other digits
  EXPECT_FALSE(ms::supported_scale_width_checked(t, c, true));
  c.detections = {detection(rect(190, 480, 510, 530), 4, 1)};  // other axis
  EXPECT_FALSE(ms::supported_scale_width_checked(t, c, true));
  // Reverse turning sense of the polygon.
  Quad reversed = rect(190, 480, 510, 530);
  std::reverse(reversed.corners.begin(), reversed.corners.end());
  c.detections = {detection(reversed)};
  EXPECT_TRUE(ms::supported_scale_width_checked(t, c, true));

  // A read of 285 pixels or less needs the detection even when not strict.
  Candidate short_read = candidate_with({read(0.5, 0.2, 0.485)}, {});
  EXPECT_FALSE(ms::supported_scale_width_checked(t, short_read, false));
  short_read.detections = {detection(rect(190, 490, 510, 510))};
  EXPECT_NEAR(*ms::supported_scale_width_checked(t, short_read, false), 285.0, 1e-9);

  // Nothing usable: no reads, zero-length reads.
  EXPECT_FALSE(ms::supported_scale_width_checked(t, candidate_with({}, {}), false));
  EXPECT_FALSE(ms::supported_scale_width_checked(t, candidate_with({read(0.5, 0.3, 0.3)}, {}), false));
}

TEST(MultipleInitial, OneSymbolOrSeveral) {
  const Detection a = detection(rect(100, 100, 200, 150));
  EXPECT_FALSE(ms::multiple_initial(std::vector<Detection>{}));
  EXPECT_FALSE(ms::multiple_initial(std::vector<Detection>(64, a)));
  EXPECT_TRUE(ms::multiple_initial(std::vector<Detection>(65, a)));
  EXPECT_TRUE(ms::multiple_initial(std::vector<Detection>{a, detection(rect(100, 100, 200, 150), 5)}));
  EXPECT_FALSE(ms::multiple_initial(std::vector<Detection>{a, detection(rect(202, 100, 300, 150))}));
  EXPECT_TRUE(ms::multiple_initial(std::vector<Detection>{a, detection(rect(202.5, 100, 300, 150))}));
  EXPECT_TRUE(ms::multiple_initial(std::vector<Detection>{a, detection(rect(100, 152.5, 200, 180))}));

  // Over the candidates' detections followed by further ones.
  std::vector<Candidate> candidates(2);
  candidates[0].detections = {a};
  candidates[1].detections = std::vector<Detection>(63, a);
  EXPECT_FALSE(ms::multiple_initial(candidates, std::vector<Detection>{}));
  EXPECT_TRUE(ms::multiple_initial(candidates, std::vector<Detection>{a}));
  EXPECT_TRUE(ms::multiple_initial(candidates, std::vector<Detection>{detection(rect(500, 500, 600, 550))}));
}

}  // namespace

}  // namespace multi_scan_test
