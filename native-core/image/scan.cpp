/*
 * Builds the projective matrix that carries the unit square onto a quadrilateral and evaluates
 * such matrices at region points. transform first rejects corners that form no usable quad, then
 * solves the matrix in closed form. project turns a sample index into a position along a scan line
 * and passes it to project_point, which does the perspective division. No state is kept between
 * calls.
 */
#include "native-core/image/scan.hpp"

#include <cmath>

#include "native-core/image/packed.hpp"

namespace QUORVEL_NATIVE_NS::scan {

namespace {
constexpr double min_turn = 1e-9;
constexpr double min_denominator = 1e-12;
constexpr double min_projective = 1e-9;
constexpr double inverse_samples = 1.0 / line_samples;  // exact: a power of two

double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }
}  // namespace

std::expected<sampling::Transform, sampling::Error> transform(const Quad& quad) {
  using sampling::Error;
  const auto& p = quad.corners;
  for (const Point& c : p)
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) return std::unexpected(Error::Geometry);
  const double x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y;
  const double x2 = p[2].x, y2 = p[2].y, x3 = p[3].x, y3 = p[3].y;

  // Strictly convex: every corner turns the same way, none (nearly) straight. The turns
  // are tested corner by corner; a product of neighbours below 0 is a change of sense.
  const double turns[4] = {
      cross(x1 - x0, y1 - y0, x2 - x1, y2 - y1), cross(x2 - x1, y2 - y1, x3 - x2, y3 - y2),
      cross(x3 - x2, y3 - y2, x0 - x3, y0 - y3), cross(x0 - x3, y0 - y3, x1 - x0, y1 - y0)};
  // The unit square gives four turns of 1, or four of -1 in the other sense, and both pass.
  // Comparing three neighbouring pairs is enough to cover all four signs. The magnitude test runs
  // first, so a product cannot underflow to 0 and hide a change of sign.
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(turns[i]) || std::fabs(turns[i]) < min_turn)
      return std::unexpected(Error::Geometry);
    if (i > 0 && turns[i - 1] * turns[i] < 0) return std::unexpected(Error::Geometry);
  }

  // A parallelogram maps affinely; otherwise the perspective terms g and h.
  const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
  double g = 0.0, h = 0.0;
  if (sx != 0.0 || sy != 0.0) {
    const double dx1 = x1 - x2, dy1 = y1 - y2, dx2 = x3 - x2, dy2 = y3 - y2;
    const double den = cross(dx1, dy1, dx2, dy2);
    // Written as a negated >= so that a NaN denominator is refused too.
    if (!(std::fabs(den) >= min_denominator)) return std::unexpected(Error::Geometry);
    g = cross(sx, sy, dx2, dy2) / den;
    h = cross(dx1, dy1, sx, sy) / den;
  }
  // At (1, 0) the rows give x1 * (1 + g) over 1 + g, which is x1; the g and h terms in the first
  // two columns exist for this cancellation.
  return sampling::Transform::create({x1 - x0 + g * x1, x3 - x0 + h * x3, x0,  //
                                      y1 - y0 + g * y1, y3 - y0 + h * y3, y0,  //
                                      g, h, 1.0});
}

std::expected<Point, sampling::Error> project(const sampling::Transform& transform, bool across,
                                              double s, double c) {
  // For s = 127.5 this is 128 * 1.3 / 512 - 0.15 = 0.175.
  const double t = (s + 0.5) * 1.3 * inverse_samples - line_margin;
  return across ? project_point(transform, c, t) : project_point(transform, t, c);
}

std::expected<Point, sampling::Error> project_point(const sampling::Transform& transform, double u,
                                                    double v) {
  const auto& m = transform.m;
  const double d = m[6] * u + m[7] * v + m[8];
  if (!std::isfinite(d) || std::fabs(d) < min_projective)
    return std::unexpected(sampling::Error::Geometry);
  // Both coordinates in one division (packed::Projection).
  const auto [x, y] = packed::Projection(m).at(u, v, d);
  const Point p{x, y};
  // A small but accepted d can still overflow the quotient, so the result is tested again.
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::unexpected(sampling::Error::Geometry);
  return p;
}

}  // namespace QUORVEL_NATIVE_NS::scan
