// Plane geometry of the region scanner: the region transform, line projection, hulls, the
// overlap measure and the two quad tests of reconciliation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "native-core/region/association.hpp"
#include "native-core/region/frame.hpp"
#include "native-core/image/scan.hpp"
#include "tests/native/fixtures.hpp"

namespace association_test {

namespace {

using namespace native_test;
namespace sampling = native::sampling;
namespace association = native::association;
namespace frame = native::frame;
using sampling::Error;

// Corners run (x0, y0), (x1, y0), (x1, y1), (x0, y1), the order in which the transform test lists
// the corners of the unit square. Nothing is sorted or checked, so a zero height or a NaN passes
// straight into the quad, as the last test needs.
Quad rect(double x0, double y0, double x1, double y1) {
  return {{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
}

// Keeps corner 0 and swaps corners 1 and 3: the same outline walked in the other turning sense.
Quad reversed(const Quad& q) { return {{q.corners[0], q.corners[3], q.corners[2], q.corners[1]}}; }

// Applies the row-major 3x3 matrix by hand, so the transform is checked without going through
// project. The divisor d is not tested for zero.
Point map(const sampling::Transform& t, double u, double v) {
  const auto& m = t.m;
  const double d = m[6] * u + m[7] * v + m[8];
  return {(m[0] * u + m[1] * v + m[2]) / d, (m[3] * u + m[4] * v + m[5]) / d};
}

TEST(RegionGeometry, TransformTiesTheUnitSquareToConvexQuads) {
  const Quad square = rect(0, 0, 10, 10);
  auto affine = native::scan::transform(square);
  ASSERT_TRUE(affine.has_value());
  EXPECT_EQ(affine->m[6], 0.0);  // a parallelogram needs no perspective terms
  EXPECT_EQ(affine->m[7], 0.0);
  EXPECT_EQ(map(*affine, 0.5, 0.5), (Point{5.0, 5.0}));

  // Both turning senses, a general convex shape, and coordinates in the hundred thousands.
  const Quad convex[] = {
      square,
      reversed(square),
      {{Point{10, 20}, Point{110, 25}, Point{105, 80}, Point{12, 70}}},
      reversed({{Point{10, 20}, Point{110, 25}, Point{105, 80}, Point{12, 70}}}),
      {{Point{-3e5, 1e5}, Point{2e5, 1.2e5}, Point{2.5e5, 3e5}, Point{-2e5, 2.8e5}}},
  };
  // Entry i must land on corner i of the quad, so the order here has to match that of
  // Quad::corners.
  const double unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const Quad& q : convex) {
    auto t = native::scan::transform(q);
    ASSERT_TRUE(t.has_value());
    for (int i = 0; i < 4; ++i) {
      const Point p = map(*t, unit[i][0], unit[i][1]);
      // The tolerance grows with the coordinates: the corner (-3e5, 1e5) gives scale 4e5 and
      // allows 4e-7. The floor of 1 keeps it above zero for a corner at the origin.
      const double scale = std::max(1.0, std::fabs(q.corners[i].x) + std::fabs(q.corners[i].y));
      EXPECT_NEAR(p.x, q.corners[i].x, 1e-12 * scale);
      EXPECT_NEAR(p.y, q.corners[i].y, 1e-12 * scale);
    }
  }

  // Swapping the last two corners makes two sides cross, although the four points still form a
  // square.
  Quad crossed = square;
  std::swap(crossed.corners[2], crossed.corners[3]);
  Quad infinite = square;
  infinite.corners[1].x = INFINITY;
  // In the last entry two sides of 1e-5 meet at each corner, so the cross product there is 1e-10.
  const Quad refused[] = {
      crossed,
      {{Point{0, 0}, Point{5, 0}, Point{10, 0}, Point{0, 10}}},     // three collinear corners
      {{Point{0, 0}, Point{10, 0}, Point{2, 2}, Point{0, 10}}},     // a reflex corner
      {{Point{0, 0}, Point{10, 0}, Point{10, NAN}, Point{0, 10}}},  // not a number
      infinite,
      {{Point{0, 0}, Point{1e-5, 0}, Point{1e-5, 1e-5}, Point{0, 1e-5}}},  // turns below 1e-9
  };
  for (const Quad& q : refused) EXPECT_EQ(native::scan::transform(q).error(), Error::Geometry);
}

TEST(RegionGeometry, ProjectMapsLineSamplesToPixelCentres) {
  // Here x = 10u and y = 20v. Sample s of 512 lies at -0.15 + 1.3 * (s + 0.5) / 512 along the
  // line, so s = 255.5 gives 0.5.
  const auto t = *native::scan::transform(rect(0, 0, 10, 20));
  // The middle of the line is u = 0.5 exactly; half a pixel comes off both axes.
  EXPECT_EQ(*native::scan::project(t, false, 255.5, 0.25), (Point{4.5, 4.5}));
  // With the flag set the line runs along v and the last argument is u: x = 10 * 0.25 - 0.5 = 2
  // and y = 20 * 0.5 - 0.5 = 9.5.
  EXPECT_EQ(*native::scan::project(t, true, 255.5, 0.25), (Point{2.0, 9.5}));
  // The ends of a 512-sample line lie 15 % beyond the region.
  auto first = native::scan::project(t, false, -0.5, 0.0);
  auto last = native::scan::project(t, false, 511.5, 0.0);
  // Position -0.15 gives x = -1.5 - 0.5 = -2, and position 1.15 gives 11.5 - 0.5 = 11.
  EXPECT_NEAR(first->x, -2.0, 1e-12);
  EXPECT_NEAR(last->x, 11.0, 1e-12);
  EXPECT_EQ(first->y, -0.5);

  // A denominator below 1e-9, or a cross coordinate that is not finite.
  const sampling::Transform flat{{1, 0, 0, 0, 1, 0, 1, 0, 1e-10}};
  // The denominator of this matrix is u + 1e-10. A cross coordinate of 0 leaves 1e-10 and is
  // refused, while 1 leaves about 1 and passes.
  EXPECT_EQ(native::scan::project(flat, true, 100, 0.0).error(), Error::Geometry);
  EXPECT_TRUE(native::scan::project(flat, true, 100, 1.0).has_value());
  EXPECT_EQ(native::scan::project(t, false, 10, NAN).error(), Error::Geometry);
  EXPECT_EQ(native::scan::project(t, false, INFINITY, 0.5).error(), Error::Geometry);
}

TEST(RegionGeometry, HullStartsAtTheSmallestPointAndDropsInnerAndCollinearOnes) {
  // (0, 0) and (10, 10) occur twice, (5, 5) lies inside and (5, 0) lies on an edge. The four
  // corners remain, and comparing whole vectors fixes the starting point and the direction too.
  const std::vector<Point> points = {{10, 10}, {0, 10}, {5, 5}, {10, 0},
                                     {0, 0},   {5, 0},  {0, 0}, {10, 10}};
  auto h = association::hull(points);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(*h, (std::vector<Point>{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));

  // Points on one line are not an error: the hull shrinks to the two end points.
  auto line = association::hull(std::vector<Point>{{3, 3}, {1, 1}, {2, 2}, {1, 1}});
  EXPECT_EQ(*line, (std::vector<Point>{{1, 1}, {3, 3}}));

  // -0 sorts below +0, so the point at -0 starts the hull although its y is larger.
  auto signed_zero = association::hull(std::vector<Point>{{0.0, 1}, {-0.0, 5}, {3, 0}});
  ASSERT_TRUE(signed_zero.has_value());
  // The sign bit has to be read directly, because -0.0 == 0.0 would accept either point.
  EXPECT_TRUE(std::signbit((*signed_zero)[0].x));
  EXPECT_EQ((*signed_zero)[0].y, 5.0);

  // Equal points collapse to a single one, which is no hull, just like the lone point at the end
  // of this test.
  const std::vector<Point> equal(5, Point{2, 2});
  const std::vector<Point> many(65, Point{1, 1});
  const std::vector<Point> huge = {{0, 0}, {0, 1.5e9}};
  const std::vector<Point> infinite = {{0, 0}, {INFINITY, 1}};
  for (const auto* bad : {&equal, &many, &huge, &infinite})
    EXPECT_EQ(association::hull(*bad).error(), Error::Geometry);
  EXPECT_EQ(association::hull(std::vector<Point>{{1, 1}}).error(), Error::Geometry);
}

TEST(RegionGeometry, OverlapOfAreasSegmentsAndRefusedPointSets) {
  // Areas are compared as common area over the smaller area, so a shape wholly inside another
  // scores 1 in either argument order.
  const std::vector<Point> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const std::vector<Point> small = {{2, 2}, {4, 2}, {4, 4}};
  const std::vector<Point> far = {{20, 0}, {30, 0}, {30, 10}};
  const std::vector<Point> half = {{5, -5}, {15, -5}, {15, 15}, {5, 15}};  // larger than square
  EXPECT_EQ(*association::overlap(square, square), 1.0);
  EXPECT_EQ(*association::overlap(square, small), 1.0);  // over the smaller area
  EXPECT_EQ(*association::overlap(small, square), 1.0);
  EXPECT_EQ(*association::overlap(square, far), 0.0);
  // The common part is 5 x 10 = 50 and the smaller area is 100, hence 0.5. Dividing by the larger
  // area of 200 would give 0.25.
  EXPECT_EQ(*association::overlap(square, half), 0.5);

  // Against an area, a segment is measured by length: 5 of its 10 pixels lie within the square.
  const std::vector<Point> segment = {{5, 5}, {15, 5}};  // half inside the square
  EXPECT_EQ(*association::overlap(segment, square), 0.5);
  EXPECT_EQ(*association::overlap(square, segment), 0.5);
  // The border counts as inside: 10 of the 20 pixels run along the square's edge.
  const std::vector<Point> along_edge = {{0, 0}, {20, 0}};
  EXPECT_EQ(*association::overlap(along_edge, square), 0.5);

  // Two segments: 1 pixel apart over half of the shorter; 3 pixels apart; 20 degrees apart.
  const std::vector<Point> s = {{0, 0}, {100, 0}};
  const std::vector<Point> near = {{50, 1}, {150, 1}};
  const std::vector<Point> apart = {{50, 3}, {150, 3}};
  const double c = std::cos(20.0 * M_PI / 180.0), d = std::sin(20.0 * M_PI / 180.0);
  const std::vector<Point> turned = {{0, 0}, {100 * c, 100 * d}};
  // The common stretch from x = 50 to 100 is 50 long, over a length of 100.
  EXPECT_EQ(*association::overlap(s, near), 0.5);
  EXPECT_EQ(*association::overlap(near, s), 0.5);
  EXPECT_EQ(*association::overlap(s, apart), 0.0);
  EXPECT_EQ(*association::overlap(s, turned), 0.0);

  const std::vector<Point> one = {{1, 1}};
  // Points 3 and 9 differ from the rest, so the set spans a triangle and only its size of 65 gets
  // it refused. Its first 64 points, which include both, are accepted below.
  std::vector<Point> many(65, Point{1, 1});
  many[3] = {4, 7};
  many[9] = {9, 1};
  const std::vector<Point> equal(4, Point{3, 3});
  for (const auto* bad : {&one, static_cast<const std::vector<Point>*>(&many), &equal}) {
    EXPECT_EQ(association::overlap(*bad, square).error(), Error::Geometry);
    EXPECT_EQ(association::overlap(square, *bad).error(), Error::Geometry);
  }
  EXPECT_TRUE(association::overlap(std::span(many).first(64), square).has_value());
}

TEST(RegionGeometry, LineLineMeasuresTheCommonPartOverTheShorterSegment) {
  const std::array<Point, 2> a = {Point{0, 0}, Point{100, 0}};
  struct Case {
    const char* name;
    std::array<Point, 2> b;
    double expected;
  } cases[] = {
      {"inside, reversed", {Point{40, 2}, Point{10, 2}}, 1.0},
      {"overhanging", {Point{90, -1}, Point{130, -1}}, 0.25},
      {"beyond the end", {Point{120, 0}, Point{150, 0}}, 0.0},
      {"one end too far", {Point{10, 0}, Point{60, 2.5}}, 0.0},
      {"about 16 degrees", {Point{0, 0}, Point{96, 28}}, 0.0},
      {"too short", {Point{5, 0}, Point{5, 1e-10}}, 0.0},
      {"not finite", {Point{NAN, 0}, Point{50, 0}}, 0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(association::line_line(a, c.b), c.expected) << c.name;
  // The result is a plain number with no error to return, so a segment without length scores 0 in
  // either position.
  EXPECT_EQ(association::line_line({Point{0, 0}, Point{0, 0}}, a), 0.0);
}

TEST(RegionGeometry, IntersectionClipsByEitherTurningSense) {
  const Quad a = rect(0, 0, 10, 10);
  const Quad b = rect(5, 2, 15, 8);
  // The common rectangle spans x 5 to 10 and y 2 to 8: 5 x 6 = 30.
  EXPECT_EQ(frame::intersection(a, b), 30.0);
  EXPECT_EQ(frame::intersection(a, reversed(b)), 30.0);
  EXPECT_EQ(frame::intersection(reversed(a), b), 30.0);
  EXPECT_EQ(frame::intersection(a, rect(10, 0, 20, 10)), 0.0);  // sharing an edge
  EXPECT_EQ(frame::intersection(a, rect(20, 0, 30, 10)), 0.0);
  // A diamond inside the square's corner region.
  const Quad diamond = {{Point{10, 5}, Point{15, 10}, Point{10, 15}, Point{5, 10}}};
  // The diamond has area 50 and its centre on the corner (10, 10), so a quarter of it lies in the
  // square.
  EXPECT_EQ(frame::intersection(a, diamond), 12.5);
  Quad nan = a;
  nan.corners[2].x = NAN;
  // Only the absence of NaN is required, in both argument positions; the value itself is left
  // open.
  EXPECT_FALSE(std::isnan(frame::intersection(nan, b)));
  EXPECT_FALSE(std::isnan(frame::intersection(b, nan)));
}

TEST(RegionGeometry, SameSpaceByUnionOrContainment) {
  const Quad a = rect(0, 0, 9, 9);
  // Area a is 81. A shift of 3 shares 54 of a union of 108, exactly 0.5, which still passes; a
  // shift of 3.1 shares 53.1 of 108.9, about 0.49. The rectangle from (1, 1) to (4, 9) reaches
  // only 24 / 81 by union and passes because it lies wholly inside.
  struct Case {
    const char* name;
    Quad b;
    bool same;
  } cases[] = {
      {"itself", a, true},
      {"reversed", reversed(a), true},
      {"left half (union 0.5)", rect(0, 0, 4.5, 9), true},
      {"a third of its area inside", rect(1, 1, 4, 9), true},
      {"shifted by a third (union exactly 0.5)", rect(3, 0, 12, 9), true},
      {"shifted a little more", rect(3.1, 0, 12.1, 9), false},
      {"shifted by 45 %", rect(4.05, 0, 13.05, 9), false},
      {"zero area", rect(0, 0, 9, 0), false},
      {"not finite", rect(0, 0, 9, NAN), false},
      {"disjoint", rect(20, 0, 29, 9), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame::same_space(a, c.b), c.same) << c.name;
    // The answer must not depend on which quad is the container, so each pair is also asked the
    // other way round.
    EXPECT_EQ(frame::same_space(c.b, a), c.same) << c.name;
  }
}

}  // namespace

}  // namespace association_test
