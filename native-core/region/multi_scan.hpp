#pragma once
// Scan-line plans: where a candidate region is sampled after its first lines. A plan covers
// the region with parallel lines of both axes, whole (15 % beyond each edge) or cut into
// overlapping pieces when a line is long, spaced by the size of the symbols already read and
// ordered so that any prefix of the plan already spreads over the whole region. A probe plan
// samples only the parts of lines that no detection covers yet. Also here: the helpers the
// plans share with verified coverage (spreading order, claims projected into the region, the
// stretch of a line a projected claim covers, the scale hint of a candidate's reads, and
// whether the first detections show more than one symbol).
//
// Region points are (u, v) of the candidate's unit square; a line of axis 0 runs along u at
// v = offset, a line of axis 1 along v at u = offset. Every function is pure apart from the
// counters it names.
#include "native-core/native.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "native-core/region/records.hpp"
#include "native-core/region/multi_scan_segment.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::multi_scan {

// Segment limits.
inline constexpr std::uint64_t min_samples = 64;
inline constexpr std::uint64_t min_piece_samples = 512;
inline constexpr std::uint64_t max_samples = 4096;
inline constexpr double line_start = -0.15;
inline constexpr double line_end = 1.15;
inline constexpr double line_length = 1.3;
// Uncovered stretches shorter than this many pixels are not worth a probe.
inline constexpr double min_probe_pixels = 76.0;
// Only the first detections of a list are projected as claims.
inline constexpr std::size_t max_claims_per_line = 64;

// The indices 0 ... n-1 in breadth-first bisection order (middle first, then the middles of
// both halves, ...), so that every prefix is spread evenly. 8 gives 4, 2, 6, 1, 3, 5, 7, 0.
std::vector<std::uint64_t> spread_order(std::uint64_t n);

// The four corners of a pixel claim mapped back into region coordinates (x = u, y = v), in
// corner order. Absent when a corner is singular under the transform.
std::optional<Quad> project_claim(const sampling::Transform& transform, const Quad& claim);

// Where the line at `offset` (v = offset for axis 0, u = offset for any other axis) crosses
// the boundary of a region quad: the two crossings, smaller first. Edges are half-open at
// their larger end, so a line through a corner counts it once. Absent unless there are
// exactly two crossings.
std::optional<Interval> projected_interval(const Quad& quad, std::uint64_t axis, double offset);

// The stretches of the line that the first 64 detections' polygons cover, in detection order
// (detections that do not project or miss the line give none).
std::vector<Interval> projected_intervals(std::span<const experiment::Detection> detections,
                                          const sampling::Transform& transform,
                                          std::uint64_t axis, double offset);

// The pixel length of the candidate's shortest read (conflicts and reads whose ends cannot
// be mapped skipped; the earlier of equal reads). Without `strict` a read above 285 pixels
// (95 modules of 3 pixels) is trusted as it is; otherwise it must lie inside a detection of
// the same axis and digits (2 pixels of tolerance). Absent when nothing qualifies.
std::optional<double> supported_scale_width_checked(const sampling::Transform& transform,
                                                    const experiment::Candidate& candidate,
                                                    bool strict);

// The line plan of a region: the request's `path_limit` is the candidate's remaining line
// allowance (no other field is read). With discovery and no scale hint an allowance above
// 128 is filled up to 256 segments from a second, wider plan. Adds the planned lines to
// `retry_paths_pending` and the line and piece counts cut at their caps to
// `sampling_plan_capped`. Geometry when a middle line of the region cannot be mapped (or has
// no finite pixel length); counters of an axis already planned keep their updates.
std::expected<std::vector<Segment>, sampling::Error> scaled_plan_density(
    const sampling::Transform& transform, const region_scan::ScanOptions& request,
    experiment::WorkCounters& counters, bool hint, bool discovery, double width, bool loose);

// One plan of at most `allowance` segments. Line spacing and piece length come from the
// scale hint `width` (read only when `hint` is set) or fixed defaults; with discovery and no
// hint the plan is in broad mode: at most `cap` segments, half of them whole lines, at least
// 21 lines per axis. `cap` is 128 or 256.
std::expected<std::vector<Segment>, sampling::Error> scaled_plan_allowance(
    const sampling::Transform& transform, std::uint64_t allowance,
    experiment::WorkCounters& counters, bool hint, bool discovery, double width, bool loose,
    std::uint64_t cap);

// Probe segments over the stretches of lines (about 24 pixels apart, both axes, spreading
// order) that no detection covers, each at least 76 pixels long; at most `allowance` are
// returned, every one found counts in `retry_paths_pending`. Geometry when a point cannot be
// mapped.
std::expected<std::vector<Segment>, sampling::Error> unresolved_plan(
    const sampling::Transform& transform, std::span<const experiment::Detection> detections,
    std::uint64_t allowance, experiment::WorkCounters& counters);

// Whether the detections show more than one symbol: two with other digits, or boxes more
// than 2 pixels apart, or more than 64 that agree.
bool multiple_initial(std::span<const experiment::Detection> detections);
// The same over every candidate's detections, candidate by candidate, followed by `more`.
bool multiple_initial(std::span<const experiment::Candidate> candidates,
                      std::span<const experiment::Detection> more);

// A region point (p along the line, c across it) of a line of `axis` mapped to its pixel.
std::expected<Point, sampling::Error> line_point(const sampling::Transform& transform,
                                                 std::uint64_t axis, double p, double c);

// The probe segment of an uncovered stretch `pixels` long: one sample per pixel, 64 ... 4,096.
Segment probe_segment(std::uint64_t axis, double offset, double start, double end, double pixels);

// Sorts stretches stably by their low end under the IEEE total order, without allocating.
void sort_by_low(std::span<Interval> intervals);

// Smallest and largest coordinates of a polygon (the plan and the coverage tests share it).
struct Bounds {
  double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};
Bounds bounds_of(const Quad& q);

}  // namespace QUORVEL_NATIVE_NS::multi_scan
