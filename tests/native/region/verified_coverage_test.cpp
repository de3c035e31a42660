// Verified coverage: detections grown across their bars on real renders, the conflict tests
// that keep a claim, the shared budgets and cache, and the cutting of planned segments.
#include <gtest/gtest.h>

#include <zint.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "native-core/image/scan.hpp"
#include "native-core/region/verified_coverage.hpp"
#include "tests/native/fixtures.hpp"

namespace verified_coverage_test {

namespace {

namespace native = ::QUORVEL_NATIVE_NS;
namespace ms = native::multi_scan;
namespace vc = native::multi_scan::verified_coverage;
namespace tk = quorvel::testkit;
using native::Point;
using native::Quad;
using native::experiment::Candidate;
using native::experiment::Detection;
using native::experiment::Digits;
using native::experiment::Observation;
using native::experiment::WorkCounters;
using native::sampling::Transform;
using native_test::view_of;

Quad rect(double x0, double y0, double x1, double y1) {
  return Quad{{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
}

Digits digits_of(std::uint8_t first) {
  Digits d{};
  d[0] = first;
  for (int i = 1; i < 13; ++i) d[i] = static_cast<std::uint8_t>((i * 3) % 10);
  return d;
}

Detection detection(const Quad& polygon, std::uint8_t first, std::uint64_t support = 3) {
  return Detection{polygon, support, 0, digits_of(first)};
}

// An EAN-13 at 3 pixels per module on a white canvas with room around it; its bars span x in
// [left, right) and y in [top, bottom) (pixel indices), the guard bars 5 modules further down.
struct Symbol {
  tk::Image image;
  double left, right, top, bottom;
};

Symbol ean13() {
  tk::RenderOptions o;
  o.symbology = BARCODE_EANX;
  o.data = "400638133393";
  o.scale = 3;
  o.height = 40;
  const auto img = tk::render(o);
  EXPECT_TRUE(img);
  Symbol s{tk::place(*img, img->width + 100, img->height + 200, 50, 100), 0, 0, 0, 0};
  s.left = s.image.quad[0].x;
  s.right = s.image.quad[1].x;
  s.top = s.image.quad[0].y;
  s.bottom = s.image.quad[3].y - 15;  // the quad holds the longer guard bars
  return s;
}

// The full frame of the image as a candidate region.
Quad frame_of(const tk::Image& img) {
  const double w = static_cast<double>(img.width) - 1, h = static_cast<double>(img.height) - 1;
  return rect(0, 0, w, h);
}

// A read on the full-frame candidate from pixel x0 to x1 on row y (pixel-index coordinates).
Observation read(const tk::Image& img, double y, double x0, double x1, std::uint8_t first) {
  const double w = static_cast<double>(img.width) - 1, h = static_cast<double>(img.height) - 1;
  Observation o;
  o.axis = 0;
  o.offset = (y + 0.5) / h;
  o.start = (x0 + 0.5) / w;
  o.end = (x1 + 0.5) / w;
  o.digits = digits_of(first);
  return o;
}

// A candidate over the whole image whose two reads, 20 pixels apart in the middle of the
// bars, made one detection.
Candidate read_candidate(const Symbol& s, std::uint64_t index = 0) {
  Candidate c;
  c.index = index;
  c.quad = frame_of(s.image);
  const double mid = (s.top + s.bottom) / 2;
  const double y0 = mid - 10, y1 = mid + 10, x0 = s.left, x1 = s.right - 1;
  c.observations = {read(s.image, y0, x0, x1, 4), read(s.image, y1, x0, x1, 4)};
  c.detections = {Detection{Quad{{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}}, 2,
                            0, digits_of(4)}};
  return c;
}

vc::CoverageState fresh(std::uint64_t checks = 1000) { return vc::CoverageState::start(checks); }

TEST(VerifiedClaims, GrowsAcrossTheBarsAndCachesTheGrowth) {
  const Symbol s = ean13();
  const auto view = view_of(s.image);
  std::vector<Candidate> candidates{read_candidate(s)};
  vc::CoverageState state = fresh();
  EXPECT_EQ(state.samples_left, 262'144u);

  WorkCounters work;
  const auto claims = vc::verified_claims(candidates, state, work, view);
  ASSERT_EQ(claims.size(), 1u);
  const Quad& g = claims[0];
  // Grown up and down to the ends of the bars, not sideways.
  EXPECT_NEAR(g.corners[0].y, s.top, 2.0);
  EXPECT_NEAR(g.corners[1].y, s.top, 2.0);
  EXPECT_NEAR(g.corners[2].y, s.bottom - 1, 2.0);
  EXPECT_NEAR(g.corners[3].y, s.bottom - 1, 2.0);
  EXPECT_EQ(g.corners[0].x, s.left);
  EXPECT_EQ(g.corners[1].x, s.right - 1);
  EXPECT_EQ(work.extension_claims, 1u);
  EXPECT_GT(work.extension_samples, 0u);
  EXPECT_EQ(work.extension_samples % 192, 0u);
  EXPECT_EQ(state.samples_left, 262'144u - work.extension_samples);
  EXPECT_EQ(work.extension_capped, 0u);
  EXPECT_EQ(work.reuse_claims, 1u);
  EXPECT_EQ(work.reuse_claims_rejected, 0u);
  EXPECT_EQ(work.reuse_checks, 0u);  // nothing with other digits to check against
  ASSERT_EQ(state.extensions.size(), 1u);
  EXPECT_EQ(state.extensions[0].claim, candidates[0].detections[0].polygon);

  // Verified again: the growth comes from the cache.
  WorkCounters again;
  const auto second = vc::verified_claims(candidates, state, again, view);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], g);
  EXPECT_EQ(again.extension_cache_hits, 1u);
  EXPECT_EQ(again.extension_samples, 0u);
  EXPECT_EQ(again.extension_claims, 0u);
  EXPECT_EQ(state.extensions.size(), 1u);

  // The same symbol detected by a second candidate with the same polygon: one claim.
  candidates.push_back(read_candidate(s, 1));
  WorkCounters twice;
  const auto both = vc::verified_claims(candidates, state, twice, view);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(twice.extension_cache_hits, 2u);
  EXPECT_EQ(twice.reuse_claims, 1u);
}

// The same on the symbol turned upright: the claim grows along its own across direction (here
// the image's x axis) to the ends of the bars.
TEST(VerifiedClaims, GrowsAlongItsOwnAcrossDirection) {
  const Symbol s = ean13();
  const tk::Image turned = tk::rotate(s.image, 90.0);
  // The rotation as an affine map from the original quad to the turned one (continuous
  // coordinates), then to pixel indices.
  const auto& a = s.image.quad;
  const auto& b = turned.quad;
  const double ux = (a[1].x - a[0].x), vy = (a[3].y - a[0].y);
  const auto map = [&](double x, double y) {
    const double u = (x + 0.5 - a[0].x) / ux, v = (y + 0.5 - a[0].y) / vy;
    return Point{b[0].x + u * (b[1].x - b[0].x) + v * (b[3].x - b[0].x) - 0.5,
                 b[0].y + u * (b[1].y - b[0].y) + v * (b[3].y - b[0].y) - 0.5};
  };
  const double mid = (s.top + s.bottom) / 2, x0 = s.left, x1 = s.right - 1;
  Candidate c;
  c.quad = frame_of(turned);
  c.detections = {Detection{Quad{{map(x0, mid - 10), map(x1, mid - 10), map(x1, mid + 10),
                                  map(x0, mid + 10)}},
                            3, 0, digits_of(4)}};
  std::vector<Candidate> candidates{c};
  vc::CoverageState state = fresh();
  WorkCounters work;
  const auto claims = vc::verified_claims(candidates, state, work, view_of(turned));
  ASSERT_EQ(claims.size(), 1u);
  const Quad& g = claims[0];
  const auto near = [](const Point& p, const Point& q) { return std::hypot(p.x - q.x, p.y - q.y); };
  EXPECT_LT(near(g.corners[0], map(x0, s.top)), 3.0);
  EXPECT_LT(near(g.corners[1], map(x1, s.top)), 3.0);
  EXPECT_LT(near(g.corners[2], map(x1, s.bottom - 1)), 3.0);
  EXPECT_LT(near(g.corners[3], map(x0, s.bottom - 1)), 3.0);
  EXPECT_EQ(work.extension_claims, 1u);
}

TEST(VerifiedClaims, GrowthStopsAtTheBudgetAndAtPlainPaper) {
  const Symbol s = ean13();
  const auto view = view_of(s.image);
  // Five signatures: the reference and four steps of the first edge, none for the second.
  {
    std::vector<Candidate> candidates{read_candidate(s)};
    vc::CoverageState state = fresh();
    state.samples_left = 5 * 192;
    WorkCounters work;
    const auto claims = vc::verified_claims(candidates, state, work, view);
    ASSERT_EQ(claims.size(), 1u);
    const Quad& p = candidates[0].detections[0].polygon;
    EXPECT_DOUBLE_EQ(claims[0].corners[0].y, p.corners[0].y - 2.0);
    EXPECT_DOUBLE_EQ(claims[0].corners[3].y, p.corners[3].y);
    EXPECT_EQ(work.extension_capped, 2u);
    EXPECT_EQ(work.extension_samples, 5u * 192u);
    EXPECT_EQ(state.samples_left, 0u);
  }
  // A claim over the full bar height: the first shifted line on either side is plain paper.
  // The unchanged quad is still cached.
  {
    Candidate c = read_candidate(s);
    // Edge rows that round onto the first and last rows of bars.
    const double x0 = s.left, x1 = s.right - 1, y0 = s.top - 0.5, y1 = s.bottom - 0.6;
    c.detections[0].polygon = Quad{{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
    std::vector<Candidate> candidates{c};
    vc::CoverageState state = fresh();
    WorkCounters work;
    const auto claims = vc::verified_claims(candidates, state, work, view);
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0], c.detections[0].polygon);
    EXPECT_EQ(work.extension_claims, 0u);
    EXPECT_EQ(work.extension_samples, 4u * 192u);  // two references, one step each
    EXPECT_EQ(state.extensions.size(), 1u);
  }
  // Reads of 60 pixels are claimed as they are: nothing sampled, nothing cached.
  {
    Candidate c = read_candidate(s);
    const double mid = (s.top + s.bottom) / 2;
    c.detections[0].polygon = rect(s.left, mid - 10, s.left + 60, mid + 10);
    std::vector<Candidate> candidates{c};
    vc::CoverageState state = fresh();
    WorkCounters work;
    const auto claims = vc::verified_claims(candidates, state, work, view);
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0], c.detections[0].polygon);
    EXPECT_EQ(work.extension_samples, 0u);
    EXPECT_TRUE(state.extensions.empty());
  }
}

TEST(VerifiedClaims, WhichDetectionsBecomeClaims) {
  const Symbol s = ean13();
  const auto view = view_of(s.image);
  const auto claims_of = [&](std::vector<Candidate> candidates, WorkCounters& work) {
    vc::CoverageState state = fresh();
    return vc::verified_claims(candidates, state, work, view);
  };
  WorkCounters work;
  // Support 1 is never a claim.
  Candidate single = read_candidate(s);
  single.detections[0].support = 1;
  EXPECT_TRUE(claims_of({single}, work).empty());
  // Nor is any detection of a candidate with an error or a truncated assembly.
  Candidate failed = read_candidate(s);
  failed.error = true;
  EXPECT_TRUE(claims_of({failed}, work).empty());
  Candidate truncated = read_candidate(s);
  truncated.work.association_truncated = 1;
  EXPECT_TRUE(claims_of({truncated}, work).empty());
  // Nor a polygon that is no valid region.
  Candidate flat = read_candidate(s);
  flat.detections[0].polygon = rect(s.left, 100, s.right, 100);
  EXPECT_TRUE(claims_of({flat}, work).empty());
  EXPECT_EQ(work.reuse_claims, 0u);

  // A candidate holding reads but no valid region, or a read whose end cannot be mapped,
  // empties the result and moves nothing.
  Candidate degenerate;
  degenerate.quad = rect(0, 0, 0, 10);
  degenerate.observations = {read(s.image, 10, 0, 5, 4)};
  WorkCounters none;
  vc::CoverageState state = fresh();
  std::vector<Candidate> with_degenerate{read_candidate(s), degenerate};
  EXPECT_TRUE(vc::verified_claims(with_degenerate, state, none, view).empty());
  Candidate unmappable = read_candidate(s);
  unmappable.observations[1].end = std::nan("");
  std::vector<Candidate> with_unmappable{unmappable};
  EXPECT_TRUE(vc::verified_claims(with_unmappable, state, none, view).empty());
  EXPECT_EQ(none.extension_samples, 0u);
  EXPECT_EQ(none.reuse_checks, 0u);
  EXPECT_TRUE(state.extensions.empty());
  // An invalid region without reads is simply passed over.
  degenerate.observations.clear();
  std::vector<Candidate> passed_over{read_candidate(s), degenerate};
  EXPECT_EQ(vc::verified_claims(passed_over, state, none, view).size(), 1u);
}

TEST(VerifiedClaims, OtherDigitsTouchingTheGrownQuadReject) {
  const Symbol s = ean13();
  const auto view = view_of(s.image);
  const double cx = (s.left + s.right) / 2;
  // A small polygon near the top of the bars: outside the detection, inside its growth.
  const Quad near_top = rect(cx - 5, s.top + 5, cx + 5, s.top + 15);
  const Quad far_away = rect(5, 5, 25, 25);

  struct Case {
    const char* what;
    Detection other;
    bool rejects;
  };
  const Case cases[] = {
      {"other digits", detection(near_top, 7), true},
      {"other digits, support 1", detection(near_top, 7, 1), true},
      {"same digits", detection(near_top, 4), false},
      {"other digits far away", detection(far_away, 7), false},
  };
  for (const Case& c : cases) {
    Candidate other;
    other.index = 1;
    other.quad = frame_of(s.image);
    other.detections = {c.other};
    other.error = true;  // gives no claims of its own, still rejects
    std::vector<Candidate> candidates{read_candidate(s), other};
    vc::CoverageState state = fresh();
    WorkCounters work;
    const auto claims = vc::verified_claims(candidates, state, work, view);
    EXPECT_EQ(claims.empty(), c.rejects) << c.what;
    EXPECT_EQ(work.reuse_claims_rejected, c.rejects ? 1u : 0u) << c.what;
    EXPECT_EQ(work.reuse_checks, c.other.digits == digits_of(4) ? 0u : 1u) << c.what;
    EXPECT_EQ(state.checks_left, 1000u - work.reuse_checks) << c.what;
  }

  // A conflict interval on the candidate's own lines crossing the grown area rejects; one
  // outside it costs a check and no more.
  for (bool inside : {true, false}) {
    Candidate c = read_candidate(s);
    Observation conflict = read(s.image, inside ? s.top + 8 : s.top - 30, cx - 20, cx + 20, 0);
    conflict.conflict = true;
    conflict.digits = {};
    c.observations.push_back(conflict);
    std::vector<Candidate> candidates{c};
    vc::CoverageState state = fresh();
    WorkCounters work;
    EXPECT_EQ(vc::verified_claims(candidates, state, work, view).empty(), inside);
    EXPECT_EQ(work.reuse_checks, 1u);
  }
}

TEST(VerifiedClaims, CheckBudget) {
  const Symbol s = ean13();
  const auto view = view_of(s.image);
  Candidate other;
  other.quad = frame_of(s.image);
  other.detections = {detection(rect(5, 5, 25, 25), 7, 1)};
  // No checks left and one to make: nothing, one refusal.
  {
    std::vector<Candidate> candidates{read_candidate(s), other};
    vc::CoverageState state = fresh(0);
    WorkCounters work;
    EXPECT_TRUE(vc::verified_claims(candidates, state, work, view).empty());
    EXPECT_EQ(work.reuse_checks_capped, 1u);
    EXPECT_EQ(work.reuse_claims, 0u);
  }
  // No checks left and nothing to check: the claim stands.
  {
    std::vector<Candidate> candidates{read_candidate(s)};
    vc::CoverageState state = fresh(0);
    WorkCounters work;
    EXPECT_EQ(vc::verified_claims(candidates, state, work, view).size(), 1u);
    EXPECT_EQ(work.reuse_checks_capped, 0u);
  }
  // A budget that runs out at the second claim drops the first too.
  {
    Candidate second = read_candidate(s, 1);
    for (auto& corner : second.detections[0].polygon.corners) corner.y += 1;  // another claim
    std::vector<Candidate> candidates{read_candidate(s), second, other};
    vc::CoverageState state = fresh(1);
    WorkCounters work;
    EXPECT_TRUE(vc::verified_claims(candidates, state, work, view).empty());
    EXPECT_EQ(work.reuse_checks, 1u);
    EXPECT_EQ(work.reuse_checks_capped, 1u);
    EXPECT_EQ(work.reuse_claims, 0u);
    EXPECT_EQ(state.checks_left, 0u);
  }
}

TEST(VerifiedClaims, HelpersListEveryDetection) {
  std::vector<Candidate> candidates(3);
  candidates[0].detections = {detection(rect(0, 0, 10, 10), 1), detection(rect(5, 6, 7, 8), 2)};
  candidates[2].detections = {detection(rect(20, 30, 40, 50), 3)};
  const auto all = vc::all_detections(candidates);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1], &candidates[0].detections[1]);
  EXPECT_EQ(all[2], &candidates[2].detections[0]);
  const auto bounds = vc::claim_bounds(all);
  EXPECT_EQ(bounds[1], (vc::Bounds{5, 6, 7, 8}));
  EXPECT_EQ(bounds[2], (vc::Bounds{20, 30, 40, 50}));
}

// Claims on a 1,000-pixel square region: pixel = 1000 u - 0.5.
Transform square() { return *native::scan::transform(rect(0, 0, 1000, 1000)); }

ms::Segment line(std::uint64_t axis, double offset, double start = -0.15, double end = 1.15) {
  return {axis, offset, start, end, 1300, false, false};
}

TEST(ReusePlan, CutsSegmentsAtClaims) {
  const Transform t = square();
  const std::vector<Quad> claims{rect(300, 300, 600, 600)};  // u, v in 0.3005 ... 0.6005
  vc::CoverageState state = fresh();
  WorkCounters work;
  work.retry_paths_pending = 10;
  const std::vector<ms::Segment> plan{
      line(0, 0.45),               // crosses the claim: two probes
      line(1, 0.45, 0.35, 0.55),   // inside it: removed
      line(0, 0.45, 0.25, 0.65),   // uncovered ends of 50 pixels: removed, two short pieces
      line(0, 0.8),                // misses it: unchanged
  };
  const auto cut = vc::reuse_plan(t, plan, claims, state, work);
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[0].start, -0.15);
  EXPECT_NEAR(cut[0].end, 0.3005, 1e-12);
  EXPECT_EQ(cut[0].samples, 451u);  // 450.5 pixels
  EXPECT_TRUE(cut[0].unresolved_probe);
  EXPECT_FALSE(cut[0].capped);
  EXPECT_NEAR(cut[1].start, 0.6005, 1e-12);
  EXPECT_EQ(cut[1].end, 1.15);
  EXPECT_EQ(cut[1].samples, 550u);  // 549.5 pixels
  EXPECT_EQ(cut[2], plan[3]);
  EXPECT_EQ(work.reuse_checks, 4u);
  EXPECT_EQ(work.reuse_paths_changed, 3u);
  EXPECT_EQ(work.reuse_paths_removed, 2u);
  EXPECT_EQ(work.reuse_paths_split, 1u);
  EXPECT_EQ(work.reuse_short_pieces, 2u);
  EXPECT_EQ(work.retry_paths_pending, 10u - 3u + 2u);
  EXPECT_EQ(state.checks_left, 996u);
}

TEST(ReusePlan, SeveralClaimsInAnyOrder) {
  const Transform t = square();
  // Given right to left, met left to right; overlapping stretches merge.
  const std::vector<Quad> claims{rect(700, 300, 800, 600), rect(300, 300, 600, 600),
                                 rect(350, 350, 650, 500)};
  vc::CoverageState state = fresh();
  WorkCounters work;
  const auto cut = vc::reuse_plan(t, {line(0, 0.45)}, claims, state, work);
  ASSERT_EQ(cut.size(), 2u);  // the 50-pixel gap between the claims is too short
  EXPECT_NEAR(cut[0].end, 0.3005, 1e-12);
  EXPECT_NEAR(cut[1].start, 0.8005, 1e-12);
  EXPECT_EQ(work.reuse_short_pieces, 1u);
  EXPECT_EQ(work.reuse_paths_split, 1u);
  EXPECT_EQ(work.retry_paths_pending, 2u);  // from 0: the removed line does not wrap below 0
  EXPECT_EQ(work.reuse_checks, 3u);
}

TEST(ReusePlan, BudgetAndNoClaims) {
  const Transform t = square();
  const std::vector<ms::Segment> plan{line(0, 0.45), line(0, 0.5), line(1, 0.5)};
  // No claims: the plan as it was, nothing counted.
  vc::CoverageState state = fresh();
  WorkCounters work;
  EXPECT_EQ(vc::reuse_plan(t, plan, {}, state, work), plan);
  EXPECT_EQ(work.reuse_checks, 0u);
  // One check for three segments: the first is cut, the rest stay whole, one refusal each.
  const std::vector<Quad> claims{rect(300, 300, 600, 600)};
  state = fresh(1);
  const auto cut = vc::reuse_plan(t, plan, claims, state, work);
  ASSERT_EQ(cut.size(), 4u);
  EXPECT_EQ(cut[2], plan[1]);
  EXPECT_EQ(cut[3], plan[2]);
  EXPECT_EQ(work.reuse_checks, 1u);
  EXPECT_EQ(work.reuse_checks_capped, 2u);
  EXPECT_EQ(work.reuse_paths_changed, 1u);
}

}  // namespace

}  // namespace verified_coverage_test
