#pragma once
// Decoding of sampled Aztec module matrices: orientation marks, the mode message, the data
// layers with their GF(2^m) check words, bit stuffing, the character modes with FLG(n)
// escapes (FNC1 and ECI), the structured-append header, and the 11 x 11 runes.
//
// A matrix is size x size bytes, row-major, row 0 on top, non-zero for a dark module, already
// turned so that the orientation marks read upright. Nothing here looks at pixels.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/qr/payload.hpp"

namespace barcode_multiformat::aztec {

struct Mode {
  std::size_t layers = 0;          // 1..4 compact, 1..32 full range
  std::size_t data_codewords = 0;  // at least 1
  bool reader_initialization = false;
};

// Whether the orientation marks at the four corners of the mode-message ring read as in an
// upright symbol once the matrix is read mirrored (x and y exchanged) and then turned
// `rotation` quarter turns ((x, y) -> (size - 1 - y, x) per turn). At most 2 of the 12
// modules may differ.
bool orientation_valid(std::span<const std::uint8_t> matrix, std::size_t size, bool compact, unsigned rotation,
                       bool mirror);

// The mode message as 4-bit words (7 compact, 10 full range), clockwise from the top-left;
// absent when the orientation marks or the bull's-eye do not hold.
std::optional<std::vector<std::uint16_t>> mode_words(std::span<const std::uint8_t> matrix, std::size_t size,
                                                     bool compact);

// The corrected mode message: layers, data codeword count and the reader-initialisation flag.
std::optional<Mode> read_mode(std::span<const std::uint8_t> matrix, std::size_t size, bool compact);

// An 11 x 11 rune: its value 0..255 as three decimal digits.
std::optional<qr::Payload> decode_rune(std::span<const std::uint8_t> matrix, std::size_t size);

// A whole symbol, compact first and then full range; size 11 is read as a rune. Absent for a
// matrix that is not a readable Aztec symbol.
std::optional<qr::Payload> decode_matrix(std::span<const std::uint8_t> matrix, std::size_t size);

// The data bits of w-bit data codewords with the stuffed bits removed: a word whose first
// w - 1 bits agree carries only those bits. A word of all zeros or all ones (or wider than w
// bits) is refused.
std::optional<std::vector<std::uint8_t>> unstuff(std::span<const std::uint16_t> words, std::size_t w);

// The character decoding of unstuffed data bits (one bit per byte, 0 or 1), with the
// structured-append header when the bits begin with M/L U/L. The corrected count and the
// reader-initialisation flag of the result are left clear.
std::optional<qr::Payload> decode_bits(std::span<const std::uint8_t> bits);

}  // namespace barcode_multiformat::aztec
