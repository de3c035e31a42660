#pragma once
// Finder-pattern candidates of a QR symbol (the 7 x 7-module squares of ratio 1:1:3:1:1)
// in one binary image: a row scan with column and row cross checks, merged in a cell
// index, filtered by the gradient test, outlined through their centre stones and
// checked against the 7 x 7 pattern.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/records.hpp"

namespace barcode_multiformat::qr_detect {

// One finder-pattern candidate.
struct Finder {
  std::size_t hits = 0;              // row detections merged into it
  std::optional<Polygon> quad;       // the dark centre stone, as dm_detect::quad orders it
  float x = 0.0f;                    // centre, pixels
  float y = 0.0f;
  float module = 0.0f;               // module size, pixels
};

// Whether `f` lies within two modules of a finder already given to a symbol (the smaller
// module of the two; fmin takes the other module when one is not a number).
inline bool near_used(const Finder& f, std::span<const Finder> used) {
  return std::any_of(used.begin(), used.end(), [&](const Finder& u) {
    return 2.0f * std::fmin(f.module, u.module) > std::hypot(f.x - u.x, f.y - u.y);
  });
}

struct FinderSearch {
  std::vector<Finder> finders;
  bool truncated = false;  // more than max_finders survived; the weakest were cut
};

inline constexpr std::size_t max_finders = 512;

struct CrossCheck {
  bool valid = false;
  float centre = 0.0f;  // along the checked axis
  float module = 0.0f;
};

// Searches every (height / 600)-th row (at least every row). runs is the cache's run table
// of this image, or null; rows missing from it are computed from the image.
FinderSearch finders_with_rows(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                               const binarization::RunTable* runs);

// The 1:1:3:1:1 check along column x (vertical) or row y through the dark pixel (x, y),
// every run counted up to ceil(12 x module) pixels.
CrossCheck cross(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, std::size_t x,
                 float module, std::size_t y, bool vertical);

// cross with the runs it read remembered per column (vertical) or per row: a later check on
// the same line from a start inside the same dark centre run, whose cap reaches every run
// read, reads the same runs and takes them from here. Runs cut short by the cap are not
// remembered. Answers are cross's for the same arguments; the image must stay unchanged.
class CrossMemo {
 public:
  CrossMemo(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, bool vertical);
  CrossCheck check(std::size_t x, float module, std::size_t y);

  struct Runs {
    std::size_t s = 1, e = 0;  // the centre run [s, e); empty when nothing is remembered
    std::size_t light_before = 0, dark_before = 0, light_after = 0, dark_after = 0;
  };

 private:
  std::span<const std::uint8_t> image_;
  std::size_t width_, height_;
  bool vertical_;
  std::vector<Runs> lines_;
  // Per line, pixels [first, second) known to be dark (empty when none are).
  std::vector<std::pair<std::size_t, std::size_t>> dark_;
};

// The 7 x 7 pattern test through the centre-stone quad at three scales. A finder without
// a quad, or whose quad gives no transform, passes.
bool isolated_finder_valid(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                           const Finder& finder);

// Drops (keeping order) every finder whose surroundings of radius 4 modules show edges
// along one direction only.
void keep_two_direction_finders(std::vector<Finder>& finders, std::span<const std::uint8_t> image,
                                std::size_t width, std::size_t height);

namespace finder_index {

// Finder indices by the 32 x 32-pixel cell of their centre, for the merge step of one search.
class Index {
 public:
  Index(std::size_t width, std::size_t height);

  std::size_t columns() const { return columns_; }
  std::size_t rows() const { return rows_; }
  std::size_t cell_of(float x, float y) const;
  void insert(std::size_t cell, std::size_t finder);
  void move(std::size_t from, std::size_t to, std::size_t finder);

  // The lowest index among the finders of the cells covering [x0, x1] x [y0, y1] for
  // which match answers true, or nothing. Falls back to scanning 0..count - 1 when the
  // list is no larger than the box of cells.
  template <typename Match>
  std::optional<std::size_t> lowest_match(float x0, float y0, float x1, float y1, std::size_t count,
                                          Match&& match) const;

 private:
  std::size_t column_of(float x) const;
  std::size_t row_of(float y) const;

  std::size_t columns_;
  std::size_t rows_;
  std::vector<std::vector<std::size_t>> cells_;
};

template <typename Match>
std::optional<std::size_t> Index::lowest_match(float x0, float y0, float x1, float y1, std::size_t count,
                                               Match&& match) const {
  const std::size_t c0 = column_of(x0), c1 = column_of(x1);
  const std::size_t r0 = row_of(y0), r1 = row_of(y1);
  const std::size_t box = (c1 - c0 + 1) * (r1 - r0 + 1);
  if (count <= box) {
    for (std::size_t i = 0; i < count; ++i)
      if (match(i)) return i;
    return std::nullopt;
  }
  std::optional<std::size_t> best;
  for (std::size_t r = r0; r <= r1; ++r)
    for (std::size_t c = c0; c <= c1; ++c)
      for (const std::size_t i : cells_[r * columns_ + c])
        if ((!best || i < *best) && match(i)) best = i;
  return best;
}

}  // namespace finder_index

}  // namespace barcode_multiformat::qr_detect
