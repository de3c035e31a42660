#pragma once
// Interim verified coverage for the scan policy, until the coverage module lands: no claim is
// ever verified, so no plan is cut. Replaced by the coverage module's own header.
#include "native-core/native.hpp"

#include <cstdint>
#include <span>
#include <vector>

#include "native-core/experiment.hpp"
#include "native-core/multi_scan.hpp"
#include "native-core/sampling.hpp"

namespace QUORVEL_NATIVE_NS::multi_scan {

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
