#include "multiformat/component_geometry/outline.hpp"

#include <utility>

#include "multiformat/dm_detect/geometry.hpp"

namespace barcode_multiformat::component_geometry {

namespace {

struct SeedPoint {
  std::size_t x;
  std::size_t y;
};

// The window must lie inside the image and the image must hold all of its rows.
bool window_fits(std::span<const std::uint8_t> image, std::size_t width, const Window& w) {
  if (w.x0 >= w.x1 || w.y0 >= w.y1 || w.x1 > width) return false;
  // The last byte read is (y1 - 1) * width + x1 - 1.
  const std::size_t rows = image.size() / (width == 0 ? 1 : width);
  return w.y1 <= rows;
}

}  // namespace

std::optional<std::vector<PointF>> outline(std::span<const std::uint8_t> image, std::size_t width,
                                           std::size_t seed_x, std::size_t seed_y, Window window,
                                           AreaLimits limits) {
  const auto [x0, y0, x1, y1] = window;
  if (!(x0 < seed_x && y0 < seed_y && seed_x + 1 < x1 && seed_y + 1 < y1)) return std::nullopt;
  if (!window_fits(image, width, window)) return std::nullopt;

  const std::uint8_t value = image[seed_y * width + seed_x];
  const std::size_t window_width = x1 - x0;
  const std::size_t window_height = y1 - y0;
  std::vector<std::uint8_t> visited(window_width * window_height, 0);
  std::vector<std::size_t> row_min(window_height, x1);
  std::vector<std::size_t> row_max(window_height, x0);
  std::vector<SeedPoint> stack{{seed_x, seed_y}};
  std::size_t count = 0;
  const double maximum = limits.maximum;

  auto open = [&](std::size_t x, std::size_t y) {
    return visited[(y - y0) * window_width + (x - x0)] == 0 && image[y * width + x] == value;
  };

  while (!stack.empty()) {
    const SeedPoint p = stack.back();
    stack.pop_back();
    if (visited[(p.y - y0) * window_width + (p.x - x0)] != 0) continue;
    if (p.x <= x0 || p.y <= y0 || p.x + 1 >= x1 || p.y + 1 >= y1) return std::nullopt;

    std::size_t left = p.x;
    while (left > x0 && open(left - 1, p.y)) --left;
    if (left == x0) return std::nullopt;
    std::size_t right = p.x;
    while (right + 1 < x1 && open(right + 1, p.y)) ++right;
    if (right == x1 - 1) return std::nullopt;

    std::uint8_t* row = &visited[(p.y - y0) * window_width];
    for (std::size_t x = left; x <= right; ++x) row[x - x0] = 1;
    count += right - left + 1;
    if (static_cast<double>(count) > maximum) return std::nullopt;
    std::size_t& lo = row_min[p.y - y0];
    std::size_t& hi = row_max[p.y - y0];
    if (left < lo) lo = left;
    if (right > hi) hi = right;

    // 4-connected neighbours: one seed per stretch of open pixels above and below the run.
    for (const std::size_t ny : {p.y - 1, p.y + 1}) {
      bool in_stretch = false;
      for (std::size_t x = left; x <= right; ++x) {
        const bool o = open(x, ny);
        if (o && !in_stretch) stack.push_back({x, ny});
        in_stretch = o;
      }
    }
  }
  if (static_cast<double>(count) < static_cast<double>(limits.minimum)) return std::nullopt;

  std::vector<PointF> points;
  for (std::size_t r = 0; r < window_height; ++r) {
    if (row_min[r] > row_max[r]) continue;
    const float y = static_cast<float>(y0 + r);
    const float a = static_cast<float>(row_min[r]);
    const float b = static_cast<float>(row_max[r] + 1);
    points.push_back({a, y});
    points.push_back({b, y});
    points.push_back({b, y + 1.0f});
    points.push_back({a, y + 1.0f});
  }
  return dm_detect::hull(std::move(points));
}

std::vector<Polygon> quads(std::span<const std::uint8_t> image, std::size_t width, std::size_t seed_x,
                           std::size_t seed_y, Window window, AreaLimits limits, bool& limited) {
  std::vector<Polygon> result;
  const auto points = outline(image, width, seed_x, seed_y, window, limits);
  if (!points) return result;
  if (auto q = dm_detect::quad(*points)) result.push_back(*q);
  if (auto q = dm_detect::enclosing_quad(*points, limited, 0.0f)) result.push_back(*q);
  return result;
}

}  // namespace barcode_multiformat::component_geometry
