#include "multiformat/aztec_detect/center_index.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numeric.hpp"

namespace barcode_multiformat::aztec_detect::center_index {

Index::Index(std::size_t width, std::size_t height) : grid_(width, height, cell) {}

void Index::insert(float x, float y, float size, float radius) {
  // The earliest created centre closer than radius: the least index, whatever the order the
  // cells list them in.
  std::size_t chosen = std::numeric_limits<std::size_t>::max();
  grid_.for_each_near(x, y, radius, [&](std::size_t n) {
    const Center& c = centers_[n];
    // The box test only saves the square root: it holds whenever the distance is below.
    if (n < chosen && std::fabs(c.x - x) < radius && std::fabs(c.y - y) < radius &&
        std::hypot(c.x - x, c.y - y) < radius)
      chosen = n;
    return false;
  });
  if (chosen == std::numeric_limits<std::size_t>::max()) {
    centers_.push_back({1, x, y, size});
    grid_.add(centers_.size() - 1, x, y);
    return;
  }
  Center& c = centers_[chosen];
  const float old_x = c.x, old_y = c.y;
  const auto n = static_cast<float>(c.count);
  c.x = (x + n * c.x) / (n + 1.0f);
  c.y = (y + n * c.y) / (n + 1.0f);
  c.size = (size + n * c.size) / (n + 1.0f);
  c.count += 1;
  grid_.move(chosen, old_x, old_y, c.x, c.y);
}

void Index::append_distinct(const Center& b) {
  const float r = 0.2f * b.size;
  bool near = false;
  grid_.for_each_near(b.x, b.y, r, [&](std::size_t n) {
    const Center& a = centers_[n];
    near = std::fabs(a.x - b.x) < r && std::fabs(a.y - b.y) < r && std::hypot(a.x - b.x, a.y - b.y) < r &&
           std::fabs(a.size / b.size - 1.0f) < 0.05f;
    return near;
  });
  if (near) return;
  centers_.push_back(b);
  grid_.add(centers_.size() - 1, b.x, b.y);
}

}  // namespace barcode_multiformat::aztec_detect::center_index
