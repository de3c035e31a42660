#pragma once
// Verified coverage: the parts of the image that well-supported detections have shown to
// belong to a read symbol, and the cutting of scan-line plans at them. A detection's quad is
// grown across the bars for as long as the image keeps the same bar pattern (a 192-sample
// grey signature along the read, normalised correlation at least 0.98) and is kept as a
// claim only when it touches no read or detection with other digits. Planned segments then
// lose the stretches that claims cover; uncovered stretches of at least 76 pixels stay as
// probe segments.
#include "native-core/native.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "native-core/region/records.hpp"
#include "native-core/region/multi_scan.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::multi_scan::verified_coverage {

// A verified claim: a pixel quad in detection corner order (start of the first read, end of
// the first read, end of the last read, start of the last read).
using Claim = Quad;

// A claim grown once, keyed by the exact corners of the detection's polygon.
struct Extension {
  Quad claim;
  Quad grown;
};

// Budgets and cache shared by every verification and plan cut of one scan. Budgets only
// decrease; the cache only grows.
struct CoverageState {
  static constexpr std::size_t max_extensions = 128;
  static constexpr std::uint64_t sample_allowance = 262'144;

  std::vector<Extension> extensions;  // at most max_extensions
  std::uint64_t checks_left = 0;      // conflict and coverage checks still allowed
  std::uint64_t samples_left = sample_allowance;  // image samples for grey signatures

  // The state a scan starts with: an empty cache and the scan's check budget option (the
  // option value, also when the scan is unbounded).
  static CoverageState start(std::uint64_t check_budget) {
    CoverageState s;
    s.checks_left = check_budget;
    return s;
  }
};

// Smallest and largest coordinates of a polygon.
using Bounds = multi_scan::Bounds;

// The verified claims of the scan so far (pixel quads, detection corner order), each at most
// once. Claims come from detections of support 2 or more of candidates without error or
// truncated assembly; any detection or conflicting read with other digits can reject them.
// Counts its work into `counters` (extension_*, reuse_claims, reuse_claims_rejected,
// reuse_checks, reuse_checks_capped). Empty when the check budget runs out on the way, or
// when a candidate with observations has no valid region or a read end cannot be mapped.
std::vector<Claim> verified_claims(std::span<const experiment::Candidate> candidates,
                                  CoverageState& state, experiment::WorkCounters& counters,
                                  const sampling::ImageView& image);

// The plan's segments with the stretches that claims cover removed: a segment crossing
// claims becomes the probe pieces of its uncovered stretches (at least 76 pixels each), one
// covered entirely disappears. One check per segment and claim; with the budget spent the
// remaining segments stay as they are. Counts reuse_* and keeps retry_paths_pending in step.
std::vector<Segment> reuse_plan(const sampling::Transform& transform, std::vector<Segment> segments,
                                std::span<const Claim> claims, CoverageState& state,
                                experiment::WorkCounters& counters);

// Every detection of every candidate, candidate by candidate, each in its order.
std::vector<const experiment::Detection*> all_detections(
    std::span<const experiment::Candidate> candidates);

// The bounding box of each detection's polygon.
std::vector<Bounds> claim_bounds(std::span<const experiment::Detection* const> detections);

// Each claim mapped into region coordinates (`project_claim`), in order.
std::vector<std::optional<Quad>> projected_claims(const sampling::Transform& transform,
                                                  std::span<const Claim> claims);

}  // namespace QUORVEL_NATIVE_NS::multi_scan::verified_coverage
