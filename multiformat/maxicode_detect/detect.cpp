#include "multiformat/maxicode_detect/detect.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.hpp"
#include "common/pixel.hpp"
#include "multiformat/cell_grid.hpp"
#include "multiformat/maxicode_detect/decode.hpp"
#include "multiformat/maxicode_detect/layout.hpp"

namespace barcode_multiformat::maxicode_detect {

namespace {

using maxicode::grid_columns;
using maxicode::grid_modules;
using maxicode::module_map;

constexpr float row_height = 0.8660254f;  // sqrt(3) / 2: the pitch between hexagon rows
constexpr std::size_t max_candidates = 32;
constexpr std::size_t max_poses = 32;
constexpr std::size_t pose_mismatch_limit = 5;
constexpr std::size_t region_mismatch_limit = 2;

constexpr float module_u(std::size_t row, std::size_t column) {
  return (static_cast<float>(column) - 14.0f) + (row % 2 == 1 ? 0.5f : 0.0f);
}
constexpr float module_v(std::size_t row) { return (static_cast<float>(row) - 16.0f) * row_height; }

// The orientation modules that are dark; the others of the list are light.
constexpr std::array<std::array<std::size_t, 2>, 13> dark_pattern{{
    {0, 28}, {0, 29}, {9, 10}, {9, 11}, {10, 11}, {15, 7}, {16, 8},
    {16, 20}, {17, 20}, {22, 10}, {22, 17}, {23, 10}, {23, 17}}};

constexpr bool is_pattern_module(std::size_t row, std::size_t column) {
  if (module_map[row * grid_columns + column] != 0) return false;
  if (column == 29 && row % 2 == 1) return false;
  const float u = module_u(row, column), v = module_v(row);
  return u * u + v * v > 4.7f * 4.7f;
}

constexpr std::array<PatternPoint, pattern_point_count> build_pattern_points() {
  std::array<PatternPoint, pattern_point_count> points{};
  std::size_t n = 0;
  for (std::size_t row = 0; row < maxicode::grid_rows; ++row)
    for (std::size_t column = 0; column < grid_columns; ++column) {
      if (!is_pattern_module(row, column)) continue;
      bool dark = false;
      for (const auto& p : dark_pattern) dark = dark || (p[0] == row && p[1] == column);
      // More points than the list holds stops the build of the constant.
      if (n >= pattern_point_count) throw "pattern point list overflows";
      points[n++] = PatternPoint{module_u(row, column), module_v(row), dark};
    }
  if (n != pattern_point_count) throw "pattern point list incomplete";
  return points;
}

constexpr std::array<PatternPoint, pattern_point_count> pattern_table = build_pattern_points();

// The bit at (x, y), or nothing outside the image (non-finite coordinates included).
[[gnu::always_inline]] inline std::optional<std::uint8_t> bit_at(std::span<const std::uint8_t> bits, std::size_t width, std::size_t height,
                                   float x, float y) {
  const auto i = quorvel::pixel::pixel_index(x, y, width, height);
  if (!i) return std::nullopt;
  return bits[*i];
}

bool radial_test(std::span<const std::uint8_t> bits, std::size_t width, std::size_t height, float x, float y,
                 float unit_x, float unit_y, float ratio_x, float ratio_y) {
  const float inner = (ratio_x + ratio_y) / 4.0f;
  const float span = 4.5f - inner;
  std::array<float, 6> radii{0.2f};
  for (std::size_t k = 0; k < 5; ++k)
    radii[k + 1] = inner + span * (static_cast<float>(k) + 0.5f) / 5.0f;
  // The sixteen directions, computed once (the same calls on the same angles as per test;
  // trivially destructible, so nothing is freed at exit under a running scan).
  static const std::array<std::array<float, 2>, 16> directions = [] {
    std::array<std::array<float, 2>, 16> d{};
    for (std::size_t j = 0; j < 16; ++j) {
      const float theta = 2.0f * std::numbers::pi_v<float> * static_cast<float>(j) / 16.0f;
      d[j] = {std::cos(theta), std::sin(theta)};
    }
    return d;
  }();
  std::size_t misses = 0;
  for (std::size_t j = 0; j < 16; ++j) {
    const float cx = directions[j][0], sy = directions[j][1];
    for (std::size_t k = 0; k < radii.size(); ++k) {
      // Light centre, then dark, light, dark, light, dark rings.
      const std::uint8_t expected = k % 2 == 1 ? 1 : 0;
      const auto bit = bit_at(bits, width, height, x + cx * unit_x * radii[k], y + sy * unit_y * radii[k]);
      // Misses only add up: once too many, the rest cannot change the answer.
      if ((!bit || (*bit != 0 ? 1 : 0) != expected) && ++misses > 16) return false;
    }
  }
  return true;
}

// A projective frame from module coordinates to pixels: x = (a u + b v + c) / w,
// y = (d u + e v + f) / w with w = g u + h v + 1. A pose is the frame with g = h = 0.
struct Frame {
  std::array<float, 8> k{};  // a, b, c, d, e, f, g, h

  static Frame of(const Pose& p) { return Frame{{p.a, p.b, p.c, p.d, p.e, p.f, 0.0f, 0.0f}}; }
  PointF map(float u, float v) const {
    const float w = k[6] * u + k[7] * v + 1.0f;
    return PointF{(k[0] * u + k[1] * v + k[2]) / w, (k[3] * u + k[4] * v + k[5]) / w};
  }
};

Polygon frame_polygon(const Frame& frame) {
  constexpr std::array<std::array<float, 2>, 4> corners{
      {{-14.5f, -14.433757f}, {15.5f, -14.433757f}, {15.5f, 14.433757f}, {-14.5f, 14.433757f}}};
  Polygon polygon{};
  for (std::size_t k = 0; k < 4; ++k) polygon[k] = frame.map(corners[k][0], corners[k][1]);
  return polygon;
}

std::size_t mismatches(std::span<const std::uint8_t> bits, std::size_t width, std::size_t height, const Pose& p) {
  std::size_t misses = 0;
  for (const PatternPoint& point : pattern_table) {
    const auto bit = bit_at(bits, width, height, p.a * point.x + p.b * point.y + p.c,
                            p.d * point.x + p.e * point.y + p.f);
    if (!bit || (*bit != 0) != point.expected) {
      if (++misses > pose_mismatch_limit) break;
    }
  }
  return misses;
}

// The poses over every whole degree and five scales that miss at most five orientation
// modules, fewest misses first (ties in angle-then-scale order).
std::vector<Pose> search_poses(std::span<const std::uint8_t> bits, std::size_t width, std::size_t height,
                               const Center& centre) {
  constexpr std::array<float, 5> scales{0.94f, 0.97f, 1.00f, 1.03f, 1.06f};
  std::vector<Pose> kept;
  for (int degrees = 0; degrees < 360; ++degrees) {
    const float alpha = static_cast<float>(degrees) * std::numbers::pi_v<float> / 180.0f;
    const float cos_a = std::cos(alpha), sin_a = std::sin(alpha);
    for (const float s : scales) {
      Pose p;
      p.a = s * centre.unit_x * cos_a;
      p.b = -s * centre.unit_x * sin_a;
      p.c = centre.x;
      p.d = s * centre.unit_y * sin_a;
      p.e = s * centre.unit_y * cos_a;
      p.f = centre.y;
      p.mismatches = mismatches(bits, width, height, p);
      if (p.mismatches <= pose_mismatch_limit) kept.push_back(p);
    }
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Pose& l, const Pose& r) { return l.mismatches < r.mismatches; });
  return kept;
}

// How well a frame sits on the module grid: for every module, the number of four points a
// third of a module to its sides that read the colour of its centre. A frame off the grid
// straddles neighbouring modules and loses agreement.
constexpr std::array<std::array<float, 2>, 4> alignment_offsets{{{-0.3f, 0.0f}, {0.3f, 0.0f}, {0.0f, -0.3f}, {0.0f, 0.3f}}};

// The module coordinates of the grid in grid order, for loads four at a time.
struct ModuleCoordinates {
  alignas(16) std::array<float, grid_modules> u, v;
};
constexpr ModuleCoordinates module_coordinates = [] {
  ModuleCoordinates m{};
  for (std::size_t k = 0; k < grid_modules; ++k) {
    m.u[k] = module_u(k / grid_columns, k % grid_columns);
    m.v[k] = module_v(k / grid_columns);
  }
  return m;
}();

#if defined(__SSE2__)
// A frame's map for four points at once, each lane with the same operations in the same order
// as Frame::map; with the image's sides exact in float, a point inside truncates to a pixel
// inside, and a lane outside reads pixel 0 without using it.
struct FrameLanes {
  __m128 k0, k1, k2, k3, k4, k5, k6, k7, one, fw, fh;
  const std::uint8_t* pixels;
  std::size_t width;
  // No perspective terms (zeros of either sign): every denominator is exactly 1 for the
  // finite module coordinates, and a division by 1 gives its numerator, so neither is done.
  bool affine;

  static bool fits(std::size_t width, std::size_t height) {
    constexpr std::size_t exact = std::size_t{1} << 24;
    return width < exact && height < exact;
  }
  FrameLanes(const Frame& frame, std::span<const std::uint8_t> bits, std::size_t w, std::size_t height)
      : pixels(bits.data()), width(w), affine(frame.k[6] == 0.0f && frame.k[7] == 0.0f) {
    const auto& k = frame.k;
    k0 = _mm_set1_ps(k[0]), k1 = _mm_set1_ps(k[1]), k2 = _mm_set1_ps(k[2]), k3 = _mm_set1_ps(k[3]);
    k4 = _mm_set1_ps(k[4]), k5 = _mm_set1_ps(k[5]), k6 = _mm_set1_ps(k[6]), k7 = _mm_set1_ps(k[7]);
    one = _mm_set1_ps(1.0f);
    fw = _mm_set1_ps(static_cast<float>(w)), fh = _mm_set1_ps(static_cast<float>(height));
  }
  // The pixel values of four points (0 for one outside) and the mask of those inside.
  unsigned read4(__m128 u, __m128 v, std::uint8_t (&value)[4]) const {
    __m128 x = _mm_add_ps(_mm_add_ps(_mm_mul_ps(k0, u), _mm_mul_ps(k1, v)), k2);
    __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(k3, u), _mm_mul_ps(k4, v)), k5);
    if (!affine) {
      const __m128 w = _mm_add_ps(_mm_add_ps(_mm_mul_ps(k6, u), _mm_mul_ps(k7, v)), one);
      x = _mm_div_ps(x, w);
      y = _mm_div_ps(y, w);
    }
    const unsigned inside = quorvel::pixel::gather4(pixels, width, fw, fh, x, y, value);
    for (std::size_t l = 0; l < 4; ++l)
      if (((inside >> l) & 1u) == 0) value[l] = 0;
    return inside;
  }
};
#endif

// With `beat` (the largest value, the default, counts every module), the count stops once the
// modules left could no longer lift it above `beat` (each adds at most four): the value given
// is then the count so far, which is at most the full score and so at most `beat`.
std::size_t alignment(std::span<const std::uint8_t> bits, std::size_t width, std::size_t height, const Frame& frame,
                      std::size_t beat = std::numeric_limits<std::size_t>::max()) {
  constexpr auto& offsets = alignment_offsets;
  std::size_t score = 0;
  std::size_t first = 0;
  const bool bounded = beat != std::numeric_limits<std::size_t>::max();
#if defined(__SSE2__)
  // Four modules at a time (see FrameLanes).
  if (FrameLanes::fits(width, height)) {
    const FrameLanes lanes(frame, bits, width, height);
    auto read4 = [&](__m128 u, __m128 v, std::uint8_t (&value)[4]) { return lanes.read4(u, v, value); };
    for (; first + 4 <= grid_modules; first += 4) {
      const __m128 u = _mm_load_ps(module_coordinates.u.data() + first);
      const __m128 v = _mm_load_ps(module_coordinates.v.data() + first);
      std::uint8_t centre[4];
      const unsigned centre_in = read4(u, v, centre);
      if (centre_in == 0) continue;
      for (const auto& o : offsets) {
        std::uint8_t value[4];
        const unsigned in = centre_in & read4(_mm_add_ps(u, _mm_set1_ps(o[0])), _mm_add_ps(v, _mm_set1_ps(o[1])), value);
        for (std::size_t l = 0; l < 4; ++l) score += ((in >> l) & 1u) & static_cast<unsigned>(value[l] == centre[l]);
      }
      if (bounded && score + 4 * (grid_modules - first - 4) <= beat) return score;
    }
  }
#endif
  for (std::size_t k = first; k < grid_modules; ++k) {
    const std::size_t row = k / grid_columns, column = k % grid_columns;
    const float u = module_u(row, column), v = module_v(row);
    const PointF c = frame.map(u, v);
    const auto centre = bit_at(bits, width, height, c.x, c.y);
    if (!centre) continue;
    for (const auto& o : offsets) {
      const PointF p = frame.map(u + o[0], v + o[1]);
      const auto bit = bit_at(bits, width, height, p.x, p.y);
      if (bit && *bit == *centre) ++score;
    }
  }
  return score;
}

// Every module's pixel in grid order (0 for one outside the image).
void sample_grid(std::span<const std::uint8_t> bits, std::size_t width, std::size_t height, const Frame& frame,
                 std::array<std::uint8_t, grid_modules>& grid) {
  std::size_t first = 0;
#if defined(__SSE2__)
  if (FrameLanes::fits(width, height)) {
    const FrameLanes lanes(frame, bits, width, height);
    for (; first + 4 <= grid_modules; first += 4) {
      std::uint8_t value[4];
      lanes.read4(_mm_load_ps(module_coordinates.u.data() + first), _mm_load_ps(module_coordinates.v.data() + first),
                  value);
      for (std::size_t l = 0; l < 4; ++l) grid[first + l] = value[l];
    }
  }
#endif
  for (std::size_t k = first; k < grid_modules; ++k) {
    const std::size_t row = k / grid_columns, column = k % grid_columns;
    const PointF p = frame.map(module_u(row, column), module_v(row));
    const auto bit = bit_at(bits, width, height, p.x, p.y);
    grid[k] = bit ? *bit : 0;
  }
}

// Stretches of a pose along the symbol's own two axes, closest to the pose first.
constexpr std::array<float, 9> stretches{1.0f, 0.975f, 1.025f, 0.95f, 1.05f, 0.925f, 1.075f, 0.9f, 1.1f};

Frame stretched(const Pose& pose, float fu, float fv) {
  Frame frame = Frame::of(pose);
  frame.k[0] *= fu;
  frame.k[3] *= fu;
  frame.k[1] *= fv;
  frame.k[4] *= fv;
  return frame;
}

// Perspective and uneven scale bend the grid away from any pose: the frame is refined from the
// pose by coordinate descent on the alignment score, steps halving when no move helps.
Frame refine(std::span<const std::uint8_t> bits, std::size_t width, std::size_t height, const Pose& pose,
             float unit) {
  // The descent comes back to frames it has scored (a step and the step back, say): the scores
  // of the frames seen, by their bits, are looked up rather than counted again. A trial only
  // matters when it scores above the best so far, so its count stops once it cannot: what is
  // kept is then at most that best, and the best only grows, so the kept value loses every
  // later comparison just as the full score would.
  std::vector<std::pair<std::array<float, 8>, std::size_t>> seen;
  seen.reserve(128);
  std::size_t best = 0;
  auto score_of = [&](const Frame& f, std::size_t beat) {
    for (const auto& [k, score] : seen)
      if (std::memcmp(k.data(), f.k.data(), sizeof(k)) == 0) return score;
    const std::size_t score = alignment(bits, width, height, f, beat);
    seen.emplace_back(f.k, score);
    return score;
  };
  // Start from the best stretch of the pose along the symbol's two axes.
  Frame frame = Frame::of(pose);
  best = score_of(frame, std::numeric_limits<std::size_t>::max());
  for (const float fv : stretches)
    for (const float fu : stretches) {
      const Frame trial = stretched(pose, fu, fv);
      const std::size_t score = score_of(trial, best);
      if (score > best) {
        best = score;
        frame = trial;
      }
    }
  std::array<float, 8> steps{0.02f * unit, 0.02f * unit, 0.2f * unit, 0.02f * unit, 0.02f * unit, 0.2f * unit,
                             0.001f, 0.001f};
  for (std::size_t round = 0; round < 6; ++round) {
    for (std::size_t sweep = 0; sweep < 4; ++sweep) {
      bool moved = false;
      for (std::size_t i = 0; i < 8; ++i)
        for (const float sign : {1.0f, -1.0f}) {
          Frame trial = frame;
          trial.k[i] += sign * steps[i];
          const std::size_t score = score_of(trial, best);
          if (score > best) {
            best = score;
            frame = trial;
            moved = true;
          }
        }
      if (!moved) break;
    }
    for (float& step : steps) step *= 0.5f;
  }
  return frame;
}

// Renderers and printers rarely keep the hexagon rows at exactly sqrt(3) / 2 of the column
// pitch, the rings' unit is only near the module pitch, and a tilted camera bends the grid:
// when no pose of the search decodes, the best ones are refined into projective frames.
constexpr std::size_t stretched_poses = 4;
constexpr std::size_t refined_poses = 2;

std::optional<qr::Payload> decode_stretched(std::span<const std::uint8_t> bits, std::size_t width,
                                            std::size_t height, const Pose& pose,
                                            std::array<std::uint8_t, grid_modules>& grid, Frame& used) {
  for (const float fv : stretches)
    for (const float fu : stretches) {
      if (fu == 1.0f && fv == 1.0f) continue;
      used = stretched(pose, fu, fv);
      sample_grid(bits, width, height, used, grid);
      if (std::optional<qr::Payload> payload = maxicode::decode_matrix(grid)) return payload;
    }
  return std::nullopt;
}

}  // namespace

const std::array<PatternPoint, pattern_point_count>& pattern_points() { return pattern_table; }

std::size_t frame_alignment(std::span<const std::uint8_t> bits, std::size_t width, std::size_t height,
                            const std::array<float, 8>& k) {
  if (width == 0 || height == 0 || bits.size() / width < height) return 0;
  return alignment(bits, width, height, Frame{k});
}

std::array<std::uint8_t, maxicode::grid_modules> frame_grid(std::span<const std::uint8_t> bits, std::size_t width,
                                                           std::size_t height, const std::array<float, 8>& k) {
  std::array<std::uint8_t, grid_modules> grid{};
  if (width == 0 || height == 0 || bits.size() / width < height) return grid;
  sample_grid(bits, width, height, Frame{k}, grid);
  return grid;
}

namespace {

// Every inner ring's width over the unit must come within 0.58 of 0.78453 (see ring_unit),
// so lie in [0.2045, 1.3646] units (rounding included), and the central ring's in
// [0.59999996, 3.0000002]: true when the widest of runs 1-4 and 6-9 is more than seven times
// the narrowest, or the central run is below 0.43 times the widest (a pass has it at least
// 0.4396 times each) or above 15 times the narrowest (a pass has it at most 14.68 times
// each), none of which ever passes. The widths are counts (finite), so the order the minimum
// and maximum are taken in does not matter: the two groups of four side by side in vectors.
inline bool uneven_inner_rings(const float* runs) {
#if defined(__SSE2__)
  const __m128 left = _mm_loadu_ps(runs + 1), right = _mm_loadu_ps(runs + 6);
  __m128 lo = _mm_min_ps(left, right), hi = _mm_max_ps(left, right);
  lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
  hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
  lo = _mm_min_ss(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 3, 0, 1)));
  hi = _mm_max_ss(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 3, 0, 1)));
  const float inner_min = _mm_cvtss_f32(lo), inner_max = _mm_cvtss_f32(hi);
#else
  float inner_min = runs[1], inner_max = runs[1];
  for (std::size_t k : {2, 3, 4, 6, 7, 8, 9}) {
    inner_min = std::min(inner_min, runs[k]);
    inner_max = std::max(inner_max, runs[k]);
  }
#endif
  return inner_max > 7.0f * inner_min || runs[5] < 0.43f * inner_max || runs[5] > 15.0f * inner_min;
}

}  // namespace

namespace {

// ring_unit for runs whose inner rings are known not to be uneven.
std::optional<float> even_ring_unit(std::span<const float, 11> runs);

}  // namespace

std::optional<float> ring_unit(std::span<const float, 11> runs) {
  // Every inner ring's width over the unit must come within 0.58 of 0.78453 below, which
  // puts each in [0.2045, 1.3646] (rounding included): widths more than seven times apart
  // never pass, nor a central ring out of proportion to them, and are turned away here
  // without the divisions.
  if (uneven_inner_rings(runs.data())) return std::nullopt;
  return even_ring_unit(runs);
}

namespace {

std::optional<float> even_ring_unit(std::span<const float, 11> runs) {
  float outer_left = runs[0], outer_right = runs[10];
  const float t = std::min(outer_left, outer_right), big = std::max(outer_left, outer_right);
  // An outer ring merged with dark modules next to it reads too wide on that side.
  if (big > 1.5f * t) outer_left = outer_right = t;
  // Both outer rings can touch dark modules (a symbol drawn with hardly any gap around its
  // finder): then both read too wide, and the inner rings give their width.
  float inner_rings = 0.0f;
  for (std::size_t k : {1, 2, 3, 4, 6, 7, 8, 9}) inner_rings += runs[k];
  inner_rings /= 8.0f;
  if (std::min(outer_left, outer_right) > 1.5f * inner_rings) outer_left = outer_right = inner_rings;
  float sum = outer_left + outer_right;
  for (std::size_t k = 1; k < 10; ++k) sum += runs[k];
  const float unit = sum / 9.0f;
  if (!(unit >= 1.0f)) return std::nullopt;
  const float central = runs[5] / unit;
  if (central < 0.6f || central > 3.0f) return std::nullopt;
#if defined(__SSE2__)
  // The ten ring tests have no order that matters: the same division and comparison per
  // ring, four at a time (the outer pair twice in the last vector).
  const __m128 u = _mm_set1_ps(unit), target = _mm_set1_ps(0.78453f), reach = _mm_set1_ps(0.58f);
  const __m128 sign = _mm_set1_ps(-0.0f);
  auto off = [&](__m128 widths) {
    return _mm_cmpgt_ps(_mm_andnot_ps(sign, _mm_sub_ps(_mm_div_ps(widths, u), target)), reach);
  };
  const __m128 any = _mm_or_ps(_mm_or_ps(off(_mm_loadu_ps(runs.data() + 1)), off(_mm_loadu_ps(runs.data() + 6))),
                               off(_mm_setr_ps(outer_left, outer_right, outer_left, outer_right)));
  if (_mm_movemask_ps(any) != 0) return std::nullopt;
#else
  for (std::size_t k = 0; k < 11; ++k) {
    if (k == 5) continue;
    const float w = (k == 0 ? outer_left : k == 10 ? outer_right : runs[k]) / unit;
    if (std::fabs(w - 0.78453f) > 0.58f) return std::nullopt;
  }
#endif
  return unit;
}

}  // namespace

namespace {

// cross, also giving the run of 0 pixels [left, right) through the start along the line (empty
// when the start is not 0 or lies outside). The answer depends on the line and that run alone.
std::optional<RingRead> cross_through(std::span<const std::uint8_t> bits, std::size_t width, std::size_t height,
                                      std::size_t x, std::size_t y, bool vertical, std::size_t& left,
                                      std::size_t& right) {
  left = right = 0;
  if (x >= width || y >= height || bits.size() < width * height) return std::nullopt;
  const std::size_t length = vertical ? height : width;
  const std::size_t at = vertical ? y : x;
  // The line as a base and a stride, so that the walks below index it without a branch.
  const std::uint8_t* const base = bits.data() + (vertical ? x : y * width);
  const std::size_t stride = vertical ? width : 1;
  auto bit = [&](std::size_t k) { return base[k * stride] != 0; };
  if (bit(at)) return std::nullopt;
  left = at;
  while (left > 0 && !bit(left - 1)) --left;
  right = at + 1;
  while (right < length && !bit(right)) ++right;

  std::array<float, 11> runs{};
  runs[5] = static_cast<float>(right - left);
  // Five runs outwards on each side, dark first; a run stops at the border.
  std::size_t pos = left;
  for (std::size_t k = 0; k < 5; ++k) {
    const bool dark = k % 2 == 0;
    std::size_t n = 0;
    while (pos > 0 && bit(pos - 1) == dark) {
      --pos;
      ++n;
    }
    runs[4 - k] = static_cast<float>(n);
  }
  pos = right;
  for (std::size_t k = 0; k < 5; ++k) {
    const bool dark = k % 2 == 0;
    std::size_t n = 0;
    while (pos < length && bit(pos) == dark) {
      ++pos;
      ++n;
    }
    runs[6 + k] = static_cast<float>(n);
  }
  const std::optional<float> unit = ring_unit(runs);
  if (!unit) return std::nullopt;
  return RingRead{static_cast<float>(left + right) / 2.0f, *unit, runs[5] / *unit};
}

}  // namespace

std::optional<RingRead> cross(std::span<const std::uint8_t> bits, std::size_t width, std::size_t height,
                              std::size_t x, std::size_t y, bool vertical) {
  std::size_t left = 0, right = 0;
  return cross_through(bits, width, height, x, y, vertical, left, right);
}

std::vector<Center> centers_with_rows(std::span<const std::uint8_t> bits, std::size_t width, std::size_t height,
                                      const binarization::RunTable* runs) {
  std::vector<Center> centers;
  if (width == 0 || height == 0 || bits.size() < width * height) return centers;
  // Fine textures pass the ring tests almost everywhere: the centres near a hit are found
  // through a grid, not by looking at every centre.
  CellGrid near(width, height, 16);
  const std::size_t step = std::max<std::size_t>(1, height / 700);
  std::vector<std::size_t> computed;
  std::vector<float> widths;
  // The rows through a bullseye meet the same column in the same run of 0 pixels again and
  // again, and everything from the column's cross to the radial test depends on that column
  // and run alone: the last outcome per column, kept with its run [top, bottom), is reused
  // for a start inside that run.
  struct Seen {
    std::size_t top = 0, bottom = 0;  // empty: nothing kept
    bool found = false;
    float cx = 0.0f, cy = 0.0f, unit_x = 0.0f, unit_y = 0.0f;
  };
  std::vector<Seen> seen(width);
  for (std::size_t row = 0; row < height; row += step) {
    const std::span<const std::uint8_t> line = bits.subspan(row * width, width);
    const std::vector<std::uint32_t>* stored = runs ? runs->find(row) : nullptr;
    // A stored row's offsets are read where they are, in their 32-bit form; a row not in the
    // table has its own computed.
    const auto scan = [&](const auto& offsets) {
      if (offsets.size() < 12) return;
      widths.resize(offsets.size() - 1);
      for (std::size_t k = 0; k + 1 < offsets.size(); ++k)
        widths[k] = static_cast<float>(
            static_cast<std::int64_t>(offsets[k + 1] - offsets[k]));  // no unsigned fix-up
      for (std::size_t first = 0; first + 11 <= widths.size(); ++first) {
        if (offsets[first] >= width || line[offsets[first]] == 0) continue;
        // The cheap part of ring_unit first, here without the call.
        if (uneven_inner_rings(widths.data() + first)) continue;
        if (!even_ring_unit(std::span<const float, 11>(widths.data() + first, 11))) continue;
        const std::size_t central_start = offsets[first + 5];
        const std::size_t central_width = offsets[first + 6] - central_start;
        const std::size_t x = central_start + central_width / 2;
        if (x >= width) continue;  // cross gives nothing there
        Seen& kept = seen[x];
        if (!(kept.top <= row && row < kept.bottom)) {
          kept = Seen{};
          const std::optional<RingRead> vertical =
              cross_through(bits, width, height, x, row, true, kept.top, kept.bottom);
          if (vertical) {
            const auto yc = quorvel::numeric::floor_saturate<std::size_t>(vertical->centre);
            const std::optional<RingRead> horizontal = cross(bits, width, height, x, yc, false);
            if (horizontal) {
              const float aspect = horizontal->unit / vertical->unit;
              kept.cx = horizontal->centre, kept.cy = vertical->centre;
              kept.unit_x = horizontal->unit, kept.unit_y = vertical->unit;
              kept.found = !(aspect < 0.5f || aspect > 2.0f) &&
                           radial_test(bits, width, height, kept.cx, kept.cy, horizontal->unit,
                                       vertical->unit, horizontal->ratio, vertical->ratio);
            }
          }
        }
        if (!kept.found) continue;
        const float cx = kept.cx, cy = kept.cy;
        const float unit_x = kept.unit_x, unit_y = kept.unit_y;
        // Merged into the earliest found centre closer than the tolerance.
        const float tolerance = 1.2f * std::min(unit_x, unit_y);
        std::size_t chosen = std::numeric_limits<std::size_t>::max();
        near.for_each_near(cx, cy, tolerance, [&](std::size_t k) {
          if (k < chosen && std::hypot(centers[k].x - cx, centers[k].y - cy) < tolerance)
            chosen = k;
          return false;
        });
        if (chosen == std::numeric_limits<std::size_t>::max()) {
          centers.push_back(Center{1, cx, cy, unit_x, unit_y});
          near.add(centers.size() - 1, cx, cy);
          continue;
        }
        Center& c = centers[chosen];
        const float old_x = c.x, old_y = c.y;
        const float n = static_cast<float>(c.count);
        c.x = (c.x * n + cx) / (n + 1.0f);
        c.y = (c.y * n + cy) / (n + 1.0f);
        c.unit_x = (c.unit_x * n + unit_x) / (n + 1.0f);
        c.unit_y = (c.unit_y * n + unit_y) / (n + 1.0f);
        ++c.count;
        near.move(chosen, old_x, old_y, c.x, c.y);
      }
    };
    if (stored) {
      scan(*stored);
    } else {
      transition_offsets_into(line, computed);
      scan(computed);
    }
    if (height - row <= step) break;
  }
  std::stable_sort(centers.begin(), centers.end(),
                   [](const Center& l, const Center& r) { return l.count > r.count; });
  return centers;
}

DetectorOutput detect(std::size_t width, std::size_t height, regions::Regions& regions,
                      binarization::Images& images) {
  DetectorOutput out;
  if (width == 0 || height == 0 || images.width() != width || images.height() != height) return out;
  // A centre needs its eleven rings, each at least a pixel, read across both ways: a thinner
  // image has none, and needs none of its binary images.
  if (width < 11 || height < 11) return out;
  const std::size_t step = std::max<std::size_t>(1, height / 700);
  const bool same = images.local_is_global();
  std::array<std::uint8_t, grid_modules> grid{};
  for (std::size_t pass = 0; pass < 4; ++pass) {
    if (same && pass % 2 == 1) continue;
    const binarization::Images::WithRuns taken = images.get_with_runs(pass, step);
    const std::span<const std::uint8_t> bits = taken.image;
    std::vector<Center> centers = centers_with_rows(bits, width, height, &taken.runs);
    if (centers.size() > max_candidates) {
      out.unfinished = true;
      centers.resize(max_candidates);
    }
    for (const Center& centre : centers) {
      const bool known = std::any_of(out.detections.begin(), out.detections.end(), [&](const Detection& d) {
        float mx = 0.0f, my = 0.0f;
        for (const PointF& p : d.polygon) {
          mx += p.x / 4.0f;
          my += p.y / 4.0f;
        }
        return std::hypot(mx - centre.x, my - centre.y) < 4.0f * centre.unit_x;
      });
      if (known) continue;
      std::vector<Pose> poses = search_poses(bits, width, height, centre);
      if (poses.size() > max_poses) {
        out.unfinished = true;
        poses.resize(max_poses);
      }
      std::optional<qr::Payload> payload;
      Frame used;
      for (const Pose& pose : poses) {
        if (pose.mismatches <= region_mismatch_limit)
          regions.add(
              format::name_of<format::maxicode>, frame_polygon(Frame::of(pose)), centre.count,
              1.0f - static_cast<float>(pose.mismatches) / static_cast<float>(pattern_point_count));
        used = Frame::of(pose);
        sample_grid(bits, width, height, used, grid);
        payload = maxicode::decode_matrix(grid);
        if (payload) break;
      }
      // The costlier retries only for poses that sit well on the orientation modules.
      auto good = [&](std::size_t k) { return poses[k].mismatches <= region_mismatch_limit; };
      for (std::size_t k = 0; !payload && k < std::min(poses.size(), stretched_poses) && good(k); ++k)
        payload = decode_stretched(bits, width, height, poses[k], grid, used);
      for (std::size_t k = 0; !payload && k < std::min(poses.size(), refined_poses) && good(k); ++k) {
        used = refine(bits, width, height, poses[k], std::min(centre.unit_x, centre.unit_y));
        sample_grid(bits, width, height, used, grid);
        payload = maxicode::decode_matrix(grid);
      }
      if (payload) {
        const Polygon polygon = frame_polygon(used);
        Detection d;
        d.format = format::name_of<format::maxicode>;
        d.text = std::move(payload->text);
        d.bytes = std::move(payload->bytes);
        d.structured_append = std::move(payload->structured_append);
        d.polygon = polygon;
        d.support = centre.count;
        d.error = static_cast<float>(payload->corrected);
        d.reader_initialization = payload->reader_initialization;
        d.gs1 = false;
        out.detections.push_back(std::move(d));
      }
    }
  }
  return out;
}

}  // namespace barcode_multiformat::maxicode_detect
