/*
 * Reads flagged as consensus are split from the others, assembled by themselves into tracks, and
 * used only to choose blockers: a flagged read that lies inside a track with three spaced lines
 * goes back among the others as a conflict. The last assembly then runs on that merged list and
 * gives the result. All these stages draw on one ConnectionBudget and one set of counters, so what
 * the tracks spend is gone for the final assembly.
 */
#include "native-core/native.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "native-core/image/scan.hpp"
#include "native-core/region/assembly.hpp"

// The assembly of configurations whose visual veto keeps consensus entries: invalid reads
// that agree among themselves on three or more spaced lines block the valid reads there.
namespace QUORVEL_NATIVE_NS::experiment {
namespace {

// Compared with a cross product, so it is in square pixels: beside an edge 100 pixels long it
// allows about 1e-8 pixel.
constexpr double edge_tolerance = 1e-6;
// Just under one, so that lines a whole pixel apart still count when rounding gives 0.9999995.
constexpr double min_line_spacing = 0.999999;  // pixels

// Inside the polygon or on an edge, whichever way its corners turn.
bool inside(const Quad& polygon, const Point& p) {
  // A point outside a convex polygon has a positive product at one edge and a negative one at
  // another. For corners (0,0), (10,0), (10,10), (0,10), the point (15,5) gives 50 at the first
  // edge and -50 at the second.
  bool above = false, below = false;
  for (std::size_t k = 0; k < 4; ++k) {
    const Point& a = polygon.corners[k];
    const Point& b = polygon.corners[(k + 1) % 4];
    const double c = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    above = above || c > edge_tolerance;
    below = below || c < -edge_tolerance;
  }
  return !(above && below);
}

// The distance of p from the line through `from` along d (of length l).
double distance_from_line(const Point& p, const Point& from, const Point& d, double l) {
  return std::fabs((p.x - from.x) * d.y - (p.y - from.y) * d.x) / l;
}

struct Hit {
  Point p;
  double position;
  Point q;
};

}  // namespace

// Swaps the pair for axis 1, so callers can work in along and across for either axis.
std::expected<Point, sampling::Error> point(const sampling::Transform& transform, std::uint64_t axis,
                                            double along, double across) {
  return axis == 0 ? scan::project_point(transform, along, across)
                   : scan::project_point(transform, across, along);
}

std::optional<std::pair<Point, Point>> invalid_interval(const sampling::Transform& transform,
                                                        const Detection& detection,
                                                        const Observation& observation) {
  if (observation.axis != detection.axis || observation.digits != detection.digits) return std::nullopt;
  const auto p = point(transform, observation.axis, observation.start, observation.offset);
  const auto q = point(transform, observation.axis, observation.end, observation.offset);
  if (!p || !q) return std::nullopt;
  if (!inside(detection.polygon, *p) || !inside(detection.polygon, *q)) return std::nullopt;
  return std::pair{*p, *q};
}

bool invalid_track_spaced(const sampling::Transform& transform, const Detection& detection,
                          std::span<const Observation> observations, ConnectionBudget& budget,
                          WorkCounters& counters) {
  if (detection.support < 3) return false;
  std::vector<Hit> hits;
  for (const Observation& o : observations) {
    // A refused check gives false, so a track that could not be examined in full blocks nothing.
    if (!take_check(budget, counters)) return false;
    if (const auto pq = invalid_interval(transform, detection, o)) hits.push_back({pq->first, o.offset, pq->second});
  }
  // strong_order is total even over NaN, which a plain < is not, so the sort stays well defined;
  // equal offsets keep their input order.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return std::strong_order(a.position, b.position) < 0; });
  std::vector<const Hit*> kept;
  // Greedy from the lowest offset: parallel lines that project to 10.0, 10.5, 11.2 and 12.5 pixels
  // keep the first, drop 10.5, then keep 11.2 and 12.5 and return true.
  for (const Hit& h : hits) {
    bool spaced = true;
    for (const Hit* e : kept) {
      if (!take_check(budget, counters)) return false;
      const Point d{e->q.x - e->p.x, e->q.y - e->p.y};
      // Both ends of h are measured against the kept line, so one that crosses or converges with
      // it fails even if its other end is far away.
      const double l = std::hypot(d.x, d.y);
      // A degenerate or non-finite kept hit, or a line nearer than a pixel, discards h.
      if (!(l > 0.0) || !(distance_from_line(h.p, e->p, d, l) >= min_line_spacing) ||
          !(distance_from_line(h.q, e->q, d, l) >= min_line_spacing)) {
        spaced = false;
        break;
      }
    }
    if (!spaced) continue;
    // The pointers stay valid because hits is not changed after the sort.
    kept.push_back(&h);
    if (kept.size() >= 3) return true;
  }
  return false;
}

void spaced_tracks(const sampling::Transform& transform, std::vector<Detection>& detections,
                   std::span<const Observation> observations, ConnectionBudget& budget,
                   WorkCounters& counters) {
  std::erase_if(detections, [&](const Detection& d) {
    return !invalid_track_spaced(transform, d, observations, budget, counters);
  });
}

std::vector<Detection> assemble_many_budget_inner(const sampling::ImageView& image,
                                                  const sampling::Transform& transform,
                                                  std::span<const Observation> observations,
                                                  WorkCounters& counters, bool scaled_spread,
                                                  ConnectionBudget& budget,
                                                  bool single_read_fallback, AssemblyScratch& scratch) {
  const auto consensus = [](const Observation& o) { return o.consensus; };
  if (std::none_of(observations.begin(), observations.end(), consensus))
    return assemble_many_budget_options(image, transform, observations, counters, scaled_spread, budget,
                                        single_read_fallback, scratch);

  // The consensus entries as reads of their own, and the tracks they form on spaced lines.
  std::vector<Observation> invalid, rest;
  for (const Observation& o : observations) {
    if (o.consensus) {
      Observation read = o;
      read.consensus = false;
      read.conflict = false;
      invalid.push_back(read);
    } else {
      rest.push_back(o);
    }
  }
  std::vector<Detection> tracks =
      assemble_many_budget_options(image, transform, invalid, counters, scaled_spread, budget, false, scratch);
  spaced_tracks(transform, tracks, invalid, budget, counters);

  // Each consensus entry inside such a track stays as a blocker; the others are dropped.
  if (!tracks.empty()) {
    for (const Observation& o : invalid) {
      for (const Detection& d : tracks) {
        if (!take_check(budget, counters)) break;
        if (invalid_interval(transform, d, o)) {
          // The break below adds an entry once even when it lies in several tracks.
          Observation blocker = o;
          blocker.conflict = true;
          rest.push_back(blocker);
          counters.invalid_consensus_blocks += 1;
          break;
        }
      }
      // The breaks above leave only the inner loop; a truncated association ends the outer one
      // too, and the blockers found so far stay in rest.
      if (counters.association_truncated != 0) break;
    }
  }
  return assemble_many_budget_options(image, transform, rest, counters, scaled_spread, budget,
                                      single_read_fallback, scratch);
}

}  // namespace QUORVEL_NATIVE_NS::experiment
