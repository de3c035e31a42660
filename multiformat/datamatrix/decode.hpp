#pragma once
// Data Matrix (ECC 200 and the rectangular extension sizes) decoding: a sampled module grid
// to its payload. Module placement, block interleaving, Reed-Solomon correction over the
// field of 0x12D and every encodation (ASCII, C40, Text, X12, EDIFACT, Base 256) with ECI,
// structured append, reader programming, FNC1 and the 05/06 macros.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/qr/payload.hpp"

namespace barcode_multiformat::datamatrix {

// One symbol size: the whole grid, one data region (without its finder and timing
// borders), the codeword counts and the number of interleaved blocks.
struct SymbolSize {
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::size_t region_rows = 0;
  std::size_t region_columns = 0;
  std::size_t data_codewords = 0;
  std::size_t ecc_codewords = 0;
  std::size_t blocks = 0;
};

// Every size a reader looks for, in search order: the 18 rectangular extension sizes, the 24
// square sizes, then the 6 classic rectangular sizes.
std::span<const SymbolSize> symbol_sizes();

// The size whose grid is columns wide and rows high; null when there is none.
const SymbolSize* find_size(std::size_t columns, std::size_t rows);

// The data modules of a grid (region borders removed) with a mark per module once its
// codeword was read.
struct Placement {
  std::vector<std::uint8_t> modules;  // nrow x ncol, row-major, non-zero dark
  std::vector<std::uint8_t> visited;
  std::size_t nrow = 0;
  std::size_t ncol = 0;

  // The codeword of eight (row, column) positions, most significant bit first, after the
  // wrapping that carries positions across the matrix edges; marks them visited. Nothing
  // when a position is still outside the matrix after wrapping.
  std::optional<std::uint8_t> byte(const std::array<std::array<long, 2>, 8>& positions);
};

// The codewords of the mapping matrix in placement order; nothing when the placement reads
// a position outside the matrix.
std::optional<std::vector<std::uint8_t>> read_codewords(Placement& placement);

// The codewords of a grid (one byte per module, row-major, row 0 on top, non-zero dark) of
// a known size, before correction; nothing for an unknown size, a slice of another length
// or a placement that does not read exactly the size's codeword count.
std::optional<std::vector<std::uint8_t>> grid_codewords(std::span<const std::uint8_t> modules, std::size_t width,
                                                        std::size_t height);

// Interprets corrected data codewords. corrected is copied into the payload.
std::optional<qr::Payload> decode_data(std::span<const std::uint8_t> data, std::size_t corrected);

// The payload of a grid, or nothing when it is not a readable symbol.
std::optional<qr::Payload> decode_matrix(std::span<const std::uint8_t> modules, std::size_t width,
                                         std::size_t height);

}  // namespace barcode_multiformat::datamatrix
