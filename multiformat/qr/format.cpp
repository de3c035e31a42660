#include "multiformat/qr/format.hpp"

namespace barcode_multiformat::qr {

std::pair<std::uint16_t, std::uint16_t> read_format_copies(std::span<const std::uint8_t> grid, std::size_t n) {
  std::uint16_t copy1 = 0, copy2 = 0;
  for (std::size_t bit = 0; bit < 15; ++bit) {
    const ModulePosition a = format_copy1_position(bit);
    const ModulePosition b = format_copy2_position(bit, n);
    if (grid[a.y * n + a.x] != 0) copy1 = static_cast<std::uint16_t>(copy1 | (1u << bit));
    if (grid[b.y * n + b.x] != 0) copy2 = static_cast<std::uint16_t>(copy2 | (1u << bit));
  }
  return {copy1, copy2};
}

std::optional<float> localization_score(std::span<const std::uint8_t> grid, std::size_t n) {
  if (n <= 20 || grid.size() % n != 0 || grid.size() / n != n) return std::nullopt;
  const auto [copy1, copy2] = read_format_copies(grid, n);
  bool found = false;
  for (std::uint16_t word : FORMAT_WORDS) {
    if (hamming(word, copy1) <= 2 && hamming(word, copy2) <= 2) {
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  std::size_t mismatches = 0;
  for (std::size_t j = 8; j <= n - 9; ++j) {
    const std::uint8_t expected = j % 2 == 0 ? 1 : 0;
    if ((grid[6 * n + j] != 0 ? 1 : 0) != expected) ++mismatches;
    if ((grid[j * n + 6] != 0 ? 1 : 0) != expected) ++mismatches;
  }
  const float score = 1.0f - static_cast<float>(mismatches) / static_cast<float>(2 * n - 32);
  if (!(score >= 0.8f)) return std::nullopt;
  return score;
}

}  // namespace barcode_multiformat::qr
