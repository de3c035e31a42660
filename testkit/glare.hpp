#pragma once
// Light reflected by a glossy pack: a saturated white band across the bars of an unrotated
// rendered symbol, from `from` to `to` of their height (fractions of the quad's height,
// 0 at its top), over the image's whole width, at `value` (a band a little less than
// saturated is as bright as white paper). Apply it before any turn or warp.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/numeric.hpp"
#include "testkit/image.hpp"

namespace quorvel::testkit {

inline Image glare(Image img, double from, double to, std::uint8_t value = 255) {
  const double top = img.quad[0].y, height = img.quad[3].y - img.quad[0].y;
  const auto first = numeric::saturate<std::size_t>(top + from * height);
  const auto last = std::min(numeric::saturate<std::size_t>(top + to * height), img.height);
  for (std::size_t y = first; y < last; ++y)
    std::fill_n(img.pixels.begin() + static_cast<std::ptrdiff_t>(y * img.stride),
                img.width * img.channels, value);
  return img;
}

}  // namespace quorvel::testkit
