#pragma once
// The ideal module pattern of an EAN-13 text, for fits of rendered templates against image
// rows.
#include "native-core/native.hpp"

#include <array>

#include "native-core/decoders/ean.hpp"

namespace QUORVEL_NATIVE_NS::ean {

// 95 modules, 1.0 for a bar and 0.0 for a space.
using Pattern = std::array<float, module_count>;

// The modules of the 13 digit values (each 0 to 9, first the digit the left half's parity
// implies): the three guards, the six left digits in the L or G set that the first digit
// selects, the six right digits in the R set. A value above 9 has no code: it is caught in
// debug builds and leaves its seven modules as spaces in release, so callers check first.
Pattern encode(const Digits& digits);

}  // namespace QUORVEL_NATIVE_NS::ean
