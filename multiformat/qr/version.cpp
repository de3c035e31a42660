#include "multiformat/qr/version.hpp"

#include <array>

namespace barcode_multiformat::qr {

namespace {

// Indexed [level][version - 1], levels L, M, Q, H (ISO/IEC 18004 tables).
constexpr std::array<std::array<std::uint8_t, 40>, 4> ec_per_block = {{
    {7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
}};

constexpr std::array<std::array<std::uint8_t, 40>, 4> blocks_per_symbol = {{
    {1, 1, 1, 1, 1, 2, 2, 2, 2, 4,  4,  4,  4,  4,  6,  6,  6,  6,  7,  8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
}};

bool known(std::size_t ec_level, std::size_t version) {
  return ec_level < 4 && version >= min_version && version <= max_version;
}

}  // namespace

std::size_t ec_codewords_per_block(std::size_t ec_level, std::size_t version) {
  return known(ec_level, version) ? ec_per_block[ec_level][version - 1] : 0;
}

std::size_t block_count(std::size_t ec_level, std::size_t version) {
  return known(ec_level, version) ? blocks_per_symbol[ec_level][version - 1] : 0;
}

std::optional<BlockPlan> block_plan(std::size_t ec_level, std::size_t version, std::size_t total_codewords) {
  if (!known(ec_level, version)) return std::nullopt;
  const std::size_t e = ec_codewords_per_block(ec_level, version);
  const std::size_t b = block_count(ec_level, version);
  const std::size_t q = total_codewords / b;
  const std::size_t r = total_codewords % b;
  // Unsigned: q < e would wrap the short data count around.
  if (q < e) return std::nullopt;
  BlockPlan plan;
  plan.ec = e;
  plan.short_blocks = b - r;
  plan.long_blocks = r;
  plan.short_data = q - e;
  return plan;
}

std::vector<std::size_t> alignment_positions(std::size_t version) {
  std::vector<std::size_t> positions;
  if (version < 2 || version > max_version) return positions;
  const std::size_t k = version / 7;
  const std::size_t step = version == 32 ? 26 : 2 * ((4 * version + 2 * k + 5) / (2 * k + 2));
  const std::size_t last = 4 * version + 10;
  positions.reserve(k + 2);
  positions.push_back(6);
  for (std::size_t i = k + 1; i-- > 0;) positions.push_back(last - i * step);
  return positions;
}

}  // namespace barcode_multiformat::qr
