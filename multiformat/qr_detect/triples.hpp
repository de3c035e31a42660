#pragma once
// Groups of three finder candidates tried as the three finder corners of one QR symbol:
// the order in which they are tried, and the arrangement of one triple into its corner
// finder and the two neighbours with its plausibility gate and version estimate.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/qr_detect/finder.hpp"

namespace barcode_multiformat::qr_detect {

// Three finder indices, strictly ascending.
struct FinderTriple {
  std::array<std::size_t, 3> index{};
  friend auto operator<=>(const FinderTriple&, const FinderTriple&) = default;
};

struct ScoredTriple {
  float score = 0.0f;  // lower is better
  FinderTriple triple;
};

// A triple arranged as corner C with A along the top edge and B along the left edge.
struct TripleGeometry {
  const Finder* corner = nullptr;
  const Finder* right = nullptr;
  const Finder* down = nullptr;
  float leg_a = 0.0f;            // |A - C|
  float leg_b = 0.0f;            // |B - C|
  float module_estimate = 0.0f;  // mean finder module corrected for the rotation
  float version_estimate = 0.0f;
};

// The finder lists above this size get no exhaustive walk.
inline constexpr std::size_t exhaustive_finder_limit = 80;

// The triples of one finder list in the order they are tried: (a) every triple of the
// first min(12, n) finders in lexicographic order; (b) the remaining local triples (of a
// finder and two of its twelve nearest compatible neighbours) by ascending score; (c) for
// at most 80 finders, every other triple in lexicographic order, produced one at a time.
class LocalTriples {
 public:
  explicit LocalTriples(std::span<const Finder> finders);
  std::optional<FinderTriple> next();

 private:
  bool advance_exhaustive();

  std::vector<FinderTriple> eager_;   // parts (a) and (b)
  std::size_t position_ = 0;
  std::vector<FinderTriple> local_;   // sorted, duplicate-free
  std::size_t n_ = 0;
  std::size_t k_ = 0;
  bool exhaustive_ = false;
  bool exhaustive_started_ = false;
  std::array<std::size_t, 3> cursor_{};
};

inline LocalTriples local_triples(std::span<const Finder> finders) { return LocalTriples(finders); }

std::vector<ScoredTriple> triple_scores(std::span<const Finder> finders, std::span<const FinderTriple> triples);

// Nothing when the triple fails the gate (leg ratio, corner angle, leg length, version range).
std::optional<TripleGeometry> triple_geometry(std::span<const Finder> finders, const FinderTriple& triple);

// Up to five versions in trial order: the rounded estimate, then one and two either side.
std::vector<int> version_candidates(float version_estimate);

}  // namespace barcode_multiformat::qr_detect
