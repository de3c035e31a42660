#pragma once
// Image-level barcodes: the reconciled frame of a region scan and the quad tests that decide
// whether two detections occupy the same place.
#include "native-core/native.hpp"

#include <array>
#include <cstdint>
#include <vector>


#include "common/retail_read.hpp"
#include "native-core/region/records.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::frame {

// One image-level retail barcode after reconciliation: the candidates its detections came
// from and its representative detection (polygon, support, axis, digits each 0 to 9).
struct Barcode : quorvel::geom::RetailRead {
  std::vector<std::uint64_t> candidate_indices;  // ascending, each once
};

// The outcome of one region scan: its candidates, the barcodes reconciled from their
// detections and the counts of what reconciliation decided.
struct Frame {
  std::vector<experiment::Candidate> candidates;  // as scanned, in input order
  std::vector<Barcode> barcodes;                  // in reconciliation order
  std::uint64_t comparisons = 0;                  // pairwise checks made
  std::uint64_t merged = 0;                       // detections that joined a group
  std::uint64_t ambiguous = 0;                    // matched several groups or part of one
  std::uint64_t conflicting = 0;                  // met a group with other digits
  std::uint64_t pending_observations = 0;         // held back: pending or truncated
  std::uint64_t source_pairs = 0;                 // image identity tests run
  std::uint64_t source_matches = 0;               // of those, answered true
  std::uint64_t source_pixels = 0;                // image samples they took
  std::uint64_t source_capped = 0;                // refused up front for a too long link
  std::uint64_t optional_identity_deferred = 0;   // given up for lack of sample budget
  std::uint64_t pending_coverage_checks = 0;      // box tests against pending candidates
  std::uint64_t pending_quarantined = 0;          // members of groups held back by them
  std::uint64_t source_cache_hits = 0;  // identity rows answered from the call's row cache
  bool truncated = false;   // checks budget spent, or more barcodes than the limit
  bool unfinished = false;  // something was left undecided
};

// A detection named by its place: candidate `candidate` of the list, its detection
// `detection`.
struct Reference {
  std::uint64_t candidate = 0;
  std::uint64_t detection = 0;
};

// Detections taken for one symbol while reconciling.
struct Group {
  std::vector<Reference> members;  // in the order they joined; never empty
  bool conflicted = false;         // met other digits, or a conflict spread to it: no barcode
};

// Joins the candidates' detections into image-level barcodes. Detections that occupy the same
// place (or, with the reconcile switch, that the image shows to be one symbol) form a group;
// groups that meet other digits yield nothing, groups touching a candidate whose assembly was
// cut short are held back. Every comparison is paid from what the candidates left of the
// check and sample budgets; when the checks run out the frame is truncated and holds no
// barcode. More barcodes than the barcode limit (`plan_limit`) keep the best supported.
// Configurations with arbitration (config::reconcile_arbitration) first drop, of two
// detections with different texts on or beside one place, the one the image does not show,
// paid from the same budgets; with the row cache (config::identity_cache) the image tests
// sample each row once per call and the frame counts the cache hits.
// Reads check_budget, sample_budget, unbounded, plan_limit and the reconcile switch.
Frame reconcile_image(const sampling::ImageView& image,
                      std::vector<experiment::Candidate> candidates,
                      const region_scan::ScanOptions& options);

// Area of quad a clipped by the four edges of quad b (points on an edge count as inside),
// in either turning sense of b; 0 when nothing is left or the area is not finite.
double intersection(const Quad& a, const Quad& b);

// Whether two quads occupy the same place: intersection over union at least 0.5, or the
// intersection at least 0.85 of the smaller quad. False for a quad whose area is 0 or not
// finite.
bool same_space(const Quad& a, const Quad& b);

}  // namespace QUORVEL_NATIVE_NS::frame
