#pragma once
// MaxiCode decoding: from the 990 sampled modules to the payload, through GF(64) correction of
// the primary message and the two interleaved halves of the secondary message, the five code
// sets with their shifts, numeric runs, ECI designators and padding, structured append, and the
// structured carrier message of modes 2 and 3.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/qr/payload.hpp"

namespace barcode_multiformat::maxicode {

// The payload of a grid of 990 module bytes (row-major, 33 x 30, non-zero dark); absent for
// another length and for every grid that does not decode cleanly.
std::optional<qr::Payload> decode_matrix(std::span<const std::uint8_t> modules);

// count codewords taken every step positions from start (the caller keeps them in range).
std::vector<std::uint16_t> interleaved_codewords(std::span<const std::uint16_t> codewords, std::size_t start,
                                                 std::size_t count, std::size_t step);

// The byte of a character code in a code set (0 = A, 1 = B, 2 = C, 3 = D, 4 = E), or -1 for a
// code that is not a character there.
int code_set_byte(std::size_t set, std::uint16_t code);

}  // namespace barcode_multiformat::maxicode
