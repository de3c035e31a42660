#pragma once
// The block localiser: a fast, axis-aligned finder of bar areas on an 8 x 8-pixel cell grid
// of a reduced copy of the image.
#include "native-core/native.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::localize {

// One bar area in pixels of the input image: the component's cell bounds widened by one
// cell on every side and clipped to the image (right and bottom exclusive), and the share
// of its (unwidened) cell box that the component fills, in [1/3, 1].
struct CellBox {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
  double fill = 0.0;
};

// Reusable state: every buffer only grows, so repeated calls at one image size allocate
// nothing.
class Localizer {
 public:
  // At most max_boxes boxes, best fill first (then larger area, then top, then left);
  // borrowed until the next call. Allocation when a buffer cannot grow. The view is valid.
  std::expected<std::span<const CellBox>, sampling::Error> detect(const sampling::ImageView& image);

  static constexpr std::size_t max_boxes = 12;
  // Longest side of the reduced image the cells are laid on.
  static constexpr std::uint64_t max_side = 1536;
  static constexpr std::uint64_t cell = 8;

  // Boxes found beyond the first max_boxes by the last call.
  std::uint64_t omitted() const { return omitted_; }
  // Whether the last call was cut short by a work limit; this localiser has none, so it is
  // always false after detect.
  bool limited() const { return limited_; }
  // The session's stripe stage reports its own counts through these two values.
  void set_counts(std::uint64_t omitted, bool limited) {
    omitted_ = omitted;
    limited_ = limited;
  }

 private:
  std::vector<std::uint8_t> gray_;
  std::vector<std::uint8_t> pairs_;  // per cell: vertical-bar flag, horizontal-bar flag
  std::vector<std::uint8_t> flags_;
  std::vector<std::uint8_t> marks_;
  std::vector<std::uint64_t> queue_;
  std::vector<CellBox> boxes_;
  std::uint64_t omitted_ = 0;
  bool limited_ = false;
};

// The reduction both cell localisers share: factor f = ceil(max(width, height) / 1536),
// reduced pixel (x, y) = input pixel (x f, y f), gray as is, colour (77 R + 150 G + 29 B) >> 8.
struct Reduction {
  std::uint64_t factor = 1;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t cells_x = 0;
  std::uint64_t cells_y = 0;
};
Reduction reduction_of(const sampling::ImageView& image);
// Fills gray (already sized width x height of the reduction) by point sampling.
void reduce(const sampling::ImageView& image, const Reduction& r, std::span<std::uint8_t> gray);

}  // namespace QUORVEL_NATIVE_NS::localize
