#pragma once
// Planar geometry that turns the pixels of a connected component into candidate
// symbol outlines: convex hull, reduction to four dominant corners, and the
// smallest quadrilateral whose sides lie on edge lines of the outline.
//
// Several readers depend on the exact input order, output order and degenerate
// cases of these helpers, so they are deterministic down to tie-breaking.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/records.hpp"

namespace barcode_multiformat::dm_detect {

// Four corner points in polygon order.
using Quad = Polygon;

// The line through one polygon edge from e to f, as a·x + b·y ≥ c for the inside.
// The coefficients are not normalised: a and b scale with the edge length.
struct EdgeLine {
  float a = 0.0f;
  float b = 0.0f;
  float c = 0.0f;
};

// (b − a) × (c − a): positive when a, b, c turn the way a positively oriented
// polygon does (clockwise on screen, since y grows downward).
float turn(PointF a, PointF b, PointF c);

// Convex hull by monotone chain. Returns a positively oriented polygon starting at the
// point with the smallest x (smallest y among those), without collinear vertices; with
// fewer than four distinct points, the points sorted by x then y without exact
// duplicates; with fewer than two points, the input unchanged.
std::vector<PointF> hull(std::vector<PointF> points);

// hull for points already in the order hull sorts them into (by x then y in the total order,
// exact repeats side by side): the same polygon, without the sort.
std::vector<PointF> hull_of_sorted(std::vector<PointF> points);

// Cuts a convex polygon down to four of its vertices by repeatedly removing the vertex
// whose removal cuts off the smallest triangle (lowest index on ties). The survivors
// keep their polygon order. Nothing for fewer than four vertices.
std::optional<Quad> quad(std::vector<PointF> polygon);

// One edge line per edge number, in the order of the list. Edge i runs from point i to
// point (i + 1) mod n; edge numbers are taken modulo n. A positive margin moves every
// line outward so that an axis-aligned square of that half-side centred on each vertex
// stays inside. Empty when there are no points.
std::vector<EdgeLine> edge_lines(std::span<const PointF> points, std::span<const std::size_t> edges,
                                 float margin);

// The smallest positively oriented quadrilateral whose four sides lie on lines of the
// polygon's (at most twelve) longest edges and which no selected line cuts. Corners come
// in the order (i, j), (j, k), (k, l), (l, i) of the chosen lines i < j < k < l. ORs
// `limited` with (more than twelve points), since edges beyond twelve are not considered;
// fewer than four points give nothing and leave the flag alone.
std::optional<Quad> enclosing_quad(std::span<const PointF> points, bool& limited, float margin);

}  // namespace barcode_multiformat::dm_detect
