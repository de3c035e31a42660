#pragma once
// Constants of the high library. The C interface and the scanner are compiled once per
// tier against this header; everything a tier changes in them is a value here.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel::tier {
inline constexpr std::int32_t code = 2;
inline constexpr std::string_view name = "high";
// The front end's recovery stage re-scans unread candidates with the recovery core.
inline constexpr bool has_recovery_stage = true;
// Efforts of the multi-format reader for the linear and the two-dimensional groups.
inline constexpr std::uint32_t linear_effort = 1;
inline constexpr std::uint32_t other_effort = 1;
inline constexpr std::uint32_t other_effort_with_qr = 1;
// Stripe proposals (the first ones, in the detector's order) the shear refinement
// refines; each refined quad is scanned as one more candidate.
inline constexpr std::size_t refined_proposals = 1;
// Images whose longer side exceeds 640 pixels also get the secondary stripe detection
// (native stripes::detect_secondary); its proposals join the candidates.
inline constexpr bool secondary_stripe_pass = false;
// Most stripe candidates (after shear refinement) the native retail pass accepts.
inline constexpr std::size_t max_candidates = 32;
// Probe orientations the recovery stage accepts per texture cell.
inline constexpr std::size_t recovery_probes_per_cell = 1;
}  // namespace quorvel::tier
