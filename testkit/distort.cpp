/*
 * Most distortions here unpack the image into a gray plane of floats, work on that, and round to
 * bytes just once on the way out, so intermediate steps lose no precision to rounding. Geometric
 * maps run backward: for an output pixel's centre they find the source point and sample there,
 * while the quad's corners go through the forward map. The two directions must stay exact
 * inverses, or the quad no longer frames the symbol. Coordinates are continuous, with pixel (0, 0)
 * centred at (0.5, 0.5). Random effects step one splitmix64 state, so the order and number of
 * draws are part of the result for a seed.
 */
#include "testkit/distort.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "common/pixel.hpp"
#include "testkit/random.hpp"

namespace quorvel::testkit {

namespace {

// The range tests come before the rounding, so lround sees just values between 0 and 255. Halves
// round up here: 127.5 gives 128.
std::uint8_t to_byte(double v) {
  if (!(v > 0.0)) return 0;  // also NaN
  if (v >= 255.0) return 255;
  return static_cast<std::uint8_t>(std::lround(v));
}

// The image as a packed gray plane (width x height floats).
std::vector<float> gray_plane(const Image& img) {
  std::vector<float> g(img.width * img.height);
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x) g[y * img.width + x] = img.at(x, y);
  return g;
}

// Takes w * h samples, rows back to back, and stores the quad as given: a caller that moved pixels
// must already have mapped the corners.
Image from_plane(const std::vector<float>& g, std::size_t w, std::size_t h,
                 const std::array<PointD, 4>& quad) {
  Image out = Image::blank(w, h, 0);
  for (std::size_t i = 0; i < w * h; ++i) out.pixels[i] = to_byte(g[i]);
  out.quad = quad;
  return out;
}

// Bilinear sample at continuous coordinates (u, v); samples outside the image read as
// background, so edges blend into it.
double sample(const std::vector<float>& g, std::size_t w, std::size_t h, double u, double v,
              double background) {
  // Moves from continuous coordinates to sample indices: u = 0.5, the centre of column 0, becomes
  // fx = 0 and reads that column unmixed.
  const double fx = u - 0.5, fy = v - 0.5;
  // Lets through points up to one pixel beyond the first and last centres, where a neighbour may
  // still be inside. At u = 0, fx is -0.5 and the result is half background, half column 0.
  // Written as a negation so that NaN also gives background, and it bounds the values before the
  // casts to long below.
  if (!(fx > -1.0 && fy > -1.0 && fx < static_cast<double>(w) && fy < static_cast<double>(h)))
    return background;
  const double x0 = std::floor(fx), y0 = std::floor(fy);
  const double ax = fx - x0, ay = fy - y0;
  const long ix = static_cast<long>(x0), iy = static_cast<long>(y0);
  auto px = [&](long x, long y) -> double {
    if (x < 0 || y < 0 || x >= static_cast<long>(w) || y >= static_cast<long>(h)) return background;
    return g[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
  };
  return pixel::bilinear(px(ix, iy), px(ix + 1, iy), px(ix, iy + 1), px(ix + 1, iy + 1), ax, ay);
}

// Resampling weights for one axis: output index -> (first source index, weights).
struct Taps {
  // weights[i][k] belongs to source index first[i] + k. The number of weights may differ from one
  // output index to the next.
  std::vector<std::size_t> first;
  std::vector<std::vector<double>> weights;
};

// Both branches give weights that sum to 1 up to rounding, so a flat area keeps its value, and
// first[i] + k stays below `in`. Needs in > 0, which scale() checks.
Taps axis_taps(std::size_t in, std::size_t out) {
  Taps t;
  t.first.resize(out);
  t.weights.resize(out);
  const double s = static_cast<double>(out) / static_cast<double>(in);
  for (std::size_t i = 0; i < out; ++i) {
    if (s < 1.0) {
      // Area average over the source interval the output pixel covers.
      const double a = static_cast<double>(i) / s, b = static_cast<double>(i + 1) / s;
      // For in = 5, out = 2, s is 0.4 and output 0 covers [0, 2.5): lo = 0, hi = 3, overlaps 1, 1,
      // 0.5, weights 0.4, 0.4, 0.2. Source pixel 2 is shared with output 1, which takes its other
      // half.
      const std::size_t lo = static_cast<std::size_t>(std::floor(a));
      // b is computed by a division, so its ceiling could land one past the end for the last
      // output pixel; the minimum keeps the taps inside the source.
      const std::size_t hi = std::min(in, static_cast<std::size_t>(std::ceil(b)));
      t.first[i] = lo;
      for (std::size_t k = lo; k < hi; ++k) {
        const double overlap = std::min(b, static_cast<double>(k + 1)) - std::max(a, static_cast<double>(k));
        t.weights[i].push_back(std::max(0.0, overlap) * s);
      }
    } else {
      // The output centre as a source index. For in = 2, out = 4, output 1 gives c = 0.25 and
      // weights 0.75 and 0.25; output 0 gives c = -0.25, which lies before the first centre.
      const double c = (static_cast<double>(i) + 0.5) / s - 0.5;
      const double c0 = std::floor(c);
      const double f = c - c0;
      const long k0 = static_cast<long>(c0);
      const long a = std::clamp<long>(k0, 0, static_cast<long>(in) - 1);
      const long b = std::clamp<long>(k0 + 1, 0, static_cast<long>(in) - 1);
      t.first[i] = static_cast<std::size_t>(std::min(a, b));
      // Both neighbours were clamped to the same edge pixel. A single weight is needed here, since
      // a second one would make the caller read first + 1, past the end at the far edge.
      if (a == b) {
        t.weights[i] = {1.0};
      } else {
        t.weights[i] = {1.0 - f, f};
      }
    }
  }
  return t;
}

// A projective map as a 3 x 3 matrix, row by row. Multiplying all nine entries by one nonzero
// factor leaves apply() unchanged. On the line where d is zero the result is not finite, so
// callers mapping arbitrary points must cope with that.
struct Homography {
  double m[9];
  PointD apply(PointD p) const {
    const double d = m[6] * p.x + m[7] * p.y + m[8];
    return {(m[0] * p.x + m[1] * p.y + m[2]) / d, (m[3] * p.x + m[4] * p.y + m[5]) / d};
  }
};

// Maps the unit square (0,0),(1,0),(1,1),(0,1) onto the quad q.
Homography square_to_quad(const std::array<PointD, 4>& q) {
  const double dx1 = q[1].x - q[2].x, dx2 = q[3].x - q[2].x;
  const double dy1 = q[1].y - q[2].y, dy2 = q[3].y - q[2].y;
  const double sx = q[0].x - q[1].x + q[2].x - q[3].x;
  const double sy = q[0].y - q[1].y + q[2].y - q[3].y;
  // Zero when corners 1, 2 and 3 lie on one line; a quad that is not a parallelogram must not have
  // that shape, as den is then a divisor.
  const double den = dx1 * dy2 - dx2 * dy1;
  double g = 0.0, h = 0.0;
  // Both sums are zero for a parallelogram, whose map is affine, so g and h stay 0 and no division
  // takes place. The rectangle (0,0), (4,0), (4,2), (0,2) gives plain scaling by 4 and 2.
  if (sx != 0.0 || sy != 0.0) {
    g = (sx * dy2 - dx2 * sy) / den;
    h = (dx1 * sy - sx * dy1) / den;
  }
  return {{q[1].x - q[0].x + g * q[1].x, q[3].x - q[0].x + h * q[3].x, q[0].x,
           q[1].y - q[0].y + g * q[1].y, q[3].y - q[0].y + h * q[3].y, q[0].y, g, h, 1.0}};
}

// Scaling by 4 and 2 turns into the diagonal 2, 4, 8, and apply() on (4, 2) then gives 8/8 and
// 8/8, the unit corner (1, 1). The entries are meaningful only through apply(), not as a
// normalised matrix.
Homography inverse(const Homography& a) {
  const double* m = a.m;
  Homography r{{m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]}};
  return r;  // the adjugate; the scale factor cancels in apply()
}

// The quad's bounding box: left, top, right, bottom.
std::array<double, 4> bounds(const std::array<PointD, 4>& quad) {
  std::array<double, 4> b{quad[0].x, quad[0].y, quad[0].x, quad[0].y};
  for (const auto& p : quad) {
    b[0] = std::min(b[0], p.x), b[1] = std::min(b[1], p.y);
    b[2] = std::max(b[2], p.x), b[3] = std::max(b[3], p.y);
  }
  return b;
}

// Keeps the top 53 bits, as many as a double's significand holds, so the result is an exact
// multiple of 2^-53 in [0, 1) and never rounds up to 1.
double unit(std::uint64_t& state) { return static_cast<double>(splitmix64(state) >> 11) * 0x1.0p-53; }

long uniform_int(std::uint64_t& state, long lo, long hi) {  // inclusive
  // An empty or single-value range returns without a draw, so the state advances only when there
  // is a choice. With lo = 3 and hi = 9 the remainder is 0 to 6.
  if (hi <= lo) return lo;
  return lo + static_cast<long>(splitmix64(state) % static_cast<std::uint64_t>(hi - lo + 1));
}

}  // namespace

Image scale(const Image& img, double factor) {
  // The negated comparison rejects a NaN factor too.
  if (!(factor > 0.0) || img.width == 0 || img.height == 0) throw std::invalid_argument("scale");
  const std::size_t w = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(img.width * factor)));
  const std::size_t h = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(img.height * factor)));
  const std::vector<float> g = gray_plane(img);
  // The axes are resampled separately, rows first: `mid` has the new width but still the old
  // height, and the second pass picks its rows through ty.
  const Taps tx = axis_taps(img.width, w), ty = axis_taps(img.height, h);
  std::vector<float> mid(w * img.height);
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      double acc = 0.0;
      for (std::size_t k = 0; k < tx.weights[x].size(); ++k)
        acc += tx.weights[x][k] * g[y * img.width + tx.first[x] + k];
      mid[y * w + x] = static_cast<float>(acc);
    }
  std::vector<float> out(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      double acc = 0.0;
      for (std::size_t k = 0; k < ty.weights[y].size(); ++k)
        acc += ty.weights[y][k] * mid[(ty.first[y] + k) * w + x];
      out[y * w + x] = static_cast<float>(acc);
    }
  // The quad follows the real size ratio, not `factor`, because the size was rounded: 5 pixels at
  // 0.5 become 3, so the corners scale by 0.6.
  const double sx = static_cast<double>(w) / img.width, sy = static_cast<double>(h) / img.height;
  std::array<PointD, 4> q = img.quad;
  for (auto& p : q) p = {p.x * sx, p.y * sy};
  return from_plane(out, w, h, q);
}

Image rotate(const Image& img, double degrees, std::uint8_t background) {
  const double t = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(t), s = std::sin(t);
  const double w = static_cast<double>(img.width), h = static_cast<double>(img.height);
  // The tolerance keeps exact quarter turns from growing by a pixel through rounding.
  const std::size_t W = static_cast<std::size_t>(std::ceil(std::abs(w * c) + std::abs(h * s) - 1e-6));
  const std::size_t H = static_cast<std::size_t>(std::ceil(std::abs(w * s) + std::abs(h * c) - 1e-6));
  // Old and new centres differ because the canvas grows; both directions of the map turn about one
  // and shift to the other.
  const double cx = w / 2.0, cy = h / 2.0, ncx = W / 2.0, ncy = H / 2.0;
  const std::vector<float> g = gray_plane(img);
  std::vector<float> out(W * H);
  for (std::size_t y = 0; y < H; ++y)
    for (std::size_t x = 0; x < W; ++x) {
      const double dx = x + 0.5 - ncx, dy = y + 0.5 - ncy;
      // The inverse rotation, from an output pixel centre back to the source. Its sine signs are
      // opposite to those used for the quad below.
      const double u = c * dx + s * dy + cx, v = -s * dx + c * dy + cy;
      out[y * W + x] = static_cast<float>(sample(g, img.width, img.height, u, v, background));
    }
  std::array<PointD, 4> q = img.quad;
  for (auto& p : q) {
    const double dx = p.x - cx, dy = p.y - cy;
    // The forward rotation. At 90 degrees an offset of (1, 0) from the centre becomes (0, 1),
    // which is downward on screen and hence clockwise.
    p = {c * dx - s * dy + ncx, s * dx + c * dy + ncy};
  }
  return from_plane(out, W, H, q);
}

Image perspective(const Image& img, const std::array<PointD, 4>& target, std::size_t out_w,
                  std::size_t out_h, std::uint8_t background) {
  // Source pixel coordinates -> unit square -> target quad.
  Homography unit_to_target = square_to_quad(target);
  const double w = static_cast<double>(img.width), h = static_cast<double>(img.height);
  Homography forward = unit_to_target;
  // Dividing the first two columns by w and h is the same as dividing the input point by the image
  // size first, so forward takes pixel coordinates and sends (w, h) to target[2].
  for (int r = 0; r < 3; ++r) {
    forward.m[r * 3 + 0] /= w;
    forward.m[r * 3 + 1] /= h;
  }
  const Homography back = inverse(forward);
  const std::vector<float> g = gray_plane(img);
  std::vector<float> out(out_w * out_h);
  static constexpr double offsets[2] = {0.25, 0.75};
  for (std::size_t y = 0; y < out_h; ++y)
    for (std::size_t x = 0; x < out_w; ++x) {
      double acc = 0.0;
      for (double oy : offsets)
        for (double ox : offsets) {
          const PointD p = back.apply({x + ox, y + oy});
          // A sample point on the map's vanishing line has a zero denominator; it counts as
          // background instead of reaching the sampler as an infinity.
          acc += std::isfinite(p.x) && std::isfinite(p.y)
                     ? sample(g, img.width, img.height, p.x, p.y, background)
                     : background;
        }
      out[y * out_w + x] = static_cast<float>(acc / 4.0);
    }
  std::array<PointD, 4> q = img.quad;
  for (auto& p : q) p = forward.apply(p);
  return from_plane(out, out_w, out_h, q);
}

Image blur(const Image& img, double sigma) {
  std::vector<float> g = gray_plane(img);
  const std::size_t w = img.width, h = img.height;
  // Also catches a NaN sigma. The copy still passes through the gray plane, so colour input comes
  // back with one channel.
  if (!(sigma > 0.0) || w == 0 || h == 0) return from_plane(g, w, h, img.quad);
  // Cuts the kernel at three standard deviations: sigma = 1 gives r = 3 and 7 weights.
  const long r = static_cast<long>(std::ceil(3.0 * sigma));
  std::vector<double> k(static_cast<std::size_t>(2 * r + 1));
  double sum = 0.0;
  for (long i = -r; i <= r; ++i) sum += k[static_cast<std::size_t>(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
  // Makes the cut-off, sampled kernel sum to 1, without which flat areas would change brightness.
  for (double& v : k) v /= sum;
  // Indices beyond an edge repeat the edge pixel, so the blur draws in no background at the
  // border.
  auto clampi = [](long v, std::size_t n) { return static_cast<std::size_t>(std::clamp<long>(v, 0, static_cast<long>(n) - 1)); };
  std::vector<float> mid(w * h), out(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      double acc = 0.0;
      for (long i = -r; i <= r; ++i) acc += k[static_cast<std::size_t>(i + r)] * g[y * w + clampi(static_cast<long>(x) + i, w)];
      mid[y * w + x] = static_cast<float>(acc);
    }
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      double acc = 0.0;
      for (long i = -r; i <= r; ++i) acc += k[static_cast<std::size_t>(i + r)] * mid[clampi(static_cast<long>(y) + i, h) * w + x];
      out[y * w + x] = static_cast<float>(acc);
    }
  return from_plane(out, w, h, img.quad);
}

Image box_blur(const Image& img, std::size_t passes) {
  std::vector<float> g = gray_plane(img);
  const std::size_t w = img.width, h = img.height;
  if (w == 0 || h == 0) return from_plane(g, w, h, img.quad);
  std::vector<float> out(w * h);
  // Passes chain in floats without rounding in between. With zero passes the gray copy is returned
  // as it is.
  for (std::size_t pass = 0; pass < passes; ++pass) {
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        float acc = 0.0f;
        for (std::size_t dy = 0; dy < 3; ++dy)
          for (std::size_t dx = 0; dx < 3; ++dx) {
            // Clamping y + dy to [1, h] before taking off 1 keeps the unsigned index from
            // wrapping: y = 0, dy = 0 gives row 0, and y = h - 1, dy = 2 gives row h - 1.
            const std::size_t yy = std::clamp<std::size_t>(y + dy, 1, h) - 1;
            const std::size_t xx = std::clamp<std::size_t>(x + dx, 1, w) - 1;
            acc += g[yy * w + xx];
          }
        out[y * w + x] = acc / 9.0f;
      }
    // The newest result is always in g after the swap; the old plane becomes scratch space that
    // the next pass overwrites in full.
    g.swap(out);
  }
  return from_plane(g, w, h, img.quad);
}

Image thin_bars(const Image& img, std::size_t pixels) {
  const std::vector<float> g = gray_plane(img);
  const std::size_t w = img.width, h = img.height;
  std::vector<float> out(g);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      // The window is cut at the image border, so a dark run touching the border loses nothing on
      // that side. Inside the row with pixels = 1, a run of 5 shrinks to 3 and a run of 2
      // vanishes.
      const std::size_t from = x >= pixels ? x - pixels : 0, to = std::min(w - 1, x + pixels);
      // Reads g and writes out: filtering in place would let light values spread on along the row.
      for (std::size_t k = from; k <= to; ++k)
        out[y * w + x] = std::max(out[y * w + x], g[y * w + k]);
    }
  return from_plane(out, w, h, img.quad);
}

Image noise(const Image& img, double amplitude, std::uint64_t seed) {
  std::vector<float> g = gray_plane(img);
  std::uint64_t state = seed;
  // One draw per pixel in row order, mapped from [0, 1) to [-1, 1). Clamping comes later in
  // from_plane, so on pure white the noise can only darken.
  for (float& v : g) v = static_cast<float>(v + amplitude * (2.0 * unit(state) - 1.0));
  return from_plane(g, img.width, img.height, img.quad);
}

Image contrast(const Image& img, double gain, double offset) {
  std::vector<float> g = gray_plane(img);
  // With gain 0.5 and offset 64, 0 becomes 64 and 255 becomes 191.5, stored as 192. A negative
  // gain inverts: -1 with offset 255 swaps black and white.
  for (float& v : g) v = static_cast<float>(v * gain + offset);
  return from_plane(g, img.width, img.height, img.quad);
}

Image place(const Image& img, std::size_t canvas_w, std::size_t canvas_h, long x, long y,
            std::uint8_t background) {
  Image out = Image::blank(canvas_w, canvas_h, background);
  for (std::size_t sy = 0; sy < img.height; ++sy) {
    const long ty = y + static_cast<long>(sy);
    if (ty < 0 || ty >= static_cast<long>(canvas_h)) continue;
    for (std::size_t sx = 0; sx < img.width; ++sx) {
      const long tx = x + static_cast<long>(sx);
      if (tx < 0 || tx >= static_cast<long>(canvas_w)) continue;
      out.pixels[static_cast<std::size_t>(ty) * canvas_w + static_cast<std::size_t>(tx)] = img.at(sx, sy);
    }
  }
  out.quad = img.quad;
  // The corners move with the image but are not clipped, so they may lie outside the canvas when
  // the symbol does.
  for (auto& p : out.quad) p = {p.x + x, p.y + y};
  return out;
}

Image clutter(const Image& img, std::uint64_t seed) {
  std::vector<float> g = gray_plane(img);
  const long w = static_cast<long>(img.width), h = static_cast<long>(img.height);
  auto [qx0, qy0, qx1, qy1] = bounds(img.quad);
  // The margin is 15% of the quad's longer side but at least 8 pixels: a box 100 wide and 60 high
  // gets 15, one 40 wide gets 8.
  const double margin = std::max(8.0, 0.15 * std::max(qx1 - qx0, qy1 - qy0));
  qx0 -= margin, qx1 += margin, qy0 -= margin, qy1 += margin;
  // True when the block lies wholly to one side of the grown box; a block that just touches the
  // box's right or lower limit still counts as overlapping.
  auto clear = [&](long x, long y, long bw, long bh) {
    return x + bw < qx0 || x > qx1 || y + bh < qy0 || y > qy1;
  };
  auto fill = [&](long x, long y, long bw, long bh, float v) {
    for (long yy = std::max(0L, y); yy < std::min(h, y + bh); ++yy)
      for (long xx = std::max(0L, x); xx < std::min(w, x + bw); ++xx)
        g[static_cast<std::size_t>(yy * w + xx)] = v;
  };
  std::uint64_t state = seed;
  int rectangles = 0, blobs = 0;
  // The cap of 200 attempts ends the loop when the symbol leaves little or no free room, so the
  // result may hold fewer than six rectangles and three blobs, or none.
  for (int attempt = 0; attempt < 200 && (rectangles < 6 || blobs < 3) && w > 4 && h > 4; ++attempt) {
    if (rectangles < 6) {
      const long bw = uniform_int(state, 3, std::max(3L, w / 5));
      const long bh = uniform_int(state, 3, std::max(3L, h / 5));
      const long x = uniform_int(state, 0, w - 1), y = uniform_int(state, 0, h - 1);
      const float v = static_cast<float>(uniform_int(state, 60, 220));
      // All five values are drawn before this test, so a rejected rectangle still advances the
      // state and the next attempt tries another place.
      if (clear(x, y, bw, bh)) {
        fill(x, y, bw, bh, v);
        ++rectangles;
      }
    }
    if (blobs < 3) {
      // A word-like row of glyph strokes.
      const long glyphs = uniform_int(state, 3, 9);
      const long gh = uniform_int(state, 5, 12);
      const long x = uniform_int(state, 0, w - 1), y = uniform_int(state, 0, h - 1);
      // An upper bound for the row's width: a glyph is at most 4 wide and its gap at most 2. The
      // row can therefore be tested once, before its glyphs are drawn.
      const long total = glyphs * 6;
      if (clear(x, y, total, gh)) {
        long cx = x;
        for (long i = 0; i < glyphs; ++i) {
          const long gw = uniform_int(state, 2, 4);
          const long top = uniform_int(state, 0, gh / 3);
          fill(cx, y + top, gw, gh - top, static_cast<float>(uniform_int(state, 0, 70)));
          cx += gw + uniform_int(state, 1, 2);
        }
        ++blobs;
      }
    }
  }
  return from_plane(g, img.width, img.height, img.quad);
}

Image strokes_beyond(const Image& img, double margin, std::uint8_t ink, std::uint64_t seed) {
  std::vector<float> g = gray_plane(img);
  const long w = static_cast<long>(img.width), h = static_cast<long>(img.height);
  auto [x0, y0, x1, y1] = bounds(img.quad);
  x0 -= margin, x1 += margin, y0 -= margin, y1 += margin;
  std::uint64_t state = seed;
  // Drawn once for the whole image, so the lines share one glyph height. An image lower than this
  // height gets no strokes, as only complete lines are started.
  const long size = uniform_int(state, 6, 14);  // a glyph's height in pixels
  // Line by line, words of glyph strokes; a stroke that would reach into the kept box is left out.
  for (long y = uniform_int(state, 0, size); y + size <= h;
       y += size + uniform_int(state, size / 2, size)) {
    // The step at the end of each round is the space between words; glyphs move x on themselves.
    for (long x = uniform_int(state, 0, 2 * size); x < w; x += size) {
      for (long glyph = uniform_int(state, 2, 8); glyph > 0 && x < w; --glyph) {
        const long gw = uniform_int(state, 1, size / 3 + 1), top = uniform_int(state, 0, size / 3);
        const long gy = y + top, gh = size - top;
        // Touching the kept box is allowed here, so print can start right at the margin.
        const bool clear = static_cast<double>(x + gw) <= x0 || static_cast<double>(x) >= x1 ||
                           static_cast<double>(gy + gh) <= y0 || static_cast<double>(gy) >= y1;
        for (long yy = gy; clear && yy < std::min(h, gy + gh); ++yy)
          for (long xx = x; xx < std::min(w, x + gw); ++xx)
            g[static_cast<std::size_t>(yy * w + xx)] = ink;
        // Position and draws advance for left-out strokes too. The layout thus depends on seed and
        // image size alone, and changing the margin or quad only changes which strokes appear.
        x += gw + uniform_int(state, 1, size / 2 + 1);
      }
    }
  }
  return from_plane(g, img.width, img.height, img.quad);
}

Image keystone(const Image& img, double shift, std::uint8_t background) {
  const double w = static_cast<double>(img.width), h = static_cast<double>(img.height);
  // The image's right corners move by `lean` in opposite directions; the quad's right edge, a
  // part of the image's height, leans by about that part of 2 * lean, refined once by measure.
  const auto lean_of = [&](double lean) {
    // Room on both sides for a corner moved outward by either sign of lean, with a spare pixel; it
    // keeps the target's x coordinates positive.
    const double room = std::ceil(std::abs(lean)) + 1.0;
    return std::array<PointD, 4>{
        PointD{room, 0.0}, {room + w + lean, 0.0}, {room + w - lean, h}, {room, h}};
  };
  // Builds the same forward map as perspective(), so the lean measured here is the one the final
  // image will have.
  const auto quad_lean = [&](const std::array<PointD, 4>& target) {
    Homography forward = square_to_quad(target);
    for (int r = 0; r < 3; ++r) {
      forward.m[r * 3 + 0] /= w;
      forward.m[r * 3 + 1] /= h;
    }
    const PointD top = forward.apply(img.quad[1]), bottom = forward.apply(img.quad[2]);
    return top.x - bottom.x;
  };
  const double quad_h = std::max(1.0, img.quad[3].y - img.quad[0].y);
  // First guess, by proportion: for shift = 10 and a quad half the image's height, lean is 5 * 2 =
  // 10. The image edge then leans 20 and the quad's half of it about 10.
  double lean = shift / 2.0 * h / quad_h;
  const double measured = quad_lean(lean_of(lean));
  // Perspective makes the proportion inexact, so the guess is scaled by wanted over measured. A
  // measured lean of practically zero, as for shift 0 on an upright quad, skips the division.
  if (std::abs(measured) > 1e-9) lean *= shift / measured;
  const std::array<PointD, 4> target = lean_of(lean);
  const auto out_w = static_cast<std::size_t>(std::ceil(w + 2.0 * target[0].x));
  return perspective(img, target, out_w, img.height, background);
}

Image to_channels(const Image& img, std::uint32_t channels, std::size_t extra_stride_bytes, int alpha) {
  if (channels != 1 && channels != 3 && channels != 4) throw std::invalid_argument("channels");
  Image out;
  out.width = img.width;
  out.height = img.height;
  out.channels = channels;
  out.stride = img.width * channels + extra_stride_bytes;
  // Every byte gets the filler first; the loop then overwrites the pixel bytes, which leaves it in
  // the row padding.
  out.pixels.assign(out.stride * img.height, 0xA5);
  out.quad = img.quad;
  // A fixed start state, so the arbitrary alpha bytes repeat from call to call for the same image
  // size.
  std::uint64_t state = 0x5EEDull;
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x) {
      std::uint8_t* p = out.pixels.data() + y * out.stride + x * channels;
      const std::uint8_t v = img.at(x, y);
      for (std::uint32_t c = 0; c < std::min<std::uint32_t>(channels, 3); ++c) p[c] = v;
      if (channels == 4)
        p[3] = alpha < 0 ? static_cast<std::uint8_t>(splitmix64(state)) : static_cast<std::uint8_t>(alpha);
    }
  return out;
}

}  // namespace quorvel::testkit

namespace quorvel::testkit {

Image paint_modules(const Image& img, std::size_t modules, std::size_t column, std::size_t row, std::size_t size,
                    std::uint8_t value) {
  std::vector<float> g = gray_plane(img);
  // Takes image points to the symbol's unit square, where module edges are multiples of 1 /
  // modules however the symbol is turned or tilted in the image.
  const Homography back = inverse(square_to_quad(img.quad));
  const double n = static_cast<double>(modules);
  const double c0 = static_cast<double>(column) / n, c1 = static_cast<double>(column + size) / n;
  const double r0 = static_cast<double>(row) / n, r1 = static_cast<double>(row + size) / n;
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x) {
      const PointD p = back.apply({static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5});
      // A pixel is painted when its centre falls in the block. The half-open ranges keep
      // neighbouring blocks from sharing pixels; with 21 modules, column 0 and size 8 cover [0,
      // 8/21).
      if (p.x >= c0 && p.x < c1 && p.y >= r0 && p.y < r1) g[y * img.width + x] = value;
    }
  return from_plane(g, img.width, img.height, img.quad);
}

Image cylinder(const Image& img, double amplitude, bool about_vertical_axis, std::uint8_t background) {
  const std::vector<float> g = gray_plane(img);
  // The span of the quad along the axis the shift varies with.
  auto along = [&](const PointD& p) { return about_vertical_axis ? p.x : p.y; };
  double lo = along(img.quad[0]), hi = lo;
  for (const PointD& p : img.quad) lo = std::min(lo, along(p)), hi = std::max(hi, along(p));
  const double pi = 3.14159265358979323846;
  std::vector<float> out(img.width * img.height);
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x) {
      const double px = static_cast<double>(x) + 0.5, py = static_cast<double>(y) + 0.5;
      const double t = ((about_vertical_axis ? px : py) - lo) / (hi - lo);
      // The sine is zero at both ends of the span, so the bend meets the unshifted surroundings
      // without a step. A span of zero width makes t infinite or NaN, which fails the test and
      // gives no shift.
      const double shift = t > 0.0 && t < 1.0 ? amplitude * std::sin(pi * t) : 0.0;
      // The shift is subtracted because this looks up the source: with amplitude 6 at t = 0.5, the
      // pixel at y = 20.5 reads from 14.5, so the content appears 6 pixels lower.
      out[y * img.width + x] = static_cast<float>(
          about_vertical_axis ? sample(g, img.width, img.height, px, py - shift, background)
                              : sample(g, img.width, img.height, px - shift, py, background));
    }
  return from_plane(out, img.width, img.height, img.quad);
}

}  // namespace quorvel::testkit
