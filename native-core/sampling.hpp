#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>

#include "native-core/native.hpp"

namespace QUORVEL_NATIVE_NS {
using quorvel::geom::Point;
using quorvel::geom::Quad;
}  // namespace QUORVEL_NATIVE_NS

namespace QUORVEL_NATIVE_NS::sampling {

// The error kinds of the native image code. The order is part of the interface:
// callers report these by number.
enum class Error : std::uint8_t {
  Dimensions,
  Channels,
  Stride,
  BufferLength,
  Geometry,
  Path,
  Allocation,
  OutputShape,
  Parameters,
};

// A borrowed raster. Validated once at creation; it never reads or owns the bytes.
struct ImageView {
  const std::uint8_t* data = nullptr;
  std::uint64_t length = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t channels = 0;
  std::uint64_t stride = 0;

  // Largest number of bytes one view may span.
  static constexpr std::uint64_t max_footprint = 134'217'728;

  static std::expected<ImageView, Error> create(const std::uint8_t* data, std::uint64_t length,
                                                std::uint64_t width, std::uint64_t height,
                                                std::uint64_t channels, std::uint64_t stride);
};

}  // namespace QUORVEL_NATIVE_NS::sampling
