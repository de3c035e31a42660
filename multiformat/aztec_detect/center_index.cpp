#include "multiformat/aztec_detect/center_index.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numeric.hpp"

namespace barcode_multiformat::aztec_detect::center_index {

Index::Index(std::size_t width, std::size_t height)
    : columns_(std::max<std::size_t>(1, (width + cell - 1) / cell)),
      rows_(std::max<std::size_t>(1, (height + cell - 1) / cell)) {
  cells_.resize(columns_ * rows_);
}

std::size_t Index::cell_of(float x, float y) const {
  // NaN and negative positions land in the first cell, huge ones in the last.
  const std::size_t cx = std::min(columns_ - 1, quorvel::numeric::saturate<std::size_t>(std::max(x, 0.0f)) / cell);
  const std::size_t cy = std::min(rows_ - 1, quorvel::numeric::saturate<std::size_t>(std::max(y, 0.0f)) / cell);
  return cx + columns_ * cy;
}

void Index::insert(float x, float y, float size, float radius) {
  const std::size_t first = cell_of(x - radius, y - radius);
  const std::size_t last = cell_of(x + radius, y + radius);
  const std::size_t cx0 = first % columns_, cy0 = first / columns_;
  const std::size_t cx1 = last % columns_, cy1 = last / columns_;
  std::size_t chosen = std::numeric_limits<std::size_t>::max();
  for (std::size_t cy = cy0; cy <= cy1; ++cy) {
    for (std::size_t cx = cx0; cx <= cx1; ++cx) {
      for (const std::size_t n : cells_[cx + columns_ * cy]) {
        const Center& c = centers_[n];
        // The box test only saves the square root: it holds whenever the distance is below.
        if (n < chosen && std::fabs(c.x - x) < radius && std::fabs(c.y - y) < radius &&
            std::hypot(c.x - x, c.y - y) < radius)
          chosen = n;
      }
    }
  }
  if (chosen == std::numeric_limits<std::size_t>::max()) {
    centers_.push_back({1, x, y, size});
    cells_[cell_of(x, y)].push_back(centers_.size() - 1);
    return;
  }
  Center& c = centers_[chosen];
  const std::size_t old_cell = cell_of(c.x, c.y);
  const auto n = static_cast<float>(c.count);
  c.x = (x + n * c.x) / (n + 1.0f);
  c.y = (y + n * c.y) / (n + 1.0f);
  c.size = (size + n * c.size) / (n + 1.0f);
  c.count += 1;
  const std::size_t new_cell = cell_of(c.x, c.y);
  if (new_cell != old_cell) {
    std::vector<std::size_t>& from = cells_[old_cell];
    from.erase(std::find(from.begin(), from.end(), chosen));
    cells_[new_cell].push_back(chosen);
  }
}

void Index::append_distinct(const Center& b) {
  const float r = 0.2f * b.size;
  const std::size_t first = cell_of(b.x - r, b.y - r);
  const std::size_t last = cell_of(b.x + r, b.y + r);
  for (std::size_t cy = first / columns_; cy <= last / columns_; ++cy) {
    for (std::size_t cx = first % columns_; cx <= last % columns_; ++cx) {
      for (const std::size_t n : cells_[cx + columns_ * cy]) {
        const Center& a = centers_[n];
        if (std::fabs(a.x - b.x) < r && std::fabs(a.y - b.y) < r && std::hypot(a.x - b.x, a.y - b.y) < r &&
            std::fabs(a.size / b.size - 1.0f) < 0.05f)
          return;
      }
    }
  }
  centers_.push_back(b);
  cells_[cell_of(b.x, b.y)].push_back(centers_.size() - 1);
}

}  // namespace barcode_multiformat::aztec_detect::center_index
