#include "multiformat/linear_geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.hpp"
#include "common/pixel.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat::linear_geometry {
namespace {

using quorvel::numeric::round_saturate;
using quorvel::numeric::saturate;

PointF operator-(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
float dot(PointF a, PointF b) { return a.x * b.x + a.y * b.y; }
float length(PointF a) { return std::hypot(a.x, a.y); }

// The frame of a refined candidate: axis a, its normal n, shear k_s, centre offset d_c.
struct Frame {
  PointF a;
  PointF n;
  float shear;
  float dc;
  PointF at(float s, float d) const {
    const float along = s + (d - dc) * shear;
    return {along * a.x + d * n.x, along * a.y + d * n.y};
  }
};

class Profiler {
 public:
  Profiler(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height, const Frame& frame,
           float s0, float length, std::size_t samples)
      : gray_(gray), width_(width), height_(height), frame_(frame), along_(samples) {
    // The positions along the axis are the same for every line: computed once.
    for (std::size_t m = 0; m < samples; ++m)
      along_[m] = s0 + (static_cast<float>(m) + 0.5f) * length / static_cast<float>(samples);
  }

  // Bilinear samples along the axis at normal offset d (see profile_samples).
  bool sample(float d, std::vector<float>& out, float& sum) const {
    return profile_samples(gray_, width_, height_, {frame_.a, frame_.n, frame_.shear, frame_.dc}, along_, d, out, sum);
  }

 private:
  std::span<const std::uint8_t> gray_;
  std::size_t width_;
  std::size_t height_;
  Frame frame_;
  std::vector<float> along_;  // the axis position of each sample
};

// Subtracts the mean of values, whose sum (from 0, in order) is `sum`; returns the energy
// (sum of squares) of what is left.
float centre(std::vector<float>& values, float sum) {
  const float mean = sum / static_cast<float>(values.size());
  float energy = 0.0f;
  for (float& v : values) {
    v -= mean;
    energy += v * v;
  }
  return energy;
}

// How far the bars reach on one side (sigma = -1 or +1) of the centre line: lines are
// stepped outward while their profile still correlates with the reference, tolerating
// one missed line at a time and letting the profile drift by one sample per line.
float extent(const Profiler& profiler, const std::vector<float>& reference, float energy, float dc,
             float sigma, float step, std::size_t step_limit) {
  const std::size_t n = reference.size();
  const long max_shift = static_cast<long>(n / 12);
  std::vector<float> profile;
  float last = dc;
  long shift = 0;
  bool missed = false;
  for (std::size_t g = 1; g <= step_limit; ++g) {
    const float d = dc + sigma * static_cast<float>(g) * step;
    float sum = 0.0f;
    if (!profiler.sample(d, profile, sum)) break;
    const float e = centre(profile, sum);
    bool good = false;
    if (e > 0.025f * energy) {
      const auto correlation = [&](long h) {
        float num = 0.0f;
        float ref_energy = 0.0f;
        float own_energy = 0.0f;
        for (std::size_t k = 0; k < n; ++k) {
          const long j = static_cast<long>(k) + h;
          if (j < 0 || j >= static_cast<long>(n)) continue;
          const float p = profile[static_cast<std::size_t>(j)];
          num += reference[k] * p;
          ref_energy += reference[k] * reference[k];
          own_energy += p * p;
        }
        if (h == 0) {
          ref_energy = energy;
          own_energy = e;
        }
        return num / std::max(1.0f, std::sqrt(ref_energy * own_energy));
      };
      const float here = correlation(shift);
      if (here >= 0.8f) {
        good = true;
      } else {
        float best = here;
        long best_shift = shift;
        for (long h : {shift - 1, shift + 1}) {
          if (std::labs(h) > max_shift) continue;
          const float c = correlation(h);
          if (c > best) {
            best = c;
            best_shift = h;
          }
        }
        if (best > 0.4f) {
          good = true;
          shift = best_shift;
        }
      }
    }
    if (good) {
      last = d;
      missed = false;
    } else {
      if (missed) break;
      missed = true;
    }
  }
  return last + sigma * step / 2.0f;
}

bool is_linear_format(std::string_view format) {
  constexpr std::uint32_t linear = format::ean13 | format::upca | format::ean8 | format::upce |
                                   format::code128 | format::code39 | format::itf |
                                   format::codabar | format::code93;
  return (format::bit(format) & linear) != 0;
}

bool same_keys(const Detection& a, const Detection& b) {
  return a.format == b.format && a.text == b.text && a.ean_add_on == b.ean_add_on &&
         same_structured_append(a.structured_append, b.structured_append) &&
         a.reader_initialization == b.reader_initialization;
}

struct Span {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  void add(float v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
};

// Two reads of one linear symbol along the same axis: long first edges in one direction,
// nearly the same extent along it, and a real overlap.
bool on_same_axis(const Detection& kept, const Detection& candidate, PointF& axis) {
  const PointF ek = kept.polygon[1] - kept.polygon[0];
  const PointF ed = candidate.polygon[1] - candidate.polygon[0];
  const float lk = length(ek);
  const float ld = length(ed);
  if (!(lk >= 20.0f && ld >= 20.0f)) return false;
  if (!(std::fabs(dot(ek, ed)) >= 0.995f * lk * ld)) return false;
  axis = {ek.x / lk, ek.y / lk};
  Span d;
  Span k;
  for (const PointF& p : candidate.polygon) d.add(dot(p, axis));
  for (const PointF& p : kept.polygon) k.add(dot(p, axis));
  const float common = std::min(d.hi, k.hi) - std::max(d.lo, k.lo);
  if (!(common >= 0.95f * std::min(d.hi - d.lo, k.hi - k.lo))) return false;
  return regions::overlap(kept.polygon, candidate.polygon) >= 0.4f;
}

Polygon spanning_rectangle(const Polygon& a, const Polygon& b, PointF axis) {
  const PointF normal{-axis.y, axis.x};
  Span along;
  Span across;
  for (const Polygon* polygon : {&a, &b})
    for (const PointF& p : *polygon) {
      along.add(dot(p, axis));
      across.add(dot(p, normal));
    }
  const auto point = [&](float s, float t) {
    return PointF{s * axis.x + t * normal.x, s * axis.y + t * normal.y};
  };
  return {point(along.lo, across.lo), point(along.hi, across.lo), point(along.hi, across.hi),
          point(along.lo, across.hi)};
}

}  // namespace

Polygon refine_axes(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                    const Polygon& box, bool is_ean8) {
  if (width <= 2 || height <= 2) return box;
  if (height > std::numeric_limits<std::size_t>::max() / width || gray.size() < width * height) return box;
  const PointF u = box[1] - box[0];
  const PointF v = box[3] - box[0];
  const float lu = length(u);
  const float lv = length(v);
  if (!(lu >= 30.0f) || !std::isfinite(lu) || !std::isfinite(lv)) return box;

  // Gradient structure tensor over a 64 x 5 grid of the box.
  const auto pixel = [&](std::int64_t x, std::int64_t y) {
    return static_cast<double>(gray[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)]);
  };
  const auto w = static_cast<std::int64_t>(std::min<std::size_t>(width, INT64_MAX / 2));
  const auto h = static_cast<std::int64_t>(std::min<std::size_t>(height, INT64_MAX / 2));
  double sxx = 0.0;
  double syy = 0.0;
  double sxy = 0.0;
  for (int j = 0; j < 5; ++j) {
    for (int i = 0; i < 64; ++i) {
      const float fi = (static_cast<float>(i) + 0.5f) / 64.0f;
      const float fj = (static_cast<float>(j) + 0.5f) / 5.0f;
      const float px = box[0].x + fi * u.x + fj * v.x;
      const float py = box[0].y + fi * u.y + fj * v.y;
      if (!std::isfinite(px) || !std::isfinite(py)) continue;
      const auto x = round_saturate<std::int64_t>(px);
      const auto y = round_saturate<std::int64_t>(py);
      if (!(x > 0 && x < w - 1 && y > 0 && y < h - 1)) continue;
      const double gx = pixel(x + 1, y) - pixel(x - 1, y);
      const double gy = pixel(x, y + 1) - pixel(x, y - 1);
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
    }
  }
  const double s = sxx + syy;
  const double r = std::hypot(sxx - syy, 2.0 * sxy);
  if (s < 100.0 || s / 2.0 > r) return box;

  // Direction across the bars, turned to point along the box's first edge.
  const float phi = static_cast<float>(std::atan2(2.0 * sxy, sxx - syy) / 2.0);
  float gc = std::cos(phi);
  float gs = std::sin(phi);
  if (gc * u.x + gs * u.y < 0.0f) {
    gc = -gc;
    gs = -gs;
  }
  const float k = (gc * u.x + gs * u.y) / lu;
  if (!(k >= 0.85f)) return box;

  Frame frame{};
  float axis_length;
  if (is_ean8) {
    frame.a = {u.x / lu, u.y / lu};
    axis_length = lu;
    frame.shear = (gc * frame.a.y - gs * frame.a.x) / k;
  } else {
    frame.a = {gc, gs};
    axis_length = lu * k;
    frame.shear = 0.0f;
  }
  frame.n = {-frame.a.y, frame.a.x};
  const PointF centre_point{(box[0].x + box[1].x + box[2].x + box[3].x) / 4.0f,
                            (box[0].y + box[1].y + box[2].y + box[3].y) / 4.0f};
  frame.dc = frame.a.x * centre_point.y - frame.a.y * centre_point.x;
  const float s0 = dot(frame.a, centre_point) - axis_length / 2.0f;
  const std::size_t samples = std::clamp<std::size_t>(saturate<std::size_t>(std::ceil(axis_length)), 64, 256);
  const Profiler profiler(gray, width, height, frame, s0, axis_length, samples);

  std::vector<float> reference;
  float sum = 0.0f;
  if (!profiler.sample(frame.dc, reference, sum)) return box;
  const float energy = centre(reference, sum);
  if (energy < 36.0f * static_cast<float>(samples)) return box;

  const float step = std::clamp(axis_length / 400.0f, 1.0f, 3.0f);
  const std::size_t step_limit = saturate<std::size_t>(
      std::ceil(std::hypot(static_cast<float>(width), static_cast<float>(height)) / step));
  const float low = extent(profiler, reference, energy, frame.dc, -1.0f, step, step_limit);
  const float high = extent(profiler, reference, energy, frame.dc, 1.0f, step, step_limit);
  if (!(high - low >= 0.75f * lv) || !(high - low >= 2.0f)) return box;
  return {frame.at(s0, low), frame.at(s0 + axis_length, low), frame.at(s0 + axis_length, high),
          frame.at(s0, high)};
}

void distinct(std::vector<Detection>& detections) {
  std::stable_sort(detections.begin(), detections.end(),
                   [](const Detection& a, const Detection& b) { return a.support > b.support; });
  std::vector<Detection> kept;
  kept.reserve(detections.size());
  for (Detection& candidate : detections) {
    bool dropped = false;
    for (const Detection& k : kept) {
      if (same_keys(k, candidate) && regions::overlap(k.polygon, candidate.polygon) >= 0.65f) {
        dropped = true;
        break;
      }
    }
    if (!dropped && is_linear_format(candidate.format)) {
      for (Detection& k : kept) {
        PointF axis;
        if (same_keys(k, candidate) && on_same_axis(k, candidate, axis)) {
          k.polygon = spanning_rectangle(k.polygon, candidate.polygon, axis);
          dropped = true;
          break;
        }
      }
    }
    if (!dropped) kept.push_back(std::move(candidate));
  }
  detections = std::move(kept);
}

bool profile_samples(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                     const ProfileFrame& frame, std::span<const float> along, float d, std::vector<float>& out,
                     float& sum) {
  const std::size_t samples = along.size();
  // Kept in a local (a float reference could alias the samples' stores) and handed out
  // at the end; its chain of additions overlaps the sampling.
  float total = 0.0f;
  out.resize(samples);
  // An empty side fails every sample (its neighbour test below), as does an image shorter
  // than its sides say.
  if (samples != 0 && (width == 0 || height == 0 || gray.size() / width < height)) return false;
  const float w1 = static_cast<float>(width - 1);
  const float h1 = static_cast<float>(height - 1);
  float* to = out.data();
  const std::uint8_t* pixels = gray.data();
  // The point of axis position s: (s + (d - dc) shear) a + d n, as Frame::at takes it.
  const float shift = (d - frame.dc) * frame.shear;
  const float dx = d * frame.n.x, dy = d * frame.n.y;
  std::size_t m = 0;
#if defined(__SSE2__)
  // Four samples at a time, one per float lane, with the same operations in the same order
  // as below. With both sides below 2^24 (exact in float) a point inside has 0 <= x < width - 1,
  // so its floor is its truncation, lies below width - 1 and its neighbour inside; any lane
  // outside fails the whole profile, as the first such sample does below. The sums stay in
  // sample order. (A point at x = -0 has the fraction -0 here and +0 below: either way the
  // blend's terms in fx are zeros added to non-negative ones, so the value is the same.)
  if (width < (std::size_t{1} << 24) && height < (std::size_t{1} << 24)) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 right = _mm_set1_ps(w1), bottom = _mm_set1_ps(h1);
    const __m128 ax = _mm_set1_ps(frame.a.x), ay = _mm_set1_ps(frame.a.y);
    const __m128 offset_x = _mm_set1_ps(dx), offset_y = _mm_set1_ps(dy), moved = _mm_set1_ps(shift);
    for (; m + 4 <= samples; m += 4) {
      const __m128 s = _mm_add_ps(_mm_loadu_ps(along.data() + m), moved);
      const __m128 px = _mm_add_ps(_mm_mul_ps(s, ax), offset_x);
      const __m128 py = _mm_add_ps(_mm_mul_ps(s, ay), offset_y);
      const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(px, zero), _mm_cmpge_ps(py, zero)),
                                       _mm_and_ps(_mm_cmplt_ps(px, right), _mm_cmplt_ps(py, bottom)));
      if (_mm_movemask_ps(inside) != 0xF) return false;
      const __m128i xi = _mm_cvttps_epi32(px), yi = _mm_cvttps_epi32(py);
      const __m128 fx = _mm_sub_ps(px, _mm_cvtepi32_ps(xi));
      const __m128 fy = _mm_sub_ps(py, _mm_cvtepi32_ps(yi));
      alignas(16) std::int32_t xs[4], ys[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(xs), xi);
      _mm_store_si128(reinterpret_cast<__m128i*>(ys), yi);
      alignas(16) std::int32_t q00[4], q10[4], q01[4], q11[4];
      for (int l = 0; l < 4; ++l) {
        const std::uint8_t* row0 = pixels + static_cast<std::size_t>(ys[l]) * width + static_cast<std::size_t>(xs[l]);
        q00[l] = row0[0];
        q10[l] = row0[1];
        q01[l] = row0[width];
        q11[l] = row0[width + 1];
      }
      const auto load = [](const std::int32_t* q) {
        return _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(q)));
      };
      const __m128 p00 = load(q00), p10 = load(q10), p01 = load(q01), p11 = load(q11);
      // fy (fx p11 + (1 - fx) p01) + (1 - fy) (fx p10 + (1 - fx) p00), as pixel::bilinear.
      const __m128 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
      const __m128 low = _mm_add_ps(_mm_mul_ps(fx, p11), _mm_mul_ps(gx, p01));
      const __m128 high = _mm_add_ps(_mm_mul_ps(fx, p10), _mm_mul_ps(gx, p00));
      const __m128 value = _mm_add_ps(_mm_mul_ps(fy, low), _mm_mul_ps(gy, high));
      _mm_storeu_ps(to + m, value);
      total += to[m];
      total += to[m + 1];
      total += to[m + 2];
      total += to[m + 3];
    }
  }
#endif
  for (; m < samples; ++m) {
    const float s = along[m] + shift;
    const PointF p{s * frame.a.x + dx, s * frame.a.y + dy};
    if (!(p.x >= 0.0f && p.y >= 0.0f && p.x < w1 && p.y < h1)) return false;
    const float fx0 = std::floor(p.x);
    const float fy0 = std::floor(p.y);
    const std::size_t x0 = saturate<std::size_t>(fx0);
    const std::size_t y0 = saturate<std::size_t>(fy0);
    // Guards the neighbour reads also where float rounding of the bounds is coarse.
    if (x0 + 1 >= width || y0 + 1 >= height) return false;
    const float fx = p.x - fx0;
    const float fy = p.y - fy0;
    const std::uint8_t* row0 = pixels + y0 * width;
    const std::uint8_t* row1 = row0 + width;
    const float value = quorvel::pixel::bilinear(static_cast<float>(row0[x0]), static_cast<float>(row0[x0 + 1]),
                                                 static_cast<float>(row1[x0]), static_cast<float>(row1[x0 + 1]), fx, fy);
    to[m] = value;
    total += value;
  }
  sum = total;
  return true;
}

}  // namespace barcode_multiformat::linear_geometry
