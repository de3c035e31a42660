/*
 * Checks that a quad is finite and strictly convex, then solves for the projective matrix that
 * carries the unit square onto it.
 */
#include "native-core/scan.hpp"

#include <cmath>

namespace QUORVEL_NATIVE_NS::scan {

namespace {
double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }
}  // namespace

std::expected<sampling::Transform, sampling::Error> transform(const Quad& quad) {
  using sampling::Error;
  const auto& p = quad.corners;
  for (const Point& c : p)
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) return std::unexpected(Error::Geometry);

  // Strictly convex: every corner turns the same way, none (nearly) straight.
  double previous = 0.0;
  for (int i = 0; i < 4; ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % 4];
    const Point& c = p[(i + 2) % 4];
    const double turn = cross(b.x - a.x, b.y - a.y, c.x - b.x, c.y - b.y);
    if (!std::isfinite(turn) || std::fabs(turn) < 1e-9) return std::unexpected(Error::Geometry);
    // Either winding is accepted, but a change of sign means a dent or crossing edges.
    if (i > 0 && (turn > 0) != (previous > 0)) return std::unexpected(Error::Geometry);
    previous = turn;
  }

  const double x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y;
  const double x2 = p[2].x, y2 = p[2].y, x3 = p[3].x, y3 = p[3].y;
  const double dx1 = x1 - x2, dy1 = y1 - y2, dx2 = x3 - x2, dy2 = y3 - y2;
  const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
  const double den = cross(dx1, dy1, dx2, dy2);
  if (!std::isfinite(den) || std::fabs(den) < 1e-12) return std::unexpected(Error::Geometry);
  double g = 0.0, h = 0.0;
  // Both sums are zero for a parallelogram, such as (0,0), (10,0), (10,5), (0,5); g and h then
  // stay 0 and the map is affine.
  if (sx != 0.0 || sy != 0.0) {
    g = cross(sx, sy, dx2, dy2) / den;
    h = cross(dx1, dy1, sx, sy) / den;
  }
  // Rows give x, y and the divisor: at (1, 0) x is (x1 + g * x1) / (1 + g) = x1.
  return sampling::Transform::create({x1 - x0 + g * x1, x3 - x0 + h * x3, x0,  //
                                      y1 - y0 + g * y1, y3 - y0 + h * y3, y0,  //
                                      g, h, 1.0});
}

}  // namespace QUORVEL_NATIVE_NS::scan
