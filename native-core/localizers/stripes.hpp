#pragma once
// The stripe detector: oriented quadrilaterals around areas of parallel bars.
#include "native-core/native.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::stripes {

// One candidate region of parallel bars, in full-resolution image pixels. Corner 0 ->
// corner 1 runs across the bars, corner 1 -> corner 2 along them; the score is in [0, 0.99].
struct Proposal {
  Quad quad;
  double score = 0.0;
};

// Positions of the detector's counters in Result::trace.
namespace counter {
enum : std::size_t {
  original_components,  // components of at least 3 coherent cells
  merge_eligible,       // components that took part in merging, at most 64
  merged_hypotheses,    // merge groups of two or more components
  merge_checks,         // candidate-member tests made while merging
  refined_hypotheses,   // hypotheses measured, at most 128
  unrefined_hypotheses, // hypotheses beyond the first 128
  valid_before_cap,     // proposals assembled before the cap of 24
  extent_unexamined,    // extent-eligible proposals beyond the 24 searched
  extent_eligible,      // proposals whose size admits an extent search
  extent_examined,      // extent searches run
  extent_ineligible,    // extent candidates whose size does not admit a search
  band_refined,         // band proposals whose orientation refinement ran (at most 8)
  band_unexamined,      // band proposals left unrefined because 8 already were
  count,
};
}  // namespace counter

// The counters' names, in trace order, as the localisation reports print them.
inline constexpr std::array<std::string_view, counter::count> trace_names = {
    "originalComponents", "mergeEligible",   "mergedHypotheses", "mergeChecks",
    "refinedHypotheses",  "unrefinedHypotheses", "validBeforeCap", "extentUnexamined",
    "extentEligible",     "extentExamined",  "extentIneligible", "bandRefined",
    "bandUnexamined"};

struct Result {
  std::vector<Proposal> proposals;  // at most 24, in the detector's order
  std::uint64_t omitted = 0;        // proposals and candidates dropped by any cap
  std::array<std::uint64_t, counter::count> trace{};
  bool work_limited = false;  // some cap or budget was reached
};

inline constexpr std::size_t max_proposals = 24;

// Finds candidate bar regions in the image. Dimensions when the width or height is below 3.
std::expected<Result, sampling::Error> detect(const sampling::ImageView& image);
std::expected<Result, sampling::Error> detect_grid(const sampling::ImageView& image);

// --- The secondary detection, in the configurations whose manifest names it
// (localizers/stripes_secondary): the detector once more, on a gray plane of its own. ---

// The detector over a bilinear gray plane of at most 640 pixels on the longer side, its
// gradient always in double precision; distances in reduced pixels scale by its own scale.
// Dimensions when the width or height is below 3.
std::expected<Result, sampling::Error> detect_secondary(const sampling::ImageView& image);
// The longer side of the secondary plane at most.
inline constexpr double secondary_side = 640.0;

// One grid column of the bilinear plane: the byte offsets within a row of its left and right
// source columns, and the weight of the right one (0 <= weight < 1).
struct ColumnTap {
  std::uint64_t left = 0, right = 0;
  double weight = 0.0;
};
// The taps of grid_width columns over a source row of width pixels of channels bytes.
std::vector<ColumnTap> secondary_axis_map(std::uint64_t width, std::uint64_t channels,
                                          std::uint64_t grid_width);

// Fills the grid_width x grid_height plane (row-major) with the bilinear luminance of the
// image and counts every value's integer level in the bank of its column (column mod 4). A
// plane of another size is left alone.
void secondary_gray(const sampling::ImageView& image, std::uint64_t grid_width,
                    std::uint64_t grid_height, std::span<float> plane,
                    std::array<std::array<std::uint64_t, 256>, 4>& banks);

// --- Stages of the detector, exposed for the sessions and for tests. ---

// Whether std::hypot(a, b) >= limit, for a limit above 0. The sum of the squares lies within a
// few units in the last place of a^2 + b^2 and the root within one of its own, so a sum more
// than a part in 10^9 away from limit^2 tells the comparison; only sums in that band (and
// NaNs) take the root.
inline bool hypot_at_least(double a, double b, double limit) {
  const double s = a * a + b * b, l2 = limit * limit;
  if (s >= l2 * (1.0 + 1e-9)) return true;
  if (s <= l2 * (1.0 - 1e-9)) return false;
  return std::hypot(a, b) >= limit;
}

// Whether a gradient (a, b) with projection p on the bar normal surely fails the edge test
// m > 18 && p > 0.85 m of the magnitude m = |(a, b)| (evaluated either way the configurations
// take it, each within a unit in the last place): true only where the squares lie more than a
// part in 10^9 on the failing side, so the magnitude need not be taken. False says nothing.
// The squares' bounds of both sides: 18^2 and 0.85^2, a part in 10^9 below and above (the
// measurement's vector form of the test compares with the same values).
inline constexpr double edge_reject_square = 324.0 * (1.0 - 1e-9);
inline constexpr double edge_reject_alignment = 0.7225 * (1.0 - 1e-9);
inline constexpr double edge_accept_square = 324.0 * (1.0 + 1e-9);
inline constexpr double edge_accept_alignment = 0.7225 * (1.0 + 1e-9);

inline bool edge_rejected(double a, double b, double p) {
  const double n2 = a * a + b * b;
  return n2 <= edge_reject_square || p * p <= edge_reject_alignment * n2;
}

// The other side of the same test: true only where the squares lie more than a part in 10^9
// on the passing side, so the edge test holds without its magnitude. False says nothing.
inline bool edge_accepted(double a, double b, double p) {
  const double n2 = a * a + b * b;
  return n2 >= edge_accept_square && p * p >= edge_accept_alignment * n2;
}

// The measurement's edge test of a reduced gradient (a, b) against the bar normal (ct, st):
// its magnitude above 18 and its projection on the normal above 0.85 of the magnitude.
bool edge_pixel(double a, double b, double ct, double st);

// An edge pixel of a hypothesis in reduced pixels: its centre and gradient magnitude.
struct EdgePoint {
  double x = 0.0, y = 0.0, m = 0.0;
};

// Across length 76 to 400 and along height 12 to 200 pixels.
bool extent_eligible(const Proposal& p);

struct ExtentPlan {
  std::vector<std::size_t> indices;  // eligible indices in order, at most 24
  std::uint64_t eligible = 0;
  std::uint64_t ineligible = 0;
};
// Indices of 24 and above are planned only when admit_all is set.
ExtentPlan extent_plan(std::span<const Proposal> proposals, bool admit_all);

// Lengthens an eligible proposal across its bars to where the bars end on the image, or
// nothing when they end within 2 pixels of the proposal's ends (it never shrinks).
std::optional<Proposal> source_extent(const sampling::ImageView& image, const Proposal& p);

// Joins two collinear fragments separated across the bars by a gap in (0, tolerance].
std::optional<Proposal> join_fragments(double tolerance, const Proposal& p, const Proposal& q);

// Whether every corner of inner lies inside outer or within tolerance of each edge line.
bool covers_fragment(double tolerance, const Proposal& outer, const Proposal& inner);

struct SourceRefinements {
  std::vector<Proposal> extended;  // re-oriented proposals that the extent search lengthened
  std::vector<Proposal> rotated;   // re-oriented proposals kept beside their original
};
// Re-measures the bar direction of each proposal on the full-resolution image; may replace
// proposals in place.
SourceRefinements source_refinements_replacing(const sampling::ImageView& image,
                                               std::span<Proposal> proposals);

// The band-angle search of the detector with sparse gradients, over the edge points of a
// hypothesis in a reduced image of the given size: offsets from theta in half degrees, coarse
// to fine (-4, -2, 0, 2, 4; then -10, -8, -6 or 6, 8, 10 when an end of those won; then the
// best one's neighbours within +-10), each measured on the points 0, s, 2 s, ... with
// s = ceil(n / 2,048). The first offset of the highest energy wins.
struct BandAngle {
  double angle = 0.0;
  int offset = 0;
};
BandAngle coarse_to_fine_band_angle(double theta, std::span<const EdgePoint> points,
                                    std::size_t reduced_width, std::size_t reduced_height);

// Mean of counts[i - 2 .. i + 2] clipped to the list, for each i in [start, end).
void window_means(std::span<const std::uint32_t> counts, std::size_t start, std::size_t end,
                  std::span<double> out);

}  // namespace QUORVEL_NATIVE_NS::stripes
