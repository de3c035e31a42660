#pragma once
// Plain geometry records shared by every native configuration and the front end.
#include <array>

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

}  // namespace quorvel::geom
