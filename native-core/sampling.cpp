/*
 * Admits a raster description only when its sizes fit together and its byte span fits both the cap
 * and the buffer, with every product and sum checked for overflow first.
 */
#include "native-core/sampling.hpp"

namespace QUORVEL_NATIVE_NS::sampling {

std::expected<ImageView, Error> ImageView::create(const std::uint8_t* data, std::uint64_t length,
                                                  std::uint64_t width, std::uint64_t height,
                                                  std::uint64_t channels, std::uint64_t stride) {
  if (width == 0 || height == 0) return std::unexpected(Error::Dimensions);
  if (channels != 1 && channels != 3 && channels != 4) return std::unexpected(Error::Channels);
  std::uint64_t row = 0;
  if (__builtin_mul_overflow(width, channels, &row)) return std::unexpected(Error::Dimensions);
  if (stride < row) return std::unexpected(Error::Stride);
  std::uint64_t rows = 0;
  // The last row needs no padding: 10 pixels of 3 channels, 4 rows and stride 32 span 3 * 32 + 30
  // = 126 bytes.
  if (__builtin_mul_overflow(height - 1, stride, &rows)) return std::unexpected(Error::Dimensions);
  std::uint64_t footprint = 0;
  if (__builtin_add_overflow(row, rows, &footprint) || footprint > max_footprint)
    return std::unexpected(Error::Dimensions);
  if (length < footprint) return std::unexpected(Error::BufferLength);
  return ImageView{data, length, width, height, channels, stride};
}

}  // namespace QUORVEL_NATIVE_NS::sampling
