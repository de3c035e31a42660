/*
 * Turns a region's transform into an ordered list of segments to sample: whole lines and pieces
 * along both axes, or probes of the stretches that known detections leave uncovered. The pixel
 * lengths of the region's middle lines decide how many lines and pieces an axis gets, and a
 * bisection order can spread the early entries so that a plan cut short by its allowance still
 * reaches across the region. Uncovered stretches are found by mapping detections back into region
 * coordinates and walking their sorted intervals. Further helpers judge whether detections show
 * more than one symbol and which observed width can serve as a scale.
 */
#include "native-core/region/multi_scan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>

#include "common/numeric.hpp"
#include "native-core/region/records.hpp"
#include "native-core/image/scan.hpp"

namespace QUORVEL_NATIVE_NS::multi_scan {

namespace {

using experiment::Candidate;
using experiment::Detection;
using experiment::WorkCounters;
using quorvel::numeric::saturate;
using sampling::Error;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t max_lines = 128;  // per axis
constexpr std::uint64_t max_pieces = 64;  // per line
constexpr double piece_pixels = 512.0;    // default piece length
constexpr double line_spacing = 24.0;     // default line spacing, pixels
// Floor for broad and loose plans, whatever the extent: 240 pixels at a spacing of 24 ask for 10
// lines and get 21, while other plans keep the 10.
constexpr std::uint64_t broad_min_lines = 21;
constexpr std::uint64_t min_lines = 5;
constexpr double trusted_width = 285.0;  // 95 modules of 3 pixels
constexpr double containment_tolerance = 2.0;
constexpr double apart = 2.0;  // boxes further apart than this are two symbols
// Absolute bound on the determinant in project_claim; below it the division would give meaningless
// coordinates.
constexpr double singular = 1e-12;

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  // Compared before adding, since the sum itself would wrap around.
  return a > u64_max - b ? u64_max : a + b;
}
std::uint64_t mul_saturating(std::uint64_t a, std::uint64_t b) {
  // The test for zero guards the division; a product with zero cannot overflow anyway.
  if (a != 0 && b > u64_max / a) return u64_max;
  return a * b;
}

// ⌈value⌉ limited to lo ... 4,096 (NaN gives lo), as a count.
std::uint64_t sample_count(double wanted, double lo) {
  double c = std::ceil(wanted);
  // Written as a negated comparison so that NaN, which fails every comparison, also takes lo. Both
  // limits apply before the conversion to an integer.
  if (!(c >= lo)) c = lo;
  if (c > static_cast<double>(max_samples)) c = static_cast<double>(max_samples);
  return saturate<std::uint64_t>(c);
}

// The IEEE total order of doubles (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }


// Breadth-first bisection of [0, n) into `out` (room for n) with a ring queue of n + 1 ranges.
struct Range {
  // Half open: hi is not part of the range, and lo == hi is empty.
  std::uint64_t lo, hi;
};
template <class Index>
void spread_into(std::uint64_t n, Index* out, Range* queue) {
  // Each range that is not empty yields one index and replaces itself by two, so the queue grows
  // by one at most n times from its single first entry.
  const std::uint64_t slots = n + 1;  // never more ranges than this wait at once
  std::uint64_t head = 0, size = 1, written = 0;
  queue[0] = {0, n};
  while (size > 0) {
    const Range r = queue[head];
    head = head + 1 == slots ? 0 : head + 1;
    --size;
    // Empty halves are queued like the others and dropped here, which is what ends the loop.
    if (r.lo >= r.hi) continue;
    const std::uint64_t mid = r.lo + (r.hi - r.lo) / 2;
    // For n = 5 the order is 2, 1, 4, 0, 3: the middle first, then the middles of [0, 2) and [3,
    // 5), then what is left. Each index appears exactly once.
    out[written++] = static_cast<Index>(mid);
    // head and size already reflect the removal above, so this is the first free slot. head + size
    // stays below twice the slot count, hence a single subtraction wraps it.
    std::uint64_t tail = head + size;
    if (tail >= slots) tail -= slots;
    queue[tail] = {r.lo, mid};
    tail = tail + 1 == slots ? 0 : tail + 1;
    queue[tail] = {mid + 1, r.hi};
    size += 2;
  }
}

// Spreading orders of up to 128 indices, without allocation.
struct SmallOrder {
  std::array<std::uint16_t, max_lines> index{};
  std::uint64_t size = 0;
  // n must be at most max_lines, the size of the arrays. The plan builders ensure this by limiting
  // lines to 128 and pieces to 64 beforehand. Without `spread` the order is simply 0, 1, 2 and so
  // on.
  explicit SmallOrder(std::uint64_t n, bool spread = true) : size(n) {
    if (spread) {
      std::array<Range, max_lines + 1> queue;
      spread_into(n, index.data(), queue.data());
    } else {
      for (std::uint64_t i = 0; i < n; ++i) index[i] = static_cast<std::uint16_t>(i);
    }
  }
};

double distance(const Point& a, const Point& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The pixel distance between two region points, or Geometry.
std::expected<double, Error> pixel_length(const sampling::Transform& t, double u0, double v0,
                                          double u1, double v1) {
  const auto a = scan::project_point(t, u0, v0);
  if (!a) return std::unexpected(a.error());
  const auto b = scan::project_point(t, u1, v1);
  if (!b) return std::unexpected(b.error());
  return distance(*a, *b);
}


// Inside the polygon in either turning sense, with 2 pixels of tolerance.
bool contains(const Quad& polygon, const Point& p) {
  bool all_below = true, all_above = true;
  for (int i = 0; i < 4; ++i) {
    const Point& a = polygon.corners[i];
    const Point& b = polygon.corners[(i + 1) % 4];
    const double length = distance(a, b);
    // The cross product equals the distance of p from the edge's line times the edge length.
    // Scaling the tolerance by the same length compares distances in pixels without a division, so
    // an edge of length zero passes both tests instead of dividing by zero.
    const double c = (p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y);
    all_below = all_below && c <= containment_tolerance * length;
    all_above = all_above && c >= -containment_tolerance * length;
  }
  // A point inside lies on the same side of all four edges; which side depends on the turning
  // sense, so one consistent side is enough.
  return all_below || all_above;
}

// The geometry of one axis of a plan.
struct AxisPlan {
  double along = 0.0;  // L: pixel length of the middle line of the axis
  std::uint64_t lines = 0;   // n
  double piece = 0.0;        // r, region units
  std::uint64_t pieces = 0;  // m
};

Segment whole_line(std::uint64_t axis, double offset, const AxisPlan& a) {
  // The wanted count is one sample per pixel of the line. The flag after the count records that
  // max_samples cut it; the last one is true only for segments from probe_segment.
  const double wanted = a.along * line_length;
  return {axis, offset, line_start, line_end, sample_count(wanted, min_samples),
          wanted > static_cast<double>(max_samples), false};
}

Segment piece_of(std::uint64_t axis, double offset, const AxisPlan& a, std::uint64_t j) {
  // Spaces the pieces evenly, so that the first begins at -0.15 and the last ends line_length
  // later. With the piece count not capped, the step is at most about half a piece and neighbours
  // overlap by half or more; a capped count widens the step.
  const double step = (line_length - a.piece) / static_cast<double>(a.pieces > 1 ? a.pieces - 1 : 1);
  const double start = static_cast<double>(j) * step - 0.15;
  const double wanted = a.along * a.piece;
  return {axis, offset, start, start + a.piece, sample_count(wanted, min_piece_samples),
          wanted > static_cast<double>(max_samples), false};
}

bool same_line(const Segment& a, const Segment& b) {
  // Exact comparison of doubles works because equal line and piece numbers go through the same
  // arithmetic on the same axis geometry. Sample count and flags are left out.
  return a.axis == b.axis && a.offset == b.offset && a.start == b.start && a.end == b.end;
}
bool holds(std::span<const Segment> plan, const Segment& s) {
  return std::any_of(plan.begin(), plan.end(), [&](const Segment& p) { return same_line(p, s); });
}

// The stretches of the line covered by the projected claims, appended to `out` in claim order.
void append_intervals(std::span<const std::optional<Quad>> projected, std::uint64_t axis,
                      double offset, std::vector<Interval>& out) {
  for (const auto& q : projected) {
    if (!q) continue;
    if (auto interval = projected_interval(*q, axis, offset)) out.push_back(*interval);
  }
}

// The first 64 detections' polygons in region coordinates.
std::vector<std::optional<Quad>> project_detections(std::span<const Detection> detections,
                                                    const sampling::Transform& transform) {
  // A claim that cannot be projected keeps its place as an empty entry, which append_intervals
  // skips.
  const std::size_t n = std::min(detections.size(), max_claims_per_line);
  std::vector<std::optional<Quad>> projected;
  projected.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    projected.push_back(project_claim(transform, detections[i].polygon));
  return projected;
}

// Walks detections and answers whether they show more than one symbol.
class Multiplicity {
 public:
  // True once the detections seen so far show more than one symbol.
  bool add(const Detection& d) {
    // Compares the new detection with all kept ones, not just the last. It is kept only when its
    // digits agree with theirs and no gap in x or y exceeds 2: boxes ending at x = 100 and
    // starting at 101.5 count as one symbol, at 102.5 as two.
    const Bounds b = bounds_of(d.polygon);
    for (std::size_t i = 0; i < kept_; ++i) {
      const Bounds& e = boxes_[i];
      if (digits_[i] != d.digits) return true;
      if (b.min_x > e.max_x + apart || e.min_x > b.max_x + apart || b.min_y > e.max_y + apart ||
          e.min_y > b.max_y + apart)
        return true;
    }
    // Repeated reads of one symbol take a slot each, so a 65th detection gives true even if it
    // agrees with all before it.
    if (kept_ == boxes_.size()) return true;  // too many to call it one symbol
    boxes_[kept_] = b;
    digits_[kept_] = d.digits;
    ++kept_;
    return false;
  }

 private:
  std::array<Bounds, 64> boxes_{};
  std::array<experiment::Digits, 64> digits_{};
  std::size_t kept_ = 0;
};

}  // namespace

std::expected<Point, sampling::Error> line_point(const sampling::Transform& transform,
                                                 std::uint64_t axis, double p, double c) {
  // p runs along the line and c is its fixed offset: axis 0 lines run along u at v = c, axis 1
  // lines along v at u = c.
  return axis == 0 ? scan::project_point(transform, p, c) : scan::project_point(transform, c, p);
}

Segment probe_segment(std::uint64_t axis, double offset, double start, double end, double pixels) {
  return {axis, offset, start, end, sample_count(pixels, min_samples),
          pixels > static_cast<double>(max_samples), true};
}

// Insertion sort: the lists are short (the claims that meet one line) and sorting runs per line.
void sort_by_low(std::span<Interval> list) {
  for (std::size_t i = 1; i < list.size(); ++i) {
    const Interval item = list[i];
    std::size_t j = i;
    // The strict comparison keeps intervals with equal lows in their given order, and the total
    // order gives NaN a definite place.
    while (j > 0 && total_less(item.low, list[j - 1].low)) {
      list[j] = list[j - 1];
      --j;
    }
    list[j] = item;
  }
}

std::vector<std::uint64_t> spread_order(std::uint64_t n) {
  std::vector<std::uint64_t> out(n);
  // spread_into needs one range more than there are indices, so even n = 0 has a slot for its
  // first, empty range.
  std::vector<Range> queue(n + 1);
  spread_into(n, out.data(), queue.data());
  return out;
}

// Inverts the projection corner by corner. Multiplying x = (m0 u + m1 v + m2) / (m6 u + m7 v +
// m8), and the same for y, by the denominator leaves two linear equations in u and v, solved by
// Cramer's rule. One corner without a usable solution rejects the whole claim.
std::optional<Quad> project_claim(const sampling::Transform& transform, const Quad& claim) {
  const auto& m = transform.m;
  Quad out;
  for (int i = 0; i < 4; ++i) {
    // The half pixel converts from coordinates whose integers are pixel centres to those the
    // matrix works in.
    const double x = claim.corners[i].x + 0.5, y = claim.corners[i].y + 0.5;
    const double a11 = m[0] - x * m[6], a12 = m[1] - x * m[7];
    const double a21 = m[3] - y * m[6], a22 = m[4] - y * m[7];
    const double b1 = x * m[8] - m[2], b2 = y * m[8] - m[5];
    const double det = a22 * a11 - a21 * a12;
    if (!std::isfinite(det) || std::fabs(det) < singular) return std::nullopt;
    const double u = (a22 * b1 - a12 * b2) / det;
    const double v = (a11 * b2 - a21 * b1) / det;
    if (!std::isfinite(u) || !std::isfinite(v)) return std::nullopt;
    out.corners[i] = {u, v};
  }
  return out;
}

std::optional<Interval> projected_interval(const Quad& quad, std::uint64_t axis, double offset) {
  // a: the compared coordinate (v for axis 0, u otherwise); b: the other one.
  const bool along_u = axis == 0;
  std::array<double, 4> crossings{};
  int count = 0;
  for (int i = 0; i < 4; ++i) {
    const Point& p = quad.corners[i];
    const Point& q = quad.corners[(i + 1) % 4];
    const double pa = along_u ? p.y : p.x, pb = along_u ? p.x : p.y;
    const double qa = along_u ? q.y : q.x, qb = along_u ? q.x : q.y;
    // The end with the larger coordinate is excluded, so a corner shared by a rising and the next
    // rising edge counts once. For a box from 0.2 to 0.6, offset 0.2 gives two crossings and 0.6
    // none. Edges parallel to the line never qualify, which keeps qa - pa from being zero below.
    if ((pa <= offset && offset < qa) || (qa <= offset && offset < pa))
      crossings[count++] = pb + (offset - pa) * (qb - pb) / (qa - pa);
  }
  // No crossings means the line misses the quad; four mean a concave or self-crossing one, which
  // has no single covered stretch.
  if (count != 2) return std::nullopt;
  const double lo = crossings[0], hi = crossings[1];
  return total_less(hi, lo) ? Interval{hi, lo} : Interval{lo, hi};
}

std::vector<Interval> projected_intervals(std::span<const experiment::Detection> detections,
                                          const sampling::Transform& transform,
                                          std::uint64_t axis, double offset) {
  // Intervals come out in detection order, not sorted. Each call projects the detections again,
  // unlike unresolved_plan, which projects once for all its lines.
  std::vector<Interval> out;
  const std::size_t n = std::min(detections.size(), max_claims_per_line);
  for (std::size_t i = 0; i < n; ++i) {
    const auto q = project_claim(transform, detections[i].polygon);
    if (!q) continue;
    if (auto interval = projected_interval(*q, axis, offset)) out.push_back(*interval);
  }
  return out;
}

// Looks for the narrowest usable width among the observations, then decides whether it may be
// believed. Only that narrowest one is checked: if it lacks support the answer is nothing, even
// when a wider observation would have it.
std::optional<double> supported_scale_width_checked(const sampling::Transform& transform,
                                                    const experiment::Candidate& candidate,
                                                    bool strict) {
  const experiment::Observation* best = nullptr;
  Point best_a, best_b;
  double width = 0.0;
  for (const auto& o : candidate.observations) {
    if (o.conflict) continue;
    const auto a = line_point(transform, o.axis, o.start, o.offset);
    if (!a) continue;
    const auto b = line_point(transform, o.axis, o.end, o.offset);
    if (!b) continue;
    const double w = distance(*a, *b);
    // Refuses zero and NaN through the negated comparison, and infinity through the second test.
    if (!(w > 0.0) || !std::isfinite(w)) continue;
    // Strictly smaller, so the first of several equal widths stays.
    if (best == nullptr || w < width) {
      best = &o;
      best_a = *a;
      best_b = *b;
      width = w;
    }
  }
  if (best == nullptr) return std::nullopt;
  // Without `strict`, 300 pixels are accepted here at once, while 285 or less still needs a
  // detection to back it.
  if (!strict && width > trusted_width) return width;
  for (const Detection& d : candidate.detections) {
    if (d.axis != best->axis || d.digits != best->digits) continue;
    // Both ends are in pixel coordinates, like the polygon, and must lie in the same detection
    // with the same axis and digits.
    if (contains(d.polygon, best_a) && contains(d.polygon, best_b)) return width;
  }
  return std::nullopt;
}

std::expected<std::vector<Segment>, sampling::Error> scaled_plan_allowance(
    const sampling::Transform& transform, std::uint64_t allowance,
    experiment::WorkCounters& counters, bool hint, bool discovery, double width, bool loose,
    std::uint64_t cap) {
  // A is the pixel length of one piece, B the pixel spacing of lines. A width that is not a
  // number leaves the defaults.
  double piece_length = piece_pixels, spacing = line_spacing;
  // A hint takes precedence: with both flags set, the plan uses the hinted sizes and the order by
  // stages, though its lines are still spread.
  const bool broad = !hint && discovery;
  if (hint) {
    // The hint can only enlarge the defaults: a width of 600 gives pieces of 780 pixels and a
    // spacing of 50, a width of 200 leaves 512 and 24. fmax ignores a NaN operand, whereas
    // std::max would depend on the argument order.
    piece_length = std::fmax(1.3 * width, piece_pixels);
    spacing = std::fmax(width / 12.0, line_spacing);
  } else if (broad) {
    allowance = std::min(allowance, cap);
  }
  const std::uint64_t least_lines = (loose || broad) ? broad_min_lines : min_lines;

  std::array<AxisPlan, 2> axes;
  for (std::uint64_t k = 0; k < 2; ++k) {
    // Along line first, then across line.
    const auto along = k == 0 ? pixel_length(transform, 0.0, 0.5, 1.0, 0.5)
                              : pixel_length(transform, 0.5, 0.0, 0.5, 1.0);
    if (!along) return std::unexpected(along.error());
    const auto across = k == 0 ? pixel_length(transform, 0.5, 0.0, 0.5, 1.0)
                               : pixel_length(transform, 0.0, 0.5, 1.0, 0.5);
    if (!across) return std::unexpected(across.error());
    // A line without a finite pixel length cannot be cut into pieces of positive length.
    if (!std::isfinite(*along)) return std::unexpected(Error::Geometry);

    AxisPlan& a = axes[k];
    a.along = *along;
    // An extent of 1,000 pixels at a spacing of 24 gives 42 lines; 4,000 pixels ask for 167, are
    // cut to 128 and raise the capped counter below.
    double wanted_lines = std::ceil(*across / spacing);
    if (!(wanted_lines >= static_cast<double>(least_lines)))
      wanted_lines = static_cast<double>(least_lines);  // NaN too
    const std::uint64_t n0 = saturate<std::uint64_t>(wanted_lines);
    a.lines = std::min(n0, max_lines);

    // Converts the piece length to region units: 512 pixels on a line of 2,048 give 0.25. The
    // lower limit of one pixel prevents division by zero on a collapsed axis.
    a.piece = std::min(piece_length / std::max(*along, 1.0), line_length);
    // Zero pieces means that one piece would be as long as the line, so whole lines suffice.
    // Otherwise the count is at least 2, enough for steps of half a piece.
    std::uint64_t m0 = 0;
    if (a.piece < line_length)
      m0 = add_saturating(saturate<std::uint64_t>(std::ceil((line_length - a.piece) / (0.5 * a.piece))), 1);
    a.pieces = std::min(m0, max_pieces);

    if (n0 > max_lines) counters.sampling_plan_capped += 1;
    if (m0 > max_pieces) counters.sampling_plan_capped += 1;
    // The extra one is the whole line itself. This counts the full enumeration after the 128 and
    // 64 limits but before the allowance, so it can exceed the length of the returned plan.
    counters.retry_paths_pending =
        add_saturating(counters.retry_paths_pending, mul_saturating(a.pieces + 1, a.lines));
  }

  // Only discovery spreads the lines; otherwise they run in index order from one side.
  const std::array<SmallOrder, 2> line_order{SmallOrder(axes[0].lines, discovery),
                                             SmallOrder(axes[1].lines, discovery)};
  const std::array<SmallOrder, 2> piece_order{SmallOrder(axes[0].pieces),
                                              SmallOrder(axes[1].pieces)};
  const auto offset_of = [&](std::uint64_t k, std::uint64_t i) {
    // Puts each line in the middle of its strip: with 5 lines, index 2 lies at 0.5 and no line
    // falls on the region's border.
    return (static_cast<double>(line_order[k].index[i]) + 0.5) / static_cast<double>(axes[k].lines);
  };

  std::vector<Segment> plan;
  std::uint64_t total = 0;  // segments the enumeration can give at all
  // Cannot overflow: the limits allow at most 2 * 65 * 128 = 16,640 segments.
  for (const AxisPlan& a : axes) total += (a.pieces + 1) * a.lines;
  plan.reserve(std::min(allowance, total));
  // The counters above are already updated, so an allowance of zero still reports the pending
  // work.
  if (allowance == 0) return plan;
  // The enumerations below run over every line and piece number either axis has (a number
  // past an axis's own count gives nothing on that axis).
  const std::uint64_t most_lines = std::max(axes[0].lines, axes[1].lines);
  const std::uint64_t most_pieces = std::max(axes[0].pieces, axes[1].pieces);

  if (!broad) {
    // All whole lines first, alternating between the axes, then the first piece of every
    // line, and so on.
    for (std::uint64_t s = 0; s <= most_pieces; ++s)
      for (std::uint64_t i = 0; i < most_lines; ++i)
        for (std::uint64_t k = 0; k < 2; ++k) {
          // Skips rather than stops, because the other axis may have more lines or pieces.
          if (i >= axes[k].lines || s > axes[k].pieces) continue;
          if (plan.size() >= allowance) return plan;
          // Stage 0 is the whole line, stage s is piece s - 1. A small allowance therefore spends
          // itself on whole lines of both axes before any piece.
          plan.push_back(s == 0 ? whole_line(k, offset_of(k, i), axes[k])
                                : piece_of(k, offset_of(k, i), axes[k], s - 1));
        }
    return plan;
  }

  // Broad mode: line by line a whole line and a piece of each axis, at most cap / 2 of each
  // kind; successive lines get pieces spread along the line.
  const std::uint64_t per_kind = cap / 2;
  std::uint64_t wholes = 0, pieces = 0;
  for (std::uint64_t i = 0; i < most_lines; ++i)
    for (int kind = 0; kind < 2; ++kind)
      for (std::uint64_t k = 0; k < 2; ++k) {
        const AxisPlan& a = axes[k];
        if (kind == 1 && a.pieces == 0) continue;
        if (i >= a.lines) continue;
        if (plan.size() >= allowance) return plan;
        std::uint64_t& count = kind == 0 ? wholes : pieces;
        // A full kind is only skipped, since the other kind may still have room.
        if (count >= per_kind) continue;
        ++count;
        plan.push_back(kind == 0 ? whole_line(k, offset_of(k, i), a)
                                 : piece_of(k, offset_of(k, i), a, piece_order[k].index[i % a.pieces]));
      }
  // Fill pass: further pieces up to the allowance, without a per-kind limit.
  for (std::uint64_t p = 0; p < most_pieces; ++p)
    for (std::uint64_t i = 0; i < most_lines; ++i)
      for (std::uint64_t k = 0; k < 2; ++k) {
        const AxisPlan& a = axes[k];
        if (p >= a.pieces || i >= a.lines) continue;
        if (plan.size() >= allowance) return plan;
        const Segment s = piece_of(k, offset_of(k, i), a, piece_order[k].index[p]);
        // The pass above has already taken some of these pieces, so each is looked up first. The
        // search is linear but short, as broad plans hold at most `cap` segments.
        if (!holds(plan, s)) plan.push_back(s);
      }
  return plan;
}

// Builds the plan with a cap of 128 and, for a broad plan with a larger allowance, extends it from
// a second one with a cap of 256. The first plan stays intact as the beginning, so raising the
// allowance only adds segments at the end.
std::expected<std::vector<Segment>, sampling::Error> scaled_plan_density(
    const sampling::Transform& transform, const region_scan::ScanOptions& request,
    experiment::WorkCounters& counters, bool hint, bool discovery, double width, bool loose) {
  const std::uint64_t allowance = request.path_limit;
  auto plan = scaled_plan_allowance(transform, allowance, counters, hint, discovery, width, loose, 128);
  if (!plan) return plan;
  if (!hint && discovery && allowance > 128) {
    // The second plan covers the same geometry; its counts go to a throwaway so that capped axes
    // and pending paths are not counted twice.
    WorkCounters discarded{};
    const auto second =
        scaled_plan_allowance(transform, allowance, discarded, false, true, width, loose, 256);
    if (!second) return std::unexpected(second.error());
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(allowance, 256));
    for (const Segment& s : *second) {
      if (plan->size() >= limit) break;
      // The plans share many segments, and those already present must not use up the limit.
      if (!holds(*plan, s)) plan->push_back(s);
    }
  }
  return plan;
}

// Probes only what the detections do not cover. Along each line the claims' intervals are sorted
// and the stretches between them become segments, if long enough in pixels.
std::expected<std::vector<Segment>, sampling::Error> unresolved_plan(
    const sampling::Transform& transform, std::span<const experiment::Detection> detections,
    std::uint64_t allowance, experiment::WorkCounters& counters) {
  // Lines about 24 pixels apart: axis 0 lines across the extent along v, axis 1 along u.
  std::array<std::uint64_t, 2> lines{};
  for (std::uint64_t k = 0; k < 2; ++k) {
    const auto extent = k == 0 ? pixel_length(transform, 0.5, 0.0, 0.5, 1.0)
                               : pixel_length(transform, 0.0, 0.5, 1.0, 0.5);
    if (!extent) return std::unexpected(extent.error());
    double wanted = std::ceil(*extent / line_spacing);
    if (!(wanted >= static_cast<double>(min_lines))) wanted = static_cast<double>(min_lines);
    const std::uint64_t n = saturate<std::uint64_t>(wanted);
    if (n > max_lines) counters.sampling_plan_capped += 1;
    lines[k] = std::min(n, max_lines);
  }
  const std::array<SmallOrder, 2> order{SmallOrder(lines[0]), SmallOrder(lines[1])};

  // Projected once here, since every line of both axes intersects the same quads.
  const auto projected = project_detections(detections, transform);
  std::vector<Interval> intervals;
  intervals.reserve(projected.size());
  std::vector<Segment> plan;
  // Only a starting size: a line can have several gaps, so the plan may grow beyond it up to the
  // allowance.
  plan.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(allowance, 2 * max_lines)));

  for (std::uint64_t t = 0; t < max_lines; ++t)
    for (std::uint64_t k = 0; k < 2; ++k) {
      // The axes take turns while both have lines left; the shorter one then drops out.
      if (t >= order[k].size) continue;
      const double offset =
          (static_cast<double>(order[k].index[t]) + 0.5) / static_cast<double>(order[k].size);
      intervals.clear();
      append_intervals(projected, k, offset, intervals);
      sort_by_low(intervals);

      // The gaps between the covered stretches, kept inside the line. A bound that is not a
      // number covers nothing.
      double cursor = line_start;
      const auto gap = [&](double g0, double g1) -> std::expected<void, Error> {
        const auto a = line_point(transform, k, g0, offset);
        if (!a) return std::unexpected(a.error());
        const auto b = line_point(transform, k, g1, offset);
        if (!b) return std::unexpected(b.error());
        // Gaps are measured in pixels because the same region length can cover very different
        // distances under perspective.
        const double length = distance(*a, *b);
        if (length < min_probe_pixels) return {};
        // Counted before the allowance is checked, and the walk goes on when the plan is full, so
        // the counter tells how many probes full coverage would take.
        counters.retry_paths_pending = add_saturating(counters.retry_paths_pending, 1);
        if (plan.size() < allowance) plan.push_back(probe_segment(k, offset, g0, g1, length));
        return {};
      };
      for (const Interval& iv : intervals) {
        // Limiting both bounds to the line keeps a claim that reaches past its ends from producing
        // a gap outside it.
        const double a = std::fmin(std::fmax(iv.low, line_start), line_end);
        const double b = std::fmin(std::fmax(iv.high, line_start), line_end);
        if (a > cursor)
          if (auto r = gap(cursor, a); !r) return std::unexpected(r.error());
        // The maximum keeps a nested claim from moving the cursor back. Claims 0.2 to 0.5, 0.3 to
        // 0.4 and 0.7 to 0.8 leave the gaps up to 0.2, from 0.5 to 0.7 and from 0.8 on. This
        // relies on the sorting by low bound.
        cursor = std::max(cursor, b);
      }
      if (cursor < line_end)
        if (auto r = gap(cursor, line_end); !r) return std::unexpected(r.error());
    }
  return plan;
}

bool multiple_initial(std::span<const experiment::Detection> detections) {
  // Stops at the first detection that settles the matter; an empty list or a single detection
  // gives false.
  Multiplicity m;
  for (const Detection& d : detections)
    if (m.add(d)) return true;
  return false;
}

bool multiple_initial(std::span<const experiment::Candidate> candidates,
                      std::span<const experiment::Detection> more) {
  // One instance serves both lists, so a detection in `more` is also compared with those of the
  // candidates.
  Multiplicity m;
  for (const Candidate& c : candidates)
    for (const Detection& d : c.detections)
      if (m.add(d)) return true;
  for (const Detection& d : more)
    if (m.add(d)) return true;
  return false;
}

Bounds bounds_of(const Quad& q) {
  // Starting from the first corner makes the result independent of the turning sense and of which
  // corner comes first.
  Bounds b{q.corners[0].x, q.corners[0].y, q.corners[0].x, q.corners[0].y};
  for (int i = 1; i < 4; ++i) {
    b.min_x = std::min(b.min_x, q.corners[i].x);
    b.min_y = std::min(b.min_y, q.corners[i].y);
    b.max_x = std::max(b.max_x, q.corners[i].x);
    b.max_y = std::max(b.max_y, q.corners[i].y);
  }
  return b;
}

}  // namespace QUORVEL_NATIVE_NS::multi_scan
