#include "native-core/localizers/shear.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "common/numeric.hpp"
#include "common/total_order.hpp"
#include "native-core/image/scan.hpp"

namespace QUORVEL_NATIVE_NS::shear {

namespace {

namespace numeric = quorvel::numeric;

constexpr std::size_t first_rows = 40, first_cols = 96;
constexpr std::size_t second_lines = 288, second_samples = 64;
constexpr std::size_t bins = 72, lines_per_bin = second_lines / bins;
constexpr std::size_t min_samples = 80, min_bins = 31;
constexpr double half_length = 0.58;  // the refined quad spans +-0.58 L across the bars
constexpr double half_height = 1.05;  // the window spans +-1.05 H along them

// The body of aligned_edge: the squares' verdicts combined without branches (which way they
// go is as good as random on a textured window); only a sample between them, rare, takes the
// quotient. Up to a norm of 1 the divisor is 1 and the quotient pr itself.
[[gnu::always_inline]] inline bool aligned_edge_inline(double pr, double n2) {
  const double p2 = pr * pr;
  const bool flat = (n2 >= 0.0) & (n2 <= 1.0);
  const bool steep = n2 >= 4.0;
  const bool yes = (flat & (pr >= 0.86)) | (steep & (p2 >= 0.75 * n2));
  const bool no = (flat & !(pr >= 0.86)) | (steep & (p2 <= 0.73 * n2));
  if (yes | no) [[likely]]
    return yes;
  return pr / std::max(std::sqrt(n2), 1.0) >= 0.86;
}

using quorvel::total_order::from_order_key;
using quorvel::total_order::order_key;

}  // namespace

// Whether pr / max(sqrt(n2), 1) >= 0.86, the test of an edge sample's alignment. Most
// samples lie clearly on one side, which the squares tell without the root and the division:
// with n2 >= 4 the root is the divisor, and pr^2 >= 0.75 n2 puts the quotient at 0.866 or
// more, pr^2 <= 0.73 n2 at 0.855 or less, margins far beyond the few units in the last place
// that the products, the root and the quotient round by. Samples in between take the test
// itself.
bool aligned_edge(double pr, double n2) { return aligned_edge_inline(pr, n2); }

namespace {

// The keys of ranks lo and lo + 1 (hi, at most n - 1) among keys[0 .. n), n > 0, which are
// reordered. A short list is selected in place. A long one is first counted into 1,024
// buckets of equal width over its keys' range (bucket order is key order), and only the
// bucket that holds rank lo is selected: the rank-lo key is the (lo - keys of the buckets
// before)-th of its bucket, and the next one either follows it there or is the least key of
// the later buckets. The order statistics are the same keys whatever way they are found.
std::pair<std::int64_t, std::int64_t> ranked_keys(std::int64_t* keys, std::size_t n, std::size_t lo,
                                                  std::size_t hi, std::int64_t kmin, std::int64_t kmax) {
  constexpr std::size_t direct_max = 256;
  constexpr unsigned bucket_bits = 10;
  if (n <= direct_max) {
    std::nth_element(keys, keys + lo, keys + n);
    const std::int64_t klo = keys[lo];
    return {klo, hi != lo ? *std::min_element(keys + hi, keys + n) : klo};
  }
  // Offsets from the least key as unsigned integers: the range of any two int64 keys fits.
  const std::uint64_t base = static_cast<std::uint64_t>(kmin);
  const std::uint64_t range = static_cast<std::uint64_t>(kmax) - base;
  const unsigned width = static_cast<unsigned>(std::bit_width(range));
  const unsigned shift = width > bucket_bits ? width - bucket_bits : 0;
  const auto bucket_of = [&](std::int64_t k) { return (static_cast<std::uint64_t>(k) - base) >> shift; };
  std::array<std::uint32_t, std::size_t{1} << bucket_bits> counts{};
  for (std::size_t i = 0; i < n; ++i) ++counts[bucket_of(keys[i])];
  std::size_t below = 0, b = 0;
  while (below + counts[b] <= lo) below += counts[b++];
  // The bucket's keys to the front (each written at or before where it is read), the least
  // key of the later buckets beside them; no branch on a key's bucket.
  std::size_t m = 0;
  std::int64_t after = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t k = keys[i];
    const std::uint64_t kb = bucket_of(k);
    keys[m] = k;
    m += kb == b ? 1 : 0;
    after = kb > b && k < after ? k : after;
  }
  const std::size_t r = lo - below;
  std::nth_element(keys, keys + r, keys + m);
  const std::int64_t klo = keys[r];
  if (hi == lo) return {klo, klo};
  return {klo, r + 1 < m ? *std::min_element(keys + r + 1, keys + m) : after};
}

}  // namespace

double quantile(std::span<double> values, double q) {
  const std::size_t n = values.size();
  assert(n > 0 && "quantile of an empty list");
  if (n == 0) return std::nan("");
  const double pos = static_cast<double>(n - 1) * q;
  const std::size_t lo = std::min(numeric::floor_saturate<std::size_t>(pos), n - 1);
  const std::size_t hi = std::min(lo + 1, n - 1);
  // The order statistics among the values' keys in the total order, which are integers that
  // compare as the values do and give them back: the same two values as selecting the doubles
  // through their keys, with plain integer comparisons.
  // A long list's keys go to a block that is not cleared first: every key is written before
  // any is read.
  std::int64_t small[256];
  std::unique_ptr<std::int64_t[]> large;
  std::int64_t* keys = small;
  if (n > std::size(small)) {
    large = std::make_unique_for_overwrite<std::int64_t[]>(n);
    keys = large.get();
  }
  std::int64_t kmin = std::numeric_limits<std::int64_t>::max(), kmax = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t k = order_key(values[i]);
    keys[i] = k;
    kmin = std::min(kmin, k);
    kmax = std::max(kmax, k);
  }
  const auto [klo, khi] = ranked_keys(keys, n, lo, hi, kmin, kmax);
  const double vlo = from_order_key(klo), vhi = from_order_key(khi);
  return vlo + (vhi - vlo) * (pos - static_cast<double>(lo));
}

std::optional<std::pair<double, double>> line(std::span<const double> xs, std::span<const double> ys,
                                              std::span<const double> weights) {
  const std::size_t n = xs.size();
  if (ys.size() != n || weights.size() != n) return std::nullopt;
  std::vector<double> robust(n, 1.0), residuals(n);
  double slope = 0.0, intercept = 0.0;
  for (int pass = 0; pass < 3; ++pass) {
    double s = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double w = weights[i] * robust[i];
      s += w;
      sx += w * xs[i];
      sy += w * ys[i];
      sxx += w * xs[i] * xs[i];
      sxy += w * xs[i] * ys[i];
    }
    const double det = sxx * s - sx * sx;
    if (!(std::fabs(det) >= 1e-8)) return std::nullopt;
    slope = (sxy * s - sx * sy) / det;
    intercept = (sxx * sy - sx * sxy) / det;
    if (pass == 2) break;
    for (std::size_t i = 0; i < n; ++i) residuals[i] = std::fabs(ys[i] - slope * xs[i] - intercept);
    std::vector<double> sorted = residuals;
    const double sigma = n > 0 ? std::max(1.4826 * quantile(sorted, 0.5), 1.0) : 1.0;
    const double c = 2.5 * sigma;
    for (std::size_t i = 0; i < n; ++i) robust[i] = std::min(1.0, c / std::max(residuals[i], 1e-6));
  }
  return std::pair{slope, intercept};
}

namespace {

// The pixel nearest to (x, y), as gradient takes it.
struct Nearest {
  std::int64_t x, y;
  bool operator==(const Nearest&) const = default;
};

[[gnu::always_inline]] inline Nearest nearest(double x, double y) {
  return {numeric::round_saturate<std::int64_t>(x), numeric::round_saturate<std::int64_t>(y)};
}

// The 3 x 3 Sobel gradient at a pixel off the one-pixel border.
[[gnu::always_inline]] inline std::pair<double, double> sobel(const sampling::ImageView& image, std::uint64_t ux,
                                                             std::uint64_t uy) {
  if (image.channels == 1) {
    const std::uint8_t* mid = image.data + uy * image.stride + ux;
    const std::uint8_t* up = mid - image.stride;
    const std::uint8_t* down = mid + image.stride;
    if (image.equal_colour) {
      // Each byte stands for the colour pixel of three such bytes, whose luminance is not
      // always the byte: the terms of the colour form below, in its order.
      const auto& L = sampling::luma_tables.equal;
      const double gx = L[up[1]] + 2 * L[mid[1]] + L[down[1]] - L[up[-1]] - 2 * L[mid[-1]] - L[down[-1]];
      const double gy = L[down[-1]] + 2 * L[down[0]] + L[down[1]] - L[up[-1]] - 2 * L[up[0]] - L[up[1]];
      return {gx, gy};
    }
    // A gray pixel's luminance is its byte: every term and partial sum below is an integer
    // of a few thousand at most, exact in double whatever the order, so the integer sums are
    // the same values.
    const int gx = up[1] + 2 * mid[1] + down[1] - up[-1] - 2 * mid[-1] - down[-1];
    const int gy = down[-1] + 2 * down[0] + down[1] - up[-1] - 2 * up[0] - up[1];
    return {static_cast<double>(gx), static_cast<double>(gy)};
  }
  const auto I = [&](std::uint64_t cx, std::uint64_t cy) { return image.luma(cx, cy); };
  const double gx = I(ux + 1, uy - 1) + 2 * I(ux + 1, uy) + I(ux + 1, uy + 1) - I(ux - 1, uy - 1) -
                    2 * I(ux - 1, uy) - I(ux - 1, uy + 1);
  const double gy = I(ux - 1, uy + 1) + 2 * I(ux, uy + 1) + I(ux + 1, uy + 1) - I(ux - 1, uy - 1) -
                    2 * I(ux, uy - 1) - I(ux + 1, uy - 1);
  return {gx, gy};
}

// The body of gradient at the nearest pixel. Its result depends on that pixel alone, which is
// what lets refine reuse it for a sample that rounds to the same pixel as one before.
[[gnu::always_inline]] inline std::optional<std::pair<double, double>> gradient_at(const sampling::ImageView& image,
                                                                                  Nearest at) {
  const std::int64_t xi = at.x, yi = at.y;
  if (xi <= 0 || yi <= 0) return std::nullopt;
  const std::uint64_t ux = static_cast<std::uint64_t>(xi), uy = static_cast<std::uint64_t>(yi);
  if (ux + 1 >= image.width || uy + 1 >= image.height) return std::nullopt;
  return sobel(image, ux, uy);
}

// gradient's border test and rounding for refine's per-sample loops, from the coordinates
// themselves: the nearest integer (halves away from zero) of x is at least 1 exactly when
// x >= 0.5, and at most width - 2 exactly when x < width - 1.5 (NaN fails both), the same
// pixels that pass the test on the rounded coordinates. Such a coordinate is positive and,
// in an image of sides up to 2^30, below 2^30, where the short rounding gives the same integer.
class Window {
 public:
  explicit Window(const sampling::ImageView& image)
      : xlim_(static_cast<double>(image.width) - 1.5), ylim_(static_cast<double>(image.height) - 1.5),
        small_(image.width <= (std::uint64_t{1} << 30) && image.height <= (std::uint64_t{1} << 30)) {}

  // Whether the pixel nearest to (x, y) lies off the border, and which it is.
  [[gnu::always_inline]] bool inside(double x, double y, Nearest& at) const {
    if (!(x >= 0.5 && x < xlim_ && y >= 0.5 && y < ylim_)) return false;
    if (small_) [[likely]]
      at = {numeric::round_small_nonnegative(x), numeric::round_small_nonnegative(y)};
    else
      at = nearest(x, y);
    return true;
  }

 private:
  double xlim_, ylim_;
  bool small_;
};

// A pixel that never passes gradient's border test (x <= 0): what the memo below holds
// before its first sample.
constexpr Nearest no_pixel{-1, -1};

}  // namespace

std::optional<std::pair<double, double>> gradient(const sampling::ImageView& image, double x,
                                                  double y) {
  return gradient_at(image, nearest(x, y));
}

std::optional<stripes::Proposal> refine(const sampling::ImageView& image, const Quad& quad) {
  if (!scan::transform(quad)) return std::nullopt;
  const auto& p = quad.corners;
  const double ux = p[1].x - p[0].x, uy = p[1].y - p[0].y;
  const double vx = p[3].x - p[0].x, vy = p[3].y - p[0].y;
  const double L = std::hypot(ux, uy), H = std::hypot(vx, vy);
  if (!(L >= 48) || !(H >= 12)) return std::nullopt;

  // First pass: the dominant direction across the bars.
  struct Grad {
    double gx, gy, m;
  };
  std::vector<Grad> grads;
  grads.reserve(first_rows * first_cols);
  std::vector<double> magnitudes;
  magnitudes.reserve(first_rows * first_cols);
  // Each column's last sample off the border: a sample on the same pixel as the one above it
  // (the rows are closer than a pixel on a short quad) takes its gradient again instead of
  // reading it.
  struct FirstMemo {
    Nearest at = no_pixel;
    Grad g{};
  };
  const Window window(image);
  std::array<FirstMemo, first_cols> first_memo;
  for (std::size_t i = 0; i < first_rows; ++i) {
    const double s = (static_cast<double>(i) + 0.5) / first_rows;
    for (std::size_t j = 0; j < first_cols; ++j) {
      const double t = (static_cast<double>(j) + 0.5) / first_cols;
      Nearest at;
      if (!window.inside(p[0].x + t * ux + s * vx, p[0].y + t * uy + s * vy, at)) continue;
      FirstMemo& memo = first_memo[j];
      if (!(at == memo.at)) {
        memo.at = at;
        const auto [gx, gy] = sobel(image, static_cast<std::uint64_t>(at.x), static_cast<std::uint64_t>(at.y));
        memo.g = {gx, gy, std::sqrt(gx * gx + gy * gy)};
      }
      grads.push_back(memo.g);
      magnitudes.push_back(memo.g.m);
    }
  }
  if (grads.size() < min_samples) return std::nullopt;
  const double t1 = std::max(quantile(magnitudes, 0.72), 18.0);
  double sxx = 0, sxy = 0, syy = 0;
  std::size_t strong = 0;
  for (const Grad& g : grads) {
    if (!(g.m >= t1)) continue;
    const double w = std::min(g.m, 100.0);
    sxx += w * g.gx * g.gx;
    sxy += w * g.gx * g.gy;
    syy += w * g.gy * g.gy;
    ++strong;
  }
  if (strong < min_samples) return std::nullopt;
  // The first pass's samples are not needed again: their memory goes back before the second
  // pass takes its own.
  std::vector<Grad>().swap(grads);
  std::vector<double>().swap(magnitudes);
  const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
  double nx = std::cos(theta), ny = std::sin(theta);
  const double alignment = (nx * ux + ny * uy) / L;
  if (!(std::fabs(alignment) >= 0.55)) return std::nullopt;
  if (alignment < 0) nx = -nx, ny = -ny;
  const double dx = -ny, dy = nx;
  const double score =
      std::sqrt((sxx - syy) * (sxx - syy) + (2 * sxy) * (2 * sxy)) / (sxx + syy + 1e-6);
  const double cx = (p[0].x + p[1].x + p[2].x + p[3].x) / 4;
  const double cy = (p[0].y + p[1].y + p[2].y + p[3].y) / 4;

  // Second pass: where the bars begin and end along their own direction.
  // Every sample's edge is written at the end of the list, which only an aligned one extends:
  // whether a sample is aligned is as good as random on a textured window, and a branch on it
  // would miss half the time. An edge is its projection and its sample's index along the line
  // (its offset is that sample's); the edges of line r are those from line_start[r] on, and
  // its bin is r's.
  constexpr std::size_t second_total = second_lines * second_samples;
  static_assert(second_samples <= 256 && second_total <= std::numeric_limits<std::uint32_t>::max());
  const auto projected_buffer = std::make_unique_for_overwrite<double[]>(second_total);
  const auto sample_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(second_total);
  std::array<std::uint32_t, second_lines + 1> line_start;
  std::size_t edge_count = 0;
  // Each sample column's offset along the bars and its products with the bar direction.
  std::array<double, second_samples> bs, bdx, bdy;
  for (std::size_t k = 0; k < second_samples; ++k) {
    bs[k] = ((static_cast<double>(k) + 0.5) * (2 * half_height) / second_samples - half_height) * H;
    bdx[k] = bs[k] * dx;
    bdy[k] = bs[k] * dy;
  }
  // A sample's projection and verdict depend on its pixel alone. Lines and samples are often
  // closer than a pixel (a short or thin quad), so a sample on the pixel of the sample before
  // it, or of the same sample on the line before, takes that one's instead of reading again.
  struct SecondMemo {
    Nearest at = no_pixel;
    double pr = 0.0;
    bool edge = false;
  };
  std::array<SecondMemo, second_samples> line_memo;
  SecondMemo last;
  for (std::size_t r = 0; r < second_lines; ++r) {
    line_start[r] = static_cast<std::uint32_t>(edge_count);
    const double a = ((static_cast<double>(r) + 0.5) * (2 * half_length) / second_lines - half_length) * L;
    const double ox = cx + a * nx, oy = cy + a * ny;
    for (std::size_t k = 0; k < second_samples; ++k) {
      Nearest at;
      if (!window.inside(ox + bdx[k], oy + bdy[k], at)) continue;
      SecondMemo& above = line_memo[k];
      if (at == last.at) {
        above = last;
      } else if (at == above.at) {
        last = above;
      } else {
        const auto [gx, gy] = sobel(image, static_cast<std::uint64_t>(at.x), static_cast<std::uint64_t>(at.y));
        const double pr = std::fabs(nx * gx + ny * gy);
        last = {at, pr, aligned_edge_inline(pr, gx * gx + gy * gy)};
        above = last;
      }
      projected_buffer[edge_count] = last.pr;
      sample_buffer[edge_count] = static_cast<std::uint8_t>(k);
      edge_count += last.edge ? 1 : 0;
    }
  }
  line_start[second_lines] = static_cast<std::uint32_t>(edge_count);
  const std::span<double> projected(projected_buffer.get(), edge_count);
  if (projected.size() < min_samples) return std::nullopt;
  const double t2 = std::max(quantile(projected, 0.78), 22.0);
  // The strong edges' offsets by bin, in one buffer (a bin's quantiles do not depend on the
  // order of its offsets).
  const auto each_strong = [&](auto&& take) {
    for (std::size_t r = 0; r < second_lines; ++r)
      for (std::size_t e = line_start[r]; e < line_start[r + 1]; ++e)
        if (projected[e] >= t2) take(r / lines_per_bin, bs[sample_buffer[e]]);
  };
  std::array<std::size_t, bins + 1> starts{};
  each_strong([&](std::size_t bin, double) { ++starts[bin + 1]; });
  for (std::size_t i = 0; i < bins; ++i) starts[i + 1] += starts[i];
  std::vector<double> offsets(starts[bins]);
  {
    std::array<std::size_t, bins> fill;
    std::copy_n(starts.begin(), bins, fill.begin());
    each_strong([&](std::size_t bin, double b) { offsets[fill[bin]++] = b; });
  }

  std::vector<double> xs, lows, highs, weights;
  for (std::size_t i = 0; i < bins; ++i) {
    const std::span<double> bin(offsets.data() + starts[i], starts[i + 1] - starts[i]);
    if (bin.size() <= 4) continue;
    xs.push_back(((static_cast<double>(i) + 0.5) * (2 * half_length) / bins - half_length) * L);
    lows.push_back(quantile(bin, 0.08));
    highs.push_back(quantile(bin, 0.92));
    weights.push_back(static_cast<double>(bin.size()));
  }
  if (xs.size() < min_bins) return std::nullopt;
  const auto low = line(xs, lows, weights);
  const auto high = line(xs, highs, weights);
  if (!low || !high) return std::nullopt;
  const auto [s1, c1] = *low;
  const auto [s2, c2] = *high;
  std::vector<double> heights(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    heights[i] = (s2 - s1) * xs[i] + (c2 - c1);
    if (!(heights[i] >= 5)) return std::nullopt;
  }
  const double median = quantile(heights, 0.5);
  if (!(median >= 8) || !(median <= 2.4 * H)) return std::nullopt;

  const double am = -half_length * L, ap = half_length * L;
  const auto corner = [&](double a, double b) { return Point{cx + a * nx + b * dx, cy + a * ny + b * dy}; };
  stripes::Proposal out;
  out.quad.corners = {corner(am, s1 * am + c1), corner(ap, s1 * ap + c1), corner(ap, s2 * ap + c2),
                      corner(am, s2 * am + c2)};
  out.score = score;
  if (!scan::transform(out.quad)) return std::nullopt;
  return out;
}

}  // namespace QUORVEL_NATIVE_NS::shear
