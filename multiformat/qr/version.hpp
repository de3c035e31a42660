#pragma once
// QR Code model 2 versions 1..40: symbol size, error-correction block tables, block plans
// and alignment-pattern centres.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace barcode_multiformat::qr {

// Error-correction levels in the reader's numbering.
namespace level {
inline constexpr std::size_t L = 0;
inline constexpr std::size_t M = 1;
inline constexpr std::size_t Q = 2;
inline constexpr std::size_t H = 3;
}  // namespace level

inline constexpr std::size_t min_version = 1;
inline constexpr std::size_t max_version = 40;

// Modules per side.
constexpr std::size_t size(std::size_t version) { return 4 * version + 17; }

// Check codewords per block and number of blocks; 0 outside 1..40 or for a level above 3.
std::size_t ec_codewords_per_block(std::size_t ec_level, std::size_t version);
std::size_t block_count(std::size_t ec_level, std::size_t version);

// How the T codewords of a symbol split into blocks: the first `short_blocks` carry
// `short_data` data codewords, the remaining `long_blocks` one more; each block has
// `ec` check codewords.
struct BlockPlan {
  std::size_t ec = 0;
  std::size_t short_blocks = 0;
  std::size_t long_blocks = 0;
  std::size_t short_data = 0;

  std::size_t blocks() const { return short_blocks + long_blocks; }
  std::size_t data_count(std::size_t block) const { return short_data + (block < short_blocks ? 0 : 1); }
};

// Absent for an unknown level or version and when the codewords cannot hold the check
// codewords of every block (a short block would have a negative data count).
std::optional<BlockPlan> block_plan(std::size_t ec_level, std::size_t version, std::size_t total_codewords);

// Alignment-pattern centre coordinates, used for both axes (empty for version 1).
std::vector<std::size_t> alignment_positions(std::size_t version);

}  // namespace barcode_multiformat::qr
