#include "native-core/region/identity.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "common/numeric.hpp"
#include "common/pixel.hpp"

namespace QUORVEL_NATIVE_NS::identity {

namespace {

namespace numeric = quorvel::numeric;

constexpr double min_range = 8.0;   // gray levels a signature must span
constexpr double min_energy = 1.0;  // sum of squares after removing the mean

// The gap between two detections: edges at least this long, of similar length and direction,
// facing each other across half to three quarters of the shorter edge.
constexpr double min_edge = 76.0;
constexpr double min_length_ratio = 0.9;
constexpr double max_edge_turn_cos = 0.9659258262890683;  // cos 15 degrees
constexpr double max_along_shift = 0.05;
constexpr double min_separation = 0.5;
constexpr double max_separation = 0.75;

// Point k of n on the line, at (k + 0.5) / n of the way from start to end.
inline Point line_point(const Line& line, std::size_t k, std::size_t n) {
  const double t = (static_cast<double>(k) + 0.5) / static_cast<double>(n);
  return {line.start.x + t * (line.end.x - line.start.x),
          line.start.y + t * (line.end.y - line.start.y)};
}

// Inside when 0 <= x < width and 0 <= y < height; NaN and infinities are outside.
inline bool inside(const sampling::ImageView& image, const Point& p) {
  return p.x >= 0.0 && p.y >= 0.0 && p.x < static_cast<double>(image.width) &&
         p.y < static_cast<double>(image.height);
}

// Nearest pixel index (halves away from zero) of a coordinate inside [0, n), limited to
// n - 1. Image sides are far below 2^30, so the inline rounding applies.
inline std::uint64_t nearest(double c, std::uint64_t n) {
  const auto i = static_cast<std::uint64_t>(numeric::round_small_nonnegative(c));
  return i < n ? i : n - 1;
}

// Bilinear gray value at a point inside the image: neighbours x0 = floor(x), x0 + 1 limited
// to the image, weights from the fractions.
inline double bilinear_inside(const sampling::ImageView& image, const Point& p) {
  const std::uint64_t x0 = numeric::saturate<std::uint64_t>(p.x);  // not negative: the floor
  const std::uint64_t y0 = numeric::saturate<std::uint64_t>(p.y);
  const std::uint64_t x1 = x0 + 1 < image.width ? x0 + 1 : image.width - 1;
  const std::uint64_t y1 = y0 + 1 < image.height ? y0 + 1 : image.height - 1;
  const double fx = p.x - static_cast<double>(x0);
  const double fy = p.y - static_cast<double>(y0);
  return quorvel::pixel::bilinear(image.luma(x0, y0), image.luma(x1, y0), image.luma(x0, y1),
                                  image.luma(x1, y1), fx, fy);
}

// Zero mean and unit norm in place; false without energy.
template <std::size_t N>
bool normalise(std::array<double, N>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  const double mean = sum / static_cast<double>(N);
  double squares = 0.0;
  for (double& v : values) {
    v -= mean;
    squares += v * v;
  }
  if (!(squares >= min_energy)) return false;
  const double norm = std::sqrt(squares);
  for (double& v : values) v /= norm;
  return true;
}

double length(double x, double y) { return std::hypot(x, y); }

}  // namespace

std::optional<RowSignature> row(const sampling::ImageView& image, const Line& line,
                                experiment::ConnectionBudget& budget,
                                experiment::WorkCounters& work) {
  if (budget.samples < row_length) {
    work.association_truncated = 1;
    return std::nullopt;
  }
  budget.samples -= row_length;
  RowSignature values;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (std::size_t k = 0; k < row_length; ++k) {
    const Point p = line_point(line, k, row_length);
    if (!inside(image, p)) return std::nullopt;
    const double g = image.luma(nearest(p.x, image.width), nearest(p.y, image.height));
    ++work.continuity_samples;
    values[k] = g;
    lo = std::min(lo, g);
    hi = std::max(hi, g);
  }
  if (hi - lo < min_range || !normalise(values)) return std::nullopt;
  return values;
}

std::optional<DenseSignature> dense_row(const sampling::ImageView& image, const Line& line,
                                        experiment::ConnectionBudget& budget,
                                        experiment::WorkCounters& work) {
  constexpr std::uint64_t cost = dense_length * dense_reads;
  if (budget.samples < cost) {
    work.association_truncated = 1;
    return std::nullopt;
  }
  budget.samples -= cost;
  DenseSignature values;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (std::size_t k = 0; k < dense_length; ++k) {
    const Point p = line_point(line, k, dense_length);
    if (!inside(image, p)) return std::nullopt;
    const double g = image.luma(nearest(p.x, image.width), nearest(p.y, image.height));
    lo = std::min(lo, g);
    hi = std::max(hi, g);
    values[k] = static_cast<double>(static_cast<float>(bilinear_inside(image, p)));
    work.continuity_samples += dense_reads;
  }
  if (hi - lo < min_range || !normalise(values)) return std::nullopt;
  return values;
}

double correlation(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = std::min(a.size(), b.size());
  double s = 0.0;
  for (std::size_t k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

std::optional<Gap> gap_edges(const Quad& a, const Quad& b) {
  const auto& pa = a.corners;
  const auto& pb = b.corners;
  const Line edges_a[2] = {{pa[0], pa[1]}, {pa[3], pa[2]}};
  const Line edges_b[2] = {{pb[0], pb[1]}, {pb[3], pb[2]}};
  std::optional<Gap> best;
  double best_distance = 0.0;
  for (const Line& ea : edges_a) {
    const double ox = ea.end.x - ea.start.x, oy = ea.end.y - ea.start.y;
    const double h = length(ox, oy);
    const double mid_x = (ea.start.x + ea.end.x) / 2.0, mid_y = (ea.start.y + ea.end.y) / 2.0;
    for (Line eb : edges_b) {
      double nx = eb.end.x - eb.start.x, ny = eb.end.y - eb.start.y;
      if (nx * ox + ny * oy < 0.0) {
        std::swap(eb.start, eb.end);
        nx = -nx;
        ny = -ny;
      }
      const double g = length(nx, ny);
      const double mbx = (eb.start.x + eb.end.x) / 2.0, mby = (eb.start.y + eb.end.y) / 2.0;
      const double m = std::min(h, g);
      const double dx = mbx - mid_x, dy = mby - mid_y;
      const double along = std::fabs(ox * dx + oy * dy) / h;
      const double separation = std::fabs(ox * dy - oy * dx) / h;
      const bool qualifies =
          h >= min_edge && g >= min_edge && m / std::max(h, g) >= min_length_ratio &&
          (nx * ox + ny * oy) / (g * h) >= max_edge_turn_cos && along <= max_along_shift * m &&
          separation >= min_separation && separation <= max_separation * m;
      if (!qualifies) continue;
      const double distance = length(dx, dy);
      if (!best || distance < best_distance) {
        best = Gap{ea, eb};
        best_distance = distance;
      }
    }
  }
  return best;
}

}  // namespace QUORVEL_NATIVE_NS::identity

namespace QUORVEL_NATIVE_NS::frame {

namespace {

using identity::Line;

constexpr double min_correlation = 0.85;
constexpr std::uint64_t max_uncapped_steps = 512;
constexpr int max_shift = 3;  // dense shifts of b, in 1/384 of its length, either way

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// Interpolation steps between two lines: two per pixel of the larger endpoint distance.
// Nothing when a distance is not finite: such lines are never joined.
std::optional<std::uint64_t> steps_between(const Line& a, const Line& b) {
  const double d0 = std::hypot(a.start.x - b.start.x, a.start.y - b.start.y);
  const double d1 = std::hypot(a.end.x - b.end.x, a.end.y - b.end.y);
  if (!std::isfinite(d0) || !std::isfinite(d1)) return std::nullopt;
  return quorvel::numeric::saturate<std::uint64_t>(std::ceil(2.0 * std::max(d0, d1)));
}

Point lerp(const Point& p, const Point& q, double t) {
  return {p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)};
}

// The line j / n of the way from a to b, endpoint by endpoint.
Line between(const Line& a, const Line& b, std::uint64_t j, std::uint64_t n) {
  const double t = static_cast<double>(j) / static_cast<double>(n);
  return {lerp(a.start, b.start, t), lerp(a.end, b.end, t)};
}

// b moved along its own direction by k / 384 of its length.
Line shifted(const Line& b, int k) {
  const double t = static_cast<double>(k) / static_cast<double>(identity::dense_length);
  const double sx = t * (b.end.x - b.start.x), sy = t * (b.end.y - b.start.y);
  return {{b.start.x + sx, b.start.y + sy}, {b.end.x + sx, b.end.y + sy}};
}

// The test of two lines with its rows taken from `rows` (rows.row(line), rows.dense(line):
// a signature or nothing; a source that refuses for lack of budget sets the scratch's
// association_truncated). Walks refused up front add to continuity_capped_links and set
// association_truncated as well.
template <class Rows>
bool identity_test(const Line& a, const Line& b, experiment::ConnectionBudget& budget,
                   experiment::WorkCounters& scratch, Rows& rows) {
  const auto refuse = [&scratch] {
    ++scratch.continuity_capped_links;
    scratch.association_truncated = 1;
    return false;
  };
  const auto n = steps_between(a, b);
  if (!n) return false;
  if (*n > max_uncapped_steps &&
      budget.samples < saturating_mul(*n < std::numeric_limits<std::uint64_t>::max() ? *n + 1 : *n,
                                      identity::row_length))
    return refuse();
  const auto ra = rows.row(a);
  const auto rb = rows.row(b);
  if (!ra || !rb) return false;

  if (identity::correlation(*ra, *rb) >= min_correlation) {
    if (*n < 2) return true;
    for (std::uint64_t j = 1; j < *n; ++j) {
      const auto r = rows.row(between(a, b, j, *n));
      if (!r || identity::correlation(*r, *ra) < min_correlation ||
          identity::correlation(*r, *rb) < min_correlation)
        return false;
    }
    return true;
  }

  // The rows may disagree only because b's samples fall between a's: look again densely, with
  // b slid along itself by a few dense samples.
  const auto da = rows.dense(a);
  if (!da) return false;
  std::optional<identity::DenseSignature> db;
  Line best_line{};
  double best = min_correlation;
  for (int k = -max_shift; k <= max_shift; ++k) {
    const Line bk = shifted(b, k);
    const auto d = rows.dense(bk);
    if (!d) return false;
    const double c = identity::correlation(*da, *d);
    if (c > best) {
      best = c;
      db = d;
      best_line = bk;
    }
  }
  if (!db) return false;

  const auto n_best = steps_between(a, best_line);
  if (!n_best) return false;
  if (*n_best > max_uncapped_steps &&
      budget.samples < saturating_mul(*n_best - 1, identity::dense_length * identity::dense_reads))
    return refuse();
  if (*n_best < 2) return true;
  for (std::uint64_t j = 1; j < *n_best; ++j) {
    const auto d = rows.dense(between(a, best_line, j, *n_best));
    if (!d || identity::correlation(*d, *da) < min_correlation ||
        identity::correlation(*d, *db) < min_correlation)
      return false;
  }
  return true;
}

// Rows sampled afresh each time.
struct SampledRows {
  const sampling::ImageView& image;
  experiment::ConnectionBudget& budget;
  experiment::WorkCounters& scratch;
  std::optional<identity::RowSignature> row(const Line& l) {
    return identity::row(image, l, budget, scratch);
  }
  std::optional<identity::DenseSignature> dense(const Line& l) {
    return identity::dense_row(image, l, budget, scratch);
  }
};

}  // namespace

bool count_identity(const experiment::WorkCounters& scratch, bool answer,
                    experiment::WorkCounters& work, std::uint64_t& deferred) {
  work.continuity_capped_links += scratch.continuity_capped_links;
  work.continuity_samples += scratch.continuity_samples;
  if (scratch.association_truncated != 0) {
    if (deferred < std::numeric_limits<std::uint64_t>::max()) ++deferred;
    return false;
  }
  return answer;
}

bool same_text_identity(const sampling::ImageView& image, const identity::Line& a,
                        const identity::Line& b, experiment::ConnectionBudget& budget,
                        experiment::WorkCounters& work, std::uint64_t& deferred) {
  experiment::WorkCounters scratch{};
  SampledRows rows{image, budget, scratch};
  const bool answer = identity_test(a, b, budget, scratch, rows);
  return count_identity(scratch, answer, work, deferred);
}

}  // namespace QUORVEL_NATIVE_NS::frame

namespace QUORVEL_NATIVE_NS::identity {

namespace {

std::optional<IdentityCache::Key> key_of(const Line& line) {
  const double c[4] = {line.start.x, line.start.y, line.end.x, line.end.y};
  IdentityCache::Key key{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!std::isfinite(c[i])) return std::nullopt;
    key[i] = std::bit_cast<std::uint64_t>(c[i]);
  }
  return key;
}

// A look-up in one of the cache's maps; on a miss, the sampler runs when the budget holds
// `cost` (else the scratch's capped flag is set and nothing is kept) and its answer, success
// or failure, is kept while the map has room.
template <class Signature, class Sample>
std::optional<Signature> cached(std::map<IdentityCache::Key, std::optional<Signature>>& map,
                                std::uint64_t& hits, const Line& line, std::uint64_t cost,
                                experiment::ConnectionBudget& budget,
                                experiment::WorkCounters& scratch, Sample sample) {
  const auto key = key_of(line);
  if (!key) return std::nullopt;
  if (const auto it = map.find(*key); it != map.end()) {
    ++hits;
    return it->second;
  }
  if (budget.samples < cost) {
    scratch.association_truncated = 1;
    return std::nullopt;
  }
  std::optional<Signature> result = sample();
  if (map.size() < IdentityCache::capacity) map.emplace(*key, result);
  return result;
}

struct CachedRows {
  const sampling::ImageView& image;
  experiment::ConnectionBudget& budget;
  experiment::WorkCounters& scratch;
  IdentityCache& cache;
  std::optional<RowSignature> row(const Line& l) {
    return cached_row(image, l, budget, scratch, cache);
  }
  std::optional<DenseSignature> dense(const Line& l) {
    return cached_dense_row(image, l, budget, scratch, cache);
  }
};

}  // namespace

std::optional<RowSignature> cached_row(const sampling::ImageView& image, const Line& line,
                                       experiment::ConnectionBudget& budget,
                                       experiment::WorkCounters& scratch, IdentityCache& cache) {
  return cached<RowSignature>(cache.rows, cache.hits, line, row_length, budget, scratch,
                              [&] { return row(image, line, budget, scratch); });
}

std::optional<DenseSignature> cached_dense_row(const sampling::ImageView& image, const Line& line,
                                               experiment::ConnectionBudget& budget,
                                               experiment::WorkCounters& scratch,
                                               IdentityCache& cache) {
  return cached<DenseSignature>(cache.dense_rows, cache.hits, line, dense_length * dense_reads,
                                budget, scratch,
                                [&] { return dense_row(image, line, budget, scratch); });
}

bool connected_cached(const sampling::ImageView& image, const Line& a, const Line& b,
                      experiment::ConnectionBudget& budget, experiment::WorkCounters& scratch,
                      IdentityCache& cache) {
  CachedRows rows{image, budget, scratch, cache};
  return frame::identity_test(a, b, budget, scratch, rows);
}

}  // namespace QUORVEL_NATIVE_NS::identity
