#pragma once
// The symbology decoders the run decoder tries at one start. Each returns a complete
// read, an incomplete one (only when `sweep` is set) or nothing; `s` is always a bar.
#include <cstddef>
#include <optional>
#include <span>

#include "multiformat/linear/decode.hpp"

namespace barcode_multiformat::linear {

// EAN-13, UPC-A, EAN-8, UPC-E with add-ons; s >= 1.
std::optional<Read> ean_upc(std::span<const float> runs, std::size_t s, FormatMask formats, bool sweep);

}  // namespace barcode_multiformat::linear
