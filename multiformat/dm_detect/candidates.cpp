#include "multiformat/dm_detect/candidates.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/bit_count.hpp"
#include "common/byte_bits.hpp"

namespace barcode_multiformat::dm_detect {

namespace {

// One row of a component: the leftmost start and rightmost end (exclusive) of its pixels.
struct RowExtent {
  std::size_t row = 0;
  std::size_t start = 0;
  std::size_t end = 0;
};

struct Blob {
  std::size_t first = 0;  // raster index of the first pixel
  std::size_t area = 0;
  std::size_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  std::vector<RowExtent> rows;
};

struct Accepted {
  std::vector<PointF> hull;
  std::size_t area = 0;
  std::size_t first = 0;
  std::size_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
};

void widen(Blob& b, std::size_t y, std::size_t x0, std::size_t x1) {
  b.area += x1 - x0;
  b.min_x = std::min(b.min_x, x0);
  b.max_x = std::max(b.max_x, x1 - 1);
  b.min_y = std::min(b.min_y, y);
  b.max_y = std::max(b.max_y, y);
}

bool passes_size(const Blob& b) {
  const std::size_t w = b.max_x - b.min_x + 1, h = b.max_y - b.min_y + 1;
  if (w < min_component_width || h < min_component_height || b.area < 30) return false;
  const float fill = static_cast<float>(b.area) / static_cast<float>(w * h);
  return fill <= 0.92f;
}

// Hull of the outermost pixel centres of every row, and the test that the component is not
// a filled convex blob. `slots` is scratch.
std::optional<Accepted> accept(const Blob& b, std::vector<std::uint32_t>& slots) {
  std::vector<PointF> points(2 * b.rows.size());
  std::vector<PointF> outline;
  // A centre is its column plus a half, exact in float below 2^22, so that the order of the
  // points by x then y is the order of their columns, and of their rows (ascending here)
  // for one column: a counting sort by column that keeps the order of the rows puts them in
  // the order the hull sorts them into, where the columns are not too spread for it.
  constexpr std::size_t exact = std::size_t{1} << 22;
  const std::size_t span = b.max_x - b.min_x + 1;
  if (b.max_x < exact && b.max_y < exact && span <= 4 * points.size()) {
    slots.assign(span + 1, 0);
    for (const RowExtent& r : b.rows) {
      ++slots[r.start - b.min_x + 1];
      ++slots[r.end - 1 - b.min_x + 1];
    }
    for (std::size_t i = 1; i < span; ++i) slots[i] += slots[i - 1];
    for (const RowExtent& r : b.rows) {
      const float y = static_cast<float>(r.row) + 0.5f;
      points[slots[r.start - b.min_x]++] = {static_cast<float>(r.start) + 0.5f, y};
      points[slots[r.end - 1 - b.min_x]++] = {static_cast<float>(r.end) - 0.5f, y};
    }
    outline = hull_of_sorted(std::move(points));
  } else {
    std::size_t at = 0;
    for (const RowExtent& r : b.rows) {
      const float y = static_cast<float>(r.row) + 0.5f;
      points[at++] = {static_cast<float>(r.start) + 0.5f, y};
      points[at++] = {static_cast<float>(r.end) - 0.5f, y};
    }
    outline = hull(std::move(points));
  }
  float s = 0.0f, perimeter = 0.0f;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const PointF p = outline[i], q = outline[(i + 1) % outline.size()];
    s += p.x * q.y - p.y * q.x;
    perimeter += std::hypot(q.x - p.x, q.y - p.y);
  }
  if (!(static_cast<float>(b.area) <= 0.92f * std::fabs(s) / 2.0f + perimeter / 2.0f + 1.0f)) return std::nullopt;
  return Accepted{std::move(outline), b.area, b.first, b.min_x, b.max_x, b.min_y, b.max_y};
}

// The dark runs [start, end) of a row, left to right. Sixty-four bytes at a time: the bits
// of the block's dark bytes, and its edges (the bits that differ from the one before them),
// lowest first, a start and an end in turn.
class RowRuns {
 public:
  RowRuns(const std::uint8_t* row, std::size_t width) : row_(row), width_(width) {}

  // The next run; false after the last.
  bool next(std::size_t& start, std::size_t& end) {
    if (!edge(start)) return false;
    // A row whose width is a multiple of 64 has no light bit after it.
    if (!edge(end)) end = width_;
    return true;
  }

 private:
  bool edge(std::size_t& at) {
    while (edges_ == 0) {
      if (next_ >= width_) return false;
      const std::uint64_t dark = quorvel::bits::nonzero_bits(row_ + next_, std::min<std::size_t>(64, width_ - next_));
      edges_ = dark ^ ((dark << 1) | before_);
      before_ = dark >> 63;
      block_ = next_;
      next_ += 64;
    }
    at = block_ + static_cast<std::size_t>(std::countr_zero(edges_));
    edges_ &= edges_ - 1;
    return true;
  }

  const std::uint8_t* row_;
  std::size_t width_;
  std::size_t block_ = 0, next_ = 0;  // the block whose edges are pending, the next one
  std::uint64_t edges_ = 0;
  std::uint64_t before_ = 0;  // whether the last byte of the block is dark
};

// One dark run of a row (the row is known from where the run lies in the list): 32-bit
// fields where the image's width and the run count fit them (the pass is not taken
// otherwise), so that the labelling's largest buffer takes 12 bytes a run.
struct Run {
  std::uint32_t x0, x1, label;
};

std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t i) {
  std::uint32_t root = i;
  while (parent[root] != root) root = parent[root];
  while (parent[i] != root) {
    const std::uint32_t next = parent[i];
    parent[i] = root;
    i = next;
  }
  return root;
}

// Whether the 32-bit fields hold the image: its width, a run count up to the budget, and a
// raster index (of a component's first pixel, its area).
bool runs_fit(std::size_t width, std::size_t height, std::size_t budget) {
  constexpr std::size_t limit = std::numeric_limits<std::uint32_t>::max();
  return width < limit && height < limit / width && std::min(budget, height * ((width + 1) / 2)) < limit;
}

// 8-connected labelling over the dark runs of the rows with union-find: the components that
// pass the size test, with their rows, not yet tested for acceptance (the caller tests them
// in the order it proposes them, and stops once it has proposed enough). Nothing when the
// run count passes the budget (or is projected to pass it by a quarter of the budget at a
// quarter or at half of the rows). `expected` runs (the count when it is known, else 0)
// are made room for at once.
std::optional<std::vector<Blob>> run_pass(std::span<const std::uint8_t> image, std::size_t width,
                                          std::size_t height, std::size_t budget, std::size_t expected) {
  if (!runs_fit(width, height, budget)) return std::nullopt;
  std::vector<Run> runs;
  runs.reserve(std::min(expected, budget));
  // Labels are made in raster order of their first runs, so that of two roots the smaller
  // label is the one with the smaller first pixel.
  std::vector<std::uint32_t> parent;
  // Where each row's runs start in `runs`, and where the last row's end.
  std::vector<std::uint32_t> row_begin(height + 1, 0);
  std::size_t prev_begin = 0, prev_end = 0;  // the previous row's runs in `runs`
  const std::size_t quarter = (height + 3) / 4, half = height - height / 2;
  // An unlimited pass (tests only) has nothing to project against.
  const bool projected = budget <= run_budget(std::numeric_limits<std::size_t>::max());
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = image.data() + y * width;
    const std::size_t cur_begin = runs.size();
    row_begin[y] = static_cast<std::uint32_t>(cur_begin);
    std::size_t scan = prev_begin;
    RowRuns row_runs(row, width);
    std::size_t start = 0, end = 0;
    while (row_runs.next(start, end)) {
      const auto x0 = static_cast<std::uint32_t>(start), x1 = static_cast<std::uint32_t>(end);
      if (runs.size() + 1 > budget) return std::nullopt;
      while (scan < prev_end && runs[scan].x1 < x0) ++scan;
      std::optional<std::uint32_t> label;
      for (std::size_t k = scan; k < prev_end && runs[k].x0 <= x1; ++k) {
        const std::uint32_t root = find_root(parent, runs[k].label);
        if (!label) {
          label = root;
        } else if (root != *label) {
          // The root with the smaller first pixel stays; either choice gives the same components.
          const std::uint32_t keep = std::min(root, *label);
          parent[std::max(root, *label)] = keep;
          label = keep;
        }
      }
      if (!label) {
        label = static_cast<std::uint32_t>(parent.size());
        parent.push_back(*label);
      }
      runs.push_back({x0, x1, *label});
    }
    prev_begin = cur_begin;
    prev_end = runs.size();
    if (projected && (y + 1 == quarter || y + 1 == half) && 4 * height * runs.size() > 5 * budget * (y + 1))
      return std::nullopt;
  }
  row_begin[height] = static_cast<std::uint32_t>(runs.size());
  // Statistics per root, then the row extents of the components that pass the size test.
  // A photo has tens of thousands of specks, nearly all too small: their statistics are
  // kept without row lists, in a list made room for at once from the root count (no
  // doubling copies), in 32-bit fields (the image's raster indices fit them), and only the
  // components that pass get a Blob with rows.
  struct Stats {
    std::uint32_t first = 0, area = 0;  // the top row is first / width
    std::uint32_t min_x = 0, max_x = 0, max_y = 0;
  };
  std::size_t roots = 0;
  for (std::uint32_t i = 0; i < parent.size(); ++i) roots += parent[i] == i ? 1 : 0;
  constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> slot(parent.size(), none);
  std::vector<Stats> stats;
  stats.reserve(roots);
  for (std::size_t y = 0; y < height; ++y) {
    const auto row = static_cast<std::uint32_t>(y);
    for (std::size_t i = row_begin[y]; i < row_begin[y + 1]; ++i) {
      Run& r = runs[i];
      r.label = find_root(parent, r.label);
      std::uint32_t& s = slot[r.label];
      if (s == none) {
        s = static_cast<std::uint32_t>(stats.size());
        stats.push_back({static_cast<std::uint32_t>(y * width + r.x0), 0, r.x0, r.x1 - 1, row});
      }
      Stats& c = stats[s];
      c.area += r.x1 - r.x0;
      c.min_x = std::min(c.min_x, r.x0);
      c.max_x = std::max(c.max_x, r.x1 - 1);
      c.max_y = row;
    }
  }
  // Swapped with an empty list, not assigned {} (which would keep the storage).
  std::vector<std::uint32_t>().swap(parent);
  // Each root's slot now names its component's index in `blobs` when it passes the size
  // test, else none (only the runs' labels, all roots, are looked up in it).
  std::vector<Blob> blobs;
  for (std::uint32_t& s : slot) {
    if (s == none) continue;
    const Stats& c = stats[s];
    Blob b;
    b.first = c.first;
    b.area = c.area;
    b.min_x = c.min_x;
    b.max_x = c.max_x;
    b.min_y = c.first / width;
    b.max_y = c.max_y;
    if (!passes_size(b)) {
      s = none;
      continue;
    }
    s = static_cast<std::uint32_t>(blobs.size());
    blobs.push_back(std::move(b));
  }
  std::vector<Stats>().swap(stats);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t i = row_begin[y]; i < row_begin[y + 1]; ++i) {
      const Run& r = runs[i];
      const std::uint32_t k = slot[r.label];
      if (k == none) continue;
      auto& rows = blobs[k].rows;
      if (!rows.empty() && rows.back().row == y) {
        rows.back().start = std::min<std::size_t>(rows.back().start, r.x0);
        rows.back().end = std::max<std::size_t>(rows.back().end, r.x1);
      } else {
        rows.push_back({y, r.x0, r.x1});
      }
    }
  }
  return blobs;
}

// The dark runs of the image when the run pass would keep within its budget and its
// projections at a quarter and at half of the rows (0 where they are not counted, all rows
// together being unable to pass the budget); nothing when it would give up, found from the
// run counts alone (those tests look at nothing else): then the labelling is not started.
std::optional<std::size_t> runs_within(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                       std::size_t budget) {
  // A row holds at most (width + 1) / 2 runs: when all rows together cannot pass the budget,
  // neither can the projections (4 height runs stays below 5 budget rows), and there is
  // nothing to count.
  if ((width + 1) / 2 <= budget / height) return 0;
  const std::size_t quarter = (height + 3) / 4, half = height - height / 2;
  std::size_t runs = 0;
  for (std::size_t y = 0; y < height; ++y) {
    runs += dark_runs(image.subspan(y * width, width));
    if (runs > budget) return std::nullopt;
    if ((y + 1 == quarter || y + 1 == half) && 4 * height * runs > 5 * budget * (y + 1)) return std::nullopt;
  }
  return runs;
}

// The same components found by flood fill, with memory bounded by the image size. `Index`
// holds the image's coordinates: 32 bits where they fit, which halves the stack.
template <class Index>
std::vector<Accepted> flood_pass(std::span<const std::uint8_t> image, std::size_t width, std::size_t height) {
  // One bit for each pixel, 1 for a dark pixel not yet reached: bit x % 64 of word x / 64 of
  // its row, each row in whole words with the bits past the width 0. A bit is cleared as soon
  // as the pixel's stretch of the row is found, so that every stretch is found, and waits on
  // the stack, once (a component's order of visits does not change what it is). An eighth of
  // the bytes of the image, so that the rows a fill goes back and forth over stay in cache,
  // and a stretch is found and cleared a word at a time.
  const std::size_t words = (width + 63) / 64;  // of a row
  // Every word is written here, so the buffer is not zeroed first.
  const auto open = std::make_unique_for_overwrite<std::uint64_t[]>(words * height);
  std::uint64_t* const state = open.get();
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* const row = image.data() + y * width;
    for (std::size_t w = 0; w < words; ++w) state[y * words + w] = quorvel::bits::nonzero_bits(row + 64 * w, std::min<std::size_t>(64, width - 64 * w));
  }
  std::vector<std::size_t> row_min(height, width), row_max(height, 0);
  // Stretches [x0, x1) of row y found and cleared, their neighbour rows not yet looked at.
  struct Stretch {
    Index x0, x1, y;
  };
  std::vector<std::size_t> touched;
  // The stack's slots; `top` of them are in use. A scan of a neighbour stretch pushes at most
  // one stretch for every pixel it looks at, so the slots are made room for before it.
  std::vector<Stretch> stack(64);
  std::size_t top = 0;
  std::vector<Accepted> out;
  std::vector<std::uint32_t> slots;
  constexpr std::uint64_t all = ~std::uint64_t{0};
  // The open stretch of row y through x: cleared and pushed. The stretch ends at a bit that is
  // 0, so a scan of the row that found x finds the row's next stretch as before. Only a
  // stretch found at the start of a scan (`left`) can reach left of x: every other one is
  // found at its first open pixel, just after a bit that is 0.
  auto take = [&](std::size_t x, std::size_t y, bool left) {
    std::uint64_t* const row = state + y * words;
    std::size_t x0 = x;
    if (left) {
      // The highest 0 bit below x, in x's word or the ones before it.
      std::size_t w = x / 64;
      std::uint64_t closed = ~row[w] & ((std::uint64_t{1} << (x % 64)) - 1);
      while (closed == 0 && w > 0) closed = ~row[--w];
      x0 = closed == 0 ? 0 : 64 * w + 64 - static_cast<std::size_t>(std::countl_zero(closed));
    }
    // The lowest 0 bit above x: there is one in the row's last word unless the width fills it.
    std::size_t w = (x + 1) / 64;
    std::size_t x1 = width;
    if (w < words) {
      std::uint64_t closed = ~row[w] & (all << ((x + 1) % 64));
      while (closed == 0 && ++w < words) closed = ~row[w];
      if (closed != 0) x1 = 64 * w + static_cast<std::size_t>(std::countr_zero(closed));
    }
    const std::size_t first = x0 / 64, last = (x1 - 1) / 64;
    const std::uint64_t head = all << (x0 % 64), tail = all >> (63 - (x1 - 1) % 64);
    if (first == last) {
      row[first] &= ~(head & tail);
    } else {
      row[first] &= ~head;
      for (std::size_t k = first + 1; k < last; ++k) row[k] = 0;
      row[last] &= ~tail;
    }
    stack[top++] = Stretch{static_cast<Index>(x0), static_cast<Index>(x1), static_cast<Index>(y)};
  };
  const std::size_t total = words * height;
  for (std::size_t at = 0; at < total;) {
    if (state[at] == 0) {
      ++at;
      continue;
    }
    Blob b;
    b.min_y = b.max_y = at / words;
    b.min_x = b.max_x = 64 * (at % words) + static_cast<std::size_t>(std::countr_zero(state[at]));
    b.first = b.min_y * width + b.min_x;
    // The seed is the first open pixel in raster order: the bit before it is 0 or in the row above.
    take(b.min_x, b.min_y, false);
    while (top > 0) {
      // Field by field, as the stretch was written: a stretch is mostly taken off just after
      // it was put on, and a wider read of the fields' separate writes would wait for them.
      --top;
      const std::size_t y = stack[top].y, x0 = stack[top].x0, x1 = stack[top].x1;
      widen(b, y, x0, x1);
      if (row_min[y] == width && row_max[y] == 0) touched.push_back(y);
      row_min[y] = std::min(row_min[y], x0);
      row_max[y] = std::max(row_max[y], x1 - 1);
      const std::size_t lo = x0 > 0 ? x0 - 1 : 0, hi = std::min(width - 1, x1);
      for (int dy = -1; dy <= 1; dy += 2) {
        if ((dy < 0 && y == 0) || (dy > 0 && y + 1 >= height)) continue;
        const std::size_t ny = dy < 0 ? y - 1 : y + 1;
        const std::uint64_t* const next = state + ny * words;
        const std::size_t span = hi - lo + 1;
        if (stack.size() < top + span) stack.resize(std::max(2 * stack.size(), top + span));
        // Every open stretch that reaches into [lo, hi], from its first pixel there: the
        // stretch starts as the bits of a mask (open and not open just before), handed out
        // lowest first. A stretch taken is cleared up to a bit that was 0 already, so the
        // starts after it in the mask stay open, and a word read after it sees no start in
        // what it cleared.
        const std::size_t w_lo = lo / 64, w_hi = hi / 64;
        std::uint64_t before = 0;  // whether the bit before the word was open
        for (std::size_t w = w_lo; w <= w_hi; ++w) {
          std::uint64_t bits = next[w];
          if (w == w_lo) bits &= all << (lo % 64);
          if (w == w_hi) bits &= all >> (63 - hi % 64);
          std::uint64_t starts = bits & ~((bits << 1) | before);
          before = bits >> 63;
          while (starts != 0) {
            const std::size_t x = 64 * w + static_cast<std::size_t>(std::countr_zero(starts));
            take(x, ny, x == lo);
            starts &= starts - 1;
          }
        }
      }
    }
    if (passes_size(b)) {
      b.rows.reserve(touched.size());
      for (const std::size_t y : touched) b.rows.push_back({y, row_min[y], row_max[y] + 1});
      std::sort(b.rows.begin(), b.rows.end(), [](const RowExtent& p, const RowExtent& q) { return p.row < q.row; });
      if (auto a = accept(b, slots)) out.push_back(std::move(*a));
    }
    for (const std::size_t y : touched) {
      row_min[y] = width;
      row_max[y] = 0;
    }
    touched.clear();
  }
  return out;
}

std::optional<Quad> min_area_rectangle(const std::vector<PointF>& h) {
  if (h.size() < 4) return std::nullopt;
  float best = std::numeric_limits<float>::infinity();
  std::optional<Quad> out;
  for (std::size_t i = 0; i < h.size(); ++i) {
    const PointF p = h[i], q = h[(i + 1) % h.size()];
    const float dx = q.x - p.x, dy = q.y - p.y;
    const float len = std::hypot(dx, dy);
    if (!(len >= 1e-5f)) continue;
    const float ux = dx / len, uy = dy / len;
    float amin = std::numeric_limits<float>::infinity(), amax = -amin, bmin = amin, bmax = -amin;
    for (const PointF v : h) {
      const float a = ux * v.x + uy * v.y, b = ux * v.y - uy * v.x;
      amin = std::min(amin, a);
      amax = std::max(amax, a);
      bmin = std::min(bmin, b);
      bmax = std::max(bmax, b);
    }
    const float area = (amax - amin) * (bmax - bmin);
    if (area < best) {
      best = area;
      auto at = [&](float a, float b) { return PointF{a * ux - b * uy, a * uy + b * ux}; };
      out = Quad{at(amin, bmin), at(amax, bmin), at(amax, bmax), at(amin, bmax)};
    }
  }
  return out;
}

// The quads proposed for one component, added to the list: true once the outlines counted
// pass their cap (the list is then marked limited and takes no more components).
bool propose(const Accepted& c, CandidateList& result, std::size_t& counted) {
  std::vector<Quad>& out = result.quads;
  if (auto r = min_area_rectangle(c.hull)) {
    out.push_back(*r);
    ++counted;
  }
  if (auto e = enclosing_quad(c.hull, result.limited, 0.0f)) {
    out.push_back(*e);
    ++counted;
  }
  const std::optional<Quad> q = quad(c.hull);
  if (q) {
    out.push_back(*q);
    ++counted;
  }
  const float x0 = static_cast<float>(c.min_x), x1 = static_cast<float>(c.max_x + 1);
  const float y0 = static_cast<float>(c.min_y), y1 = static_cast<float>(c.max_y + 1);
  out.push_back(Quad{PointF{x0, y0}, PointF{x1, y0}, PointF{x1, y1}, PointF{x0, y1}});
  ++counted;
  if (q) {
    const Quad& k = *q;
    auto complete = [](PointF a, PointF b, PointF opposite) {
      return PointF{a.x + b.x - opposite.x, a.y + b.y - opposite.y};
    };
    const PointF moved[4] = {complete(k[1], k[3], k[2]), complete(k[0], k[2], k[3]), complete(k[1], k[3], k[0]),
                             complete(k[0], k[2], k[1])};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!(std::hypot(moved[i].x - k[i].x, moved[i].y - k[i].y) >= 1.0f)) continue;
      Quad v = k;
      v[i] = moved[i];
      out.push_back(v);
    }
  }
  if (counted > max_counted_proposals) {
    result.limited = true;
    return true;
  }
  return false;
}

}  // namespace

std::size_t dark_runs(std::span<const std::uint8_t> row) {
  const std::uint8_t* const p = row.data();
  const std::size_t n = row.size();
  if (n == 0) return 0;
  // A run starts where a dark byte follows a light one (or the row's start).
  std::size_t count = p[0] != 0 ? 1 : 0;
  std::size_t x = 1;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= n; x += 16) {
    const __m128i light = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)), zero);
    const __m128i light_before = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x - 1)), zero);
    count += static_cast<std::size_t>(
        quorvel::bits::count_ones(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(light, light_before)))));
  }
#endif
  for (; x < n; ++x) count += (p[x] != 0) & (p[x - 1] == 0) ? 1 : 0;
  return count;
}

std::size_t run_budget(std::size_t pixels) { return std::clamp<std::size_t>(pixels / 16, 16'384, 262'144); }

CandidateList candidates(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                         Labelling labelling) {
  CandidateList result;
  if (width == 0 || height == 0 || width > image.size() / height) return result;
  std::optional<std::vector<Blob>> by_runs;
  if (labelling == Labelling::runs_only) {
    by_runs = run_pass(image, width, height, std::numeric_limits<std::size_t>::max(), 0);
  } else if (labelling == Labelling::automatic) {
    // Both passes find the same components; the count spares a labelling that would be
    // given up (at a quarter of the rows, or over the budget near the end), and sizes its
    // run list.
    const std::size_t budget = run_budget(width * height);
    if (const auto runs = runs_within(image, width, height, budget)) by_runs = run_pass(image, width, height, budget, *runs);
  }
  // Largest components first (the first pixel is unique, so the order is total and does not
  // depend on the order the pass found them in).
  const auto larger = [](const auto& a, const auto& b) { return a.area != b.area ? a.area > b.area : a.first < b.first; };
  std::size_t counted = 0;
  if (by_runs) {
    // The proposals stop at their cap, often long before the last component: the components
    // after that point are not tested (the test only drops a component, so the ones proposed
    // are the same).
    std::vector<Blob>& blobs = *by_runs;
    std::vector<std::uint32_t> slots;
    std::stable_sort(blobs.begin(), blobs.end(), larger);
    for (const Blob& b : blobs) {
      const std::optional<Accepted> a = accept(b, slots);
      if (a && propose(*a, result, counted)) break;
    }
  } else {
    constexpr std::size_t narrow = std::numeric_limits<std::uint32_t>::max();
    std::vector<Accepted> comps = width < narrow && height < narrow ? flood_pass<std::uint32_t>(image, width, height)
                                                                    : flood_pass<std::size_t>(image, width, height);
    std::stable_sort(comps.begin(), comps.end(), larger);
    for (const Accepted& c : comps)
      if (propose(c, result, counted)) break;
  }
  std::vector<Quad>& out = result.quads;
  if (out.size() > max_quads) {
    result.limited = true;
    out.resize(max_quads);
  }
  return result;
}

CandidateList candidates(std::span<const std::uint8_t> image, std::size_t width, std::size_t height) {
  return candidates(image, width, height, Labelling::automatic);
}

}  // namespace barcode_multiformat::dm_detect
