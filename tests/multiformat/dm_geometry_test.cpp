/*
 * Pins the point and polygon routines that reduce a cloud or outline to four corners. Points go
 * through hull, which gives a convex polygon of positive turn, and from there either to quad,
 * which keeps four of its vertices, or to enclosing_quad, which intersects lines along its edges
 * and may yield corners that are no vertices. Expected polygons are mostly compared as whole
 * lists, so the starting corner and the winding are part of what is checked. With y pointing down,
 * a positive turn is clockwise on screen.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "multiformat/dm_detect/geometry.hpp"

namespace dm_geometry_test {

namespace {

using barcode_multiformat::PointF;
using barcode_multiformat::dm_detect::Quad;
namespace dm = barcode_multiformat::dm_detect;

using Points = std::vector<PointF>;

Points quad_points(const Quad& q) { return Points(q.begin(), q.end()); }

// A 4 by 4 square with its corners cut: the long sides measure 2, the cuts about 1.41. The list
// starts with the top side, whereas hull starts the same shape at (0,1).
const Points octagon{{1, 0}, {3, 0}, {4, 1}, {4, 3}, {3, 4}, {1, 4}, {0, 3}, {0, 1}};
const Points square_tl_first{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
const Points square_tr_first{{4, 0}, {4, 4}, {0, 4}, {0, 0}};

TEST(DmHull, FewPointsComeBackAsGivenOrSortedWithoutRepeats) {
  EXPECT_TRUE(dm::hull({}).empty());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN never equals itself, so this result is checked with isnan instead of going into the table
  // below.
  const Points lone = dm::hull({{nan, 2}});
  ASSERT_EQ(lone.size(), 1u);
  EXPECT_TRUE(std::isnan(lone[0].x));

  struct Case {
    Points in, out;
  };
  const float next_to_one = std::nextafter(1.0f, 2.0f);
  const std::vector<Case> cases{
      {{{3, 1}, {1, 5}}, {{1, 5}, {3, 1}}},
      {{{2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}}, {{2, 2}}},
      {{{1, 3}, {1, 1}, {0, 9}, {1, 3}}, {{0, 9}, {1, 1}, {1, 3}}},
      // −0 and +0 compare equal, so they are one point.
      {{{-0.0f, 0}, {0.0f, 0}, {1, 1}, {0.0f, -0.0f}}, {{-0.0f, 0}, {1, 1}}},
      // A point a tiny step away is a different point.
      {{{1, 1}, {next_to_one, 1}, {1, 1}}, {{1, 1}, {next_to_one, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(dm::hull(c.in), c.out);
}

TEST(DmHull, SquareInEveryInputOrderStartsTopLeftClockwiseOnScreen) {
  std::array<std::size_t, 4> perm{0, 1, 2, 3};
  // The indices start sorted, so next_permutation visits all 24 orders before it returns false.
  do {
    Points in;
    for (const std::size_t i : perm) in.push_back(square_tl_first[i]);
    EXPECT_EQ(dm::hull(in), square_tl_first);
    // The repeats go to the far end and the front, so they need not be neighbours in the input:
    // order 0 1 2 3 becomes 2 0 1 2 3 1.
    in.push_back(in[1]);
    in.insert(in.begin(), in[2]);
    EXPECT_EQ(dm::hull(in), square_tl_first);
  } while (std::next_permutation(perm.begin(), perm.end()));
}

TEST(DmHull, CollinearPointsAreNeverVertices) {
  EXPECT_EQ(dm::hull({{3, 3}, {0, 0}, {2, 2}, {1, 1}, {2, 2}}), (Points{{0, 0}, {3, 3}}));
  // All x are equal here, so y alone decides which end comes first.
  EXPECT_EQ(dm::hull({{0, 5}, {0, 1}, {0, 3}, {0, 2}}), (Points{{0, 1}, {0, 5}}));
  // The middles of the top and left edges and an inner point are dropped.
  EXPECT_EQ(dm::hull({{0, 0}, {2, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}, {1, 1}}), square_tl_first);
  EXPECT_EQ(dm::hull(octagon).front(), (PointF{0, 1}));
}

TEST(DmHull, CloudGivesPositivelyOrientedPolygonContainingEveryPoint) {
  // Deterministic pseudo-random clouds with many repeated coordinates.
  std::uint32_t state = 12345;
  // Coordinates are multiples of 0.5 from 0 to 20. Their differences and products are exact in
  // float, so the turns below can be compared with zero without a tolerance.
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>((state >> 16) % 41) * 0.5f;
  };
  for (int round = 0; round < 50; ++round) {
    Points cloud;
    // Braces evaluate left to right, so x is drawn before y and the clouds are the same on every
    // compiler.
    for (int i = 0; i < 60; ++i) cloud.push_back({next(), next()});
    const Points h = dm::hull(cloud);
    ASSERT_GE(h.size(), 3u);
    EXPECT_EQ(h.front(), *std::min_element(cloud.begin(), cloud.end(), [](PointF a, PointF b) {
      return a.x < b.x || (a.x == b.x && a.y < b.y);
    }));
    const std::size_t n = h.size();
    for (std::size_t i = 0; i < n; ++i) {
      // The strict test rules out collinear vertices; cloud points may lie on an edge, so the next
      // check admits zero.
      EXPECT_GT(dm::turn(h[i], h[(i + 1) % n], h[(i + 2) % n]), 0.0f);
      for (const PointF p : cloud) EXPECT_GE(dm::turn(h[i], h[(i + 1) % n], p), 0.0f);
    }
  }
}

TEST(DmHull, PointsThatAreNotNumbersDoNotBreakIt) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Points in{{0, 0}, {nan, 1}, {4, 0}, {1, nan}, {4, 4}, {-nan, -nan}, {0, 4}, {inf, 2}, {2, -inf}};
  const Points h = dm::hull(in);
  // Unordered turns stop the dropping, so the chain may revisit points, but it stays bounded.
  EXPECT_LE(h.size(), 2 * in.size());
  (void)dm::quad(h);
  // The results are ignored: these calls only have to return, even for the raw list that never
  // went through hull.
  bool limited = false;
  (void)dm::enclosing_quad(h, limited, 0.0f);
  (void)dm::enclosing_quad(in, limited, 0.0f);
}

TEST(DmQuad, KeepsFourDominantCornersInPolygonOrder) {
  EXPECT_FALSE(dm::quad({{0, 0}, {1, 0}, {1, 1}}).has_value());
  EXPECT_FALSE(dm::quad({}).has_value());

  // The list does not start at its smallest x, so sorting or rotating it would show.
  const Points four{{5, 1}, {9, 3}, {2, 8}, {0, 0}};  // four vertices come back as they are
  ASSERT_TRUE(dm::quad(four).has_value());
  EXPECT_EQ(quad_points(*dm::quad(four)), four);

  // (2,0) lies on the top edge and has size 0, the others 8 or 16, so it is the one to go.
  const auto five = dm::quad({{0, 0}, {2, 0}, {4, 0}, {4, 4}, {0, 4}});
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(quad_points(*five), square_tl_first);

  // All eight sizes are 2: each tie removes the lowest index.
  const auto eight = dm::quad(octagon);
  ASSERT_TRUE(eight.has_value());
  // Sizes are renewed after each removal. Without (1,0), its neighbours (0,1) and (3,0) grow to 6
  // and 4, so (4,1) goes next, then (3,4) and (0,3), which leaves every second vertex.
  EXPECT_EQ(quad_points(*eight), (Points{{3, 0}, {4, 3}, {1, 4}, {0, 1}}));
}

TEST(DmQuad, SizeThatIsNotANumberIsRemovedLast) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first vertex spoils its own size and those of its neighbours (4,0) and (0,4). Of the two
  // sizes left, (2,4) has 0 and (4,4) has 8.
  const auto q = dm::quad({{nan, nan}, {4, 0}, {4, 4}, {2, 4}, {0, 4}});
  ASSERT_TRUE(q.has_value());
  EXPECT_TRUE(std::isnan((*q)[0].x));
  EXPECT_EQ((*q)[1], (PointF{4, 0}));
  EXPECT_EQ((*q)[2], (PointF{4, 4}));
  EXPECT_EQ((*q)[3], (PointF{0, 4}));
}

TEST(DmQuad, ManyVertexOutlineReducesToItsCorners) {
  // Pixel-row corners of a rectangle whose corners are cut off.
  Points outline;
  for (int y = 0; y <= 40; ++y) {
    // The inset falls 3, 2, 1, 0 over the first rows and rises again over the last: row 0 spans x
    // 13 to 67, row 3 spans 10 to 70.
    const float inset = y < 3 ? static_cast<float>(3 - y) : y > 37 ? static_cast<float>(y - 37) : 0.0f;
    outline.push_back({10 + inset, static_cast<float>(y) + 5});
    outline.push_back({70 - inset, static_cast<float>(y) + 5});
  }
  const auto q = dm::quad(dm::hull(outline));
  ASSERT_TRUE(q.has_value());
  for (const PointF p : *q) {
    // Any point along a cut may stand for its corner, so x may be off by 3, and y likewise.
    EXPECT_TRUE(p.x <= 13 || p.x >= 67) << p.x;
    EXPECT_TRUE(p.y <= 8 || p.y >= 42) << p.y;
  }
}

TEST(DmEnclosingQuad, SquareComesBackTopRightFirst) {
  bool limited = false;
  const auto q = dm::enclosing_quad(square_tl_first, limited, 0.0f);
  ASSERT_TRUE(q.has_value());
  // Each corner is where one edge's line meets the next one's; the top and right lines meet first,
  // at (4,0).
  EXPECT_EQ(quad_points(*q), square_tr_first);
  EXPECT_FALSE(limited);
}

TEST(DmEnclosingQuad, OctagonGivesTheSquareOfItsLongSides) {
  bool limited = false;
  const auto q = dm::enclosing_quad(octagon, limited, 0.0f);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(quad_points(*q), square_tr_first);

  // The hull of the same points starts at (0,1); its first long edge is still the top.
  const Points h = dm::hull(octagon);
  ASSERT_EQ(h.size(), 8u);
  const auto qh = dm::enclosing_quad(h, limited, 0.0f);
  ASSERT_TRUE(qh.has_value());
  EXPECT_EQ(h.front(), (PointF{0, 1}));
  EXPECT_EQ(quad_points(*qh), square_tr_first);
  EXPECT_FALSE(limited);
}

TEST(DmEnclosingQuad, MarginMovesEveryLineOutward) {
  bool limited = false;
  const auto q = dm::enclosing_quad(square_tl_first, limited, 1.0f);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(quad_points(*q), (Points{{5, -1}, {5, 5}, {-1, 5}, {-1, -1}}));

  // The indices are deliberately out of order: lines come back in the order asked for.
  const std::array<std::size_t, 2> edges{2, 0};
  const auto lines = dm::edge_lines(square_tl_first, edges, 0.5f);
  ASSERT_EQ(lines.size(), 2u);
  // Edge 2 runs (4,4) → (0,4): −4y ≥ −16 − 2, i.e. y ≤ 4.5.
  EXPECT_EQ(lines[0].a, 0.0f);
  EXPECT_EQ(lines[0].b, -4.0f);
  // The margin is scaled by the edge length: −16 − 0.5 · 4 = −18.
  EXPECT_EQ(lines[0].c, -18.0f);
  EXPECT_EQ(lines[1].b, 4.0f);
  // Edge 0 runs (0,0) → (4,0): 4y ≥ −2, i.e. y ≥ −0.5.
  EXPECT_EQ(lines[1].c, -2.0f);
  EXPECT_TRUE(dm::edge_lines({}, edges, 0.0f).empty());
}

// The angle grows from x towards y, which gives the positive orientation enclosing_quad needs.
Points regular_polygon(int n, float radius) {
  Points p;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * std::numbers::pi * i / n;
    p.push_back({static_cast<float>(50 + radius * std::cos(a)), static_cast<float>(50 + radius * std::sin(a))});
  }
  return p;
}

TEST(DmEnclosingQuad, FlagReportsDiscardedEdgesAndIsNeverCleared) {
  // Both starting values are tried, because a call may set the flag but must otherwise leave it
  // alone. Thirteen edges are one too many, twelve still fit.
  for (const bool before : {false, true}) {
    bool limited = before;
    EXPECT_TRUE(dm::enclosing_quad(regular_polygon(13, 20), limited, 0.0f).has_value());
    EXPECT_TRUE(limited);

    limited = before;
    EXPECT_TRUE(dm::enclosing_quad(regular_polygon(12, 20), limited, 0.0f).has_value());
    EXPECT_EQ(limited, before);

    limited = before;
    EXPECT_FALSE(dm::enclosing_quad(Points{{0, 0}, {4, 0}, {4, 4}}, limited, 0.0f).has_value());
    EXPECT_EQ(limited, before);
  }
}

TEST(DmEnclosingQuad, QuadFromManyEdgesHoldsTheWholePolygon) {
  const Points p = regular_polygon(40, 30);
  bool limited = false;
  const auto q = dm::enclosing_quad(p, limited, 0.0f);
  ASSERT_TRUE(q.has_value());
  EXPECT_TRUE(limited);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_GT(dm::turn((*q)[i], (*q)[(i + 1) % 4], (*q)[(i + 2) % 4]), 0.0f);
    // The turn grows with the side's length: on a side about 60 long, −0.5 is less than 0.01
    // outside, which leaves room for rounding.
    for (const PointF v : p) EXPECT_GE(dm::turn((*q)[i], (*q)[(i + 1) % 4], v), -0.5f);
  }
}

TEST(DmEnclosingQuad, DegenerateOutlinesGiveNothing) {
  bool limited = false;
  // A segment walked back and forth: every pair of lines is parallel.
  EXPECT_FALSE(dm::enclosing_quad(Points{{0, 0}, {2, 0}, {4, 0}, {2, 0}}, limited, 0.0f).has_value());
  // Negatively oriented square: its lines admit no positive quadrilateral.
  EXPECT_FALSE(dm::enclosing_quad(Points{{0, 0}, {0, 4}, {4, 4}, {4, 0}}, limited, 0.0f).has_value());
  // Finding no quadrilateral is not the same as discarding edges, so the flag stays down.
  EXPECT_FALSE(limited);
}

}  // namespace

}  // namespace dm_geometry_test
