#pragma once
// The oriented localiser: bar areas at any angle, from the gradient structure tensors of
// 8 x 8-pixel cells of a reduced copy of the image.
#include "native-core/native.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::oriented {

// An oriented rectangle in pixels of the input image: q0 -> q1 runs across the bars,
// q1 -> q2 along them; corners are not clipped to the image. The score is the component's
// fill ratio, at least 0.3.
struct OrientedQuad {
  std::array<Point, 4> corners{};
  double score = 0.0;
};

// Reusable state: every buffer only grows, so repeated calls at one image size allocate
// nothing.
class Localizer {
 public:
  // At most max_quads quads, best score first (then q0's y, then its x); borrowed until
  // the next call. Allocation when a buffer cannot grow. The view is valid.
  std::expected<std::span<const OrientedQuad>, sampling::Error> detect(
      const sampling::ImageView& image);

  static constexpr std::size_t max_quads = 12;

  // Structure tensor of one cell: sums of gx^2, gy^2 and gx gy.
  struct Tensor {
    double xx = 0.0, yy = 0.0, xy = 0.0;
  };

 private:
  std::vector<std::uint8_t> gray_;
  std::vector<Tensor> tensors_;
  std::vector<std::uint8_t> flags_;
  std::vector<std::uint8_t> marks_;
  std::vector<std::uint64_t> queue_;
  std::vector<OrientedQuad> quads_;
};

}  // namespace QUORVEL_NATIVE_NS::oriented
