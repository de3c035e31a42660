#pragma once
// Pieces of the regions_ exports that the tests check on their own: the region mask of
// regions_scan_mask and the localisation report.
#include <cstdint>
#include <span>
#include <string>

#include "native-core/native.hpp"
#include "native-core/localizers/stripes.hpp"

namespace quorvel_regions {

// The 64-bit region mask from its two halves: high << 32 | low, both taken unsigned.
constexpr std::uint64_t region_mask(std::uint32_t low, std::uint32_t high) {
  return (std::uint64_t{high} << 32) | std::uint64_t{low};
}

// What a secondary detection added to a localisation: the proposals appended behind the
// refined ones (its own first proposals, then their refinements), its proposal count, what it
// left out and whether it failed or was limited.
struct SecondaryProposals {
  std::span<const barcode_research_core::stripes::Proposal> appended;
  std::uint64_t proposals = 0;
  std::uint64_t omitted = 0;
  bool limited = false;
};

// The localisation report of one detector result: every detector proposal, then the refined
// ones, the omitted count with the `examined` proposals that were refined or tried (the
// rest count as omitted), the work-limited flag and the counters. With a secondary
// detection, its proposals follow, its omitted ones and its limit count in, and the trace
// ends with its three counts.
std::string localisation_json(const barcode_research_core::stripes::Result& result,
                              std::span<const barcode_research_core::stripes::Proposal> refined,
                              std::uint64_t examined,
                              const SecondaryProposals* secondary = nullptr);

}  // namespace quorvel_regions
