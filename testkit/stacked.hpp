#pragma once
// `copies` of a rendered symbol one below the other, each `shift` rows below the one before,
// on white: two or more printed copies of one code, or their bars overlapping where `shift`
// is smaller than the symbol's height (the darker pixel wins, ink over ink). The quad is the
// first copy's.
#include <algorithm>
#include <cstddef>

#include "testkit/image.hpp"

namespace quorvel::testkit {

inline Image stacked(const Image& img, std::size_t copies, std::size_t shift) {
  if (copies == 0) return Image::blank(img.width, img.height);
  Image out = Image::blank(img.width, img.height + (copies - 1) * shift);
  for (std::size_t c = 0; c < copies; ++c)
    for (std::size_t y = 0; y < img.height; ++y)
      for (std::size_t x = 0; x < img.width; ++x) {
        auto& p = out.pixels[(y + c * shift) * out.stride + x];
        p = std::min(p, img.at(x, y));
      }
  out.quad = img.quad;
  return out;
}

// `copies` identical labels one below the other with `gap` blank rows between one label's last
// row and the next one's first: `label` is the rendered label without quiet zone.
inline Image stacked_labels(const Image& label, std::size_t copies, std::size_t gap) {
  return stacked(label, copies, label.height + gap);
}

}  // namespace quorvel::testkit
