#pragma once
// Switches of the low native configuration. Code in native-core/ reads these as
// constexpr values; a routine whose whole body differs lives in its own source file.
// The low library's own retail modules are the recovery configuration's, so their switches
// are the recovery configuration's (recovery-core/switches.hpp); the name, the stripe
// detector's switches and the row scanner's checked decode (shared with the high
// configuration) are low's own.
#include <string_view>

#include "recovery-core/switches.hpp"

namespace QUORVEL_NATIVE_NS::config {
inline constexpr std::string_view name = "low";
// The stripe detector's two-component magnitudes: square root of the sum of squares
// instead of hypot.
inline constexpr bool stripe_sqrt_magnitudes = false;
// The stripe detector samples the gradient of large unstretched images sparsely and searches
// the band angle coarse to fine (the low-tier detector).
inline constexpr bool stripe_sparse_gradient = true;
// The row scanner tests the digits of a window's element widths through run_ean::decode (the
// form native-core/decoders/run_ean_decode=check_digit) instead of its own check digit test.
inline constexpr bool row_scan_checked_decode = true;
}  // namespace QUORVEL_NATIVE_NS::config
