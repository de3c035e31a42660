#pragma once
// Region coordinates: the unit square of a candidate region mapped onto its quadrilateral,
// and positions on a 512-sample scan line mapped to pixels.
#include "native-core/native.hpp"

#include <expected>

#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::scan {

// The projective transform taking (0, 0), (1, 0), (1, 1), (0, 1) to the quad's corners
// p0 ... p3, so u runs along p0 -> p1 and v along p0 -> p3; either turning sense. Geometry
// when a coordinate is not finite, the quad is not strictly convex (a corner turn not
// finite, below 1e-9 in magnitude or of the other sign than the one before it), the
// projective denominator is below 1e-12 in magnitude, or the matrix is not a valid
// transform.
std::expected<sampling::Transform, sampling::Error> transform(const Quad& quad);

// Samples on a full line: index k of 512 sits at t = (k + 0.5) * 1.3 / 512 - 0.15, so the
// line reaches 15 % of the region beyond either edge and index 255.5 is its middle.
inline constexpr double line_samples = 512.0;
inline constexpr double line_margin = 0.15;

// The pixel of sample index s (any real, -0.5 ... 511.5 covering the line) on the line at
// cross coordinate c: (u, v) = (t, c), or (c, t) when `across` is set. The point is shifted
// by half a pixel on both axes so that integers fall on pixel centres. Geometry when the
// projective denominator is not finite or below 1e-9 in magnitude, or the point is not
// finite.
std::expected<Point, sampling::Error> project(const sampling::Transform& transform, bool across,
                                              double s, double c);

// The pixel of the region point (u, v), shifted by half a pixel on both axes like `project`;
// the same Geometry failures.
std::expected<Point, sampling::Error> project_point(const sampling::Transform& transform, double u,
                                                    double v);

}  // namespace QUORVEL_NATIVE_NS::scan
