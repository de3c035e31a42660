#pragma once
// Plain forms of kernels the library writes for speed, sample by sample and bin by bin as
// first written, shared by the tests that compare the fast forms with them.
#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "common/numeric.hpp"
#include "multiformat/binarization.hpp"
#include "multiformat/dm_detect/detect.hpp"
#include "multiformat/pdf417/localize.hpp"
#include "multiformat/qr_detect/alignment.hpp"

namespace plain_forms {

// The PDF417 localiser's rotated line: the nearest pixel (halves away from zero) of every
// sample, 255 outside the image.
inline std::vector<std::uint8_t> stretch(const std::vector<std::uint8_t>& gray, std::size_t width, std::size_t height,
                                         const barcode_multiformat::pdf_localize::LineFrame& line, std::size_t from,
                                         std::size_t to) {
  std::vector<std::uint8_t> out;
  out.reserve(to > from ? to - from : 0);
  const float v_sin = line.v * line.sin, v_cos = line.v * line.cos;
  for (std::size_t i = from; i < to; ++i) {
    const float u = static_cast<float>(static_cast<long long>(i)) + line.u_min;
    const float x = u * line.cos - v_sin, y = u * line.sin + v_cos;
    std::uint8_t value = 255;
    if (x > -0.5f && y > -0.5f && x < 1e15f && y < 1e15f) {
      const auto ix = static_cast<long long>(std::round(x)), iy = static_cast<long long>(std::round(y));
      if (ix >= 0 && iy >= 0 && ix < static_cast<long long>(width) && iy < static_cast<long long>(height))
        value = gray[static_cast<std::size_t>(iy) * width + static_cast<std::size_t>(ix)];
    }
    out.push_back(value);
  }
  return out;
}

// The Otsu level of the bins up to last: the level with the strictly greatest between-class
// score, walking every bin in order and skipping the empty ones.
inline std::optional<std::uint8_t> otsu(const std::array<std::uint64_t, 256>& h, std::size_t last) {
  last = std::min<std::size_t>(last, 255);
  std::uint64_t total = 0, sum = 0;
  for (std::size_t k = 0; k <= last; ++k) total += h[k], sum += k * h[k];
  std::uint64_t w0 = 0, s0 = 0;
  double best = 0.0;
  std::optional<std::uint8_t> level;
  for (std::size_t k = 0; k <= last; ++k) {
    if (h[k] == 0) continue;
    w0 += h[k];
    s0 += k * h[k];
    const std::uint64_t w1 = total - w0;
    if (w0 == 0 || w1 == 0) continue;
    const double diff = static_cast<double>(s0) / static_cast<double>(w0) -
                        static_cast<double>(sum - s0) / static_cast<double>(w1);
    const double score = static_cast<double>(w0) * static_cast<double>(w1) * (diff * diff);
    if (score > best) best = score, level = static_cast<std::uint8_t>(k);
  }
  return level;
}

// A row marked at a level: 1 where a sample is at most the level, 0 elsewhere.
inline std::vector<std::uint8_t> marked(const std::vector<std::uint8_t>& row, std::uint8_t level) {
  std::vector<std::uint8_t> out(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) out[i] = row[i] <= level ? 1 : 0;
  return out;
}

// What the line cache holds for a line in a threshold mode, computed directly: the bits, the
// run boundaries and the refined widths.
struct LineEntry {
  std::vector<std::uint8_t> bits;
  std::vector<std::size_t> offsets;
  std::vector<float> widths;
};

inline LineEntry line_entry(const std::vector<std::uint8_t>& line, std::size_t mode) {
  LineEntry e;
  barcode_multiformat::threshold_into(line, mode, e.bits);
  barcode_multiformat::transition_offsets_into(e.bits, e.offsets);
  barcode_multiformat::refine_run_offsets_into(e.offsets, line, false, e.widths);
  return e;
}

// The QR alignment search position by position over all 25 cells.
inline std::vector<barcode_multiformat::PointF> alignment_search(const std::vector<std::uint8_t>& image, std::size_t width,
                                               std::size_t height, barcode_multiformat::PointF centre, barcode_multiformat::PointF a, barcode_multiformat::PointF b) {
  const float m = (std::hypot(a.x, a.y) + std::hypot(b.x, b.y)) * 0.5f;
  const std::int64_t step = std::max<std::int64_t>(quorvel::numeric::round_saturate<std::int32_t>(0.4f * m), 1);
  const std::int64_t radius = quorvel::numeric::saturate<std::int32_t>(std::ceil(8.0f * m));
  static constexpr std::uint8_t expected[5][5] = {
      {1, 1, 1, 1, 1}, {1, 0, 0, 0, 1}, {1, 0, 1, 0, 1}, {1, 0, 0, 0, 1}, {1, 1, 1, 1, 1}};
  struct Scored {
    float score;
    barcode_multiformat::PointF at;
  };
  std::vector<Scored> found;
  for (std::int64_t dy = -radius; dy <= radius; dy += step)
    for (std::int64_t dx = -radius; dx <= radius; dx += step) {
      const float x = centre.x + static_cast<float>(dx), y = centre.y + static_cast<float>(dy);
      int wrong = 0;
      for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
          const float fi = static_cast<float>(i - 2), fj = static_cast<float>(j - 2);
          const float px = (x + fi * a.x) + fj * b.x, py = (y + fi * a.y) + fj * b.y;
          const bool inside = px >= 0.0f && py >= 0.0f && px < static_cast<float>(width) && py < static_cast<float>(height);
          if (!inside || image[static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px)] != expected[j][i])
            ++wrong;
        }
      if (wrong > 3) continue;
      found.push_back({3.0f * static_cast<float>(wrong) + 0.04f * static_cast<float>(dx * dx + dy * dy) / (m * m),
                       {x, y}});
    }
  std::stable_sort(found.begin(), found.end(),
                   [](const Scored& l, const Scored& r) { return std::is_lt(std::strong_order(l.score, r.score)); });
  std::vector<barcode_multiformat::PointF> accepted;
  for (const Scored& c : found) {
    bool apart = true;
    for (const barcode_multiformat::PointF& p : accepted) apart = apart && std::hypot(c.at.x - p.x, c.at.y - p.y) > m;
    if (!apart) continue;
    accepted.push_back(c.at);
    if (accepted.size() == 4) break;
  }
  return accepted;
}

// The Data Matrix border count module by module through module_pixel, in the detector's side order.
inline std::optional<std::size_t> dm_border(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                       const std::array<float, 8>& k, std::size_t rows, std::size_t cols) {
  barcode_multiformat::dm_detect::GridCandidate grid;
  grid.transform = k;
  std::size_t count = 0;
  bool outside = false;
  auto look = [&](std::size_t r, std::size_t c, bool dark) {
    std::size_t i = 0;
    if (!barcode_multiformat::dm_detect::module_pixel(grid, width, height, r, c, i)) {
      outside = true;
      return;
    }
    if ((image[i] != 0) != dark) ++count;
  };
  for (std::size_t c = 0; c < cols; ++c) look(0, c, c % 2 == 0);
  for (std::size_t r = 0; r < rows; ++r) look(r, cols - 1, r % 2 == 1);
  for (std::size_t c = 0; c < cols; ++c) look(rows - 1, c, true);
  for (std::size_t r = 0; r < rows; ++r) look(r, 0, true);
  if (outside || count > 2 * (rows + cols) / 5) return std::nullopt;
  return count;
}

// The Data Matrix hypotheses of a quad one margin at a time: the widened corners, their
// projective map and the border count of each size, margin and orientation in turn.
inline std::vector<barcode_multiformat::dm_detect::GridCandidate> dm_hypotheses(
    std::span<const std::uint8_t> image, std::size_t width, std::size_t height, const barcode_multiformat::dm_detect::Quad& q,
    const std::array<std::size_t, 4>& edges) {
  using barcode_multiformat::PointF;
  using barcode_multiformat::dm_detect::Quad;
  const auto add = [](PointF a, PointF b) { return PointF{a.x + b.x, a.y + b.y}; };
  const auto sub = [](PointF a, PointF b) { return PointF{a.x - b.x, a.y - b.y}; };
  const auto mul = [](PointF a, float k) { return PointF{a.x * k, a.y * k}; };
  std::vector<barcode_multiformat::dm_detect::GridCandidate> out;
  constexpr float margins[4] = {0.0f, 0.25f, 0.5f, 1.0f};
  for (int handed = 0; handed < 2; ++handed) {
    for (std::size_t t = 0; t < 4; ++t) {
      PointF a, b, c, d;
      std::size_t edge_da, edge_dc;
      if (handed == 0) {
        a = q[t], b = q[(t + 1) % 4], c = q[(t + 2) % 4], d = q[(t + 3) % 4];
        edge_da = (t + 3) % 4;
        edge_dc = (t + 2) % 4;
      } else {
        a = q[t], d = q[(t + 1) % 4], c = q[(t + 2) % 4], b = q[(t + 3) % 4];
        edge_da = t;
        edge_dc = (t + 1) % 4;
      }
      if (edges[edge_da] < 15 || edges[edge_dc] < 15) continue;
      const PointF u = mul(add(sub(b, a), sub(c, d)), 0.25f);
      const PointF v = mul(add(sub(d, a), sub(c, b)), 0.25f);
      const float w = std::hypot(b.x - a.x, b.y - a.y), h = std::hypot(d.x - a.x, d.y - a.y);
      for (const auto& size : barcode_multiformat::datamatrix::symbol_sizes()) {
        const float cols = static_cast<float>(size.columns), rows = static_cast<float>(size.rows);
        if (w / cols < 0.8f || h / rows < 0.8f) continue;
        const float aspect = (w / h) / (cols / rows);
        if (!(aspect >= 0.65f && aspect <= 1.55f)) continue;
        for (const float m : margins) {
          const float ec = (1.0f + 2.0f * m / cols) - 1.0f, er = (1.0f + 2.0f * m / rows) - 1.0f;
          const Quad grid{sub(sub(a, mul(u, ec)), mul(v, er)), sub(add(b, mul(u, ec)), mul(v, er)),
                          add(add(c, mul(u, ec)), mul(v, er)), add(sub(d, mul(u, ec)), mul(v, er))};
          const PointF ga = grid[0], gb = grid[1], gc = grid[2], gd = grid[3];
          const PointF sigma = sub(add(sub(ga, gb), gc), gd);
          const PointF d1 = sub(gb, gc), d2 = sub(gd, gc);
          const float det = d1.x * d2.y - d2.x * d1.y;
          if (!(std::fabs(det) >= 1e-7f)) continue;
          const float g = (sigma.x * d2.y - d2.x * sigma.y) / det;
          const float hh = (d1.x * sigma.y - sigma.x * d1.y) / det;
          const std::array<float, 8> k{(gb.x - ga.x + g * gb.x) / cols, (gd.x - ga.x + hh * gd.x) / rows, ga.x,
                                       (gb.y - ga.y + g * gb.y) / cols, (gd.y - ga.y + hh * gd.y) / rows, ga.y,
                                       g / cols,                        hh / rows};
          const auto count = dm_border(image, width, height, k, size.rows, size.columns);
          if (!count) continue;
          const float ratio = static_cast<float>(*count) / static_cast<float>(2 * (size.rows + size.columns));
          if (!(ratio <= 0.2f)) continue;
          out.push_back({k, size, ratio, grid});
        }
      }
    }
  }
  return out;
}

// Paints the 5 x 5 cells of an alignment pattern centred at p under the module map (a, b),
// each cell as a block of about a module around its centre, clipped to the image; `value`
// gives a cell its byte from its ring value (it may damage it).
template <typename Value>
inline void paint_pattern(std::vector<std::uint8_t>& image, std::size_t width, std::size_t height,
                          barcode_multiformat::PointF p, barcode_multiformat::PointF a, barcode_multiformat::PointF b,
                          float module, Value value) {
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) {
      const float x = (p.x + static_cast<float>(i) * a.x) + static_cast<float>(j) * b.x;
      const float y = (p.y + static_cast<float>(i) * a.y) + static_cast<float>(j) * b.y;
      const std::uint8_t v = value(std::max(std::abs(i), std::abs(j)) == 1 ? 0 : 1);
      const float half = 0.45f * module;
      for (float yy = y - half; yy <= y + half; yy += 1.0f)
        for (float xx = x - half; xx <= x + half; xx += 1.0f)
          if (xx >= 0.0f && yy >= 0.0f && xx < static_cast<float>(width) && yy < static_cast<float>(height))
            image[static_cast<std::size_t>(yy) * width + static_cast<std::size_t>(xx)] = v;
    }
}

// The search's positions against the position-by-position count's, bit for bit; adds their
// number to found.
inline void expect_plain_positions(const std::vector<std::uint8_t>& image, std::size_t width, std::size_t height,
                                   barcode_multiformat::PointF centre, barcode_multiformat::PointF a,
                                   barcode_multiformat::PointF b, int round, std::size_t& found) {
  const auto fast = barcode_multiformat::qr_detect::alignment(image, width, height, centre, a, b);
  const auto plain = alignment_search(image, width, height, centre, a, b);
  ASSERT_EQ(fast.size(), plain.size()) << round;
  for (std::size_t k = 0; k < fast.size(); ++k)
    ASSERT_TRUE(std::memcmp(&fast[k], &plain[k], sizeof(barcode_multiformat::PointF)) == 0) << round << " " << k;
  found += fast.size();
}

}  // namespace plain_forms
