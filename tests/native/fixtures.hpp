#pragma once
// Shared helpers of the native image tests: views of test kit images and rendered retail
// symbols on cluttered canvases.
#include <zint.h>

#include <cmath>
#include <string>

#include "native-core/image/sampling.hpp"
#include "native-core/localizers/stripes.hpp"
#include "testkit/distort.hpp"
#include "testkit/render.hpp"

namespace native_test {

namespace native = ::QUORVEL_NATIVE_NS;
namespace tk = quorvel::testkit;
using native::Point;
using native::Quad;

inline native::sampling::ImageView view_of(const tk::Image& img) {
  auto v = native::sampling::ImageView::create(img.pixels.data(), img.pixels.size(), img.width,
                                               img.height, img.channels, img.stride);
  return *v;
}

inline Quad quad_of(const std::array<tk::PointD, 4>& q) {
  Quad out;
  for (int i = 0; i < 4; ++i) out.corners[i] = {q[i].x, q[i].y};
  return out;
}

struct Retail {
  const char* name;
  int symbology;
  const char* data;
};
inline constexpr Retail retail_symbols[] = {
    {"EAN13", BARCODE_EANX, "400638133393"},
    {"UPCA", BARCODE_UPCA, "03600029145"},
    {"EAN8", BARCODE_EANX, "9638507"},
    {"UPCE", BARCODE_UPCE, "0123456"},
};

// A retail symbol at `scale` pixels per module, bar height `height` modules, placed on a
// canvas_w x canvas_h cluttered canvas at (x, y).
inline tk::Image retail_canvas(const Retail& r, int scale, std::size_t canvas_w,
                               std::size_t canvas_h, long x, long y, std::uint64_t seed,
                               int height = 0) {
  tk::RenderOptions o;
  o.symbology = r.symbology;
  o.data = r.data;
  o.scale = scale;
  o.height = height;
  auto img = tk::render(o);
  if (!img) return tk::Image::blank(canvas_w, canvas_h);
  return tk::clutter(tk::place(*img, canvas_w, canvas_h, x, y), seed);
}

// Angle between the lines a0 -> a1 and b0 -> b1 (direction ignored), in [0, pi / 2].
inline double angle_between(const Point& a0, const Point& a1, const Point& b0, const Point& b1) {
  const double a = std::atan2(a1.y - a0.y, a1.x - a0.x);
  const double b = std::atan2(b1.y - b0.y, b1.x - b0.x);
  const double d = std::fmod(std::fabs(a - b), M_PI);
  return std::min(d, M_PI - d);
}

inline double quad_area(const Quad& q) {
  double s = 0;
  for (int i = 0; i < 4; ++i) {
    const Point& a = q.corners[i];
    const Point& b = q.corners[(i + 1) % 4];
    s += a.x * b.y - b.x * a.y;
  }
  return std::fabs(s) / 2;
}

}  // namespace native_test
