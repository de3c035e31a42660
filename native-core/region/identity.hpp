#pragma once
// Image tests of text identity: whether two detections with the same digits that do not
// occupy the same place are one symbol read twice or two symbols carrying one number. The
// tests compare normalised gray signatures sampled along lines on each detection and along
// the lines between them; every sample is paid from the caller's sample budget before it is
// taken.
#include "native-core/native.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "native-core/region/records.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::identity {

// A line in pixel coordinates whose integer values are pixel centres (the convention of
// scan::project).
struct Line {
  Point start;
  Point end;
};

inline constexpr std::size_t row_length = 96;
inline constexpr std::size_t dense_length = 384;
// Pixel reads charged per dense sample: the nearest pixel and four bilinear neighbours.
inline constexpr std::uint64_t dense_reads = 5;

// Zero mean, unit Euclidean norm; sample k lies at (k + 0.5) / length of the way along the
// line.
using RowSignature = std::array<double, row_length>;
using DenseSignature = std::array<double, dense_length>;

// The row signature of a line: 96 nearest-pixel gray values. Nothing when the budget holds
// fewer than 96 samples (association_truncated is set to 1), a sample point lies outside the
// image (samples already taken stay counted), the values span less than 8 gray levels or
// have no energy. Adds one continuity_samples per sample taken.
std::optional<RowSignature> row(const sampling::ImageView& image, const Line& line,
                                experiment::ConnectionBudget& budget,
                                experiment::WorkCounters& work);

// The dense signature of a line: 384 bilinear gray values (rounded to float precision),
// charged 1,920 samples up front. The contrast test uses the nearest pixels. Nothing in the
// same cases as `row`; adds five continuity_samples per sample taken.
std::optional<DenseSignature> dense_row(const sampling::ImageView& image, const Line& line,
                                        experiment::ConnectionBudget& budget,
                                        experiment::WorkCounters& work);

// Dot product of two signatures of one length, summed in index order.
double correlation(std::span<const double> a, std::span<const double> b);

// The facing edges of two detections lying side by side: an edge of the first quad and one
// of the second, the second oriented like the first.
struct Gap {
  Line first;
  Line second;
};

// Of the edges p0 -> p1 and p3 -> p2 of each quad, the closest pair (by midpoint distance)
// that are at least 76 pixels long, within 10 % of each other's length, within 15 degrees,
// not shifted along their direction by more than 5 % of the shorter, and 0.5 to 0.75 times
// the shorter length apart. Nothing when no pair qualifies.
std::optional<Gap> gap_edges(const Quad& a, const Quad& b);

// The row samples of one reconciliation's identity tests, kept for the rest of the call: the
// same detection edges are tested against many partners. Keyed by the raw bits of the four
// endpoint coordinates (so -0.0 and +0.0 are different rows); failed samplings are kept too,
// refusals for lack of budget are not. Each map keeps its first 256 rows; later ones are
// sampled every time.
struct IdentityCache {
  using Key = std::array<std::uint64_t, 4>;
  static constexpr std::size_t capacity = 256;
  std::map<Key, std::optional<RowSignature>> rows;
  std::map<Key, std::optional<DenseSignature>> dense_rows;
  std::uint64_t hits = 0;  // look-ups answered from either map
};

// `row` through the cache: a stored row costs nothing and counts a hit. A line with an
// endpoint that is not finite is never joined: nothing, nothing charged or stored.
std::optional<RowSignature> cached_row(const sampling::ImageView& image, const Line& line,
                                       experiment::ConnectionBudget& budget,
                                       experiment::WorkCounters& scratch, IdentityCache& cache);
// `dense_row` through the cache, likewise.
std::optional<DenseSignature> cached_dense_row(const sampling::ImageView& image, const Line& line,
                                               experiment::ConnectionBudget& budget,
                                               experiment::WorkCounters& scratch,
                                               IdentityCache& cache);

// The identity test of frame::same_text_identity with its rows taken through the cache. The
// caller zeroes `scratch` before the call; the test leaves in it the samples taken
// (continuity_samples), the walks refused up front (continuity_capped_links) and, when
// anything was refused for lack of budget, association_truncated = 1 (the answer is then no).
bool connected_cached(const sampling::ImageView& image, const Line& a, const Line& b,
                      experiment::ConnectionBudget& budget, experiment::WorkCounters& scratch,
                      IdentityCache& cache);

}  // namespace QUORVEL_NATIVE_NS::identity

namespace QUORVEL_NATIVE_NS::frame {

// Whether lines a and b (running the same way) lie on one symbol: their row signatures
// correlate at 0.85 or more and so does every row interpolated between them (two per pixel
// of the larger endpoint distance); failing that, a dense signature of b shifted by up to
// 3/384 of its length along itself matches a's above 0.85 and every dense line between a and
// the best shift matches both at 0.85 or more.
//
// Tests of more than 512 steps are refused up front when the budget cannot pay for all their
// signatures (continuity_capped_links rises by 1). A refused test, or one that a signature
// found the budget short for, adds 1 to `deferred` and answers false. The samples taken and
// the capped links are added to `work`; its association_truncated is left alone.
bool same_text_identity(const sampling::ImageView& image, const identity::Line& a,
                        const identity::Line& b, experiment::ConnectionBudget& budget,
                        experiment::WorkCounters& work, std::uint64_t& deferred);

// What one identity test leaves for its caller: its samples and refused walks go to `work`,
// a test cut short for lack of budget adds 1 to `deferred` and is no. Returns the answer.
bool count_identity(const experiment::WorkCounters& scratch, bool answer,
                    experiment::WorkCounters& work, std::uint64_t& deferred);

}  // namespace QUORVEL_NATIVE_NS::frame
