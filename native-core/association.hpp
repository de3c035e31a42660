#pragma once
// Overlap of two point sets by their convex hulls.
#include <expected>
#include <span>

#include "native-core/native.hpp"
#include "native-core/sampling.hpp"

namespace QUORVEL_NATIVE_NS::association {

inline constexpr std::size_t max_polygon_points = 64;

// How much the convex hulls of a and b (2 to 64 points each) overlap, in [0, 1]: two areas
// give the intersection area over the smaller area; a two-point hull against an area the
// fraction of that segment inside it; two segments the length of their common part over
// the shorter length, when they lie within 15 degrees of parallel and each end of one lies
// within 2 pixels of the other's line (else 0), the smaller of the two directed values.
// Geometry when a count is outside 2 ... 64, a coordinate is not finite or exceeds 1e9 in
// magnitude, or the result is not finite.
std::expected<double, sampling::Error> overlap(std::span<const Point> a, std::span<const Point> b);

}  // namespace QUORVEL_NATIVE_NS::association
