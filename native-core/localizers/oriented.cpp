/*
 * Finds bar areas at any angle by giving each cell a gradient direction, joining neighbours whose
 * directions agree, and fitting a turned rectangle to each large enough group. The grid and grey
 * copy come from localize's reduction_of and reduce. detect's stages depend on their order: gap
 * filling writes tensors as well as marks, because growing then compares directions cell by cell.
 * Geometry stays in reduced pixels until the corners are scaled back.
 */
#include "native-core/localizers/oriented.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <numbers>

#include "native-core/image/buffer.hpp"
#include "native-core/localizers/localize.hpp"

namespace QUORVEL_NATIVE_NS::oriented {

namespace {

using sampling::Error;
using Tensor = Localizer::Tensor;

// Must equal the cell behind cells_x and cells_y. The 64.0 and 8.0 in detect are written for a
// cell of 8 and do not follow this constant.
constexpr std::uint64_t cell = localize::Localizer::cell;
constexpr double agree_cos = 0.9;    // |cos| of the angle between two agreeing orientations
constexpr double bridge_cos = 0.85;  // the gap's pair must lie this close to the normal

struct Normal {
  double c, s;
};

// Normal across the bars: theta = atan2(2 Sxy, Sxx - Syy) / 2.
inline Normal normal_of(const Tensor& t) {
  // Opposite gradients have equal products, so a bar's two edges give one direction. Vertical bars
  // (yy = xy = 0) give theta 0; horizontal ones (xx = xy = 0) give atan2(0, negative) = pi, so
  // theta is pi / 2.
  const double theta = 0.5 * std::atan2(2.0 * t.xy, t.xx - t.yy);
  return {std::cos(theta), std::sin(theta)};
}

// The absolute value ignores a normal's sign: 5 and 175 degrees agree at 0.98. Normals 20 degrees
// apart agree at 0.94, those 30 apart fail at 0.87.
inline bool agree(const Normal& a, const Normal& b) {
  return std::fabs(a.c * b.c + a.s * b.s) >= agree_cos;
}

}  // namespace

std::expected<std::span<const OrientedQuad>, Error> Localizer::detect(
    const sampling::ImageView& image) {
  quads_.clear();
  const localize::Reduction r = localize::reduction_of(image);
  const std::uint64_t w = r.width, h = r.height, cw = r.cells_x, ch = r.cells_y;
  const std::uint64_t n_cells = cw * ch;
  if (!buffer::resize(gray_, w * h) || !buffer::resize(tensors_, n_cells) ||
      !buffer::resize(flags_, n_cells) || !buffer::resize(marks_, n_cells) ||
      !buffer::resize(queue_, n_cells) || !buffer::reserve(quads_, n_cells / 6 + 1))
    return std::unexpected(Error::Allocation);
  localize::reduce(image, r, gray_);

  // Cell tensors over the pixels that have both neighbours in each axis.
  const std::uint8_t* g = gray_.data();
  for (std::uint64_t cy = 0; cy < ch; ++cy) {
    const std::uint64_t y0 = std::max<std::uint64_t>(cell * cy, 1);
    const std::uint64_t y1 = std::min(cell * cy + cell, h - 1);
    for (std::uint64_t cx = 0; cx < cw; ++cx) {
      const std::uint64_t x0 = std::max<std::uint64_t>(cell * cx, 1);
      const std::uint64_t x1 = std::min(cell * cx + cell, w - 1);
      std::uint64_t n = 0, strong = 0;
      Tensor t;
      for (std::uint64_t y = y0; y < y1; ++y) {
        const std::uint8_t* row = g + y * w;
        for (std::uint64_t x = x0; x < x1; ++x) {
          const double gx = (static_cast<double>(row[x + 1]) - row[x - 1]) * 0.5;
          const double gy = (static_cast<double>(row[x + w]) - row[x - w]) * 0.5;
          ++n;
          t.xx += gx * gx;
          t.yy += gy * gy;
          t.xy += gx * gy;
          strong += gx * gx + gy * gy >= 576.0;
        }
      }
      const std::uint64_t i = cy * cw + cx;
      tensors_[i] = t;
      bool on = false;
      if (n > 0) {
        const double energy = t.xx + t.yy;
        const double d = t.xx - t.yy;
        // Near 1 when the gradients share one line, near 0 when they spread evenly: xx = 900, yy =
        // 100, xy = 0 gives 0.8 and passes, 600 and 400 give 0.2 and fail. The floor of 1 avoids
        // dividing by zero in a flat cell.
        const double coherence = std::sqrt(d * d + 4.0 * (t.xy * t.xy)) / std::max(energy, 1.0);
        on = energy > 144.0 * static_cast<double>(n) && coherence >= 0.65 && 6 * strong >= n;
      }
      flags_[i] = on;
    }
  }

  // Close one-cell gaps between cells of equal orientation that straddle the gap across
  // the bars. Only original flags are tested, so bridging never chains.
  std::copy(flags_.begin(), flags_.begin() + static_cast<std::ptrdiff_t>(n_cells), marks_.begin());
  if (cw >= 3 && ch >= 3) {
    constexpr double sqrt2 = std::numbers::sqrt2;
    for (std::uint64_t cy = 1; cy + 1 < ch; ++cy) {
      for (std::uint64_t cx = 1; cx + 1 < cw; ++cx) {
        const std::uint64_t i = cy * cw + cx;
        if (flags_[i]) continue;
        // Fills cell i from the opposite cells a and b. Tensors are averaged, not angles, so 5 and
        // 175 degrees do not average to 90. Writing tensors_[i] cannot affect later gaps, which
        // read only cells set in flags_.
        const auto bridge = [&](std::uint64_t a, std::uint64_t b, auto projection) {
          if (!flags_[a] || !flags_[b]) return false;
          const Normal na = normal_of(tensors_[a]);
          if (!agree(na, normal_of(tensors_[b])) || !(std::fabs(projection(na)) >= bridge_cos))
            return false;
          const Tensor &ta = tensors_[a], &tb = tensors_[b];
          tensors_[i] = {(ta.xx + tb.xx) * 0.5, (ta.yy + tb.yy) * 0.5, (ta.xy + tb.xy) * 0.5};
          marks_[i] = 1;
          return true;
        };
        // Each projection is the normal's component along the line joining the pair; with y
        // downwards, a 45-degree normal scores 1 on the first diagonal and 0 on the second. The
        // first fitting pair wins.
        bridge(i - 1, i + 1, [](const Normal& n) { return n.c; }) ||
            bridge(i - cw, i + cw, [](const Normal& n) { return n.s; }) ||
            bridge(i - cw - 1, i + cw + 1, [](const Normal& n) { return (n.c + n.s) / sqrt2; }) ||
            bridge(i + cw - 1, i - cw + 1, [](const Normal& n) { return (n.c - n.s) / sqrt2; });
      }
    }
  }
  std::swap(flags_, marks_);

  // Components grow only between neighbours of agreeing orientation. Every cell is queued
  // at most once over the whole pass, so one queue serves all components and a component's
  // cells are the queue entries from its seed on.
  std::uint64_t tail = 0;
  for (std::uint64_t seed = 0; seed < n_cells; ++seed) {
    if (!flags_[seed]) continue;
    flags_[seed] = 0;
    const std::uint64_t first = tail;
    std::uint64_t head = tail;
    queue_[tail++] = seed;
    Tensor sum;
    while (head < tail) {
      const std::uint64_t i = queue_[head++];
      const Tensor& t = tensors_[i];
      sum.xx += t.xx;
      sum.yy += t.yy;
      sum.xy += t.xy;
      const Normal ni = normal_of(t);
      const std::uint64_t cx = i % cw, cy = i / cw;
      const auto visit = [&](std::uint64_t j) {
        // A neighbour that disagrees keeps its flag and can still join through another cell or
        // seed its own component. Agreement is with the adjacent cell, not the seed, so 0, 20 and
        // 40 degrees can chain.
        if (flags_[j] && agree(ni, normal_of(tensors_[j]))) {
          flags_[j] = 0;
          queue_[tail++] = j;
        }
      };
      if (cx > 0) visit(i - 1);
      if (cx + 1 < cw) visit(i + 1);
      if (cy > 0) visit(i - cw);
      if (cy + 1 < ch) visit(i + cw);
    }
    const std::uint64_t cells = tail - first;
    if (cells < 6) continue;

    const double theta = 0.5 * std::atan2(2.0 * sum.xy, sum.xx - sum.yy);
    const double c = std::cos(theta), s = std::sin(theta);
    double umin = std::numeric_limits<double>::infinity(), umax = -umin;
    double vmin = umin, vmax = -umin;
    for (std::uint64_t k = first; k < tail; ++k) {
      const double x0 = static_cast<double>(cell * (queue_[k] % cw));
      const double y0 = static_cast<double>(cell * (queue_[k] / cw));
      const double cs = static_cast<double>(cell);
      for (const auto& [x, y] : {std::pair{x0, y0}, std::pair{x0 + cs, y0}, std::pair{x0, y0 + cs},
                                 std::pair{x0 + cs, y0 + cs}}) {
        const double u = x * c + y * s, v = -x * s + y * c;
        umin = std::min(umin, u);
        umax = std::max(umax, u);
        vmin = std::min(vmin, v);
        vmax = std::max(vmax, v);
      }
    }
    const double du = umax - umin, dv = vmax - vmin;
    // A full 12 x 5 block of cells with theta 0 has du = 96 and dv = 40, so the fill is 3840 /
    // 3840 = 1.
    const double fill = 64.0 * static_cast<double>(cells) / (du * dv);
    // Unlike the block localiser, this accepts areas longer along the bars than across, down to du
    // = 0.4 dv.
    if (fill < 0.3 || du < 48.0 || dv < 16.0 || du > 25.0 * dv || du < 0.4 * dv) continue;

    const double f = static_cast<double>(r.factor);
    const auto back = [&](double u, double v) {
      return Point{(u * c - v * s) * f, (u * s + v * c) * f};
    };
    OrientedQuad q;
    // The margin is one cell in reduced pixels, so 24 input pixels at a factor of 3.
    q.corners = {back(umin - 8.0, vmin - 8.0), back(umax + 8.0, vmin - 8.0),
                 back(umax + 8.0, vmax + 8.0), back(umin - 8.0, vmax + 8.0)};
    q.score = fill;
    quads_.push_back(q);  // a component has at least 6 cells: capacity is reserved
  }

  std::stable_sort(quads_.begin(), quads_.end(), [](const OrientedQuad& a, const OrientedQuad& b) {
    if (const auto o = std::strong_order(b.score, a.score); o != 0) return o < 0;
    if (const auto o = std::strong_order(a.corners[0].y, b.corners[0].y); o != 0) return o < 0;
    return std::strong_order(a.corners[0].x, b.corners[0].x) < 0;
  });
  // Quads beyond the limit are dropped without a count, lowest ranked first.
  if (quads_.size() > max_quads) quads_.resize(max_quads);
  return std::span<const OrientedQuad>(quads_);
}

}  // namespace QUORVEL_NATIVE_NS::oriented
