/*
 * Turns the detections of a frame's candidates into its barcodes. reconcile_image sets aside
 * candidates with pending work, then visits the other detections from smallest to largest area and
 * groups them by same_space, paying one check per comparison. Groups free of conflict and clear of
 * the pending candidates' boxes each yield their best supported member. Running out of checks
 * yields no barcodes at all, and the unfinished flag comes last, from the flags and counters set
 * on the way.
 */
#pragma once
// Interim frame reconciliation, until the identity tests land: detections are joined only
// when they occupy the same place (no image identity tests, so two reads of one symbol that
// do not overlap stay two barcodes); budgets, pending candidates, quarantine, the barcode
// limit and the unfinished rule as the real reconciliation has them. Replaced by
// frame::reconcile_image of frame.cpp.
#include "native-core/native.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "native-core/experiment.hpp"
#include "native-core/frame.hpp"
#include "native-core/region_scan.hpp"
#include "native-core/sampling.hpp"

namespace QUORVEL_NATIVE_NS::frame {

namespace standin {
struct Box {
  double x0, y0, x1, y1;
};
// A corner that is not finite gives the box of the whole plane, which touches any other box, so an
// unplaceable region quarantines instead of being ignored.
inline Box box_of(const Quad& q) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Starts inverted, so the first corner sets all four sides.
  Box b{inf, inf, -inf, -inf};
  for (const auto& p : q.corners) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return Box{-inf, -inf, inf, inf};
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
  }
  return b;
}
// Boxes that share just an edge or a corner touch.
inline bool touch(const Box& a, const Box& b) {
  return a.x0 <= b.x1 && a.x1 >= b.x0 && a.y0 <= b.y1 && a.y1 >= b.y0;
}
// Shoelace formula; the magnitude makes the winding irrelevant. Corners (0,0), (4,0), (4,2), (0,2)
// sum to 16 and give 8.
inline double area(const Quad& q) {
  double s = 0.0;
  for (std::size_t k = 0; k < 4; ++k) {
    const auto& a = q.corners[k];
    const auto& b = q.corners[(k + 1) % 4];
    s += a.x * b.y - a.y * b.x;
  }
  return std::fabs(s) / 2.0;
}
}  // namespace standin

inline Frame reconcile_image(const sampling::ImageView&, std::vector<experiment::Candidate>&& candidates,
                             const region_scan::ScanOptions& options) {
  Frame frame;
  frame.candidates = std::move(candidates);
  // Refs hold indices into this list, so it must not change while groups are in use.
  const auto& cs = frame.candidates;
  constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t checks = unlimited;
  // Checks already spent by the candidates come off the budget: 1000 with 300 used leaves 700,
  // with 1200 used 0.
  if (!options.unbounded) {
    std::uint64_t used = 0;
    // A sum smaller than before has wrapped and is held at the maximum.
    for (const auto& c : cs) used = used + c.work.association_checks < used ? unlimited : used + c.work.association_checks;
    checks = options.check_budget > used ? options.check_budget - used : 0;
  }
  const auto pending = [](const experiment::Candidate& c) {
    return c.work.association_truncated != 0 || c.work.retained_initial_detections != 0;
  };
  std::vector<standin::Box> pending_boxes;
  std::uint64_t initial = 0;
  for (const auto& c : cs) {
    if (pending(c)) pending_boxes.push_back(standin::box_of(c.quad));
    // A truncated candidate counts the larger figure: 2 retained and 5 listed count as 5. One that
    // is not pending adds 0.
    initial += c.work.association_truncated != 0
                   ? std::max<std::uint64_t>(c.work.retained_initial_detections, c.detections.size())
                   : c.work.retained_initial_detections;
  }
  frame.pending_observations = initial;

  struct Ref {
    std::size_t c, d;
    double area;
  };
  std::vector<Ref> refs;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    if (pending(cs[i])) continue;
    for (std::size_t j = 0; j < cs[i].detections.size(); ++j)
      refs.push_back({i, j, standin::area(cs[i].detections[j].polygon)});
  }
  // strong_order also ranks NaN areas, so the sort has a consistent order; equal areas keep
  // candidate order.
  std::stable_sort(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) {
    return std::strong_order(a.area, b.area) < 0;
  });
  const auto det = [&](const Ref& r) -> const experiment::Detection& { return cs[r.c].detections[r.d]; };

  // A conflicted group stays in the list to catch later detections at its place, but gives no
  // barcode.
  struct Group {
    std::vector<Ref> members;
    bool conflicted = false;
  };
  std::vector<Group> groups;
  std::uint64_t comparisons = 0;
  bool exhausted = false;
  for (const Ref& p : refs) {
    if (groups.empty()) {
      groups.push_back({{p}, false});
      continue;
    }
    std::vector<std::size_t> matches;
    bool all_matched = true, conflict = false;
    // Over a group's members, any tells whether p belongs there, every whether it does so without
    // doubt, and mismatch whether an overlapping member reads other digits.
    for (std::size_t g = 0; g < groups.size() && !exhausted && !conflict; ++g) {
      bool any = false, every = true, mismatch = false;
      for (const Ref& m : groups[g].members) {
        if (checks == 0) {
          exhausted = true;
          break;
        }
        checks -= 1;
        comparisons += 1;
        const bool hit = same_space(det(p).polygon, det(m).polygon);
        any = any || hit;
        every = every && hit;
        if (hit && det(m).digits != det(p).digits) mismatch = true;
      }
      if (exhausted || !any) continue;
      // Overlap with a group already in conflict passes the conflict on to p, even when the digits
      // agree.
      if (groups[g].conflicted || mismatch) {
        groups[g].conflicted = true;
        conflict = true;
        break;
      }
      matches.push_back(g);
      all_matched = all_matched && every;
    }
    if (exhausted) break;
    if (conflict) {
      frame.conflicting += 1;
      // Groups matched before the conflict showed are barred too, and p stays on as a conflicted
      // group of its own.
      for (const std::size_t g : matches) groups[g].conflicted = true;
      groups.push_back({{p}, true});
    } else if (matches.size() > 1 || (matches.size() == 1 && !all_matched)) {
      // p overlaps several groups, or only some members of one; it is counted and joins nothing.
      frame.ambiguous += 1;
    } else if (matches.size() == 1) {
      groups[matches[0]].members.push_back(p);
      frame.merged += 1;
    } else {
      groups.push_back({{p}, false});
    }
  }
  frame.comparisons = comparisons;

  if (exhausted) {
    frame.truncated = true;
    // The groups are incomplete, so the usable detections are all reported as pending.
    frame.pending_observations = initial + refs.size();
  } else {
    for (const Group& g : groups) {
      if (g.conflicted) continue;
      bool quarantined = false;
      // One member touching a pending box holds back the whole group.
      for (const Ref& m : g.members) {
        const auto b = standin::box_of(det(m).polygon);
        for (const auto& pb : pending_boxes) {
          frame.pending_coverage_checks += 1;
          if (standin::touch(b, pb)) quarantined = true;
          if (quarantined) break;
        }
        if (quarantined) break;
      }
      if (quarantined) {
        frame.pending_quarantined += g.members.size();
        frame.pending_observations += g.members.size();
        continue;
      }
      const Ref* best = &g.members[0];
      // At equal support the later member wins, which is the one later in area order.
      for (const Ref& m : g.members)
        if (det(m).support >= det(*best).support) best = &m;
      Barcode b;
      const experiment::Detection& d = det(*best);
      b.polygon = d.polygon;
      b.support = d.support;
      b.axis = d.axis;
      b.digits = d.digits;
      for (const Ref& m : g.members) b.candidate_indices.push_back(cs[m.c].index);
      // Several members can come from one candidate, whose index is listed once.
      std::sort(b.candidate_indices.begin(), b.candidate_indices.end());
      b.candidate_indices.erase(std::unique(b.candidate_indices.begin(), b.candidate_indices.end()),
                                b.candidate_indices.end());
      frame.barcodes.push_back(std::move(b));
    }
    // Only past the limit are barcodes ranked by support; otherwise they stay in group order.
    if (frame.barcodes.size() > options.plan_limit) {
      frame.truncated = true;
      std::stable_sort(frame.barcodes.begin(), frame.barcodes.end(),
                       [](const Barcode& a, const Barcode& b) { return a.support > b.support; });
      frame.barcodes.resize(options.plan_limit);
    }
  }

  // Must follow the steps above, which set truncated, ambiguous and conflicting.
  bool unfinished = frame.truncated || frame.optional_identity_deferred || frame.source_matches ||
                    frame.ambiguous || frame.conflicting;
  for (const auto& c : cs) {
    const auto& w = c.work;
    unfinished = unfinished || c.error || w.invalid_veto_intervals || w.association_truncated ||
                 w.retry_paths_pending || w.sampling_plan_capped || w.capped_paths || w.truncated_paths;
  }
  frame.unfinished = unfinished;
  return frame;
}

}  // namespace QUORVEL_NATIVE_NS::frame
