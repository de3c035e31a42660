#pragma once
// Perspective warp of an image into a new raster, in colour or as luminance.
#include "native-core/native.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::warp {

class Warper {
 public:
  // Output pixel (x, y) takes the bilinear value of the source at the transform of its
  // centre (x + 0.5, y + 0.5), less half a pixel (the transform maps pixel-centre
  // coordinates to pixel-centre coordinates), with edge pixels replicated outside the
  // source; out_w x out_h x channels bytes, interleaved, rows back to back.
  // OutputShape for an empty or oversize raster; Geometry when the transform of a corner
  // of the raster is not finite, lies at infinity or lies behind the viewer for some
  // corners but not others, or when a pixel's source point is not finite; Allocation when
  // the buffer cannot grow.
  std::expected<std::span<const std::uint8_t>, sampling::Error> warp_inner(
      const sampling::ImageView& image, const sampling::Transform& transform, std::uint64_t out_w,
      std::uint64_t out_h);

  // The colour warp reduced to one luminance byte per pixel, (306 R + 601 G + 117 B + 512)
  // >> 10; a gray source is the colour warp itself.
  std::expected<std::span<const std::uint8_t>, sampling::Error> warp_luminance(
      const sampling::ImageView& image, const sampling::Transform& transform, std::uint64_t out_w,
      std::uint64_t out_h);

  static constexpr std::uint64_t max_pixels = 8'000'000;

  // The result of the last successful warp. A warp that fails once it has started
  // rewriting the buffer leaves nothing (used length 0), so a stale length never points
  // past the bytes.
  std::span<const std::uint8_t> used() const { return {bytes_.data(), used_}; }
  std::uint64_t used_length() const { return used_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t used_ = 0;
};

}  // namespace QUORVEL_NATIVE_NS::warp
