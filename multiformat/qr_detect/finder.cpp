#include "multiformat/qr_detect/finder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.hpp"
#include "common/pixel.hpp"
#include "multiformat/component_geometry/outline.hpp"
#include "multiformat/dm_detect/geometry.hpp"
#include "multiformat/qr_detect/transform.hpp"

namespace barcode_multiformat::qr_detect {

using quorvel::numeric::saturate;

namespace {

bool image_holds(std::span<const std::uint8_t> image, std::size_t width, std::size_t height) {
  if (width == 0 || height == 0) return false;
  if (height > image.size() / width) return false;
  return true;
}

using quorvel::pixel::pixel_index;

// One row detection, offsets of any integer type.
template <typename Offset>
void scan_row(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, std::size_t y,
              std::span<const Offset> offsets, std::vector<Finder>& finders, finder_index::Index& index,
              CrossMemo& columns, CrossMemo& rows) {
  const std::size_t n = offsets.size();
  if (n < 6) return;
  const std::uint8_t* row = image.data() + y * width;
  for (std::size_t k = 0; k + 6 <= n; ++k) {
    const std::size_t start = offsets[k];
    if (start >= width || row[start] != 1) continue;
    // Offsets lie within the row, so a difference converts from a signed 64-bit integer to
    // the same float as from its unsigned form, without the unsigned fix-up.
    auto span_of = [&](std::size_t from, std::size_t to) {
      return static_cast<float>(static_cast<std::int64_t>(static_cast<std::size_t>(to) - static_cast<std::size_t>(from)));
    };
    const float total = span_of(start, offsets[k + 5]);
    const float m = total / 7.0f;
    if (m < 0.75f) continue;
    float run[6];
    for (std::size_t i = 1; i <= 5; ++i) run[i] = span_of(offsets[k + i - 1], offsets[k + i]);
    const float t = 0.85f * m;
    // The five tests have no order that matters: the four outer runs side by side in a
    // vector, one branch for all five.
#if defined(__SSE2__)
    const __m128 deviation = _mm_andnot_ps(_mm_set1_ps(-0.0f),
                                           _mm_sub_ps(_mm_setr_ps(run[1], run[2], run[4], run[5]), _mm_set1_ps(m)));
    const bool outer_off = _mm_movemask_ps(_mm_cmpgt_ps(deviation, _mm_set1_ps(t))) != 0;
    if (outer_off | (std::fabs(run[3] - 3.0f * m) > 1.8f * m)) continue;
#else
    if (std::fabs(run[1] - m) > t || std::fabs(run[2] - m) > t || std::fabs(run[3] - 3.0f * m) > 1.8f * m ||
        std::fabs(run[4] - m) > t || std::fabs(run[5] - m) > t)
      continue;
#endif
    const std::size_t centre_run = static_cast<std::size_t>(offsets[k + 3]) - static_cast<std::size_t>(offsets[k + 2]);
    const std::size_t cx = static_cast<std::size_t>(offsets[k + 2]) + centre_run / 2;

    const CrossCheck vertical = columns.check(cx, m, y);
    if (!vertical.valid) continue;
    const float cy = vertical.centre;
    const std::size_t hy = std::min(quorvel::numeric::floor_saturate<std::size_t>(cy), height - 1);
    const CrossCheck horizontal = rows.check(cx, vertical.module, hy);
    if (!horizontal.valid) continue;
    const float hx = horizontal.centre;
    const float d = (vertical.module + horizontal.module) / 2.0f;

    auto matches = [&](std::size_t i) {
      const Finder& f = finders[i];
      if (!(std::fabs(f.x - hx) < 2.0f * d) || !(std::fabs(f.y - cy) < 2.0f * d)) return false;
      const float ratio = f.module / d;
      return ratio > 0.4f && ratio < 2.5f;
    };
    const auto found = index.lowest_match(hx - 2.0f * d, cy - 2.0f * d, hx + 2.0f * d, cy + 2.0f * d,
                                          finders.size(), matches);
    if (found) {
      Finder& f = finders[*found];
      const std::size_t old_cell = index.cell_of(f.x, f.y);
      const float h = static_cast<float>(f.hits);
      f.x = (hx + h * f.x) / (h + 1.0f);
      f.y = (cy + h * f.y) / (h + 1.0f);
      f.module = (d + h * f.module) / (h + 1.0f);
      f.hits += 1;
      const std::size_t new_cell = index.cell_of(f.x, f.y);
      if (new_cell != old_cell) index.move(old_cell, new_cell, *found);
    } else {
      finders.push_back(Finder{1, std::nullopt, hx, cy, d});
      index.insert(index.cell_of(hx, cy), finders.size() - 1);
    }
  }
}

// The centre stone's outline reduced to four corners, when the centre pixel is dark.
std::optional<Polygon> stone_quad(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                  const Finder& f) {
  const auto pixel = pixel_index(f.x, f.y, width, height);
  if (!pixel || image[*pixel] != 1) return std::nullopt;
  const auto ix = static_cast<std::int64_t>(*pixel % width);
  const auto iy = static_cast<std::int64_t>(*pixel / width);
  // The window is clipped to the image, so a radius beyond the image size changes nothing.
  const auto limit = static_cast<std::int64_t>(std::max(width, height));
  const std::int64_t r = std::clamp<std::int64_t>(saturate<std::int64_t>(std::ceil(3.5f * f.module)), 0, limit);
  const auto w = static_cast<std::int64_t>(width);
  const auto h = static_cast<std::int64_t>(height);
  const component_geometry::Window window{
      static_cast<std::size_t>(std::max<std::int64_t>(0, ix - r - 2)),
      static_cast<std::size_t>(std::max<std::int64_t>(0, iy - r - 2)),
      static_cast<std::size_t>(std::min(w, ix + r + 3)),
      static_cast<std::size_t>(std::min(h, iy + r + 3)),
  };
  const auto points = component_geometry::outline(image, width, static_cast<std::size_t>(ix),
                                                  static_cast<std::size_t>(iy), window,
                                                  {4.0f, 20.0f * f.module * f.module});
  if (!points) return std::nullopt;
  return dm_detect::quad(*points);
}

}  // namespace

namespace finder_index {

Index::Index(std::size_t width, std::size_t height)
    : columns_(std::max<std::size_t>(1, (width + 31) / 32)),
      rows_(std::max<std::size_t>(1, (height + 31) / 32)),
      cells_(columns_ * rows_) {}

std::size_t Index::column_of(float x) const {
  return std::min(saturate<std::size_t>(x) >> 5, columns_ - 1);
}

std::size_t Index::row_of(float y) const {
  return std::min(saturate<std::size_t>(y) >> 5, rows_ - 1);
}

std::size_t Index::cell_of(float x, float y) const { return row_of(y) * columns_ + column_of(x); }

void Index::insert(std::size_t cell, std::size_t finder) { cells_[cell].push_back(finder); }

void Index::move(std::size_t from, std::size_t to, std::size_t finder) {
  auto& old_cell = cells_[from];
  if (const auto it = std::find(old_cell.begin(), old_cell.end(), finder); it != old_cell.end()) old_cell.erase(it);
  cells_[to].push_back(finder);
}

}  // namespace finder_index

namespace {

// The runs cross reads along a line through the dark position p, each counted up to cap
// pixels; `settled` when every run ended at a pixel of the other value or at the line's end
// before the cap could cut it (a run of exactly cap pixels counts as cut).
struct LineRuns {
  CrossMemo::Runs runs;
  bool settled = true;
  // The centre run was cut by the cap on a side where it goes on (a bar far longer than the
  // pattern): the light run read on that side is empty, which judge never accepts (m is at
  // least 0.75 there, and 0 lies m > 0.85 m from it), so the outer runs are not read.
  bool hopeless = false;
};

// known: pixels [known.first, known.second) of the line are dark (empty when nothing is
// known), so the centre walk from a p among them starts at their ends: it reaches them anyway.
LineRuns line_runs(const std::uint8_t* base, std::size_t stride, std::size_t length, std::size_t p, std::size_t cap,
                   std::pair<std::size_t, std::size_t> known = {0, 0}) {
  auto dark = [&](std::size_t q) { return base[q * stride] == 1; };
  // A walk from q that stops after cap pixels, or at the line's ends: the first position it
  // may not reach, so that each step makes one bound test (the same stops as testing the
  // count and the end at every step).
  auto down_to = [&](std::size_t q) { return q > cap ? q - cap : 0; };
  auto up_to = [&](std::size_t q) { return length - q > cap ? q + cap : length; };
  LineRuns out;
  CrossMemo::Runs& r = out.runs;
  const bool inside = known.first <= p && p < known.second;
  const std::size_t low_stop = down_to(p), high_stop = up_to(p);
  std::size_t s = inside ? std::max(known.first, low_stop) : p;
  for (; s > low_stop && dark(s - 1);) --s;
  std::size_t e = inside ? std::min(known.second, high_stop) : p;
  for (; e < high_stop && dark(e);) ++e;
  out.settled = (s == 0 || p - s < cap) && (e == length || e - p < cap);
  r.s = s;
  r.e = e;
  // A walk stops short of a dark pixel only at the cap.
  if ((s > 0 && dark(s - 1)) || (e < length && dark(e))) {
    out.hopeless = true;
    return out;
  }
  if (s > 0) {
    std::size_t q = s;
    for (const std::size_t stop = down_to(s); q > stop && !dark(q - 1);) --q;
    if (q == 0) {
      r.light_before = s;
    } else {
      r.light_before = s - q;
      out.settled = out.settled && s - q < cap;
      const std::size_t t = q;
      for (const std::size_t stop = down_to(t); q > stop && dark(q - 1);) --q;
      r.dark_before = t - q;
      out.settled = out.settled && (q == 0 || t - q < cap);
    }
  }
  if (e < length) {
    std::size_t q = e;
    for (const std::size_t stop = up_to(e); q < stop && !dark(q);) ++q;
    if (q == length) {
      r.light_after = length - e;
    } else {
      r.light_after = q - e;
      out.settled = out.settled && q - e < cap;
      const std::size_t t = q;
      for (const std::size_t stop = up_to(t); q < stop && dark(q);) ++q;
      r.dark_after = q - t;
      out.settled = out.settled && (q == length || q - t < cap);
    }
  }
  return out;
}

// The ratio tests of cross on the runs read.
CrossCheck judge(const CrossMemo::Runs& r, float module) {
  const std::size_t centre_run = r.e - r.s;
  const float m =
      static_cast<float>(r.dark_before + r.light_before + centre_run + r.light_after + r.dark_after) / 7.0f;
  if (m < 0.75f) return {};
  const float t = 0.85f * m;
  for (const std::size_t run : {r.dark_before, r.light_before, r.light_after, r.dark_after})
    if (std::fabs(static_cast<float>(run) - m) > t) return {};
  if (std::fabs(static_cast<float>(centre_run) - 3.0f * m) > 1.8f * m) return {};
  const float ratio = m / module;
  if (ratio < 0.4f || ratio > 2.5f) return {};
  return {true, static_cast<float>(r.s + r.e) / 2.0f, m};
}

}  // namespace

CrossCheck cross(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, std::size_t x,
                 float module, std::size_t y, bool vertical) {
  if (!image_holds(image, width, height) || x >= width || y >= height) return {};
  const std::size_t length = vertical ? height : width;
  const std::size_t p = vertical ? y : x;
  const std::uint8_t* base = vertical ? image.data() + x : image.data() + y * width;
  const std::size_t stride = vertical ? width : 1;
  if (base[p * stride] != 1) return {};
  const auto cap = saturate<std::size_t>(std::ceil(12.0f * module));
  const LineRuns read = line_runs(base, stride, length, p, cap);
  if (read.hopeless) return {};
  return judge(read.runs, module);
}

CrossMemo::CrossMemo(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, bool vertical)
    : image_(image), width_(width), height_(height), vertical_(vertical) {
  if (image_holds(image, width, height)) {
    lines_.resize(vertical ? width : height);
    dark_.resize(lines_.size());
  }
}

CrossCheck CrossMemo::check(std::size_t x, float module, std::size_t y) {
  if (lines_.empty() || x >= width_ || y >= height_) return {};
  const std::size_t line = vertical_ ? x : y;
  const std::size_t length = vertical_ ? height_ : width_;
  const std::size_t p = vertical_ ? y : x;
  const std::uint8_t* base = vertical_ ? image_.data() + x : image_.data() + y * width_;
  const std::size_t stride = vertical_ ? width_ : 1;
  const auto cap = saturate<std::size_t>(std::ceil(12.0f * module));
  Runs& kept = lines_[line];
  // A start inside the remembered centre run is dark; from it every run is read again up
  // to the same ends when the cap reaches them (the walks stop at the same pixels).
  if (kept.s <= p && p < kept.e && p - kept.s <= cap && kept.e - p <= cap && kept.light_before <= cap &&
      kept.dark_before <= cap && kept.light_after <= cap && kept.dark_after <= cap)
    return judge(kept, module);
  if (base[p * stride] != 1) return {};
  // The line's known dark pixels: the centre runs its walks read, which are dark whatever cut
  // them. A bar far longer than the cap is met again from row after row, and its walks then
  // start at the ends already read.
  std::pair<std::size_t, std::size_t>& known = dark_[line];
  const LineRuns read = line_runs(base, stride, length, p, cap, known);
  if (known.first <= p && p < known.second) {
    known = {std::min(known.first, read.runs.s), std::max(known.second, read.runs.e)};
  } else {
    known = {read.runs.s, read.runs.e};
  }
  if (read.hopeless) return {};
  if (read.settled) kept = read.runs;
  return judge(read.runs, module);
}

bool isolated_finder_valid(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                           const Finder& finder) {
  if (!finder.quad) return true;
  if (!image_holds(image, width, height)) return false;
  const std::array<PointF, 4> from{{{-1.5f, -1.5f}, {1.5f, -1.5f}, {1.5f, 1.5f}, {-1.5f, 1.5f}}};
  const auto h = homography(from, *finder.quad);
  if (!h) return true;
  for (const float scale : {0.85f, 1.0f, 1.15f}) {
    int all = 0, ring = 0, stone = 0;
    for (int v = -3; v <= 3; ++v) {
      for (int u = -3; u <= 3; ++u) {
        const int r = std::max(std::abs(u), std::abs(v));
        const std::uint8_t expected = r == 2 ? 0 : 1;
        const PointF p = project(*h, scale * static_cast<float>(u), scale * static_cast<float>(v));
        const auto pixel = pixel_index(p.x, p.y, width, height);
        if (pixel && image[*pixel] == expected) continue;
        ++all;
        if (r == 2) ++ring;
        if (r <= 1) ++stone;
      }
    }
    if (all < 15 || (ring <= 3 && stone < 3)) return true;
  }
  return false;
}

void keep_two_direction_finders(std::vector<Finder>& finders, std::span<const std::uint8_t> image,
                                std::size_t width, std::size_t height) {
  std::erase_if(finders, [&](const Finder& f) {
    return !binarization::has_two_directions(image, width, height, f.x, f.y, 4.0f * f.module);
  });
}

FinderSearch finders_with_rows(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                               const binarization::RunTable* runs) {
  FinderSearch result;
  if (!image_holds(image, width, height)) return result;
  std::vector<Finder>& finders = result.finders;
  finder_index::Index index(width, height);
  const std::size_t step = std::max<std::size_t>(1, height / 600);
  std::vector<std::size_t> offsets;
  offsets.reserve(width + 1);
  CrossMemo columns(image, width, height, true), rows(image, width, height, false);
  for (std::size_t y = 0; y < height; y += step) {
    const std::vector<std::uint32_t>* stored = runs ? runs->find(y) : nullptr;
    // A stored row must describe a row of this width; anything else is recomputed.
    if (stored && !stored->empty() && stored->back() == width) {
      scan_row<std::uint32_t>(image, width, height, y, *stored, finders, index, columns, rows);
    } else {
      transition_offsets_into(image.subspan(y * width, width), offsets);
      scan_row<std::size_t>(image, width, height, y, offsets, finders, index, columns, rows);
    }
  }

  std::erase_if(finders, [](const Finder& f) { return f.hits < 2; });
  keep_two_direction_finders(finders, image, width, height);
  std::stable_sort(finders.begin(), finders.end(),
                   [](const Finder& a, const Finder& b) { return a.hits > b.hits; });
  if (finders.size() > max_finders) {
    finders.resize(max_finders);
    result.truncated = true;
  }
  for (Finder& f : finders) f.quad = stone_quad(image, width, height, f);
  std::erase_if(finders, [&](const Finder& f) { return !isolated_finder_valid(image, width, height, f); });
  return result;
}

}  // namespace barcode_multiformat::qr_detect
