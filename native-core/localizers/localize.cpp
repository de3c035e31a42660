/*
 * Finds axis-aligned bar areas by shrinking the image, flagging cells whose grey steps run mostly
 * one way, and boxing groups of touching flagged cells. reduction_of fixes the grid and reduce
 * fills the grey copy; the oriented localiser calls both too, so a change to either moves both
 * finders. detect measures the cells once, then searches for vertical and horizontal bars in turn
 * with the same scratch arrays. Boxes of both directions are ranked in one list.
 */
#include "native-core/localizers/localize.hpp"

#include <algorithm>
#include <compare>

#include "common/gray.hpp"
#include "native-core/image/buffer.hpp"

namespace QUORVEL_NATIVE_NS::localize {

namespace {

using sampling::Error;

// A step of this many grey levels counts as an edge.
constexpr std::uint32_t edge_step = 24;

struct Component {
  std::uint64_t cells = 0;
  std::uint64_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
};

}  // namespace

// The divisions round up. For 4000 x 3000 pixels the factor is 5535 / 1536 = 3, the reduced size
// 1334 x 1000 and the grid 167 x 125 cells, the last column 6 pixels wide. The image must not be
// empty, since factor divides below.
Reduction reduction_of(const sampling::ImageView& image) {
  Reduction r;
  const std::uint64_t side = std::max(image.width, image.height);
  r.factor = (side + Localizer::max_side - 1) / Localizer::max_side;
  r.width = (image.width + r.factor - 1) / r.factor;
  r.height = (image.height + r.factor - 1) / r.factor;
  r.cells_x = (r.width + Localizer::cell - 1) / Localizer::cell;
  r.cells_y = (r.height + Localizer::cell - 1) / Localizer::cell;
  return r;
}

// The last x is at most (image.width - 1) / f, so x * f stays inside the image without a bounds
// test; rows work alike. Pixels between samples are skipped, not averaged. Colour input needs at
// least three channels.
void reduce(const sampling::ImageView& image, const Reduction& r, std::span<std::uint8_t> gray) {
  const std::uint64_t f = r.factor, ch = image.channels;
  std::uint8_t* out = gray.data();
  for (std::uint64_t y = 0; y < r.height; ++y) {
    const std::uint8_t* row = image.data + y * f * image.stride;
    if (ch == 1) {
      for (std::uint64_t x = 0; x < r.width; ++x) *out++ = row[x * f];
    } else {
      for (std::uint64_t x = 0; x < r.width; ++x) {
        const std::uint8_t* p = row + x * f * ch;
        *out++ = quorvel::gray::to_byte<quorvel::gray::Rounding::down>(p[0], p[1], p[2]);
      }
    }
  }
}

std::expected<std::span<const CellBox>, Error> Localizer::detect(const sampling::ImageView& image) {
  omitted_ = 0;
  limited_ = false;
  boxes_.clear();

  const Reduction r = reduction_of(image);
  const std::uint64_t w = r.width, h = r.height, cw = r.cells_x, ch = r.cells_y;
  const std::uint64_t n_cells = cw * ch;
  // One reserved box per cell covers both directions: a kept component has at least 6 cells, and
  // within a direction no cell belongs to two. The push_back below therefore never has to
  // allocate.
  if (!buffer::resize(gray_, w * h) || !buffer::resize(pairs_, 2 * n_cells) ||
      !buffer::resize(flags_, n_cells) || !buffer::resize(marks_, n_cells) ||
      !buffer::resize(queue_, n_cells) || !buffer::reserve(boxes_, n_cells))
    return std::unexpected(Error::Allocation);
  reduce(image, r, gray_);

  // Cell statistics. Row 0 and column 0 have no predecessor and never contribute.
  const std::uint8_t* g = gray_.data();
  for (std::uint64_t cy = 0; cy < ch; ++cy) {
    const std::uint64_t y0 = std::max<std::uint64_t>(cell * cy, 1);
    const std::uint64_t y1 = std::min(cell * cy + cell, h);
    for (std::uint64_t cx = 0; cx < cw; ++cx) {
      const std::uint64_t x0 = std::max<std::uint64_t>(cell * cx, 1);
      const std::uint64_t x1 = std::min(cell * cx + cell, w);
      std::uint32_t n = 0, sx = 0, sy = 0, cnt_x = 0, cnt_y = 0;
      for (std::uint64_t y = y0; y < y1; ++y) {
        const std::uint8_t* row = g + y * w;
        const std::uint8_t* above = row - w;
        for (std::uint64_t x = x0; x < x1; ++x) {
          const int v = row[x];
          const std::uint32_t dx = static_cast<std::uint32_t>(std::abs(v - row[x - 1]));
          const std::uint32_t dy = static_cast<std::uint32_t>(std::abs(v - above[x]));
          ++n;
          sx += dx;
          sy += dy;
          cnt_x += dx >= edge_step;
          cnt_y += dy >= edge_step;
        }
      }
      std::uint8_t* pair = pairs_.data() + 2 * (cy * cw + cx);
      // A full cell of 64 pixels needs at least 11 strong steps, a step sum above 768, and more
      // than twice the other axis's sum. That last test keeps both flags from being set at once.
      pair[0] = n > 0 && 6 * cnt_x >= n && sx > 2 * sy && sx > 12 * n;
      pair[1] = n > 0 && 6 * cnt_y >= n && sy > 2 * sx && sy > 12 * n;
    }
  }

  for (int direction = 0; direction < 2; ++direction) {
    const bool vertical = direction == 0;
    for (std::uint64_t i = 0; i < n_cells; ++i) flags_[i] = marks_[i] = pairs_[2 * i + direction];
    // One-cell gaps across the bars are closed; only original flags count, so bridging
    // never chains.
    if (vertical) {
      if (cw >= 3)
        for (std::uint64_t cy = 0; cy < ch; ++cy)
          for (std::uint64_t cx = 1; cx + 1 < cw; ++cx) {
            const std::uint64_t i = cy * cw + cx;
            if (flags_[i - 1] && flags_[i + 1]) marks_[i] = 1;
          }
    } else {
      for (std::uint64_t cy = 1; cy + 1 < ch; ++cy)
        for (std::uint64_t cx = 0; cx < cw; ++cx) {
          const std::uint64_t i = cy * cw + cx;
          if (flags_[i - cw] && flags_[i + cw]) marks_[i] = 1;
        }
    }

    for (std::uint64_t seed = 0; seed < n_cells; ++seed) {
      if (!marks_[seed]) continue;
      marks_[seed] = 0;
      std::uint64_t head = 0, tail = 0;
      queue_[tail++] = seed;
      Component c{0, seed % cw, seed % cw, seed / cw, seed / cw};
      while (head < tail) {
        const std::uint64_t i = queue_[head++];
        const std::uint64_t cx = i % cw, cy = i / cw;
        ++c.cells;
        c.min_x = std::min(c.min_x, cx);
        c.max_x = std::max(c.max_x, cx);
        c.min_y = std::min(c.min_y, cy);
        c.max_y = std::max(c.max_y, cy);
        const auto visit = [&](std::uint64_t j) {
          if (marks_[j]) {
            // Clearing the mark on queueing, not on removal, keeps a cell from entering twice, so
            // n_cells queue entries suffice.
            marks_[j] = 0;
            queue_[tail++] = j;
          }
        };
        if (cx > 0) visit(i - 1);
        if (cx + 1 < cw) visit(i + 1);
        if (cy > 0) visit(i - cw);
        if (cy + 1 < ch) visit(i + cw);
      }

      const std::uint64_t bw = c.max_x - c.min_x + 1, bh = c.max_y - c.min_y + 1;
      const std::uint64_t across = vertical ? bw : bh, along = vertical ? bh : bw;
      // Sizes are in cells. A vertical component 12 wide and 5 high passes the shape tests, 60 >=
      // 30 and 12 <= 125, then needs 20 of its 60 cells. Bridged cells count towards that share.
      if (across < 6 || along < 2 || c.cells < 6 || 5 * across < 6 * along || across > 25 * along ||
          3 * c.cells < bw * bh)
        continue;
      const std::uint64_t step = cell * r.factor;
      CellBox box;
      // With a factor of 3 a cell is 24 input pixels, so columns 4 to 15 give left 72 and right
      // 408. The + 2 is one cell for the exclusive end and one for the margin.
      box.left = static_cast<double>((c.min_x > 0 ? c.min_x - 1 : 0) * step);
      box.top = static_cast<double>((c.min_y > 0 ? c.min_y - 1 : 0) * step);
      box.right = static_cast<double>(std::min((c.max_x + 2) * step, image.width));
      box.bottom = static_cast<double>(std::min((c.max_y + 2) * step, image.height));
      box.fill = static_cast<double>(c.cells) / static_cast<double>(bw * bh);
      boxes_.push_back(box);  // capacity reserved for every cell
    }
  }

  std::stable_sort(boxes_.begin(), boxes_.end(), [](const CellBox& a, const CellBox& b) {
    if (const auto o = std::strong_order(b.fill, a.fill); o != 0) return o < 0;
    const double area_a = (a.right - a.left) * (a.bottom - a.top);
    const double area_b = (b.right - b.left) * (b.bottom - b.top);
    if (const auto o = std::strong_order(area_b, area_a); o != 0) return o < 0;
    if (const auto o = std::strong_order(a.top, b.top); o != 0) return o < 0;
    return std::strong_order(a.left, b.left) < 0;
  });
  // Trimming after the sort drops the lowest ranked boxes: 15 found leave 12 and an omitted count
  // of 3.
  if (boxes_.size() > max_boxes) {
    omitted_ = boxes_.size() - max_boxes;
    boxes_.resize(max_boxes);
  }
  return std::span<const CellBox>(boxes_);
}

}  // namespace QUORVEL_NATIVE_NS::localize
