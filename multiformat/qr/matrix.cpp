#include "multiformat/qr/matrix.hpp"

#include <limits>

#include "multiformat/qr/format.hpp"
#include "multiformat/qr/version.hpp"
#include "multiformat/reed_solomon/gf256.hpp"

namespace barcode_multiformat::qr {

std::vector<std::uint8_t> read_codewords(std::span<const LayoutEntry> entries, std::span<const std::uint8_t> grid,
                                         std::size_t mask) {
  std::vector<std::uint8_t> codewords;
  const std::size_t count = entries.size() / 8;
  codewords.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    unsigned byte = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      const LayoutEntry& entry = entries[8 * i + k];
      const unsigned module = grid[entry.module] != 0 ? 1u : 0u;
      const unsigned flip = (entry.mask_bits >> (mask & 7)) & 1u;
      byte = (byte << 1) | (module ^ flip);
    }
    codewords.push_back(static_cast<std::uint8_t>(byte));
  }
  return codewords;
}

std::optional<Payload> decode_matrix(std::span<const std::uint8_t> grid, std::size_t n) {
  if (n < 21 || n > 177 || (n - 17) % 4 != 0 || grid.size() != n * n) return std::nullopt;
  const std::size_t version = (n - 17) / 4;

  // Format: the word nearest to either copy; a tie or more than 3 bits away rejects.
  const auto [copy1, copy2] = read_format_copies(grid, n);
  std::size_t best_index = 0;
  std::size_t best_distance = std::numeric_limits<std::size_t>::max();
  bool tie = false;
  for (std::size_t index = 0; index < FORMAT_WORDS.size(); ++index) {
    const std::size_t a = hamming(FORMAT_WORDS[index], copy1);
    const std::size_t b = hamming(FORMAT_WORDS[index], copy2);
    const std::size_t d = a < b ? a : b;
    if (d < best_distance) {
      best_distance = d;
      best_index = index;
      tie = false;
    } else if (d == best_distance) {
      tie = true;
    }
  }
  if (best_distance > 3 || tie) return std::nullopt;
  const std::size_t ec_level = format_level(best_index);
  const std::size_t mask = format_mask(best_index);

  const std::vector<LayoutEntry>& entries = LAYOUTS.get(version);
  const std::vector<std::uint8_t> codewords = read_codewords(entries, grid, mask);
  const std::size_t total = codewords.size();

  const std::optional<BlockPlan> plan = block_plan(ec_level, version, total);
  if (!plan) return std::nullopt;
  const std::size_t blocks = plan->blocks();
  std::vector<std::vector<std::uint8_t>> block(blocks);
  std::size_t largest_data = 0;
  for (std::size_t j = 0; j < blocks; ++j) {
    block[j].resize(plan->data_count(j) + plan->ec);
    if (plan->data_count(j) > largest_data) largest_data = plan->data_count(j);
  }
  std::size_t next = 0;
  for (std::size_t k = 0; k < largest_data; ++k) {
    for (std::size_t j = 0; j < blocks; ++j) {
      if (plan->data_count(j) > k && next < total) block[j][k] = codewords[next++];
    }
  }
  for (std::size_t k = 0; k < plan->ec; ++k) {
    for (std::size_t j = 0; j < blocks; ++j) {
      if (next < total) block[j][plan->data_count(j) + k] = codewords[next++];
    }
  }
  // Every codeword has to land in exactly one block.
  std::size_t handed_out = 0;
  for (std::size_t j = 0; j < blocks; ++j) handed_out += block[j].size();
  if (handed_out != total || next != total) return std::nullopt;

  // The field tables depend on nothing but the polynomial: built once, on first use (a
  // function-local static is initialised exactly once even when several scans race to it).
  static const reed_solomon::Field field = reed_solomon::Field::create(0x11D);
  std::size_t corrected = 0;
  std::vector<std::uint8_t> data;
  data.reserve(total);
  for (std::size_t j = 0; j < blocks; ++j) {
    const reed_solomon::Correction result = field.correct(block[j], plan->ec, 0);
    if (!result.success) return std::nullopt;
    corrected += result.corrected;
    data.insert(data.end(), block[j].begin(), block[j].begin() + static_cast<std::ptrdiff_t>(plan->data_count(j)));
  }

  std::optional<Payload> payload = parse(data, version);
  if (!payload) return std::nullopt;
  payload->corrected = corrected;
  payload->reader_initialization = false;
  return payload;
}

}  // namespace barcode_multiformat::qr
