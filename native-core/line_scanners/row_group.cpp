/*
 * Joins reads of the same barcode with a union-find. assemble validates the input, clamps the
 * quads into the image and sorts the confirmed reads by axis and centre; compare then links
 * neighbours that agree and pass the continuity check, and build_groups folds each linked set into
 * one RowRead. Unconfirmed reads are never compared and come out as groups of one. parents_,
 * centres_, items_ and group_of_ are indexed by position in the input, while order_ holds the
 * sorted positions.
 */
#include "native-core/native.hpp"

#include "native-core/line_scanners/row_group.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include "common/total_order.hpp"
#include "native-core/decoders/ean.hpp"
#include "native-core/image/scan.hpp"

namespace QUORVEL_NATIVE_NS::row_group {

namespace {

using row_scan::RowRead;
using sampling::Error;

using quorvel::total_order::order_key;

double centre_across(const RowRead& r) {
  const auto& c = r.quad.corners;
  return r.axis == 0 ? (c[0].y + c[2].y) / 2.0 : (c[0].x + c[2].x) / 2.0;
}

// The read's stretch along its lines: the ends of its first line.
std::pair<double, double> stretch(const RowRead& r) {
  const auto& c = r.quad.corners;
  const double a = r.axis == 0 ? c[0].x : c[0].y;
  const double b = r.axis == 0 ? c[1].x : c[1].y;
  return {std::min(a, b), std::max(a, b)};
}

bool digits_valid(const ean::Digits& d) {
  for (std::uint8_t v : d)
    if (v > 9) return false;
  return ean::check_digit_holds(d);
}

// While a group gathers its members its quad holds the bounding box: corner 0 the minimum,
// corner 2 the maximum.
void widen(Quad& box, const Quad& q) {
  for (const Point& p : q.corners) {
    box.corners[0].x = std::min(box.corners[0].x, p.x);
    box.corners[0].y = std::min(box.corners[0].y, p.y);
    box.corners[2].x = std::max(box.corners[2].x, p.x);
    box.corners[2].y = std::max(box.corners[2].y, p.y);
  }
}

// Restores a read's corner order, where corner 0 to corner 1 runs along the lines: for columns
// that is the direction of growing y.
Quad box_quad(const Quad& box, std::uint64_t axis) {
  const Point c0 = box.corners[0], c2 = box.corners[2];
  if (axis == 0) return Quad{{c0, Point{c2.x, c0.y}, c2, Point{c0.x, c2.y}}};
  return Quad{{c0, Point{c0.x, c2.y}, c2, Point{c2.x, c0.y}}};
}

}  // namespace

// Path halving: each visited node is pointed at its grandparent, which shortens later walks and
// leaves the root unchanged.
std::size_t Assembler::root(std::size_t i) {
  while (parents_[i] != i) {
    parents_[i] = parents_[parents_[i]];
    i = parents_[i];
  }
  return i;
}

std::expected<void, Error> Assembler::compare(const sampling::ImageView& image, std::span<const RowRead> reads) {
  for (std::size_t s = 0; s < order_.size(); ++s) {
    const std::size_t q = order_[s];
    const RowRead& rq = reads[q];
    const auto [q_low, q_high] = stretch(rq);
    std::uint64_t tests = 0;
    // Goes back from the nearest centre. As order_ is sorted by axis and centre, the first read on
    // the other axis or over 512 pixels away ends the walk.
    for (std::size_t p = s; p-- > 0;) {
      const std::size_t x = order_[p];
      const RowRead& rx = reads[x];
      if (rx.axis != rq.axis) break;
      if (centres_[q] - centres_[x] > max_centre_distance) break;
      if (rx.confirmed != rq.confirmed || rx.confirmed_digits != rq.confirmed_digits) continue;
      if (root(x) == root(q)) continue;
      const auto [x_low, x_high] = stretch(rx);
      // Negative for disjoint stretches. Stretches 100 to 300 and 110 to 310 share 190 of 210,
      // about 0.905, and pass.
      const double common = std::min(q_high, x_high) - std::max(q_low, x_low);
      const double united = std::max(q_high, x_high) - std::min(q_low, x_low);
      if (common < min_overlap * united) continue;
      if (!items_[x].valid || !items_[q].valid) continue;
      // The budget spans the whole call. Once it is spent the links made so far stand and assemble
      // still succeeds, with exhausted() set.
      if (checks_ >= max_checks) {
        exhausted_ = true;
        break;
      }
      ++checks_;
      const auto outcome = continuity_.check(image, items_[x].quad, items_[q].quad);
      if (outcome && outcome->continuous) {
        // The lower index becomes the root, so build_groups meets the root of a set before its
        // other members.
        const std::size_t a = root(x), b = root(q);
        if (a < b)
          parents_[b] = a;
        else
          parents_[a] = b;
      }
      if (++tests >= max_tests_per_read) break;
    }
  }
  return {};
}

std::expected<void, Error> Assembler::build_groups(std::span<const RowRead> reads) {
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const std::size_t r = root(i);
    if (r == i) {
      group_of_[i] = groups_.size();
      // Later members change only lines, members and quad, so first_line, last_line, start and end
      // keep describing the root read alone.
      RowRead g = reads[i];
      g.members = 1;
      const Quad own = g.quad;
      g.quad.corners[0] = g.quad.corners[2] = own.corners[0];
      widen(g.quad, own);
      groups_.push_back(g);
      continue;
    }
    RowRead& g = groups_[group_of_[r]];
    if (__builtin_add_overflow(g.lines, reads[i].lines, &g.lines)) return std::unexpected(Error::Parameters);
    g.members += 1;
    merged_ += 1;
    widen(g.quad, reads[i].quad);
  }
  for (RowRead& g : groups_) g.quad = box_quad(g.quad, g.axis);
  // Must come last: group_of_ holds positions in groups_, which sorting changes.
  std::stable_sort(groups_.begin(), groups_.end(), [](const RowRead& a, const RowRead& b) {
    if (a.confirmed != b.confirmed) return a.confirmed;
    return a.lines > b.lines;
  });
  return {};
}

std::expected<std::span<const RowRead>, Error> Assembler::assemble(const sampling::ImageView& image,
                                                                   std::span<const RowRead> all,
                                                                   std::size_t count) {
  // Cleared before validation, so groups() is empty after an error.
  groups_.clear();
  parents_.clear();
  order_.clear();
  items_.clear();
  centres_.clear();
  group_of_.clear();
  checks_ = 0;
  merged_ = 0;
  exhausted_ = false;
  if (count > all.size() || count > max_reads) return std::unexpected(Error::Parameters);
  const std::span<const RowRead> reads = all.first(count);

  const std::uint64_t longer_side = std::max(image.width, image.height);
  for (const RowRead& r : reads) {
    if (auto t = scan::transform(r.quad); !t) return std::unexpected(t.error());
    if (r.lines < 1 || r.lines > longer_side || r.axis > 1) return std::unexpected(Error::Parameters);
    if (r.confirmed && !digits_valid(r.confirmed_digits)) return std::unexpected(Error::Parameters);
  }

  const double max_x = static_cast<double>(image.width) - 0.5;
  const double max_y = static_cast<double>(image.height) - 0.5;
  const double last_x = static_cast<double>(image.width - 1);
  const double last_y = static_cast<double>(image.height - 1);
  try {
    items_.reserve(count);
    parents_.reserve(count);
    centres_.reserve(count);
    group_of_.assign(count, 0);
    groups_.reserve(count);
    for (const RowRead& r : reads) {
      Item item;
      for (std::size_t c = 0; c < 4; ++c) {
        const Point& p = r.quad.corners[c];
        // Negated so that NaN fails too. At width 640, x may run from -0.5 to 639.5 and is clamped
        // to 0 to 639.
        if (!(p.x >= -0.5 && p.x <= max_x && p.y >= -0.5 && p.y <= max_y))
          return std::unexpected(Error::Geometry);
        item.quad.corners[c] = {std::clamp(p.x, 0.0, last_x), std::clamp(p.y, 0.0, last_y)};
      }
      // Clamping can flatten a quad; such a read skips the continuity check but still reaches the
      // output.
      item.valid = scan::transform(item.quad).has_value();
      items_.push_back(item);
    }
    for (std::size_t i = 0; i < count; ++i) {
      parents_.push_back(i);
      centres_.push_back(centre_across(reads[i]));
      if (reads[i].confirmed) order_.push_back(i);
    }
    // The index settles equal centres, so the order does not depend on how std::sort treats ties.
    std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
      if (reads[a].axis != reads[b].axis) return reads[a].axis < reads[b].axis;
      const auto ka = order_key(centres_[a]), kb = order_key(centres_[b]);
      if (ka != kb) return ka < kb;
      return a < b;
    });
    if (auto c = compare(image, reads); !c) return std::unexpected(c.error());
    if (auto g = build_groups(reads); !g) {
      groups_.clear();
      return std::unexpected(g.error());
    }
  } catch (const std::bad_alloc&) {
    groups_.clear();
    return std::unexpected(Error::Allocation);
  }
  return std::span<const RowRead>(groups_);
}

}  // namespace QUORVEL_NATIVE_NS::row_group
