#pragma once
// Overlap of two point sets by their convex hulls.
#include "native-core/native.hpp"

#include <array>
#include <expected>
#include <span>
#include <vector>

#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::association {

inline constexpr std::size_t max_polygon_points = 64;

// The convex hull of 2 to 64 points (monotone chain): it starts at the smallest point by x,
// then y, has no repeated or collinear vertices and turns with positive cross products
// (clockwise on an image whose y axis points down). All-collinear points give the two
// extreme points. Geometry when the count is outside 2 ... 64, a coordinate is not finite or
// exceeds 1e9 in magnitude, or fewer than two points are distinct.
std::expected<std::vector<Point>, sampling::Error> hull(std::span<const Point> points);

// How much the convex hulls of a and b overlap, in [0, 1]: two areas give the intersection
// area over the smaller area; a two-point hull against an area the fraction of that segment
// inside it; two segments the smaller of the two `line_line` values. Geometry when a hull
// fails or the result is not finite (a zero smaller area).
std::expected<double, sampling::Error> overlap(std::span<const Point> a, std::span<const Point> b);

// How much of segment b lies along segment a, in [0, 1]: 0 unless both are at least 1e-9
// long, within about 15 degrees of parallel and both ends of b lie within 2 pixels of a's
// line; otherwise the part of b's projection that falls on a, over the shorter length.
// Never fails; input that is not finite gives 0.
double line_line(const std::array<Point, 2>& a, const std::array<Point, 2>& b);

}  // namespace QUORVEL_NATIVE_NS::association
