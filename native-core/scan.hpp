#pragma once
// The transform of a candidate region: the unit square mapped onto its quadrilateral.
#include <expected>

#include "native-core/native.hpp"
#include "native-core/sampling.hpp"

namespace QUORVEL_NATIVE_NS::scan {

// The projective transform taking (0, 0), (1, 0), (1, 1), (0, 1) to the quad's corners
// p0 ... p3. Geometry when a coordinate is not finite, the quad is not strictly convex
// (a corner turn not finite, below 1e-9 in magnitude or of the other sign than the one
// before it), the projective denominator is below 1e-12 in magnitude, or the matrix is
// not a valid transform.
std::expected<sampling::Transform, sampling::Error> transform(const Quad& quad);

}  // namespace QUORVEL_NATIVE_NS::scan
