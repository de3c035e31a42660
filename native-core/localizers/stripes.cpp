#include "native-core/localizers/stripes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <tuple>
#include <utility>

#include "common/gray.hpp"
#include "common/numeric.hpp"
#include "common/pixel.hpp"
#include "native-core/image/packed.hpp"
#include "native-core/localizers/stripes_steps.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace QUORVEL_NATIVE_NS::stripes {

namespace {

namespace numeric = quorvel::numeric;

using sampling::ImageView;
using steps::Cell;
using steps::Grid;
using steps::Plane;

constexpr double pi = std::numbers::pi;
constexpr double max_reduced_side = 768.0;
constexpr std::size_t cell_size = 8;
constexpr double cell_energy = 5120.0;
constexpr double cell_coherence = 0.6;
constexpr double grow_coherence = 0.4;
constexpr double component_angle = 0.3490658503988659;  // 20 degrees
constexpr double merge_angle = 0.17453292519943295;     // 10 degrees
constexpr double merge_height_ratio = 0.65;
constexpr double merge_overlap = 0.8;
constexpr double merge_gap = 16.0;
constexpr std::size_t merge_components = 64;
constexpr std::size_t group_members = 8;
constexpr std::size_t grow_min = 3, grow_max = 24, grown_cells = 64, grow_rounds = 3;
constexpr double grow_widen = 24.0;
constexpr std::size_t measured_hypotheses = 128;
constexpr double edge_magnitude = 18.0;
constexpr double edge_alignment = 0.85;
constexpr std::size_t min_edge_points = 80;
constexpr int angle_steps = 10;  // half-degree steps on each side
constexpr std::size_t band_refinements = 8;
constexpr std::size_t list_cap = 8;
constexpr double band_angle_limit = 0.2617993877991494;  // 15 degrees
constexpr double min_rotation = 0.008726646259971648;    // 0.5 degrees
constexpr double max_rotation = 0.5235987755982988;      // 30 degrees
constexpr double replace_angle = 0.17453292520043295;    // 10 degrees and 1e-12

// Two-component magnitude; the configuration says how it is evaluated.
inline double magnitude(double a, double b) {
  if constexpr (config::stripe_sqrt_magnitudes)
    return std::sqrt(a * a + b * b);
  else
    return std::hypot(a, b);
}

inline double angle_difference(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), pi);
  return std::min(d, pi - d);
}

inline double half_angle(double sxx, double sxy, double syy) {
  return 0.5 * std::atan2(2.0 * sxy, sxx - syy);
}

inline double coherence(double sxx, double sxy, double syy) {
  return magnitude(sxx - syy, 2.0 * sxy) / (sxx + syy + 1.0);
}

double length(const Point& a, const Point& b) { return std::hypot(b.x - a.x, b.y - a.y); }


double direction(const Proposal& p) {
  const auto& c = p.quad.corners;
  return std::atan2(c[1].y - c[0].y, c[1].x - c[0].x);
}

// Luminance of the full-resolution detector stages: the gray byte, or (77 R + 150 G + 29 B)
// / 256 of a colour pixel. Column and row must lie in the image.
inline double source_luma(const ImageView& v, std::uint64_t x, std::uint64_t y) {
  const std::uint8_t* p = v.data + y * v.stride + x * v.channels;
  if (v.channels == 1) return p[0];
  return quorvel::gray::to_real(p[0], p[1], p[2]);
}

struct Tensor {
  double sxx = 0, sxy = 0, syy = 0;
};

// The edge points of a measured hypothesis as the detector keeps them: each point's pixel
// packed as x | y << 16 (the reduced plane's sides are at most 768, see measure) and, beside
// it, the point's magnitude. A point is read back as the EdgePoint it stands for: the pixel's
// centre (x + 0.5, y + 0.5), exact in double, and the magnitude. Twelve bytes a point instead
// of the 24 of an EdgePoint and the four of its pixel index: the lists of the largest
// hypothesis are new memory in every scan, and each page of them is first touched there.
struct PackedPoints {
  std::span<const std::uint32_t> pixels;
  std::span<const double> magnitudes;  // as many as pixels

  std::size_t size() const { return pixels.size(); }
  bool empty() const { return pixels.empty(); }
  EdgePoint operator[](std::size_t k) const {
    const std::uint32_t c = pixels[k];
    return {static_cast<double>(c & 0xffffu) + 0.5, static_cast<double>(c >> 16) + 0.5, magnitudes[k]};
  }
};

inline std::uint32_t pack_pixel(std::size_t x, std::size_t y) {
  return static_cast<std::uint32_t>(x | (y << 16));
}

// Projection search: the angle within +-5 degrees of theta (half-degree steps) whose
// magnitude-weighted histogram of across-bar positions has the most energy.
//
// Several angles are measured in one pass over the points, each into its own bins: a bin's
// additions form a chain that waits on the one before, and the chains of different angles
// interleave. Each angle's bins receive the same float additions in the same order as
// alone, and the comparisons between angles are made in the same order afterwards.
struct ProjectionSearch {
  static constexpr std::size_t max_lanes = 8;
  struct Lane {
    std::vector<float> bins;
    std::size_t lo = 0, hi = 0;  // touched range [lo, hi)
  };
  std::array<Lane, max_lanes> lanes;
  double diagonal = 0.0;
  std::size_t size = 0;  // bins per lane
  // Coordinates of the points being searched (empty: x0 > x1).
  struct Box {
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
  } box_;

  // A lane's bins are made (cleared) when it is first used: the coarse-to-fine search uses
  // three lanes at most.
  ProjectionSearch(std::size_t dw, std::size_t dh)
      : diagonal(std::hypot(static_cast<double>(dw), static_cast<double>(dh))),
        size(numeric::saturate<std::size_t>(std::ceil(4.0 * diagonal)) + 8) {}

  // Energies of the profiles at the N angles phi over the points 0, step, 2 step, ...
  template <std::size_t N, class Points>
  std::array<double, N> energies_at(const std::array<double, N>& phi, const Points& points,
                                    std::size_t step) {
    static_assert(N >= 1 && N <= max_lanes);
    const double limit = static_cast<double>(size - 1);
    struct State {
      float* b;
      double c, s;
      std::size_t lo, hi;
    };
    std::array<State, N> h;
    // Where the points can fall: each angle's position of a point is a sum of rounded products
    // of its coordinates, and rounding is monotone, so no point's position lies outside those
    // of the box's two extreme corners. When those lie in the bins, no point needs the range
    // test, and the box's bins (the touched ones and a few more, all 0 unless touched) are
    // the range to clear and to sum: a 0 adds nothing to the energy, which is not negative.
    bool inside = !points.empty() && box_.x0 <= box_.x1;
    for (std::size_t j = 0; j < N; ++j) {
      Lane& lane = lanes[j];
      if (lane.bins.empty()) lane.bins.assign(size, 0.0f);
      if (lane.lo < lane.hi) std::fill(lane.bins.begin() + static_cast<std::ptrdiff_t>(lane.lo),
                                       lane.bins.begin() + static_cast<std::ptrdiff_t>(lane.hi), 0.0f);
      h[j] = State{lane.bins.data(), std::cos(phi[j]), std::sin(phi[j]), size, 0};
      State& l = h[j];
      const double xa = l.c >= 0.0 ? box_.x0 : box_.x1, xb = l.c >= 0.0 ? box_.x1 : box_.x0;
      const double ya = l.s >= 0.0 ? box_.y0 : box_.y1, yb = l.s >= 0.0 ? box_.y1 : box_.y0;
      const double tlo = 2.0 * (xa * l.c + ya * l.s + diagonal);
      const double thi = 2.0 * (xb * l.c + yb * l.s + diagonal);
      if (tlo >= 0.0 && thi < limit) {
        // In [0, limit): truncation is the floor; a bin index and the one after it.
        l.lo = static_cast<std::size_t>(numeric::truncate_checked<std::int64_t>(tlo));
        l.hi = static_cast<std::size_t>(numeric::truncate_checked<std::int64_t>(thi)) + 2;
      } else {
        inside = false;
      }
    }
    // Adds low to bin u and high to bin u + 1 of b, each in double and rounded to float. The
    // two bins are neighbours: with SSE2 they are read, added and written as one pair, the
    // same two additions and roundings.
    const auto add_shares = [](float* b, std::size_t u, double low, double high) {
#if defined(__SSE2__)
      const __m128d bins = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + u))));
      const __m128d sums = _mm_add_pd(bins, _mm_set_pd(high, low));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(b + u), _mm_castps_si128(_mm_cvtpd_ps(sums)));
#else
      b[u] = static_cast<float>(b[u] + low);
      b[u + 1] = static_cast<float>(b[u + 1] + high);
#endif
    };
    // A point's shares of its two neighbouring bins of lane l, where its position lies in the bins.
    const auto add_inside = [d = diagonal, &add_shares](const State& l, const EdgePoint p) {
      const double t = 2.0 * (p.x * l.c + p.y * l.s + d);
      const auto whole = numeric::truncate_checked<std::int64_t>(t);
      const auto u = static_cast<std::size_t>(whole);
      const double f = t - static_cast<double>(whole);
      add_shares(l.b, u, (1.0 - f) * p.m, f * p.m);
    };
    // The lanes' positions and shares two angles at a time (packed::BinPair), where every
    // position lies below 2^31; the bins' additions stay one by one, in point order per lane.
    constexpr std::size_t pairs = N / 2;
    if (inside && pairs > 0 && limit < 2147483648.0) {
      const auto pair_of = [&](std::size_t q) {
        return packed::BinPair(h[2 * q].c, h[2 * q + 1].c, h[2 * q].s, h[2 * q + 1].s, diagonal);
      };
      const auto lane_pairs = [&]<std::size_t... Q>(std::index_sequence<Q...>) {
        return std::array<packed::BinPair, pairs>{pair_of(Q)...};
      }(std::make_index_sequence<pairs>{});
      for (std::size_t k = 0; k < points.size(); k += step) {
        const EdgePoint p = points[k];
        for (std::size_t q = 0; q < pairs; ++q) {
          const packed::BinShares shares = lane_pairs[q].at(p.x, p.y, p.m);
          for (std::size_t r = 0; r < 2; ++r) add_shares(h[2 * q + r].b, shares.u[r], shares.low[r], shares.high[r]);
        }
        if constexpr (N % 2 == 1) add_inside(h[N - 1], p);
      }
    } else if (inside) {
      // Each point adds to two neighbouring bins of every lane. A point in the bins of the
      // one before waits for its stores; the other lanes' additions fill that wait.
      for (std::size_t k = 0; k < points.size(); k += step) {
        const EdgePoint p = points[k];
        for (std::size_t j = 0; j < N; ++j) add_inside(h[j], p);
      }
    } else {
      for (State& l : h) l.lo = size, l.hi = 0;
      // No branch depends on where the points fall (which way such a branch goes is as
      // good as random on tilted bars).
      for (std::size_t k = 0; k < points.size(); k += step) {
        const EdgePoint p = points[k];
        for (std::size_t j = 0; j < N; ++j) {
          State& l = h[j];
          const double t = 2.0 * (p.x * l.c + p.y * l.s + diagonal);
          if (!(t >= 0.0 && t < limit)) continue;
          // t is in [0, limit), so truncation is the floor and the index is exact.
          const auto whole = static_cast<std::int64_t>(t);
          const auto u = static_cast<std::size_t>(whole);
          const double f = t - static_cast<double>(whole);
          float* b = l.b;
          b[u] = static_cast<float>(b[u] + (1.0 - f) * p.m);
          b[u + 1] = static_cast<float>(b[u + 1] + f * p.m);
          l.lo = std::min(l.lo, u);
          l.hi = std::max(l.hi, u + 2);
        }
      }
    }
    std::array<double, N> energy{};
    for (std::size_t j = 0; j < N; ++j) {
      const State& l = h[j];
      double e = 0.0;
      for (std::size_t i = l.lo; i < l.hi; ++i) e += static_cast<double>(l.b[i]) * l.b[i];
      energy[j] = e;
      lanes[j].lo = l.lo;
      lanes[j].hi = l.hi;
    }
    return energy;
  }

  // The box of the points' coordinates, which energies_at bounds their positions by.
  // A coordinate that is not finite leaves it empty (every point then takes the range test).
  template <class Points>
  void bound(const Points& points) {
    box_ = Box{};
    bool finite = true;
    for (std::size_t k = 0; k < points.size(); ++k) {
      const EdgePoint p = points[k];
      finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
      box_.x0 = std::min(box_.x0, p.x);
      box_.x1 = std::max(box_.x1, p.x);
      box_.y0 = std::min(box_.y0, p.y);
      box_.y1 = std::max(box_.y1, p.y);
    }
    if (!finite) box_ = Box{};
  }

  // Energy of the profile at angle phi over the points 0, step, 2 step, ...
  template <class Points>
  double energy_at(double phi, const Points& points, std::size_t step) {
    bound(points);
    return energies_at<1>({phi}, points, step)[0];
  }

  // The same search over at most ten offsets, coarse to fine, each on at most 2,048 points.
  template <class Points>
  double coarse_to_fine(double theta, const Points& points) {
    return coarse_to_fine_search(theta, points).first;
  }

  // The coarse-to-fine search's best angle and its offset in half degrees.
  template <class Points>
  std::pair<double, int> coarse_to_fine_search(double theta, const Points& points) {
    const std::size_t step = std::max<std::size_t>(1, (points.size() + 2047) / 2048);
    bound(points);
    int best_k = 0;
    double best_angle = theta, best_energy = -INFINITY;
    const auto phi_of = [&](int k) { return theta + k * pi / 360.0; };
    // The offsets of one group measured together, then taken in order.
    const auto try_offsets = [&]<std::size_t N>(const std::array<int, N>& ks) {
      std::array<double, N> phis;
      for (std::size_t j = 0; j < N; ++j) phis[j] = phi_of(ks[j]);
      const std::array<double, N> e = energies_at<N>(phis, points, step);
      for (std::size_t j = 0; j < N; ++j) {
        if (e[j] > best_energy) best_k = ks[j], best_angle = phis[j];
        best_energy = std::max(best_energy, e[j]);
      }
    };
    try_offsets(std::array{-4, -2, 0});
    try_offsets(std::array{2, 4});
    if (best_k == -4)
      try_offsets(std::array{-10, -8, -6});
    else if (best_k == 4)
      try_offsets(std::array{6, 8, 10});
    const int centre = best_k;
    const bool below = centre - 1 >= -angle_steps, above = centre + 1 <= angle_steps;
    if (below && above)
      try_offsets(std::array{centre - 1, centre + 1});
    else if (below)
      try_offsets(std::array{centre - 1});
    else if (above)
      try_offsets(std::array{centre + 1});
    return {best_angle, best_k};
  }

  // All 21 offsets in increasing order, on every point; the first strict maximum wins.
  // Three passes of 8, 8 and 5 offsets: an even group's lanes go in pairs (packed::BinPair),
  // so only the last group has a lane of its own.
  template <class Points>
  std::pair<double, int> best(double theta, const Points& points) {
    double best_angle = theta, best_energy = -INFINITY;
    int best_k = 0;
    bound(points);
    static_assert(2 * angle_steps + 1 == 21);
    const auto group = [&]<std::size_t N>(int k0, std::integral_constant<std::size_t, N>) {
      std::array<double, N> phis;
      for (std::size_t j = 0; j < N; ++j) phis[j] = theta + (k0 + static_cast<int>(j)) * pi / 360.0;
      const std::array<double, N> e = energies_at<N>(phis, points, 1);
      for (std::size_t j = 0; j < N; ++j) {
        if (e[j] > best_energy) {
          best_energy = e[j];
          best_angle = phis[j];
          best_k = k0 + static_cast<int>(j);
        }
      }
    };
    group(-angle_steps, std::integral_constant<std::size_t, 8>{});
    group(-angle_steps + 8, std::integral_constant<std::size_t, 8>{});
    group(-angle_steps + 16, std::integral_constant<std::size_t, 5>{});
    return {best_angle, best_k};
  }
};

struct Frame {
  double c, s;
  double u(double x, double y) const { return x * c + y * s; }
  double v(double x, double y) const { return y * c - x * s; }
};

// Box of a list of cells in the frame of angle theta, over the cells' corners.
struct Box {
  double amin = INFINITY, amax = -INFINITY, bmin = INFINITY, bmax = -INFINITY;
};

// The extent of points (edge points, corners) in a frame: their smallest and largest u and v.
struct Extent {
  double umin = INFINITY, umax = -INFINITY, vmin = INFINITY, vmax = -INFINITY;
};
template <class Points>
Extent point_extent(const Frame& f, const Points& points) {
  Extent e;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const auto p = points[k];
    const double u = f.u(p.x, p.y), v = f.v(p.x, p.y);
    e.umin = std::min(e.umin, u);
    e.umax = std::max(e.umax, u);
    e.vmin = std::min(e.vmin, v);
    e.vmax = std::max(e.vmax, v);
  }
  return e;
}

Box cell_box(std::span<const std::uint32_t> cells, std::size_t cols, const Frame& f) {
  Box box;
  for (std::uint32_t idx : cells) {
    const double x = static_cast<double>(cell_size * (idx % cols));
    const double y = static_cast<double>(cell_size * (idx / cols));
    for (const auto& [cx, cy] : {std::pair{x, y}, std::pair{x + 8, y}, std::pair{x, y + 8},
                                 std::pair{x + 8, y + 8}}) {
      const double a = f.u(cx, cy), b = f.v(cx, cy);
      box.amin = std::min(box.amin, a);
      box.amax = std::max(box.amax, a);
      box.bmin = std::min(box.bmin, b);
      box.bmax = std::max(box.bmax, b);
    }
  }
  return box;
}

Box cell_box(std::span<const std::uint32_t> cells, std::size_t cols, double theta) {
  return cell_box(cells, cols, Frame{std::cos(theta), std::sin(theta)});
}

Tensor cell_sums(std::span<const std::uint32_t> cells, const std::vector<Cell>& grid) {
  Tensor t;
  for (std::uint32_t idx : cells) {
    t.sxx += grid[idx].sxx;
    t.sxy += grid[idx].sxy;
    t.syy += grid[idx].syy;
  }
  return t;
}

// The 3-10-3 gradient over 16 at column x of three neighbouring rows, in T arithmetic.
template <class T>
inline std::pair<T, T> gradient_3_10_3(const float* up, const float* mid, const float* down,
                                       std::size_t x) {
  return {(T(3) * (T(up[x + 1]) - T(up[x - 1])) + T(10) * (T(mid[x + 1]) - T(mid[x - 1])) +
           T(3) * (T(down[x + 1]) - T(down[x - 1]))) / T(16),
          (T(3) * (T(down[x - 1]) - T(up[x - 1])) + T(10) * (T(down[x]) - T(up[x])) +
           T(3) * (T(down[x + 1]) - T(up[x + 1]))) / T(16)};
}

// The two columns of every 8 a sparse gradient samples in row y, the pair cycling with the
// row.
inline const std::size_t* sparse_columns(std::size_t y) {
  static constexpr std::size_t pairs[4][2] = {{0, 3}, {1, 6}, {4, 7}, {2, 5}};
  return pairs[(4 - (y + y / 2) % 4) % 4];
}

// The gradient sample at column x of the plane row mid (of width dw, neither the first nor
// the last row; x neither the first nor the last column) as the grid takes it, rounded to float.
template <bool InDouble>
inline std::pair<float, float> plane_gradient(const float* mid, std::size_t dw, std::size_t x) {
  if constexpr (InDouble) {
    const auto [a, b] = gradient_3_10_3<double>(mid - dw, mid, mid + dw, x);
    return {static_cast<float>(a), static_cast<float>(b)};
  } else {
    return gradient_3_10_3<float>(mid - dw, mid, mid + dw, x);
  }
}

// The measurement's edge test of the gradient (a, b) against the bar normal (ct, st): a
// magnitude above 18 whose projection on the normal is more than 0.85 of it, told by the cheap
// bounds |a| + |b| and max(|a|, |b|) first and by the squares where they can, the magnitude
// itself only where they cannot.
[[gnu::always_inline]] inline bool edge_pixel_inline(double a, double b, double ct, double st) {
  if (!(std::fabs(a) + std::fabs(b) > edge_magnitude)) return false;
  const double p = std::fabs(a * ct + b * st);
  if (!(edge_alignment * std::max(std::fabs(a), std::fabs(b)) < p)) return false;
  if (edge_rejected(a, b, p)) return false;
  if (edge_accepted(a, b, p)) return true;
  const double m = magnitude(a, b);
  return m > edge_magnitude && p > edge_alignment * m;
}

// The gradients and edge tests of the n <= 8 pixels x0, x0 + 1, ... of the plane row mid (off
// the border): bit k of the result for pixel x0 + k. Whether a pixel is an edge is as good as
// random on bars, so the pixels are tested without a branch on the outcome, four gradients
// and two tests at a time: each lane computes the scalar expressions of plane_gradient and
// edge_pixel_inline in their order and precision (x / 16 as x * 0.0625, the same value for a
// power of two), and the combination of the tests' outcomes by masks is their conjunction in
// the scalar order, as every test is a pure function of the gradient and the gradients are
// finite (the plane's values lie in 0..255). A gradient that the bounds and squares leave
// undecided (rare) takes the scalar test.
template <bool InDouble>
[[gnu::always_inline]] inline void row_gradients_inline(const float* mid, std::size_t dw, std::size_t x0,
                                                        std::size_t n, float* ra, float* rb) {
  std::size_t k = 0;
#if defined(__SSE2__)
  const float* up = mid - dw;
  const float* down = mid + dw;
  if constexpr (!InDouble) {
    const __m128 three = _mm_set1_ps(3.0f), ten = _mm_set1_ps(10.0f), sixteenth = _mm_set1_ps(0.0625f);
    for (; k + 4 <= n; k += 4) {
      const std::size_t x = x0 + k;
      const __m128 ul = _mm_loadu_ps(up + x - 1), uc = _mm_loadu_ps(up + x), ur = _mm_loadu_ps(up + x + 1);
      const __m128 ml = _mm_loadu_ps(mid + x - 1), mr = _mm_loadu_ps(mid + x + 1);
      const __m128 dl = _mm_loadu_ps(down + x - 1), dc = _mm_loadu_ps(down + x), dr = _mm_loadu_ps(down + x + 1);
      const __m128 a = _mm_add_ps(_mm_add_ps(_mm_mul_ps(three, _mm_sub_ps(ur, ul)), _mm_mul_ps(ten, _mm_sub_ps(mr, ml))),
                                  _mm_mul_ps(three, _mm_sub_ps(dr, dl)));
      const __m128 b = _mm_add_ps(_mm_add_ps(_mm_mul_ps(three, _mm_sub_ps(dl, ul)), _mm_mul_ps(ten, _mm_sub_ps(dc, uc))),
                                  _mm_mul_ps(three, _mm_sub_ps(dr, ur)));
      _mm_store_ps(ra + k, _mm_mul_ps(a, sixteenth));
      _mm_store_ps(rb + k, _mm_mul_ps(b, sixteenth));
    }
  } else {
    const __m128d three = _mm_set1_pd(3.0), ten = _mm_set1_pd(10.0), sixteenth = _mm_set1_pd(0.0625);
    const auto load = [](const float* p) {
      return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    };
    for (; k + 2 <= n; k += 2) {
      const std::size_t x = x0 + k;
      const __m128d ul = load(up + x - 1), uc = load(up + x), ur = load(up + x + 1);
      const __m128d ml = load(mid + x - 1), mr = load(mid + x + 1);
      const __m128d dl = load(down + x - 1), dc = load(down + x), dr = load(down + x + 1);
      const __m128d a = _mm_add_pd(_mm_add_pd(_mm_mul_pd(three, _mm_sub_pd(ur, ul)), _mm_mul_pd(ten, _mm_sub_pd(mr, ml))),
                                   _mm_mul_pd(three, _mm_sub_pd(dr, dl)));
      const __m128d b = _mm_add_pd(_mm_add_pd(_mm_mul_pd(three, _mm_sub_pd(dl, ul)), _mm_mul_pd(ten, _mm_sub_pd(dc, uc))),
                                   _mm_mul_pd(three, _mm_sub_pd(dr, ur)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(ra + k), _mm_castps_si128(_mm_cvtpd_ps(_mm_mul_pd(a, sixteenth))));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(rb + k), _mm_castps_si128(_mm_cvtpd_ps(_mm_mul_pd(b, sixteenth))));
    }
  }
#endif
  for (; k < n; ++k) std::tie(ra[k], rb[k]) = plane_gradient<InDouble>(mid, dw, x0 + k);
}

template <bool InDouble>
[[gnu::always_inline]] inline unsigned edge_row_inline(const float* mid, std::size_t dw, std::size_t x0,
                                                       std::size_t n, double ct, double st) {
  alignas(16) float ra[cell_size], rb[cell_size];
  row_gradients_inline<InDouble>(mid, dw, x0, n, ra, rb);
  unsigned mask = 0;
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128d sign = _mm_set1_pd(-0.0), vct = _mm_set1_pd(ct), vst = _mm_set1_pd(st);
  for (; k + 2 <= n; k += 2) {
    const __m128d a = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ra + k))));
    const __m128d b = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rb + k))));
    const __m128d fa = _mm_andnot_pd(sign, a), fb = _mm_andnot_pd(sign, b);
    const __m128d p = _mm_andnot_pd(sign, _mm_add_pd(_mm_mul_pd(a, vct), _mm_mul_pd(b, vst)));
    const __m128d n2 = _mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(b, b));
    const __m128d p2 = _mm_mul_pd(p, p);
    // The bounds' tests (both must pass) and the squares' verdicts, as in edge_pixel_inline.
    const __m128d bounds = _mm_and_pd(_mm_cmpgt_pd(_mm_add_pd(fa, fb), _mm_set1_pd(edge_magnitude)),
                                      _mm_cmplt_pd(_mm_mul_pd(_mm_set1_pd(edge_alignment), _mm_max_pd(fa, fb)), p));
    const __m128d rejected = _mm_or_pd(_mm_cmple_pd(n2, _mm_set1_pd(edge_reject_square)),
                                       _mm_cmple_pd(p2, _mm_mul_pd(_mm_set1_pd(edge_reject_alignment), n2)));
    const __m128d accepted = _mm_and_pd(_mm_cmpge_pd(n2, _mm_set1_pd(edge_accept_square)),
                                        _mm_cmpge_pd(p2, _mm_mul_pd(_mm_set1_pd(edge_accept_alignment), n2)));
    const __m128d open = _mm_andnot_pd(rejected, bounds);
    unsigned edges = static_cast<unsigned>(_mm_movemask_pd(_mm_and_pd(open, accepted)));
    if (const unsigned undecided = static_cast<unsigned>(_mm_movemask_pd(_mm_andnot_pd(accepted, open)))) [[unlikely]]
      for (unsigned r = 0; r < 2; ++r)
        if (undecided >> r & 1u) edges |= static_cast<unsigned>(edge_pixel_inline(ra[k + r], rb[k + r], ct, st)) << r;
    mask |= edges << k;
  }
#endif
  for (; k < n; ++k) mask |= static_cast<unsigned>(edge_pixel_inline(ra[k], rb[k], ct, st)) << k;
  return mask;
}

}  // namespace

bool edge_pixel(double a, double b, double ct, double st) { return edge_pixel_inline(a, b, ct, st); }

namespace steps {

unsigned edge_row(const Grid& g, std::size_t y, std::size_t x0, std::size_t x1, double ct, double st) {
  if (y == 0 || y + 1 >= g.dh || x0 == 0 || x1 + 1 > g.dw || x0 >= x1 || x1 - x0 > cell_size ||
      g.values.size < g.dw * g.dh)
    return 0;
  const float* mid = g.values.data() + y * g.dw;
  return g.in_double ? edge_row_inline<true>(mid, g.dw, x0, x1 - x0, ct, st)
                     : edge_row_inline<false>(mid, g.dw, x0, x1 - x0, ct, st);
}

bool row_gradients(const Grid& g, std::size_t y, std::size_t x0, std::size_t x1, std::span<float> a,
                   std::span<float> b) {
  if (y == 0 || y + 1 >= g.dh || x0 == 0 || x1 + 1 > g.dw || x0 >= x1 || x1 - x0 > cell_size ||
      g.values.size < g.dw * g.dh || a.size() < x1 - x0 || b.size() < x1 - x0)
    return false;
  const float* mid = g.values.data() + y * g.dw;
  if (g.in_double)
    row_gradients_inline<true>(mid, g.dw, x0, x1 - x0, a.data(), b.data());
  else
    row_gradients_inline<false>(mid, g.dw, x0, x1 - x0, a.data(), b.data());
  return true;
}

std::pair<float, float> Grid::gradient(std::size_t x, std::size_t y) const {
  if (x == 0 || y == 0 || x + 1 >= dw || y + 1 >= dh) return {0.0f, 0.0f};
  if (sparse) {
    const std::size_t* pair = sparse_columns(y);
    const std::size_t column = x % cell_size;
    if (column != pair[0] && column != pair[1]) return {0.0f, 0.0f};
  }
  const float* mid = values.data() + y * dw;
  return in_double ? plane_gradient<true>(mid, dw, x) : plane_gradient<false>(mid, dw, x);
}

Reduced reduced_size(const ImageView& image, double max_side) {
  Reduced r;
  const double w = static_cast<double>(image.width), h = static_cast<double>(image.height);
  r.scale = std::min(1.0, max_side / std::max(w, h));
  r.dw = std::max<std::size_t>(3, numeric::round_saturate<std::size_t>(w * r.scale));
  r.dh = std::max<std::size_t>(3, numeric::round_saturate<std::size_t>(h * r.scale));
  r.values.allocate(r.dw * r.dh);  // the image source writes every pixel
  return r;
}

void nearest_gray(const ImageView& image, Reduced& reduced) {
  const double w = static_cast<double>(image.width), h = static_cast<double>(image.height);
  const std::size_t dw = reduced.dw, dh = reduced.dh;
  // Nearest source column (as a byte offset) and row of every reduced pixel.
  std::vector<std::uint64_t> column(dw);
  for (std::size_t i = 0; i < dw; ++i) {
    const double x = (static_cast<double>(i) + 0.5) * w / static_cast<double>(dw);
    column[i] = std::min<std::uint64_t>(image.width - 1, numeric::floor_saturate<std::uint64_t>(x)) *
                image.channels;
  }
  Plane& img = reduced.values;
  Banks& partial = reduced.banks;
  const auto source_row = [&](std::size_t j) {
    const double y = (static_cast<double>(j) + 0.5) * h / static_cast<double>(dh);
    const std::uint64_t row = std::min<std::uint64_t>(image.height - 1,
                                                      numeric::floor_saturate<std::uint64_t>(y));
    return image.data + row * image.stride;
  };
  // The rows read are apart in memory (a reduction skips rows), so each one would begin with
  // cache misses: while a row is reduced, the next one is asked for, its cache lines spread
  // evenly over the blocks of eight pixels.
  constexpr std::size_t line = 64, pixels_per_line = 8;
  const std::uint64_t span = column[dw - 1] + image.channels;  // bytes of a row that are read
  const std::uint64_t blocks = (dw + pixels_per_line - 1) / pixels_per_line;
  const std::uint64_t lines_per_block = ((span + line - 1) / line + blocks - 1) / blocks;
  const std::uint8_t* src = source_row(0);
  for (std::size_t j = 0; j < dh; ++j) {
    const std::uint8_t* next = j + 1 < dh ? source_row(j + 1) : nullptr;
    float* out = img.data() + j * dw;
    for (std::size_t i0 = 0; i0 < dw; i0 += pixels_per_line) {
      if (next != nullptr)
        for (std::uint64_t k = 0, ahead = (i0 / pixels_per_line) * lines_per_block * line;
             k < lines_per_block && ahead < span; ++k, ahead += line)
          __builtin_prefetch(next + ahead);
      const std::size_t i1 = std::min(i0 + pixels_per_line, dw);
      // Pixel i counts in bank i % 4; a block starts at a multiple of 8, so a whole block's
      // pixels take the banks in turn, written out four at a time.
      const auto gray_at = [&](std::size_t i, std::size_t bank) {
        const std::uint8_t v = src[column[i]];
        out[i] = v;
        ++partial[bank][v];
      };
      const auto colour_at = [&](std::size_t i, std::size_t bank) {
        const std::uint8_t* p = src + column[i];
        const unsigned sum = quorvel::gray::weighted_sum(p[0], p[1], p[2]);
        out[i] = static_cast<float>(sum) / 256.0f;
        ++partial[bank][sum >> 8];  // the gray byte rounded down
      };
      const auto block = [&](const auto& at) {
        if (i1 - i0 == pixels_per_line) {
          for (std::size_t i = i0; i < i1; i += 4) at(i, 0), at(i + 1, 1), at(i + 2, 2), at(i + 3, 3);
        } else {
          for (std::size_t i = i0; i < i1; ++i) at(i, i % 4);
        }
      };
      if (image.channels == 1)
        block(gray_at);
      else
        block(colour_at);
    }
    src = next;
  }
}

Grid gradient_grid(const ImageView& image, Reduced& reduced, Gradient precision) {
  Grid g;
  g.scale = reduced.scale;
  g.dw = reduced.dw;
  g.dh = reduced.dh;
  const std::size_t dw = g.dw, dh = g.dh, n = dw * dh;
  g.sx = static_cast<double>(image.width) / static_cast<double>(dw);
  g.sy = static_cast<double>(image.height) / static_cast<double>(dh);
  Plane& img = reduced.values;
  const Banks& partial = reduced.banks;
  std::array<std::uint64_t, 256> histogram;
  for (std::size_t level = 0; level < 256; ++level)
    histogram[level] = (partial[0][level] + partial[1][level]) + (partial[2][level] + partial[3][level]);

  // Contrast stretch of a low-contrast image between its 2nd and 98th percentile levels.
  const auto level_above = [&](std::uint64_t count) {
    std::uint64_t cum = 0;
    for (int level = 0; level < 256; ++level) {
      cum += histogram[level];
      if (cum > count) return level;
    }
    return 255;
  };
  const int lo = level_above(n / 50);
  const int hi = level_above(98 * n / 100);
  const int range = hi - lo;
  const bool stretched = range >= 8 && range < 96;
  const bool in_double = stretched || precision == Gradient::always_double;
  // Configurations with sparse gradients sample a quarter of a large unstretched image.
  const bool sparse = config::stripe_sparse_gradient && !in_double && std::max(dw, dh) >= 513;
  g.in_double = in_double;
  g.sparse = sparse;
  g.weight = sparse ? 4.0 : 1.0;
  const double weight = g.weight;
  if (stretched) {
    const float gain = std::min(192.0f / static_cast<float>(range), 8.0f);
    const float flo = static_cast<float>(lo);
    float* v = img.data();
    for (std::size_t i = 0; i < n; ++i) v[i] = std::min(255.0f, std::max(0.0f, (v[i] - flo) * gain));
  }

  // Gradient (3-10-3 over 16) and the 8 x 8 cell tensors.
  g.cols = (dw + cell_size - 1) / cell_size;
  g.rows = (dh + cell_size - 1) / cell_size;
  g.cells.assign(g.cols * g.rows, Cell{});
  // Row by row: the gradient of the whole row first (a loop the compiler vectorises), then the
  // cell sums in pixel order.
  std::vector<double> row_x(dw, 0.0), row_y(dw, 0.0);
  for (std::size_t y = 1; y + 1 < dh; ++y) {
    const float* up = img.data() + (y - 1) * dw;
    const float* mid = up + dw;
    const float* down = mid + dw;
    if (in_double) {
      for (std::size_t x = 1; x + 1 < dw; ++x)
        std::tie(row_x[x], row_y[x]) = gradient_3_10_3<double>(up, mid, down, x);
    } else {
      const auto at = [&](std::size_t x) {
        std::tie(row_x[x], row_y[x]) = gradient_3_10_3<float>(up, mid, down, x);
      };
      if (sparse) {
        // The sampled columns only; the rest stays 0.
        const std::size_t* pair = sparse_columns(y);
        std::fill(row_x.begin(), row_x.end(), 0.0);
        std::fill(row_y.begin(), row_y.end(), 0.0);
        for (std::size_t base = 0; base + 1 < dw; base += cell_size)
          for (int k = 0; k < 2; ++k) {
            const std::size_t x = base + pair[k];
            if (x != 0 && x + 1 < dw) at(x);
          }
      } else {
        for (std::size_t x = 1; x + 1 < dw; ++x) at(x);
      }
    }
    Cell* cell_row = g.cells.data() + (y / cell_size) * g.cols;
    for (std::size_t x0 = 0; x0 < dw; x0 += cell_size) {
      Cell& c = cell_row[x0 / cell_size];
      const std::size_t begin = std::max<std::size_t>(x0, 1);
      const std::size_t end = std::min(x0 + cell_size, dw - 1);
      double sxx = c.sxx, sxy = c.sxy, syy = c.syy;
      for (std::size_t x = begin; x < end; ++x) {
        const double vx = row_x[x], vy = row_y[x];
        sxx += weight * (vx * vx);
        sxy += weight * (vx * vy);
        syy += weight * (vy * vy);
      }
      c.sxx = sxx, c.sxy = sxy, c.syy = syy;
    }
  }
  for (Cell& c : g.cells) {
    c.energy = c.sxx + c.syy;
    if (c.energy > cell_energy) {
      c.k = coherence(c.sxx, c.sxy, c.syy);
      c.angle = half_angle(c.sxx, c.sxy, c.syy);
      c.coherent = c.k > cell_coherence;
    }
  }
  g.values = std::move(img);
  return g;
}

}  // namespace steps

namespace {

// Coherent cells joined breadth-first, largest first (stable).
std::vector<std::vector<std::uint32_t>> find_components(const Grid& g) {
  std::vector<std::vector<std::uint32_t>> components;
  std::vector<std::uint8_t> visited(g.cells.size(), 0);
  std::vector<std::uint32_t> list;
  for (std::size_t seed = 0; seed < g.cells.size(); ++seed) {
    if (visited[seed] || !g.cells[seed].coherent) continue;
    visited[seed] = 1;
    list.clear();
    list.push_back(static_cast<std::uint32_t>(seed));
    for (std::size_t q = 0; q < list.size(); ++q) {
      const std::uint32_t cur = list[q];
      const std::size_t r = cur / g.cols, c = cur % g.cols;
      const double angle = g.cells[cur].angle;
      for (int dr = -1; dr <= 1; ++dr) {
        if ((dr < 0 && r == 0) || (dr > 0 && r + 1 >= g.rows)) continue;
        for (int dc = -1; dc <= 1; ++dc) {
          if ((dr == 0 && dc == 0) || (dc < 0 && c == 0) || (dc > 0 && c + 1 >= g.cols)) continue;
          const std::size_t nb = (r + dr) * g.cols + (c + dc);
          if (visited[nb] || !g.cells[nb].coherent) continue;
          if (!(angle_difference(angle, g.cells[nb].angle) < component_angle)) continue;
          visited[nb] = 1;
          list.push_back(static_cast<std::uint32_t>(nb));
        }
      }
    }
    if (list.size() >= 3) components.push_back(list);
  }
  std::stable_sort(components.begin(), components.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return components;
}

}  // namespace

BandAngle coarse_to_fine_band_angle(double theta, std::span<const EdgePoint> points,
                                    std::size_t reduced_width, std::size_t reduced_height) {
  ProjectionSearch search(reduced_width, reduced_height);
  const auto [angle, offset] = search.coarse_to_fine_search(theta, points);
  return {angle, offset};
}

void window_means(std::span<const std::uint32_t> counts, std::size_t start, std::size_t end,
                  std::span<double> out) {
  const std::size_t len = counts.size();
  for (std::size_t i = start; i < end && i - start < out.size(); ++i) {
    const std::size_t a = i >= 2 ? i - 2 : 0;
    const std::size_t b = std::min(i + 2, len == 0 ? 0 : len - 1);
    if (len == 0 || a > b) {
      out[i - start] = std::nan("");
      continue;
    }
    double sum = 0.0;
    for (std::size_t k = a; k <= b; ++k) sum += counts[k];
    out[i - start] = sum / static_cast<double>(b - a + 1);
  }
}

namespace {

// The points a band refinement selects, in the form of the points it selects from.
struct PlainSelection {
  std::vector<EdgePoint> points;
  void clear() { points.clear(); }
  void add(std::span<const EdgePoint> from, std::size_t k) { points.push_back(from[k]); }
  std::size_t size() const { return points.size(); }
  std::span<const EdgePoint> view() const { return points; }
};
struct PackedSelection {
  std::vector<std::uint32_t> pixels;
  std::vector<double> magnitudes;
  void clear() { pixels.clear(), magnitudes.clear(); }
  void add(const PackedPoints& from, std::size_t k) {
    pixels.push_back(from.pixels[k]);
    magnitudes.push_back(from.magnitudes[k]);
  }
  std::size_t size() const { return pixels.size(); }
  PackedPoints view() const { return {pixels, magnitudes}; }
};

// refine_band_angle with the caller's projection search, made for the grid's size: the
// measurement refines up to 8 bands, and a search of its own would allocate and clear seven
// lanes of bins over the reduced image's diagonal each time. The selection is the caller's
// too (cleared here), so that the refinements of one detection share its memory.
template <class Points, class Selection>
std::optional<Proposal> refine_band_angle_with(ProjectionSearch& search, double phi,
                                               const Points& points, const Grid& g,
                                               double vlo, double vhi, Selection& selection) {
  const std::size_t dw = g.dw, dh = g.dh;
  const double sx = g.sx, sy = g.sy;
  const Frame f{std::cos(phi), std::sin(phi)};
  selection.clear();
  Tensor t;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const EdgePoint p = points[i];
    const double v = f.v(p.x, p.y);
    if (!(v >= vlo && v <= vhi)) continue;
    const std::size_t px = numeric::floor_saturate<std::size_t>(p.x);
    const std::size_t py = numeric::floor_saturate<std::size_t>(p.y);
    if (px >= dw || py >= dh) continue;
    selection.add(points, i);
    const auto [ga, gb] = g.gradient(px, py);
    const double a = ga, b = gb;
    t.sxx += a * a;
    t.sxy += a * b;
    t.syy += b * b;
  }
  if (selection.size() < min_edge_points) return std::nullopt;
  const auto selected = selection.view();
  const double k = coherence(t.sxx, t.sxy, t.syy);
  if (!(k >= cell_coherence)) return std::nullopt;
  const double theta_b = half_angle(t.sxx, t.sxy, t.syy);
  if (angle_difference(theta_b, phi) > band_angle_limit) return std::nullopt;

  const auto [psi, kbest] = search.best(theta_b, selected);
  double alpha = psi;
  if (angle_difference(psi, phi) < min_rotation && std::abs(kbest) == angle_steps) alpha = theta_b;
  const double diff = angle_difference(alpha, phi);
  if (!(diff >= min_rotation && diff <= band_angle_limit)) return std::nullopt;

  const Frame r{std::cos(alpha), std::sin(alpha)};
  const auto [umin, umax, vmin, vmax] = point_extent(r, selected);
  const double eu = umax - umin, ev = vmax - vmin;
  if (!(eu >= 45 && ev >= 7 && eu / ev >= 0.65 && eu / ev <= 30)) return std::nullopt;
  Proposal out;
  const std::array<std::pair<double, double>, 4> uv = {
      std::pair{umin - 1, vmin}, {umax + 1, vmin}, {umax + 1, vmax}, {umin - 1, vmax}};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto [u, v] = uv[i];
    out.quad.corners[i] = {(u * r.c - v * r.s) * sx, (u * r.s + v * r.c) * sy};
  }
  out.score = std::min(k, 0.99);
  return out;
}

}  // namespace

namespace steps {

std::optional<Proposal> refine_band_angle(double phi, std::span<const EdgePoint> points,
                                          const Grid& g, double vlo, double vhi) {
  ProjectionSearch search(g.dw, g.dh);
  PlainSelection selection;
  return refine_band_angle_with(search, phi, points, g, vlo, vhi, selection);
}

std::optional<Proposal> refine_band_angle(double phi, std::span<const std::uint32_t> pixels,
                                          std::span<const double> magnitudes, const Grid& g,
                                          double vlo, double vhi) {
  if (pixels.size() != magnitudes.size()) return std::nullopt;
  ProjectionSearch search(g.dw, g.dh);
  PackedSelection selection;
  return refine_band_angle_with(search, phi, PackedPoints{pixels, magnitudes}, g, vlo, vhi, selection);
}

namespace {
template <class Points>
BandAngles band_angles_of(double theta, const Points& points, std::size_t reduced_width,
                          std::size_t reduced_height) {
  ProjectionSearch search(reduced_width, reduced_height);
  const auto [coarse, coarse_offset] = search.coarse_to_fine_search(theta, points);
  const auto [full, full_offset] = search.best(theta, points);
  return {{coarse, coarse_offset}, {full, full_offset}};
}
}  // namespace

BandAngles band_angles(double theta, std::span<const EdgePoint> points, std::size_t reduced_width,
                       std::size_t reduced_height) {
  return band_angles_of(theta, points, reduced_width, reduced_height);
}

BandAngles band_angles(double theta, std::span<const std::uint32_t> pixels,
                       std::span<const double> magnitudes, std::size_t reduced_width,
                       std::size_t reduced_height) {
  if (pixels.size() != magnitudes.size()) return {};
  return band_angles_of(theta, PackedPoints{pixels, magnitudes}, reduced_width, reduced_height);
}

}  // namespace steps

bool extent_eligible(const Proposal& p) {
  const auto& c = p.quad.corners;
  const double l = length(c[0], c[1]), h = length(c[0], c[3]);
  return l >= 76 && l <= 400 && h >= 12 && h <= 200;
}

ExtentPlan extent_plan(std::span<const Proposal> proposals, bool admit_all) {
  ExtentPlan plan;
  for (std::size_t i = 0; i < proposals.size(); ++i) {
    if (!extent_eligible(proposals[i])) continue;
    ++plan.eligible;
    if ((admit_all || i < max_proposals) && plan.indices.size() < max_proposals)
      plan.indices.push_back(i);
  }
  plan.ineligible = proposals.size() - plan.eligible;
  return plan;
}

std::optional<Proposal> source_extent(const ImageView& image, const Proposal& p) {
  if (!extent_eligible(p)) return std::nullopt;
  const auto& c = p.quad.corners;
  const double ax = c[1].x - c[0].x, ay = c[1].y - c[0].y;
  const double bx = c[3].x - c[0].x, by = c[3].y - c[0].y;
  const double l = std::hypot(ax, ay);
  const double pad = std::min(0.35 * l, 100.0);
  const std::size_t before = numeric::saturate<std::size_t>(std::ceil(pad));
  const std::size_t positions = numeric::saturate<std::size_t>(std::ceil(l + pad)) + before + 1;
  // At most ceil(400 + 100) + 100 + 1 positions.
  constexpr std::size_t max_positions = 602;
  if (positions > max_positions) return std::nullopt;
  std::array<std::uint8_t, max_positions> rises{}, falls{};

  const double wlim = static_cast<double>(image.width - 1);
  const double hlim = static_cast<double>(image.height - 1);
  for (double frac : {0.2, 0.35, 0.5, 0.65, 0.8}) {
    bool have_previous = false;
    double previous = 0.0;
    for (std::size_t i = 0; i < positions; ++i) {
      const double s = static_cast<double>(i) - static_cast<double>(before);
      const double x = c[0].x + (s / l) * ax + frac * bx;
      const double y = c[0].y + (s / l) * ay + frac * by;
      if (!(x >= 0 && x < wlim && y >= 0 && y < hlim)) {
        have_previous = false;
        continue;
      }
      const double fx0 = std::floor(x), fy0 = std::floor(y);
      const std::uint64_t x0 = numeric::saturate<std::uint64_t>(fx0);
      const std::uint64_t y0 = numeric::saturate<std::uint64_t>(fy0);
      const double fx = x - fx0, fy = y - fy0;
      const double value = quorvel::pixel::bilinear(
          source_luma(image, x0, y0), source_luma(image, x0 + 1, y0), source_luma(image, x0, y0 + 1),
          source_luma(image, x0 + 1, y0 + 1), fx, fy);
      if (have_previous) {
        const double step = value - previous;
        if (step >= 18.0) ++rises[i];
        else if (step <= -18.0) ++falls[i];
      }
      have_previous = true;
      previous = value;
    }
  }

  // Edge events, a run of equal polarity counting once.
  std::array<double, max_positions> edges{};
  std::size_t edge_count = 0;
  int polarity = 0;
  for (std::size_t i = 0; i < positions; ++i) {
    const int event = rises[i] >= 3 ? 1 : falls[i] >= 3 ? -1 : 0;
    if (event != 0 && event != polarity)
      edges[edge_count++] = static_cast<double>(i) - static_cast<double>(before);
    polarity = event;
  }

  // The largest group of closely spaced edges that straddles the middle.
  const double gap = std::min(std::max(0.05 * l, 8.0), 24.0);
  std::size_t best_first = 0, best_size = 0;
  for (std::size_t start = 0; start < edge_count;) {
    std::size_t end = start + 1;
    while (end < edge_count && edges[end] - edges[end - 1] <= gap) ++end;
    const std::size_t size = end - start;
    if (size >= 30 && edges[start] < l / 2 && edges[end - 1] > l / 2 && size > best_size) {
      best_first = start;
      best_size = size;
    }
    start = end;
  }
  if (best_size == 0) return std::nullopt;
  const double lo = std::min(edges[best_first] - 2.0, 0.0);
  const double hi = std::max(edges[best_first + best_size - 1] + 2.0, l);
  if (!(lo < -2.0 || hi > l + 2.0)) return std::nullopt;
  Proposal out;
  out.score = p.score;
  Point& q0 = out.quad.corners[0];
  Point& q1 = out.quad.corners[1];
  q0 = {c[0].x + (lo / l) * ax, c[0].y + (lo / l) * ay};
  q1 = {c[0].x + (hi / l) * ax, c[0].y + (hi / l) * ay};
  out.quad.corners[2] = {q1.x + bx, q1.y + by};
  out.quad.corners[3] = {q0.x + bx, q0.y + by};
  return out;
}

std::optional<Proposal> join_fragments(double tolerance, const Proposal& p, const Proposal& q) {
  const double alpha = direction(p);
  if (!(angle_difference(alpha, direction(q)) <= merge_angle)) return std::nullopt;
  const Frame f{std::cos(alpha), std::sin(alpha)};
  const Extent a = point_extent(f, p.quad.corners), b = point_extent(f, q.quad.corners);
  const double gap = std::max(a.umin - b.umax, b.umin - a.umax);
  if (!(gap > 0 && gap <= tolerance)) return std::nullopt;
  const double ha = a.vmax - a.vmin, hb = b.vmax - b.vmin;
  if (!(std::min(ha, hb) / std::max(ha, hb) >= merge_height_ratio)) return std::nullopt;
  const double common = std::min(a.vmax, b.vmax) - std::max(a.vmin, b.vmin);
  if (!(common >= merge_overlap * std::min(ha, hb))) return std::nullopt;
  const double umin = std::min(a.umin, b.umin), umax = std::max(a.umax, b.umax);
  const double vmin = std::min(a.vmin, b.vmin), vmax = std::max(a.vmax, b.vmax);
  Proposal out;
  const std::array<std::pair<double, double>, 4> uv = {
      std::pair{umin, vmin}, {umax, vmin}, {umax, vmax}, {umin, vmax}};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto [u, v] = uv[i];
    out.quad.corners[i] = {u * f.c - v * f.s, u * f.s + v * f.c};
  }
  out.score = std::min(p.score, q.score);
  return out;
}

bool covers_fragment(double tolerance, const Proposal& outer, const Proposal& inner) {
  const auto& o = outer.quad.corners;
  double area2 = 0.0;
  for (std::size_t i = 0; i < 4; ++i) area2 += o[i].x * o[(i + 1) % 4].y - o[(i + 1) % 4].x * o[i].y;
  if (!(std::fabs(area2) >= 1e-6)) return false;
  const double sigma = area2 > 0 ? 1.0 : -1.0;
  for (std::size_t i = 0; i < 4; ++i) {
    const Point& a = o[i];
    const Point& b = o[(i + 1) % 4];
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double len = std::hypot(ex, ey);
    if (!(len >= 1e-6)) return false;
    for (const Point& p : inner.quad.corners)
      if (!(sigma * (ex * (p.y - a.y) - ey * (p.x - a.x)) >= -tolerance * len)) return false;
  }
  return true;
}

SourceRefinements source_refinements_replacing(const ImageView& image,
                                               std::span<Proposal> proposals) {
  SourceRefinements out;
  const double wlim = static_cast<double>(image.width) - 2.0;
  const double hlim = static_cast<double>(image.height) - 2.0;
  for (Proposal& p : proposals) {
    const auto& c = p.quad.corners;
    const double ax = c[1].x - c[0].x, ay = c[1].y - c[0].y;
    const double bx = c[3].x - c[0].x, by = c[3].y - c[0].y;
    if (!(std::hypot(ax, ay) >= 76 && std::hypot(bx, by) >= 12)) continue;
    Tensor t;
    std::size_t counted = 0;
    for (int r = 0; r < 32; ++r) {
      const double fb = (r + 0.5) / 32.0;
      for (int j = 0; j < 64; ++j) {
        const double fa = (j + 0.5) / 64.0;
        const double x = c[0].x + fa * ax + fb * bx;
        const double y = c[0].y + fa * ay + fb * by;
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const double fx = std::floor(x), fy = std::floor(y);
        if (!(fx >= 1 && fx <= wlim && fy >= 1 && fy <= hlim)) continue;
        const std::uint64_t px = numeric::saturate<std::uint64_t>(fx);
        const std::uint64_t py = numeric::saturate<std::uint64_t>(fy);
        const double gx = source_luma(image, px + 1, py) - source_luma(image, px - 1, py);
        const double gy = source_luma(image, px, py + 1) - source_luma(image, px, py - 1);
        if (!hypot_at_least(gx, gy, 18.0)) continue;
        t.sxx += gx * gx;
        t.sxy += gx * gy;
        t.syy += gy * gy;
        ++counted;
      }
    }
    if (counted < min_edge_points) continue;
    const double k = std::hypot(t.sxx - t.syy, 2.0 * t.sxy) / (t.sxx + t.syy + 1.0);
    if (!(k >= cell_coherence)) continue;
    const double theta = half_angle(t.sxx, t.sxy, t.syy);
    const double angle = std::atan2(ay, ax);
    double dev = std::fmod(theta - angle + pi / 2, pi);
    if (dev < 0) dev += pi;
    dev -= pi / 2;
    if (!(std::fabs(dev) >= min_rotation && std::fabs(dev) <= max_rotation)) continue;

    Proposal rotated;
    const double cx = (c[0].x + c[2].x) / 2, cy = (c[0].y + c[2].y) / 2;
    const double cd = std::cos(dev), sd = std::sin(dev);
    for (std::size_t i = 0; i < 4; ++i) {
      const double dx = c[i].x - cx, dy = c[i].y - cy;
      rotated.quad.corners[i] = {cx + dx * cd - dy * sd, cy + dx * sd + dy * cd};
    }
    rotated.score = std::min(k, 0.99);
    if (auto extended = source_extent(image, rotated)) {
      out.extended.push_back(*extended);
    } else if (k >= 0.9 && angle_difference(direction(rotated), direction(p)) <= replace_angle) {
      p = rotated;
    } else {
      out.rotated.push_back(rotated);
    }
  }
  return out;
}

std::expected<Result, sampling::Error> detect(const ImageView& image) { return detect_grid(image); }

std::expected<Result, sampling::Error> detect_grid(const ImageView& image) {
  if (image.width < 3 || image.height < 3) return std::unexpected(sampling::Error::Dimensions);
  steps::Reduced reduced = steps::reduced_size(image, max_reduced_side);
  steps::nearest_gray(image, reduced);
  return steps::detect_reduced(image, reduced, steps::Gradient::single_when_unstretched);
}

namespace steps {

Result detect_reduced(const ImageView& image, Reduced& reduced, Gradient precision) {
  Result result;
  const Grid g = gradient_grid(image, reduced, precision);
  const Hypotheses hyps = hypotheses(g, result);
  Measured measured = measure(image, g, hyps, result);
  assemble(image, g, hyps, measured, result);
  return result;
}

Hypotheses hypotheses(const Grid& g, Result& result) {
  auto& trace = result.trace;
  Hypotheses out;
  bool& limit_reached = out.limit_reached;

  // Components and hypotheses.
  std::vector<std::vector<std::uint32_t>>& hyps = out.cells;
  hyps = find_components(g);
  const std::size_t originals = hyps.size();
  out.originals = originals;
  trace[counter::original_components] = originals;
  const std::size_t eligible = std::min(originals, merge_components);
  trace[counter::merge_eligible] = eligible;
  std::vector<double> angles(eligible);
  for (std::size_t i = 0; i < eligible; ++i) {
    const Tensor t = cell_sums(hyps[i], g.cells);
    angles[i] = half_angle(t.sxx, t.sxy, t.syy);
  }

  // Merging of neighbouring components of one orientation and bar height.
  {
    std::vector<std::uint8_t> used(eligible, 0);
    std::vector<Box> boxes(eligible);
    std::vector<std::size_t> group;
    for (std::size_t seed = 0; seed < eligible; ++seed) {
      if (used[seed]) continue;
      used[seed] = 1;
      group.assign(1, seed);
      // The boxes in the seed's frame of the components that can still join its group (the
      // seed among them); the others are never looked at for this seed.
      const Frame frame{std::cos(angles[seed]), std::sin(angles[seed])};
      boxes[seed] = cell_box(hyps[seed], g.cols, frame);
      for (std::size_t i = 0; i < eligible; ++i)
        if (!used[i]) boxes[i] = cell_box(hyps[i], g.cols, frame);
      bool accepted = true;
      while (accepted && group.size() < group_members) {
        accepted = false;
        for (std::size_t i = 0; i < eligible && group.size() < group_members; ++i) {
          if (used[i]) continue;
          const Box& bi = boxes[i];
          const double hi_ = bi.bmax - bi.bmin;
          bool fails = false, near = false;
          for (std::size_t m : group) {
            ++trace[counter::merge_checks];
            const Box& bm = boxes[m];
            const double hm = bm.bmax - bm.bmin;
            if (angle_difference(angles[i], angles[m]) > merge_angle ||
                std::min(hi_, hm) / std::max(hi_, hm) < merge_height_ratio ||
                std::min(bi.bmax, bm.bmax) - std::max(bi.bmin, bm.bmin) <
                    merge_overlap * std::min(hi_, hm)) {
              fails = true;
              break;
            }
            if (std::max({bi.amin - bm.amax, bm.amin - bi.amax, 0.0}) <= merge_gap) near = true;
          }
          if (fails || !near) continue;
          group.push_back(i);
          used[i] = 1;
          accepted = true;
        }
      }
      if (group.size() >= 2) {
        std::vector<std::uint32_t> cells;
        for (std::size_t m : group) cells.insert(cells.end(), hyps[m].begin(), hyps[m].end());
        hyps.push_back(std::move(cells));
        ++trace[counter::merged_hypotheses];
      }
    }
  }
  out.original_or_merged = hyps.size();

  // Growth of small components along their bars.
  {
    std::vector<std::uint32_t> stamp(g.cells.size(), 0);
    std::uint32_t generation = 0;
    std::vector<std::uint32_t> frontier, added;
    for (std::size_t h = 0; h < eligible; ++h) {
      const std::size_t size = hyps[h].size();
      if (size < grow_min || size > grow_max) continue;
      ++generation;
      const double theta = angles[h];
      const Frame f{std::cos(theta), std::sin(theta)};
      const Box box = cell_box(hyps[h], g.cols, theta);
      std::vector<std::uint32_t> cells = hyps[h];
      for (std::uint32_t c : cells) stamp[c] = generation;
      frontier = cells;
      for (std::size_t round = 0; round < grow_rounds && !frontier.empty(); ++round) {
        added.clear();
        for (std::uint32_t cur : frontier) {
          const std::size_t r = cur / g.cols, c = cur % g.cols;
          for (int dr = -1; dr <= 1; ++dr) {
            if ((dr < 0 && r == 0) || (dr > 0 && r + 1 >= g.rows)) continue;
            for (int dc = -1; dc <= 1; ++dc) {
              if ((dr == 0 && dc == 0) || (dc < 0 && c == 0) || (dc > 0 && c + 1 >= g.cols))
                continue;
              const std::size_t nr = r + dr, nc = c + dc, nb = nr * g.cols + nc;
              if (stamp[nb] == generation || cells.size() >= grown_cells) continue;
              const Cell& cell = g.cells[nb];
              if (!(cell.energy > cell_energy) || !(cell.k >= grow_coherence) ||
                  !(angle_difference(cell.angle, theta) <= component_angle))
                continue;
              const double x = static_cast<double>(cell_size * nc + 4);
              const double y = static_cast<double>(cell_size * nr + 4);
              const double a = f.u(x, y), b = f.v(x, y);
              if (!(a >= box.amin - grow_widen && a <= box.amax + grow_widen && b >= box.bmin &&
                    b <= box.bmax))
                continue;
              stamp[nb] = generation;
              cells.push_back(static_cast<std::uint32_t>(nb));
              added.push_back(static_cast<std::uint32_t>(nb));
              if (cells.size() == grown_cells) limit_reached = true;
            }
          }
        }
        std::swap(frontier, added);
      }
      if (cells.size() > size) hyps.push_back(std::move(cells));
    }
  }
  return out;
}

Measured measure(const ImageView& image, const Grid& g, const Hypotheses& found,
                 Result& result) {
  auto& trace = result.trace;
  const auto& hyps = found.cells;
  const std::size_t original_or_merged = found.original_or_merged;
  const std::size_t measured = std::min(hyps.size(), measured_hypotheses);
  trace[counter::refined_hypotheses] = measured;
  trace[counter::unrefined_hypotheses] = hyps.size() - measured;

  // Measurement of the hypotheses into whole and band proposals.
  Measured out;
  auto& [main_list, bands, b_bands, grown_whole, grown_bands, refined_bands] = out;
  {
    ProjectionSearch search(g.dw, g.dh);
    // A hypothesis over a whole striped image has hundreds of thousands of edge points: they
    // are first found as packed pixels and their magnitudes then taken at their exact number,
    // so the magnitude list neither grows by doubling (the old and the new block alive
    // together) nor keeps its slack, and their frame coordinates are computed where used,
    // not kept beside them. The packed pixels need sides below 2^16: the reduced planes'
    // longer side is at most 768.
    if (g.dw > 65536 || g.dh > 65536) return out;
    std::vector<std::uint32_t> edge_pixels;
    std::vector<double> magnitudes;
    PackedSelection selection;
    std::vector<std::uint32_t> counts;
    std::vector<double> means;
    const double w = static_cast<double>(image.width), h = static_cast<double>(image.height);
    const double dwf = static_cast<double>(g.dw), dhf = static_cast<double>(g.dh);
    for (std::size_t hi = 0; hi < measured; ++hi) {
      const auto& cells = hyps[hi];
      const bool om = hi < original_or_merged;
      const Tensor t = cell_sums(cells, g.cells);
      const double theta = half_angle(t.sxx, t.sxy, t.syy);
      const double score = std::min(coherence(t.sxx, t.sxy, t.syy), 0.99);
      const double ct = std::cos(theta), st = std::sin(theta);

      edge_pixels.clear();
      // The cells' pixels off the plane's border, where Grid::gradient is the plane's gradient
      // itself; in a sparse grid only its sampled columns, as every other sample is 0 and no
      // edge. The precision is chosen once for the hypothesis, not per pixel.
      const auto find_edges = [&]<bool InDouble>() {
        // The magnitude of an edge point is taken when its point is made; here only a
        // gradient whose squares do not tell the test takes it.
        const auto test = [&](const float* mid, std::size_t x, std::size_t y) {
          const auto [ga, gb] = plane_gradient<InDouble>(mid, g.dw, x);
          if (edge_pixel_inline(ga, gb, ct, st)) edge_pixels.push_back(pack_pixel(x, y));
        };
        for (std::uint32_t idx : cells) {
          const std::size_t cx = idx % g.cols, cy = idx / g.cols;
          const std::size_t y0 = std::max<std::size_t>(cell_size * cy, 1);
          const std::size_t y1 = std::min(cell_size * cy + cell_size, g.dh - 1);
          const std::size_t x0 = std::max<std::size_t>(cell_size * cx, 1);
          const std::size_t x1 = std::min(cell_size * cx + cell_size, g.dw - 1);
          for (std::size_t y = y0; y < y1; ++y) {
            const float* mid = g.values.data() + y * g.dw;
            if (config::stripe_sparse_gradient && g.sparse) {
              const std::size_t* pair = sparse_columns(y);
              for (std::size_t k = 0; k < 2; ++k)
                if (const std::size_t x = cell_size * cx + pair[k]; x >= x0 && x < x1) test(mid, x, y);
            } else {
              // In pixel order, as the scalar test would push them.
              for (unsigned edges = edge_row_inline<InDouble>(mid, g.dw, x0, x1 - x0, ct, st); edges != 0;
                   edges &= edges - 1)
                edge_pixels.push_back(pack_pixel(x0 + static_cast<std::size_t>(__builtin_ctz(edges)), y));
            }
          }
        }
      };
      if (g.in_double)
        find_edges.template operator()<true>();
      else
        find_edges.template operator()<false>();
      if (!(static_cast<double>(edge_pixels.size()) * g.weight >= min_edge_points)) continue;
      if (magnitudes.capacity() < edge_pixels.size()) {
        // Freed before the larger block is taken (assigning {} would keep the old block).
        decltype(magnitudes)().swap(magnitudes);
        magnitudes.reserve(edge_pixels.size());
      }
      magnitudes.clear();
      // Edge pixels lie off the border (and in a sparse grid on its sampled columns), where
      // their gradient is the plane's.
      const auto make_points = [&]<bool InDouble>() {
        for (std::uint32_t pixel : edge_pixels) {
          const std::size_t x = pixel & 0xffffu, y = pixel >> 16;
          const auto [ga, gb] = plane_gradient<InDouble>(g.values.data() + y * g.dw, g.dw, x);
          magnitudes.push_back(magnitude(ga, gb));
        }
      };
      if (g.in_double)
        make_points.template operator()<true>();
      else
        make_points.template operator()<false>();
      const PackedPoints points{edge_pixels, magnitudes};

      const double phi = config::stripe_sparse_gradient ? search.coarse_to_fine(theta, points)
                                                        : search.best(theta, points).first;
      const Frame f{std::cos(phi), std::sin(phi)};
      const auto [umin, umax, vmin, vmax] = point_extent(f, points);
      const double eu = umax - umin, ev = vmax - vmin;
      const bool shape_a = eu >= 45 && ev >= 7 && eu / ev >= 0.65 && eu / ev <= 30;
      const bool shape_b = om && ev >= 24 && eu >= 45 && eu / ev < 0.65;
      if (!shape_a && !shape_b) continue;

      const auto to_image = [&](double u, double v) {
        return Point{(u * f.c - v * f.s) * w / dwf, (u * f.s + v * f.c) * h / dhf};
      };
      const auto make = [&](double u0, double v0, double u1, double v1) {
        Proposal p;
        p.quad.corners = {to_image(u0, v0), to_image(u1, v0), to_image(u1, v1), to_image(u0, v1)};
        p.score = score;
        return p;
      };

      if (ev >= 24) {
        const std::size_t nb = numeric::saturate<std::size_t>(std::ceil(ev)) + 1;
        counts.assign(nb, 0);
        for (std::size_t k = 0; k < points.size(); ++k) {
          const EdgePoint q = points[k];
          const std::size_t b = numeric::floor_saturate<std::size_t>(f.v(q.x, q.y) - vmin);
          if (b < nb) ++counts[b];
        }
        means.assign(nb, 0.0);
        window_means(counts, 0, nb, means);
        const double top = *std::max_element(means.begin(), means.end());
        const double floor = 12.0 / g.weight;
        const double threshold = 0.55 * top > floor ? 0.55 * top : floor;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < nb && kept < 2;) {
          if (!(means[i] >= threshold)) {
            ++i;
            continue;
          }
          std::size_t j = i;
          while (j < nb && means[j] >= threshold) ++j;
          const double run = static_cast<double>(j - i);
          if (run > 6 && run <= 0.55 * ev) {
            const double vlo = vmin + static_cast<double>(i), vhi = vmin + static_cast<double>(j);
            double bu0 = INFINITY, bu1 = -INFINITY;
            for (std::size_t k = 0; k < points.size(); ++k) {
              const EdgePoint q = points[k];
              if (const double v = f.v(q.x, q.y); v >= vlo && v <= vhi) {
                const double u = f.u(q.x, q.y);
                bu0 = std::min(bu0, u);
                bu1 = std::max(bu1, u);
              }
            }
            const double bw = bu1 - bu0;
            const bool ratio_ok = !shape_b || (bw / (vhi - vlo) >= 0.65 && bw / (vhi - vlo) <= 30);
            if (bw >= 45 && ratio_ok) {
              ++kept;
              const Proposal band = make(bu0 - 1, vlo, bu1 + 1, vhi);
              if (!om) {
                grown_bands.push_back(band);
              } else {
                (shape_b ? b_bands : bands).push_back(band);
                if (trace[counter::band_refined] < band_refinements) {
                  ++trace[counter::band_refined];
                  if (auto r = refine_band_angle_with(search, phi, points, g, vlo, vhi, selection))
                    refined_bands.push_back(*r);
                } else {
                  ++trace[counter::band_unexamined];
                }
              }
            }
          }
          i = j;
        }
      }
      if (shape_a) {
        const double e = std::min(0.05 * ev, 1.0);
        (om ? main_list : grown_whole).push_back(make(umin - 1, vmin + e, umax + 1, vmax - e));
      }
    }
  }
  return out;
}

void assemble(const ImageView& image, const Grid& g, const Hypotheses& hyps, Measured& measured,
              Result& result) {
  auto& trace = result.trace;
  auto& [main_list, bands, b_bands, grown_whole, grown_bands, refined_bands] = measured;

  // Assembly: base list, extents, refined bands, joins, source refinements, cap.
  std::uint64_t dropped = 0;
  std::vector<Proposal> list = std::move(main_list);
  list.insert(list.end(), bands.begin(), bands.end());
  list.insert(list.end(), b_bands.begin(), b_bands.end());
  const std::size_t base_size = list.size();
  list.insert(list.end(), grown_whole.begin(), grown_whole.end());
  list.insert(list.end(), grown_bands.begin(), grown_bands.end());
  const ExtentPlan plan = extent_plan(list, true);
  trace[counter::extent_eligible] = plan.eligible;
  trace[counter::extent_ineligible] = plan.ineligible;
  trace[counter::extent_examined] = plan.indices.size();
  trace[counter::extent_unexamined] = plan.eligible - plan.indices.size();
  std::vector<Proposal> extents;
  for (std::size_t idx : plan.indices) {
    if (auto e = source_extent(image, list[idx])) {
      if (extents.size() < list_cap) extents.push_back(*e);
      else ++dropped;
    }
  }
  list.resize(base_size);
  list.insert(list.end(), extents.begin(), extents.end());
  list.insert(list.end(), refined_bands.begin(), refined_bands.end());

  {
    const std::size_t n = std::min(list.size(), max_proposals);
    std::vector<Proposal> joins;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) {
        auto joined = join_fragments(16.0 / g.scale, list[i], list[j]);
        if (!joined) continue;
        bool covered = false;
        for (std::size_t k = 0; k < n && !covered; ++k)
          covered = covers_fragment(2.0 / g.scale, list[k], *joined);
        if (covered) continue;
        if (joins.size() < list_cap) joins.push_back(*joined);
        else ++dropped;
      }
    list.insert(list.end(), joins.begin(), joins.end());
  }
  {
    const std::size_t n = std::min(list.size(), max_proposals);
    SourceRefinements refined = source_refinements_replacing(image, std::span(list).first(n));
    for (auto* part : {&refined.extended, &refined.rotated}) {
      const std::size_t take = std::min(part->size(), list_cap);
      list.insert(list.end(), part->begin(), part->begin() + static_cast<std::ptrdiff_t>(take));
      dropped += part->size() - take;
    }
  }
  trace[counter::valid_before_cap] = list.size();
  if (list.size() > max_proposals) list.resize(max_proposals);
  result.proposals = std::move(list);

  result.omitted = trace[counter::unrefined_hypotheses] + trace[counter::band_unexamined] + trace[counter::extent_unexamined] +
                   dropped +
                   (trace[counter::valid_before_cap] > max_proposals ? trace[counter::valid_before_cap] - max_proposals
                                                            : 0);
  result.work_limited =
      result.omitted > 0 || hyps.originals > merge_components || hyps.limit_reached;
}

}  // namespace steps

}  // namespace QUORVEL_NATIVE_NS::stripes
