#pragma once
// Switches of the recovery native configuration. Code in native-core/ reads these as
// constexpr values; a routine whose whole body differs lives in its own source file. The
// retail switches are in switches.hpp beside this file, shared with the low configuration.
#include <string_view>

#include "recovery-core/switches.hpp"

namespace QUORVEL_NATIVE_NS::config {
inline constexpr std::string_view name = "recovery";

// -- Image reconciliation --
// Detections of one place with different EAN-13 texts are arbitrated before grouping: the
// weaker one goes when a re-decode across the stronger gives the stronger's text, or when the
// stronger text's rendered pattern fits the image clearly better.
inline constexpr bool reconcile_arbitration = false;
// The identity tests of one reconciliation keep their row samples for the rest of the call,
// and the frame reports the hits ("source_cache_hits").
inline constexpr bool identity_cache = false;
// -- end of image reconciliation --

// The stripe detector's two-component magnitudes: square root of the sum of squares
// instead of hypot.
inline constexpr bool stripe_sqrt_magnitudes = false;
// The stripe detector samples the gradient of large unstretched images sparsely and searches
// the band angle coarse to fine (the low-tier detector).
inline constexpr bool stripe_sparse_gradient = true;
// The row scanner tests the digits of a window's element widths through run_ean::decode (the
// form native-core/decoders/run_ean_decode=check_digit) instead of its own check digit test.
inline constexpr bool row_scan_checked_decode = false;
}  // namespace QUORVEL_NATIVE_NS::config
