#pragma once
// Decoding of a sampled QR module grid: format, unmasking, block de-interleaving,
// Reed-Solomon correction and payload parsing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/qr/layout.hpp"
#include "multiformat/qr/payload.hpp"

namespace barcode_multiformat::qr {

// grid: n x n modules, row-major, 1 dark. Absent when the grid is not a decodable QR
// symbol. A mirrored symbol is the caller's to try (pass the transposed grid).
std::optional<Payload> decode_matrix(std::span<const std::uint8_t> grid, std::size_t n);

// The codewords of a grid in layout order, unmasked with data mask `mask` (0..7); entries
// after the last whole group of eight are ignored. Entries must index into the grid.
std::vector<std::uint8_t> read_codewords(std::span<const LayoutEntry> entries, std::span<const std::uint8_t> grid,
                                         std::size_t mask);

}  // namespace barcode_multiformat::qr
