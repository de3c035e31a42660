#pragma once
// How well the rendered EAN-13 pattern of a text explains a row of gray values sampled
// across a detection: the arbitration between two detections with different texts compares
// the two texts' fits on the same rows.
#include "native-core/native.hpp"

#include <cstddef>
#include <span>

#include "native-core/decoders/ean.hpp"

namespace QUORVEL_NATIVE_NS::frame {

// Samples of a template row: evenly spaced from the first guard bar to the last, no quiet
// zones, dark high (255 minus the gray level).
inline constexpr std::size_t template_row_length = 384;

// 1 - rho^2 of the best of 105 models of the text's pattern (blur half-widths, offsets and
// scale changes of the 95 modules), forward and read backwards, against the row: 0 for a
// perfect fit. Positive infinity for a digit value above 9, a row with less centred energy
// than a spread of 4 gray levels (6,144 over 384 samples), or when no model correlates
// positively with the row.
double pattern_residual(std::span<const double, template_row_length> row,
                        const ean::Digits& digits);

}  // namespace QUORVEL_NATIVE_NS::frame
