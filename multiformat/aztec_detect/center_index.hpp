#pragma once
// Bull's-eye hits gathered into centres: a centre is the running mean of the hits merged into
// it, and a grid of 8-pixel cells finds the centres near a new hit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "multiformat/cell_grid.hpp"

namespace barcode_multiformat::aztec_detect::center_index {

struct Center {
  std::uint64_t count = 0;  // hits merged into it
  float x = 0.0f;
  float y = 0.0f;
  float size = 0.0f;  // module size in pixels
};

class Index {
 public:
  static constexpr std::size_t cell = 8;

  Index(std::size_t width, std::size_t height);

  // Merges the point into the earliest created centre closer than radius, or adds a centre.
  void insert(float x, float y, float size, float radius);

  const std::vector<Center>& centers() const { return centers_; }

  // Appends b unless a centre already listed (appended ones included) lies within 0.2 of b's
  // size and has a size within 5 % of it; the index then no longer merges by radius.
  void append_distinct(const Center& b);

 private:
  std::vector<Center> centers_;
  CellGrid grid_;
};

}  // namespace barcode_multiformat::aztec_detect::center_index
