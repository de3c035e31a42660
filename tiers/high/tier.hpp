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
// Efforts of the multi-format reader for the linear and the two-dimensional groups (0: lines
// at two angles, coarse spacing; 1: four angles; 2: eight angles; 3: eight angles and bent QR
// symbols). The two-dimensional group takes `other_effort_with_qr` when QR Code is requested.
inline constexpr std::uint32_t linear_effort = 2;
inline constexpr std::uint32_t other_effort = 1;
inline constexpr std::uint32_t other_effort_with_qr = 2;
// EAN-8 and UPC-E requested without add-ons are read by the native region scanner's retail
// collector (on a packed four-channel copy of the image, and on the recovery stage's crops),
// not by the multi-format reader. Without it they always go to the multi-format reader and the
// native pass runs only for EAN-13 and UPC-A.
inline constexpr bool native_retail_pass = false;
// Confident linear reads of the multi-format reader become search windows of the native pass:
// candidates inside one are not retried, and the recovery stage leaves them alone.
inline constexpr bool search_windows = true;
// Stripe proposals (the first ones, in the detector's order) the shear refinement
// refines; each refined quad is scanned as one more candidate. The proposals after these
// count as omitted, and their presence makes the localisation limited.
inline constexpr std::size_t refined_proposals = 4;
// Most stripe candidates (after shear refinement) the native retail pass accepts.
inline constexpr std::size_t max_candidates = 32;
// Probe orientations the recovery stage accepts per texture cell.
inline constexpr std::size_t recovery_probes_per_cell = 2;
// Images larger than 640 pixels on a side get a second stripe pass whose proposals join the
// candidates.
inline constexpr bool secondary_stripe_pass = false;
}  // namespace quorvel::tier
