#pragma once
// What one native configuration's reconciliation gives for the same inputs: the image
// identity test of two lines, the facing edges and the place tests of two quads, and whole
// frames reconciled from hand-made candidates. Each configuration's probe (reconcile.cpp) is
// compiled against that configuration alone.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/forms/probe/forms.hpp"

namespace quorvel_forms {

using Digits13 = std::array<std::uint8_t, 13>;

struct LineInput {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// same_text_identity of two lines on image `image` with `samples` left in the budget.
struct IdentityInput {
  std::size_t image = 0;
  LineInput a, b;
  std::uint64_t samples = 0;
};

struct IdentityResult {
  bool same = false;
  std::uint64_t deferred = 0;       // the deferred counter after the call (0 before)
  std::uint64_t samples_left = 0;   // of the budget
  std::uint64_t continuity_samples = 0, capped_links = 0, association_truncated = 0;
  // Correlation of the two lines' row signatures taken with an unlimited budget; none when
  // either line has no signature.
  std::optional<double> row_correlation;
  friend bool operator==(const IdentityResult&, const IdentityResult&) = default;
};

struct ObservationInput {
  std::uint64_t axis = 0;
  double offset = 0, start = 0, end = 0;
  Digits13 digits{};
  bool conflict = false;
};

struct DetectionInput {
  Corners polygon{};
  std::uint64_t support = 0, axis = 0;
  Digits13 digits{};
};

struct CandidateInput {
  std::uint64_t index = 0;
  Corners quad{};
  std::vector<DetectionInput> detections;
  std::vector<ObservationInput> observations;
  // Work counters reconciliation reads.
  std::uint64_t association_checks = 0, continuity_samples = 0, association_truncated = 0,
                retained_initial_detections = 0, invalid_veto_intervals = 0,
                retry_paths_pending = 0, sampling_plan_capped = 0, capped_paths = 0,
                truncated_paths = 0;
  bool error = false;
};

// reconcile_image of the candidates on image `image`.
struct FrameInput {
  std::size_t image = 0;
  std::vector<CandidateInput> candidates;
  std::uint64_t check_budget = 1000, sample_budget = 1'000'000, barcode_limit = 16;
  bool unbounded = false, identity = false;
};

struct BarcodeResult {
  std::vector<std::uint64_t> candidates;
  Corners polygon{};
  std::uint64_t support = 0, axis = 0;
  Digits13 digits{};
  friend bool operator==(const BarcodeResult&, const BarcodeResult&) = default;
};

struct FrameResult {
  // comparisons, merged, ambiguous, conflicting, pending_observations, source_pairs,
  // source_matches, source_pixels, source_capped, optional_identity_deferred,
  // pending_coverage_checks, pending_quarantined
  std::array<std::uint64_t, 12> counters{};
  std::uint64_t cache_hits = 0;  // identity rows answered from the call's cache
  bool truncated = false, unfinished = false;
  std::vector<BarcodeResult> barcodes;
  std::vector<std::uint64_t> candidates;  // the frame's candidates' indices, in order
  friend bool operator==(const FrameResult&, const FrameResult&) = default;
};

struct QuadPairResult {
  double intersection = 0;
  bool same_space = false;
  std::optional<std::array<LineInput, 2>> gap;  // gap_edges: the first and the second edge
  friend bool operator==(const QuadPairResult& a, const QuadPairResult& b) {
    const auto same_line = [](const LineInput& p, const LineInput& q) {
      return p.x0 == q.x0 && p.y0 == q.y0 && p.x1 == q.x1 && p.y1 == q.y1;
    };
    if (a.gap.has_value() != b.gap.has_value()) return false;
    if (a.gap && !(same_line((*a.gap)[0], (*b.gap)[0]) && same_line((*a.gap)[1], (*b.gap)[1])))
      return false;
    return a.intersection == b.intersection && a.same_space == b.same_space;
  }
};

struct ReconcileInputs {
  std::span<const Raster> images;
  std::span<const IdentityInput> identities;
  std::span<const FrameInput> frames;
  std::span<const std::array<Corners, 2>> quad_pairs;
};

struct ReconcileOutcome {
  std::string_view configuration;
  std::vector<IdentityResult> identities;
  std::vector<FrameResult> frames;
  std::vector<std::string> frame_json;  // region_json::frame_json of each frame
  std::vector<QuadPairResult> quad_pairs;
};

}  // namespace quorvel_forms
