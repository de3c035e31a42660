#include "native-core/region/frame.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "native-core/region/frame_arbitration.hpp"
#include "native-core/region/identity.hpp"
#include "native-core/region/records.hpp"
#include "native-core/image/scan.hpp"

namespace QUORVEL_NATIVE_NS::frame {

namespace {

constexpr double same_union = 0.5;
constexpr double same_containment = 0.85;

// Each clip by one edge at most doubles the vertex count: 4 -> 64 after four edges, whatever
// the quads (a convex pair never leaves more than 8).
constexpr std::size_t clip_capacity = 64;

double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

// Half the shoelace sum, signed.
double signed_area(const Quad& q) {
  double s = 0.0;
  for (std::size_t k = 0; k < 4; ++k) {
    const Point& p = q.corners[k];
    const Point& w = q.corners[(k + 1) % 4];
    s += p.x * w.y - p.y * w.x;
  }
  return s / 2.0;
}

}  // namespace

double intersection(const Quad& a, const Quad& b) {
  const double sense = std::signbit(signed_area(b)) ? -1.0 : 1.0;
  std::array<Point, clip_capacity> buf_a{}, buf_b{};
  Point* cur = buf_a.data();
  Point* next = buf_b.data();
  std::copy(a.corners.begin(), a.corners.end(), cur);
  std::size_t n = 4;
  for (std::size_t i = 0; i < 4; ++i) {
    const Point& e = b.corners[i];
    const Point& f = b.corners[(i + 1) % 4];
    const double vx = f.x - e.x, vy = f.y - e.y;
    const auto inside = [&](const Point& p) { return sense * cross(vx, vy, p.x - e.x, p.y - e.y); };
    std::size_t m = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const Point p = cur[k];
      const Point w = cur[(k + 1) % n];
      const double fp = inside(p), fw = inside(w);
      const bool p_in = fp >= 0, w_in = fw >= 0;
      if (p_in) next[m++] = p;
      if (p_in != w_in) {
        const double r = fp / (fp - fw);
        next[m++] = Point{p.x + r * (w.x - p.x), p.y + r * (w.y - p.y)};
      }
    }
    std::swap(cur, next);
    n = m;
    if (n == 0) return 0.0;
  }
  double s = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const Point& p = cur[k];
    const Point& w = cur[(k + 1) % n];
    s += p.x * w.y - p.y * w.x;
  }
  const double area = std::fabs(s) / 2.0;
  return std::isfinite(area) ? area : 0.0;
}

bool same_space(const Quad& a, const Quad& b) {
  const double sa = signed_area(a), sb = signed_area(b);
  if (!std::isfinite(sa) || sa == 0.0 || !std::isfinite(sb) || sb == 0.0) return false;
  const double area_a = std::fabs(sa), area_b = std::fabs(sb);
  const double smaller = std::min(area_a, area_b);
  const double common = std::min(intersection(a, b), smaller);
  if (common / (area_a + area_b - common) >= same_union) return true;
  return common / smaller >= same_containment;
}

namespace {

using experiment::unlimited;

// Two detections of one symbol read at slightly different angles: midlines of at least 76
// pixels, within 10 % in length and 20 degrees in direction, crossing inside both at nearly
// the same place along them (two modules of 95).
constexpr double min_midline = 76.0;
constexpr double min_midline_ratio = 0.9;
constexpr double max_midline_turn_cos = 0.9396926207859084;  // cos 20 degrees
constexpr double min_crossing = 1e-9;
constexpr double crossing_slack = 0.05;
constexpr double max_crossing_offset = 2.0 / 95.0;
// An observation nearer than this part of the gap's length to the line between the two
// facing edges' midpoints lies in the gap.
constexpr double gap_probe_width = 0.4;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > unlimited - b ? unlimited : a + b;
}

Point midpoint(const Point& a, const Point& b) { return {(a.x + b.x) / 2.0, (a.y + b.y) / 2.0}; }

double polygon_area(const Quad& q) {
  double s = 0.0;
  for (std::size_t k = 0; k < 4; ++k) {
    const Point& p = q.corners[k];
    const Point& w = q.corners[(k + 1) % 4];
    s += p.x * w.y - p.y * w.x;
  }
  return std::fabs(s) / 2.0;
}

// Closed axis-aligned box; the whole plane for a quad with a coordinate that is not finite.
struct Box {
  double x0, y0, x1, y1;
};

Box box_of(const Quad& q) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Box b{inf, inf, -inf, -inf};
  for (const Point& p : q.corners) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {-inf, -inf, inf, inf};
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
  }
  return b;
}

bool touch(const Box& a, const Box& b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// A candidate whose own assembly was cut short: its detections are not final.
bool pending(const experiment::Candidate& c) {
  return c.work.association_truncated != 0 || c.work.retained_initial_detections != 0;
}

// Work of the candidates that leaves the frame unfinished.
bool left_undecided(const experiment::Candidate& c) {
  const experiment::WorkCounters& w = c.work;
  return c.error || w.invalid_veto_intervals != 0 || w.association_truncated != 0 ||
         w.retry_paths_pending != 0 || w.sampling_plan_capped != 0 || w.capped_paths != 0 ||
         w.truncated_paths != 0;
}

// A detection reference with its sort key: the area's bits (areas are never negative, so
// the bit patterns order like the floats, NaN last).
struct Entry {
  std::uint64_t area_key;
  Reference ref;
};

// The detections of the candidates that are not pending, small ones first; equal areas in
// candidate and detection order.
std::vector<Reference> geometry_order(const std::vector<experiment::Candidate>& cands,
                                      std::size_t references) {
  std::vector<Entry> entries;
  entries.reserve(references);
  for (std::size_t i = 0; i < cands.size(); ++i) {
    if (pending(cands[i])) continue;
    for (std::size_t j = 0; j < cands[i].detections.size(); ++j)
      entries.push_back(
          {std::bit_cast<std::uint64_t>(polygon_area(cands[i].detections[j].polygon)), {i, j}});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.area_key != b.area_key) return a.area_key < b.area_key;
    if (a.ref.candidate != b.ref.candidate) return a.ref.candidate < b.ref.candidate;
    return a.ref.detection < b.ref.detection;
  });
  std::vector<Reference> order;
  order.reserve(entries.size());
  for (const Entry& e : entries) order.push_back(e.ref);
  return order;
}

enum class Test { no, yes, exhausted };

class Reconciler {
 public:
  Reconciler(const sampling::ImageView& image, Frame& frame,
             const region_scan::ScanOptions& options)
      : image_(image),
        frame_(frame),
        identity_(options.switches[region_scan::ScanOptions::reconcile_flag]) {
    if (options.unbounded) {
      budget_ = {unlimited, unlimited};
    } else {
      std::uint64_t checks = 0, samples = 0;
      for (const experiment::Candidate& c : frame.candidates) {
        checks = saturating_add(checks, c.work.association_checks);
        samples = saturating_add(samples, c.work.continuity_samples);
      }
      budget_.checks = checks < options.check_budget ? options.check_budget - checks : 0;
      budget_.samples = samples < options.sample_budget ? options.sample_budget - samples : 0;
    }
  }

  // Conflicting texts of one place: the image may show which one is there before grouping.
  void arbitrate(std::vector<Reference>& entries) {
    frame::arbitrate(image_, frame_.candidates, entries, budget_, scratch_);
  }

  // False when the checks ran out: the groups are then void.
  bool group(const std::vector<Reference>& entries) {
    for (const Reference& p : entries) {
      if (groups_.empty()) {
        groups_.push_back({{p}, false});
        continue;
      }
      const experiment::Detection& dp = detection(p);
      matches_.clear();
      bool conflict = false, every_member = true;
      for (std::size_t g = 0; g < groups_.size(); ++g) {
        Group& group = groups_[g];
        bool any = false, all = true, mismatch = false;
        for (const Reference& m : group.members) {
          if (!take_check()) return false;
          const Test t = member_test(p, m, group.conflicted);
          if (t == Test::exhausted) return false;
          if (t == Test::yes) {
            any = true;
            if (detection(m).digits != dp.digits) mismatch = true;
          } else {
            all = false;
          }
        }
        if (!any) continue;
        if (group.conflicted || mismatch) {
          group.conflicted = true;
          conflict = true;
          break;
        }
        matches_.push_back(g);
        every_member = every_member && all;
      }
      if (conflict) {
        ++frame_.conflicting;
        for (const std::size_t g : matches_) groups_[g].conflicted = true;
        groups_.push_back({{p}, true});
      } else if (matches_.size() > 1 || (matches_.size() == 1 && !every_member)) {
        ++frame_.ambiguous;
      } else if (matches_.size() == 1) {
        groups_[matches_.front()].members.push_back(p);
        ++frame_.merged;
      } else {
        groups_.push_back({{p}, false});
      }
    }
    return true;
  }

  const std::vector<Group>& groups() const { return groups_; }
  const experiment::WorkCounters& scratch() const { return scratch_; }
  std::uint64_t cache_hits() const { return cache_.hits; }
  const experiment::Detection& detection(const Reference& r) const {
    return frame_.candidates[r.candidate].detections[r.detection];
  }

 private:
  bool take_check() {
    if (budget_.checks == 0) return false;
    --budget_.checks;
    ++scratch_.association_checks;
    return true;
  }

  bool identity(const identity::Line& a, const identity::Line& b) {
    ++frame_.source_pairs;
    bool joined = false;
    if constexpr (config::identity_cache) {
      experiment::WorkCounters test{};
      joined = identity::connected_cached(image_, a, b, budget_, test, cache_);
      joined = count_identity(test, joined, scratch_, frame_.optional_identity_deferred);
    } else {
      joined = same_text_identity(image_, a, b, budget_, scratch_, frame_.optional_identity_deferred);
    }
    if (!joined) return false;
    ++frame_.source_matches;
    return true;
  }

  Test member_test(const Reference& p, const Reference& m, bool conflicted) {
    const experiment::Detection& dp = detection(p);
    const experiment::Detection& dm = detection(m);
    if (same_space(dp.polygon, dm.polygon)) return Test::yes;
    if (!identity_ || dp.digits != dm.digits) return Test::no;
    if (crossing(dp, dm)) return Test::yes;
    if (conflicted || (p.candidate == m.candidate && dp.axis != dm.axis)) return Test::no;
    return gap(p, m);
  }

  // The midlines of two detections of one symbol read at slightly different angles cross
  // inside both, at nearly the same place along each; the image then decides.
  bool crossing(const experiment::Detection& dp, const experiment::Detection& dm) {
    const auto& p = dp.polygon.corners;
    const auto& m = dm.polygon.corners;
    const identity::Line a{midpoint(p[0], p[3]), midpoint(p[1], p[2])};
    identity::Line b{midpoint(m[0], m[3]), midpoint(m[1], m[2])};
    const double ex = a.end.x - a.start.x, ey = a.end.y - a.start.y;
    double fx = b.end.x - b.start.x, fy = b.end.y - b.start.y;
    if (ex * fx + ey * fy < 0.0) {
      std::swap(b.start, b.end);
      fx = -fx;
      fy = -fy;
    }
    const double la = std::hypot(ex, ey), lb = std::hypot(fx, fy);
    if (!(la >= min_midline && lb >= min_midline)) return false;
    if (!(std::min(la, lb) / std::max(la, lb) >= min_midline_ratio)) return false;
    if (!((ex * fx + ey * fy) / (la * lb) >= max_midline_turn_cos)) return false;
    const double c = ex * fy - ey * fx;
    if (!(std::fabs(c) >= min_crossing)) return false;
    const double dx = b.start.x - a.start.x, dy = b.start.y - a.start.y;
    const double s = (dx * fy - dy * fx) / c;
    const double t = (dx * ey - dy * ex) / c;
    const auto within = [](double v) { return v >= -crossing_slack && v <= 1.0 + crossing_slack; };
    if (!within(s) || !within(t) || !(std::fabs(s - t) <= max_crossing_offset)) return false;
    return identity(a, b);
  }

  // Two detections lying side by side (one symbol read on two groups of lines): nothing in
  // the candidates' observations may lie in the gap between their facing edges but conflict
  // intervals, and the image between the edges must show one pattern.
  Test gap(const Reference& p, const Reference& m) {
    const experiment::Detection& dp = detection(p);
    const experiment::Detection& dm = detection(m);
    const double overlap = intersection(dp.polygon, dm.polygon);
    const bool same_candidate = p.candidate == m.candidate;
    bool fallback = true;
    if (!same_candidate) {
      const double quads =
          intersection(frame_.candidates[p.candidate].quad, frame_.candidates[m.candidate].quad);
      if (overlap <= 0.0 && quads <= 0.0) return Test::no;
      fallback = quads <= 0.0;
    }
    const auto edges = identity::gap_edges(dp.polygon, dm.polygon);
    if (!edges) return Test::no;

    const Point ma = midpoint(edges->first.start, edges->first.end);
    const Point mb = midpoint(edges->second.start, edges->second.end);
    const double gx = mb.x - ma.x, gy = mb.y - ma.y;
    const double gg = gx * gx + gy * gy;
    const double len = std::hypot(edges->first.end.x - edges->first.start.x,
                                  edges->first.end.y - edges->first.start.y);
    bool blocked = false, bridged = false;
    const std::pair<std::uint64_t, std::uint64_t> scope[2] = {{p.candidate, dp.axis},
                                                              {m.candidate, dm.axis}};
    for (std::size_t i = 0; i < (same_candidate ? 1u : 2u) && !blocked; ++i) {
      const experiment::Candidate& c = frame_.candidates[scope[i].first];
      const std::uint64_t axis = scope[i].second;
      const auto transform = scan::transform(c.quad);
      if (!transform) {
        blocked = true;
        break;
      }
      for (const experiment::Observation& o : c.observations) {
        const bool examined = o.conflict ? o.axis == axis : o.digits != dp.digits;
        if (!examined) continue;
        if (!take_check()) {
          if constexpr (config::reconcile_probe_fails_when_spent) {
            // The member simply does not match; the next comparison finds no check left and
            // stops the grouping, and the frame is truncated all the same.
            scratch_.association_truncated = 1;
            return Test::no;
          } else {
            frame_.truncated = true;
            return Test::exhausted;
          }
        }
        const double mid = (o.start + o.end) / 2.0;
        const auto point = o.axis == 0 ? scan::project_point(*transform, mid, o.offset)
                                       : scan::project_point(*transform, o.offset, mid);
        if (!point || !(gg > 0.0)) continue;
        const double qx = point->x - ma.x, qy = point->y - ma.y;
        const double s = (qx * gx + qy * gy) / gg;
        if (!(s > 0.0 && s < 1.0)) continue;
        if (std::fabs(qx * gy - qy * gx) / std::sqrt(gg) < gap_probe_width * len) {
          if (!o.conflict) {
            blocked = true;
            break;
          }
          bridged = true;
        }
      }
    }
    if (overlap <= 0.0 && !bridged && fallback) blocked = true;
    if (blocked) return Test::no;
    return identity(edges->first, edges->second) ? Test::yes : Test::no;
  }

  const sampling::ImageView& image_;
  Frame& frame_;
  const bool identity_;
  experiment::ConnectionBudget budget_;
  experiment::WorkCounters scratch_{};
  // Row samples of this call's identity tests (configurations with the row cache).
  identity::IdentityCache cache_;
  std::vector<Group> groups_;
  std::vector<std::size_t> matches_;
};

}  // namespace

Frame reconcile_image(const sampling::ImageView& image,
                      std::vector<experiment::Candidate> candidates,
                      const region_scan::ScanOptions& options) {
  Frame frame;
  frame.candidates = std::move(candidates);
  const auto& cands = frame.candidates;

  // Candidates whose assembly was cut short hold back what touches them.
  std::vector<Box> pending_boxes;
  std::uint64_t initial_pending = 0;
  std::size_t references = 0;
  for (const experiment::Candidate& c : cands) {
    std::uint64_t held = c.work.retained_initial_detections;
    if (c.work.association_truncated != 0)
      held = std::max<std::uint64_t>(held, c.detections.size());
    initial_pending = saturating_add(initial_pending, held);
    if (pending(c))
      pending_boxes.push_back(box_of(c.quad));
    else
      references += c.detections.size();
  }

  std::vector<Reference> entries = geometry_order(cands, references);

  Reconciler reconciler(image, frame, options);
  if constexpr (config::reconcile_arbitration) reconciler.arbitrate(entries);
  frame.pending_observations = initial_pending;
  // A probe may have found the checks spent without stopping the grouping (its member test
  // failed instead): the frame is truncated just the same.
  const bool complete = reconciler.group(entries);
  if (!complete || reconciler.scratch().association_truncated != 0) {
    frame.truncated = true;
    frame.pending_observations = saturating_add(initial_pending, entries.size());
  } else {
    for (const Group& g : reconciler.groups()) {
      if (g.conflicted) continue;
      bool quarantined = false;
      for (const Reference& m : g.members) {
        const Box box = box_of(reconciler.detection(m).polygon);
        for (const Box& held : pending_boxes) {
          ++frame.pending_coverage_checks;
          if (touch(box, held)) {
            quarantined = true;
            break;
          }
        }
        if (quarantined) break;
      }
      if (quarantined) {
        frame.pending_quarantined = saturating_add(frame.pending_quarantined, g.members.size());
        frame.pending_observations = saturating_add(frame.pending_observations, g.members.size());
        continue;
      }
      const Reference* best = &g.members.front();
      for (const Reference& m : g.members)
        if (reconciler.detection(m).support >= reconciler.detection(*best).support) best = &m;
      const experiment::Detection& rep = reconciler.detection(*best);
      // A polygon that is not finite is never reported; the frame says something was left.
      if (!finite(rep.polygon)) {
        frame.unfinished = true;
        continue;
      }
      Barcode barcode;
      barcode.polygon = rep.polygon;
      barcode.support = rep.support;
      barcode.axis = rep.axis;
      barcode.digits = rep.digits;
      barcode.candidate_indices.reserve(g.members.size());
      for (const Reference& m : g.members)
        barcode.candidate_indices.push_back(cands[m.candidate].index);
      std::sort(barcode.candidate_indices.begin(), barcode.candidate_indices.end());
      barcode.candidate_indices.erase(
          std::unique(barcode.candidate_indices.begin(), barcode.candidate_indices.end()),
          barcode.candidate_indices.end());
      frame.barcodes.push_back(std::move(barcode));
    }
    if (frame.barcodes.size() > options.plan_limit) {
      frame.truncated = true;
      std::stable_sort(frame.barcodes.begin(), frame.barcodes.end(),
                       [](const Barcode& a, const Barcode& b) { return a.support > b.support; });
      frame.barcodes.resize(options.plan_limit);
    }
  }

  const experiment::WorkCounters& scratch = reconciler.scratch();
  frame.comparisons = scratch.association_checks;
  frame.source_pixels = scratch.continuity_samples;
  frame.source_capped = scratch.continuity_capped_links;
  frame.source_cache_hits = reconciler.cache_hits();
  frame.unfinished = frame.unfinished || frame.truncated || frame.optional_identity_deferred != 0 ||
                     frame.source_matches != 0 || frame.ambiguous != 0 || frame.conflicting != 0 ||
                     std::any_of(cands.begin(), cands.end(), left_undecided);
  return frame;
}

}  // namespace QUORVEL_NATIVE_NS::frame
