#pragma once
// Plain geometry records shared by every native configuration and the front end.
#include <algorithm>
#include <array>
#include <cmath>

namespace quorvel::geom {

struct Point {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Four corner points in pixels, in the order the producer gives them.
struct Quad {
  std::array<Point, 4> corners{};
  friend bool operator==(const Quad&, const Quad&) = default;
};

// Whether every corner is a finite point: a quad with a NaN or infinite corner has no
// area, side or overlap to compare.
inline bool finite(const Quad& q) {
  return std::all_of(q.corners.begin(), q.corners.end(),
                     [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

}  // namespace quorvel::geom
