#pragma once
// A grid of square cells over an image, each holding the indices of the points (centres of
// candidate symbols) that lie in it, to find the points near a position without looking at
// every point: on fine textures a detector can gather a point every few pixels.
//
// A point lies in the cell of its truncated position, clamped to the grid (NaN and negative
// positions in the first row or column, huge ones in the last). Every point closer to (x, y)
// than r along both axes lies in a cell that the box (x, y) +- (r + 1) touches: the extra
// pixel keeps float rounding of the box's edges from ever leaving such a point out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/numeric.hpp"

namespace barcode_multiformat {

class CellGrid {
 public:
  CellGrid(std::size_t width, std::size_t height, std::size_t cell)
      : cell_(std::max<std::size_t>(1, cell)),
        columns_(std::max<std::size_t>(1, (width + cell_ - 1) / cell_)),
        rows_(std::max<std::size_t>(1, (height + cell_ - 1) / cell_)),
        first_(columns_ * rows_, none) {}

  std::size_t cell_of(float x, float y) const {
    const std::size_t cx = std::min(columns_ - 1, quorvel::numeric::saturate<std::size_t>(std::max(x, 0.0f)) / cell_);
    const std::size_t cy = std::min(rows_ - 1, quorvel::numeric::saturate<std::size_t>(std::max(y, 0.0f)) / cell_);
    return cx + columns_ * cy;
  }

  // Calls f(index) for every point in the cells near (x, y) (see above), cell by cell, in no
  // particular order within a cell; stops when f returns true.
  template <typename F>
  void for_each_near(float x, float y, float r, F&& f) const {
    const float reach = r + 1.0f;
    const std::size_t first = cell_of(x - reach, y - reach);
    const std::size_t last = cell_of(x + reach, y + reach);
    for (std::size_t cy = first / columns_; cy <= last / columns_; ++cy)
      for (std::size_t cx = first % columns_; cx <= last % columns_; ++cx)
        for (std::uint32_t n = first_[cx + columns_ * cy]; n != none; n = next_[n])
          if (f(std::size_t{n})) return;
  }

  // Each index is added once; an index of 2^32 - 1 or more throws std::length_error.
  void add(std::size_t index, float x, float y) {
    if (index >= none) throw std::length_error("CellGrid: point index past 32 bits");
    if (index >= next_.size()) next_.resize(index + 1, none);
    link(static_cast<std::uint32_t>(index), cell_of(x, y));
  }

  // The point moved from (from_x, from_y) to (to_x, to_y).
  void move(std::size_t index, float from_x, float from_y, float to_x, float to_y) {
    const std::size_t from = cell_of(from_x, from_y), to = cell_of(to_x, to_y);
    if (from == to || index >= next_.size()) return;
    const auto point = static_cast<std::uint32_t>(index);
    for (std::uint32_t* at = &first_[from]; *at != none; at = &next_[*at])
      if (*at == point) {
        *at = next_[point];
        link(point, to);
        return;
      }
  }

 private:
  static constexpr std::uint32_t none = 0xFFFF'FFFFu;

  void link(std::uint32_t point, std::size_t cell) {
    next_[point] = first_[cell];
    first_[cell] = point;
  }

  std::size_t cell_;
  std::size_t columns_;
  std::size_t rows_;
  // Each cell's points as a list threaded through next_: the cell's first point (none when
  // it is empty), and each point's successor in its cell. An image of megapixels has tens of
  // thousands of cells, nearly all empty: a 4-byte head each, not an empty vector of 24.
  std::vector<std::uint32_t> first_;
  std::vector<std::uint32_t> next_;
};

}  // namespace barcode_multiformat
