/*
 * Lays parallel scan lines over a projected region along both axes and tells whether a set of
 * detections shows more than one symbol. scaled_plan_density measures the region through its
 * transform, derives line and sample counts per axis, and emits segments in the order spread_order
 * gives, so a path limit that cuts the list still leaves lines spread over the region. The two
 * multiple_initial overloads feed detections to one MultipleState, which compares boxes and
 * digits. The remaining functions return an empty value or hand their input back.
 */
#pragma once
// Interim scan-line plans and verified coverage for the scan policy, until the planning
// module lands: the segment and plan records, the spreading order, the several-symbols test,
// whole-line density plans without scale hints, no unresolved probes and no verified claims
// (so no plan is cut). Everything here is replaced by the planning module's own header.
#include "native-core/native.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/numeric.hpp"
#include "native-core/experiment.hpp"
#include "native-core/region_scan.hpp"
#include "native-core/sampling.hpp"
#include "native-core/scan.hpp"

namespace QUORVEL_NATIVE_NS::multi_scan {

// offset is the position across the lines and start to end the extent along them, as fractions of
// the region's side: 0 to 1 spans the region, values outside reach past its edges.
struct Segment {
  std::uint64_t axis = 0;
  double offset = 0.0;
  double start = 0.0;
  double end = 0.0;
  std::uint64_t samples = 0;
  bool capped = false;
  bool unresolved_probe = false;
};

struct Plan {
  sampling::Transform transform;
  std::vector<Segment> segments;
};

// Breadth-first bisection: a range gives its middle, then queues its two halves, so a prefix of
// the result is already spread out. For n = 5 the result is 2, 1, 4, 0, 3; n = 0 gives an empty
// list.
inline std::vector<std::uint64_t> spread_order(std::uint64_t n) {
  std::vector<std::uint64_t> out;
  out.reserve(n);
  std::deque<std::pair<std::uint64_t, std::uint64_t>> queue{{0, n}};
  while (!queue.empty()) {
    const auto [lo, hi] = queue.front();
    queue.pop_front();
    if (lo >= hi) continue;
    // Written as lo plus half the width, so that no sum can overflow.
    const std::uint64_t mid = lo + (hi - lo) / 2;
    out.push_back(mid);
    queue.emplace_back(lo, mid);
    queue.emplace_back(mid + 1, hi);
  }
  return out;
}

namespace standin {
struct MultipleState {
  struct Box {
    double x0, y0, x1, y1;
    // Points into the detection passed to add, which must outlive this state.
    const experiment::Digits* digits;
  };
  std::vector<Box> kept;
  // True once the detections show more than one symbol.
  bool add(const experiment::Detection& d) {
    Box b{d.polygon.corners[0].x, d.polygon.corners[0].y, d.polygon.corners[0].x,
          d.polygon.corners[0].y, &d.digits};
    for (const auto& p : d.polygon.corners) {
      b.x0 = std::min(b.x0, p.x);
      b.y0 = std::min(b.y0, p.y);
      b.x1 = std::max(b.x1, p.x);
      b.y1 = std::max(b.y1, p.y);
    }
    // Different digits mean two symbols at once; equal digits only when the boxes lie more than 2
    // apart on an axis. If e ends at x 50, a box starting at 52 is still the same symbol, one at
    // 53 is not.
    for (const Box& e : kept) {
      if (*e.digits != *b.digits) return true;
      if (b.x0 > e.x1 + 2 || e.x0 > b.x1 + 2 || b.y0 > e.y1 + 2 || e.y0 > b.y1 + 2) return true;
    }
    // Bounds the pairwise comparisons: after 64 agreeing boxes the next detection is answered with
    // true unseen.
    if (kept.size() >= 64) return true;
    kept.push_back(b);
    return false;
  }
};
}  // namespace standin

inline bool multiple_initial(std::span<const experiment::Detection> detections) {
  standin::MultipleState s;
  for (const auto& d : detections)
    if (s.add(d)) return true;
  return false;
}

// One state runs through both lists, so a detection in more is also compared with those of the
// candidates.
inline bool multiple_initial(std::span<const experiment::Candidate> candidates,
                             std::span<const experiment::Detection> more) {
  standin::MultipleState s;
  for (const auto& c : candidates)
    for (const auto& d : c.detections)
      if (s.add(d)) return true;
  for (const auto& d : more)
    if (s.add(d)) return true;
  return false;
}

// No scale hint yet: every plan is a broad one.
inline std::optional<double> supported_scale_width_checked(const sampling::Transform&,
                                                           const experiment::Candidate&, bool) {
  return std::nullopt;
}

// Whole lines of both axes, spaced 24 pixels, in spreading order, alternating axes.
inline std::expected<std::vector<Segment>, sampling::Error> scaled_plan_density(
    const sampling::Transform& transform, const region_scan::ScanOptions& request,
    experiment::WorkCounters& counters, bool, bool, double, bool) {
  std::uint64_t n[2]{}, samples[2]{};
  bool capped[2]{};
  std::vector<std::uint64_t> order[2];
  // a0 to a1 is the middle line along axis k and w0 to w1 the middle line across it; the two pairs
  // swap roles for k = 1.
  for (std::uint64_t k = 0; k < 2; ++k) {
    const auto a0 = k == 0 ? scan::project_point(transform, 0, 0.5) : scan::project_point(transform, 0.5, 0);
    const auto a1 = k == 0 ? scan::project_point(transform, 1, 0.5) : scan::project_point(transform, 0.5, 1);
    const auto w0 = k == 0 ? scan::project_point(transform, 0.5, 0) : scan::project_point(transform, 0, 0.5);
    const auto w1 = k == 0 ? scan::project_point(transform, 0.5, 1) : scan::project_point(transform, 1, 0.5);
    if (!a0 || !a1 || !w0 || !w1) return std::unexpected(sampling::Error::Geometry);
    const double along = std::hypot(a1->x - a0->x, a1->y - a0->y);
    const double across = std::hypot(w1->x - w0->x, w1->y - w0->y);
    // 240 pixels across ask for 10 lines and get 21, 1200 get 50, and 4000 ask for 167, count as
    // capped and get 128.
    const std::uint64_t n0 = std::max<std::uint64_t>(
        quorvel::numeric::saturate<std::uint64_t>(std::ceil(across / 24.0)), 21);
    if (n0 > 128) counters.sampling_plan_capped += 1;
    n[k] = std::min<std::uint64_t>(n0, 128);
    // The factor 1.3 matches the extent from -0.15 to 1.15 below, so samples lie about one pixel
    // apart: 1000 pixels along give 1300 samples.
    const double wanted = along * 1.3;
    samples[k] = std::clamp<std::uint64_t>(quorvel::numeric::saturate<std::uint64_t>(std::ceil(wanted)), 64, 4096);
    capped[k] = wanted > 4096.0;
    order[k] = spread_order(n[k]);
    // Counts the lines of the full density, before path_limit can shorten the plan.
    counters.retry_paths_pending += n[k];
  }
  std::vector<Segment> plan;
  for (std::uint64_t i = 0; i < 128; ++i)
    for (std::uint64_t k = 0; k < 2; ++k) {
      if (i >= n[k]) continue;
      // A plan cut here is a success and holds the first path_limit lines of the alternating
      // order.
      if (plan.size() >= request.path_limit) return plan;
      // Each line lies in the middle of its strip: with 21 lines, order value 10 gives offset 10.5
      // / 21 = 0.5.
      plan.push_back({k, (static_cast<double>(order[k][i]) + 0.5) / static_cast<double>(n[k]), -0.15, 1.15,
                      samples[k], capped[k], false});
    }
  return plan;
}

inline std::expected<std::vector<Segment>, sampling::Error> unresolved_plan(
    const sampling::Transform&, std::span<const experiment::Detection>, std::uint64_t,
    experiment::WorkCounters&) {
  return std::vector<Segment>{};
}

namespace verified_coverage {

struct CoverageState {
  std::uint64_t checks_left = 0;
  std::uint64_t samples_left = 0;
};

using Claim = Quad;

inline std::vector<Claim> verified_claims(std::span<const experiment::Candidate>, CoverageState&,
                                          experiment::WorkCounters&, const sampling::ImageView&) {
  return {};
}

inline std::vector<Segment> reuse_plan(const sampling::Transform&, std::vector<Segment> segments,
                                       std::span<const Claim>, CoverageState&,
                                       experiment::WorkCounters&) {
  return segments;
}

}  // namespace verified_coverage
}  // namespace QUORVEL_NATIVE_NS::multi_scan
