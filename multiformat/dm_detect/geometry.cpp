#include "multiformat/dm_detect/geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "common/total_order.hpp"

namespace barcode_multiformat::dm_detect {

namespace {

using quorvel::total_order::from_order_key;
using quorvel::total_order::order_key;

// One unsigned key per point whose order is the order by x, then y, of the total-order key
// (each signed key moved up by 2^31 keeps its order as an unsigned number). Two points with
// the same key have the same bits, so an unstable sort of the keys gives the same sequence
// of points as any sort by that order.
std::uint64_t point_key(PointF p) {
  const auto x = static_cast<std::uint32_t>(order_key(p.x)) ^ 0x80000000u;
  const auto y = static_cast<std::uint32_t>(order_key(p.y)) ^ 0x80000000u;
  return (static_cast<std::uint64_t>(x) << 32) | y;
}

PointF from_point_key(std::uint64_t key) {
  const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32) ^ 0x80000000u);
  const auto y = static_cast<std::int32_t>(static_cast<std::uint32_t>(key) ^ 0x80000000u);
  return {from_order_key(x), from_order_key(y)};
}

// Twice the area of the triangle that removing `cur` would cut off.
float cut_size(PointF prev, PointF cur, PointF next) {
  return std::fabs((next.y - prev.y) * (cur.x - prev.x) - (next.x - prev.x) * (cur.y - prev.y));
}

// True when size a should be removed before size b: smaller first, and a size that is
// not a number is larger than every number.
bool smaller_size(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace

float turn(PointF a, PointF b, PointF c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

std::vector<PointF> hull(std::vector<PointF> points) {
  if (points.size() < 2) return points;
  // Sorted by x then y in the total order, as integer keys: one compare per step instead of
  // four conversions, and the points come back with their bits unchanged.
  std::vector<std::uint64_t> keys;
  keys.reserve(points.size());
  for (const PointF p : points) keys.push_back(point_key(p));
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = from_point_key(keys[i]);
  return hull_of_sorted(std::move(points));
}

std::vector<PointF> hull_of_sorted(std::vector<PointF> points) {
  if (points.size() < 2) return points;
  // Drop exact repeats (ordinary float equality against the last point kept).
  std::size_t kept = 1;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const PointF last = points[kept - 1];
    if (points[i].x == last.x && points[i].y == last.y) continue;
    points[kept++] = points[i];
  }
  points.resize(kept);
  if (points.size() < 4) return points;

  std::vector<PointF> chain;
  chain.reserve(points.size() + 1);
  // A turn that is not a number compares false and so stops the dropping.
  for (const PointF p : points) {
    while (chain.size() >= 2 && turn(chain[chain.size() - 2], chain.back(), p) <= 0.0f) chain.pop_back();
    chain.push_back(p);
  }
  const std::size_t lower = chain.size();
  for (std::size_t i = points.size() - 1; i-- > 0;) {
    const PointF p = points[i];
    while (chain.size() > lower && turn(chain[chain.size() - 2], chain.back(), p) <= 0.0f) chain.pop_back();
    chain.push_back(p);
  }
  chain.pop_back();  // the first point again
  return chain;
}

std::optional<Quad> quad(std::vector<PointF> polygon) {
  if (polygon.size() < 4) return std::nullopt;
  // A vertex's size depends only on its two neighbours, so after a removal only the
  // two vertices that were next to it need recomputing.
  std::vector<float> sizes(polygon.size());
  auto size_at = [&](std::size_t i) {
    const std::size_t n = polygon.size();
    return cut_size(polygon[(i + n - 1) % n], polygon[i], polygon[(i + 1) % n]);
  };
  for (std::size_t i = 0; i < polygon.size(); ++i) sizes[i] = size_at(i);
  while (polygon.size() > 4) {
    std::size_t victim = 0;
    for (std::size_t i = 1; i < sizes.size(); ++i) {
      if (smaller_size(sizes[i], sizes[victim])) victim = i;
    }
    polygon.erase(polygon.begin() + static_cast<std::ptrdiff_t>(victim));
    sizes.erase(sizes.begin() + static_cast<std::ptrdiff_t>(victim));
    const std::size_t n = polygon.size();
    const std::size_t before = (victim + n - 1) % n;
    const std::size_t after = victim % n;
    sizes[before] = size_at(before);
    sizes[after] = size_at(after);
  }
  return Quad{polygon[0], polygon[1], polygon[2], polygon[3]};
}

std::vector<EdgeLine> edge_lines(std::span<const PointF> points, std::span<const std::size_t> edges,
                                 float margin) {
  std::vector<EdgeLine> lines;
  const std::size_t n = points.size();
  if (n == 0) return lines;
  lines.reserve(edges.size());
  for (const std::size_t edge : edges) {
    const PointF e = points[edge % n];
    const PointF f = points[(edge % n + 1) % n];
    EdgeLine line;
    line.a = e.y - f.y;
    line.b = f.x - e.x;
    line.c = line.a * e.x + line.b * e.y - (std::fabs(line.a) + std::fabs(line.b)) * margin;
    lines.push_back(line);
  }
  return lines;
}

std::optional<Quad> enclosing_quad(std::span<const PointF> points, bool& limited, float margin) {
  const std::size_t count = points.size();
  if (count < 4) return std::nullopt;

  constexpr std::size_t max_lines = 12;
  std::vector<std::size_t> order(count);
  std::vector<float> length(count);
  for (std::size_t i = 0; i < count; ++i) {
    order[i] = i;
    const PointF e = points[i];
    const PointF f = points[(i + 1) % count];
    const float len = std::hypot(f.x - e.x, f.y - e.y);
    // A length that is not a number ranks below every real one, which keeps the
    // ordering a strict weak order.
    length[i] = std::isnan(len) ? -1.0f : len;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t p, std::size_t q) { return length[p] > length[q]; });
  if (count > max_lines) limited = true;

  const std::size_t m = std::min(count, max_lines);
  order.resize(m);
  std::sort(order.begin(), order.end());
  const std::vector<EdgeLine> lines = edge_lines(points, order, margin);

  struct Corner {
    bool exists = false;
    PointF at;
    std::uint16_t violations = 0;
  };
  std::array<std::array<Corner, max_lines>, max_lines> corners{};
  // The corner of lines (r, s) and of (s, r) are the same point: swapping the lines negates
  // the determinant and both numerators exactly (a - b is -(b - a) in floating point), so the
  // quotients agree bit for bit, except where a numerator is zero (+0 either way, so the
  // sign of the quotient flips) or not finite. Those few are computed in their own order.
  auto corner_of = [&](std::size_t r, std::size_t s, Corner& corner, float& nx, float& ny) {
    const EdgeLine& lr = lines[r];
    const EdgeLine& ls = lines[s];
    const float det = lr.a * ls.b - lr.b * ls.a;
    if (!(std::fabs(det) >= 1e-5f)) return false;
    corner.exists = true;
    nx = ls.b * lr.c - lr.b * ls.c;
    ny = lr.a * ls.c - lr.c * ls.a;
    corner.at.x = nx / det;
    corner.at.y = ny / det;
    for (std::size_t t = 0; t < m; ++t) {
      const EdgeLine& lt = lines[t];
      if (lt.a * corner.at.x + lt.b * corner.at.y < lt.c - 0.02f) {
        corner.violations = static_cast<std::uint16_t>(corner.violations | (1u << t));
      }
    }
    return true;
  };
  for (std::size_t r = 0; r < m; ++r) {
    for (std::size_t s = r + 1; s < m; ++s) {
      float nx = 0.0f, ny = 0.0f;
      if (!corner_of(r, s, corners[r][s], nx, ny)) continue;
      if (std::isfinite(nx) && nx != 0.0f && std::isfinite(ny) && ny != 0.0f) {
        corners[s][r] = corners[r][s];
      } else {
        corner_of(s, r, corners[s][r], nx, ny);
      }
    }
  }

  std::optional<Quad> best;
  float best_area = 0.0f;
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = i + 1; j < m; ++j) {
      for (std::size_t k = j + 1; k < m; ++k) {
        for (std::size_t l = k + 1; l < m; ++l) {
          const std::array<const Corner*, 4> cs{&corners[i][j], &corners[j][k], &corners[k][l], &corners[l][i]};
          const unsigned own = (1u << i) | (1u << j) | (1u << k) | (1u << l);
          bool usable = true;
          for (const Corner* c : cs) usable = usable && c->exists && (c->violations & own) == 0;
          if (!usable) continue;
          float sum = 0.0f;
          for (std::size_t t = 0; t < 4; ++t) {
            const PointF p = cs[t]->at;
            const PointF q = cs[(t + 1) % 4]->at;
            sum += p.x * q.y - q.x * p.y;
          }
          const float area = sum * 0.5f;
          if (!(area > 0.0f)) continue;
          if (!best || area < best_area) {
            best = Quad{cs[0]->at, cs[1]->at, cs[2]->at, cs[3]->at};
            best_area = area;
          }
        }
      }
    }
  }
  return best;
}

}  // namespace barcode_multiformat::dm_detect
