#pragma once
// The validated image view, the region-to-image transform and the 512-point path sampler
// of the native code. Nothing here allocates: views borrow the caller's bytes, the sampler
// carries fixed buffers that its owner keeps between calls.
#include "native-core/native.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "common/numeric.hpp"
#include "common/pixel.hpp"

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

// The variant's name, for diagnostics.
constexpr std::string_view name(Error e) {
  switch (e) {
    case Error::Dimensions: return "Dimensions";
    case Error::Channels: return "Channels";
    case Error::Stride: return "Stride";
    case Error::BufferLength: return "BufferLength";
    case Error::Geometry: return "Geometry";
    case Error::Path: return "Path";
    case Error::Allocation: return "Allocation";
    case Error::OutputShape: return "OutputShape";
    case Error::Parameters: return "Parameters";
  }
  return "Unknown";
}

// BT.601 luminance weights as 256-entry tables of products i * weight; a colour pixel's
// luminance is (red + green) + blue from these.
// `equal` is the luminance of a colour pixel whose three bytes are all i, summed in that order.
struct LumaTables {
  std::array<double, 256> red{}, green{}, blue{}, equal{};
};
inline constexpr LumaTables luma_tables = [] {
  LumaTables t;
  for (int i = 0; i < 256; ++i) {
    t.red[i] = i * 0.299;
    t.green[i] = i * 0.587;
    t.blue[i] = i * 0.114;
    t.equal[i] = (t.red[i] + t.green[i]) + t.blue[i];
  }
  return t;
}();

// A borrowed raster. Validated once at creation; it never owns the bytes. Pixel (x, y),
// channel k is data[y * stride + x * channels + k].
struct ImageView {
  const std::uint8_t* data = nullptr;
  std::uint64_t length = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t channels = 0;
  std::uint64_t stride = 0;
  // One channel that stands for colour pixels with three equal bytes (a gray picture held in
  // a colour buffer, kept at a third of the bytes): the luminance of a pixel is that of the
  // colour pixel (v, v, v), luma_tables.equal[v], not v. Only the region scanner's reads
  // (luma, gray, bilinear and the segment reads) know it.
  bool equal_colour = false;

  // Largest number of bytes one view may span.
  static constexpr std::uint64_t max_footprint = 134'217'728;

  static std::expected<ImageView, Error> create(const std::uint8_t* data, std::uint64_t length,
                                                std::uint64_t width, std::uint64_t height,
                                                std::uint64_t channels, std::uint64_t stride);

  // A one-channel view of colour pixels with three equal bytes, each held as its one byte
  // (equal_colour); the checks of create.
  static std::expected<ImageView, Error> create_equal_colour(const std::uint8_t* data, std::uint64_t length,
                                                             std::uint64_t width, std::uint64_t height,
                                                             std::uint64_t stride);

  // The luminance of a one-channel byte.
  double level(std::uint8_t v) const { return equal_colour ? luma_tables.equal[v] : v; }

  // BT.601 luminance (or the gray byte) of the pixel at column x, row y; both must be in
  // the image.
  double luma(std::uint64_t x, std::uint64_t y) const {
    const std::uint8_t* p = data + y * stride + x * channels;
    if (channels == 1) return level(p[0]);
    return (luma_tables.red[p[0]] + luma_tables.green[p[1]]) + luma_tables.blue[p[2]];
  }

  // Luminance of the pixel at the clamped, truncated coordinates. A coordinate that is not
  // finite is outside the image and reads the nearest edge (NaN the first row or column).
  double gray(double x, double y) const {
    const auto index = [](double c, std::uint64_t n) -> std::uint64_t {
      const double last = static_cast<double>(n - 1);
      if (!(c > 0)) return 0;  // negative, -inf and NaN
      if (c >= last) return n - 1;
      return quorvel::numeric::saturate<std::uint64_t>(c);
    };
    return luma(index(x, width), index(y, height));
  }

  // Bilinear luminance at (x, y) in pixel-index coordinates (integers are pixel centres):
  // neighbours clamped to the image, weights from the unclamped fractions, so a point
  // outside the image reads the edge pixels. A coordinate that is not finite reads the
  // nearest edge with weight 0.
  // Inline, like gray: the samplers call it once per sample.
  double bilinear(double x, double y) const;
};

namespace detail {

// Neighbour indices and weight of one axis of a bilinear read.
struct Taps {
  std::uint64_t i0, i1;
  double f;
};

// std::floor without the library call: below 2^52 in magnitude the cast truncates exactly and
// one comparison turns truncation into the floor; from there on every double is integral. A
// zero keeps its sign (floor(-0) is -0), so the fraction x - floor(x) has the same bits too.
inline double exact_floor(double x) {
  if (!(x < 4503599627370496.0 && x > -4503599627370496.0)) return x;
  if (x == 0.0) return x;
  const double whole = static_cast<double>(static_cast<long long>(x));
  return x < whole ? whole - 1.0 : whole;
}

inline Taps axis_taps(double x, std::uint64_t n) {
  const std::uint64_t last = n - 1;
  if (!std::isfinite(x)) {
    const std::uint64_t edge = x > 0 ? last : 0;
    return {edge, edge, 0.0};
  }
  const double fl = exact_floor(x);
  const double lastd = static_cast<double>(last);
  // Inside the image both neighbours are fl and fl + 1 and need no clamping; the
  // conversion is exact there (fl is an integer in [0, last)).
  if (fl >= 0 && fl < lastd) {
    const auto i0 = quorvel::numeric::truncate_checked<std::uint64_t>(fl);
    return {i0, i0 + 1, x - fl};
  }
  const std::uint64_t i0 = fl < 0 ? 0 : fl > lastd ? last : quorvel::numeric::saturate<std::uint64_t>(fl);
  const double next = fl + 1.0;
  const std::uint64_t i1 =
      next < 0 ? 0 : next > lastd ? last : quorvel::numeric::saturate<std::uint64_t>(next);
  return {i0, i1, x - fl};
}

// Always inlined: it is the body of every per-sample read, and a call costs as much as the read.
[[gnu::always_inline]] inline double bilinear_read(const ImageView& v, double x, double y) {
  const Taps tx = axis_taps(x, v.width);
  const Taps ty = axis_taps(y, v.height);
  const std::uint8_t* r0 = v.data + ty.i0 * v.stride;
  const std::uint8_t* r1 = v.data + ty.i1 * v.stride;
  if (v.channels == 1) {
    const double p00 = v.level(r0[tx.i0]), p10 = v.level(r0[tx.i1]);
    const double p01 = v.level(r1[tx.i0]), p11 = v.level(r1[tx.i1]);
    return quorvel::pixel::bilinear(p00, p10, p01, p11, tx.f, ty.f);
  }
  const auto luma = [&](const std::uint8_t* row, std::uint64_t i) {
    const std::uint8_t* p = row + i * v.channels;
    return (luma_tables.red[p[0]] + luma_tables.green[p[1]]) + luma_tables.blue[p[2]];
  };
  const double p00 = luma(r0, tx.i0), p10 = luma(r0, tx.i1);
  const double p01 = luma(r1, tx.i0), p11 = luma(r1, tx.i1);
  return quorvel::pixel::bilinear(p00, p10, p01, p11, tx.f, ty.f);
}

}  // namespace detail

[[gnu::always_inline]] inline double ImageView::bilinear(double x, double y) const {
  return detail::bilinear_read(*this, x, y);
}

// Row-major 3 x 3 projective matrix from region space (u, v) to image edge coordinates:
// X = m0 u + m1 v + m2, Y = m3 u + m4 v + m5, W = m6 u + m7 v + m8, point (X / W, Y / W).
struct Transform {
  std::array<double, 9> m{};

  static constexpr double min_determinant = 1e-12;

  // Fails with Geometry when an entry or the determinant is not finite or the determinant
  // is smaller than 1e-12 in magnitude.
  static std::expected<Transform, Error> create(const std::array<double, 9>& m);
};

// One line across a region: axis 0 runs along u at cross position offset, axis 1 along v.
struct Path {
  std::uint64_t axis = 0;
  double offset = 0.0;  // [0, 1]
  double bow = 0.0;     // [-1, 1], bulge at the middle in region units
  double margin = 0.0;  // [0, 1], how far the line runs past each end
};

inline constexpr std::size_t profile_length = 512;
using Profile = std::span<const float, profile_length>;

// 5th and 95th percentile of the values (ranks floor(5n/100) and floor(95n/100) in the
// total order of floats), found by selection; may reorder the values. Callers pass at least
// 64 values; fewer is checked in debug builds, and an empty list gives (0, 0).
std::pair<float, float> contrast_bounds(std::span<float> values);

// The 512-point path sampler. Its owner creates it once and reuses it for every path.
class Sampler {
 public:
  // Samples 512 points along the path, converts them to luminance and stretches them to
  // [0, 1] with dark = 1. Nothing (an empty optional) when the 5th-to-95th percentile
  // spread is below 8 grey levels. The profile stays valid until the next call. The view
  // and the transform are validated values.
  std::expected<std::optional<Profile>, Error> sample(const ImageView& image,
                                                      const Transform& transform,
                                                      const Path& path);

  static constexpr double min_spread = 8.0;

 private:
  std::array<float, profile_length> profile_;
  std::array<float, profile_length> scratch_;
};

// One sample of a row (vertical false: point (step, fixed)) or column (vertical true:
// point (fixed, step)) in pixel-index coordinates: 1 - L / 255 of the bilinear luminance.
inline float axis_line_sample(const ImageView& image, bool vertical, double fixed, std::uint64_t step) {
  const double s = static_cast<double>(step);
  const double x = vertical ? fixed : s;
  const double y = vertical ? s : fixed;
  const float luma = static_cast<float>(detail::bilinear_read(image, x, y));
  return luma / -255.0f + 1.0f;
}

}  // namespace QUORVEL_NATIVE_NS::sampling
