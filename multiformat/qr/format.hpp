#pragma once
// QR format information (error-correction level and data mask), its two copies in the
// symbol, and two quick tests on a sampled symbol.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "common/bit_count.hpp"

namespace barcode_multiformat::qr {

namespace detail {
constexpr std::uint16_t format_word(unsigned data) {
  unsigned remainder = data << 10;
  for (int bit = 14; bit >= 10; --bit) {
    if (remainder & (1u << bit)) remainder ^= 0x537u << (bit - 10);
  }
  return static_cast<std::uint16_t>(((data << 10) | remainder) ^ 0x5412u);
}
constexpr std::array<std::uint16_t, 32> format_words() {
  std::array<std::uint16_t, 32> words{};
  for (unsigned d = 0; d < 32; ++d) words[d] = format_word(d);
  return words;
}
}  // namespace detail

// The 15-bit format words indexed by their 5 data bits (level bits << 3 | mask).
inline constexpr std::array<std::uint16_t, 32> FORMAT_WORDS = detail::format_words();

// Level of a format index: level bits 01 L, 00 M, 11 Q, 10 H.
constexpr std::size_t format_level(std::size_t index) {
  constexpr std::size_t levels[4] = {1, 0, 3, 2};
  return levels[(index >> 3) & 3];
}
constexpr std::size_t format_mask(std::size_t index) { return index & 7; }

struct ModulePosition {
  std::size_t x = 0;
  std::size_t y = 0;
};

// Where bit `bit` (0..14, 14 the most significant) of each format copy sits in an n x n
// symbol (n >= 8 for the second copy).
constexpr ModulePosition format_copy1_position(std::size_t bit) {
  if (bit >= 9) return {14 - bit, 8};
  if (bit == 8) return {7, 8};
  if (bit == 7) return {8, 8};
  if (bit == 6) return {8, 7};
  return {8, bit};
}
constexpr ModulePosition format_copy2_position(std::size_t bit, std::size_t n) {
  if (bit >= 8) return {8, n - 1 - (14 - bit)};
  return {n - 1 - bit, 8};
}

inline std::size_t hamming(std::uint32_t a, std::uint32_t b) { return static_cast<std::size_t>(quorvel::bits::count_ones(a ^ b)); }

// Both 15-bit format copies of a grid of n x n modules (n >= 21, grid.size() == n * n).
std::pair<std::uint16_t, std::uint16_t> read_format_copies(std::span<const std::uint8_t> grid, std::size_t n);

// Present (at least 0.8) when the grid carries a format word within 2 bits in both copies,
// scored by how well its timing patterns agree.
std::optional<float> localization_score(std::span<const std::uint8_t> grid, std::size_t n);

// A sampler's answer for one module.
enum class Module : std::uint8_t { light, dark, outside };

// Is a candidate geometry of n modules per side worth decoding? The sampler is called as
// sampler(x, y) -> Module for integer module coordinates. Mirrored symbols pass through
// the transposed readings.
template <class Sampler>
bool plausible_image_header(std::size_t n, Sampler&& sampler) {
  // Copy 2 sits at n - 8 .. n - 1; below 8 modules some of its positions do not exist.
  if (n < 8) return false;
  std::uint32_t readings[4] = {0, 0, 0, 0};
  for (std::size_t copy = 0; copy < 2; ++copy) {
    for (std::size_t bit = 0; bit < 15; ++bit) {
      const ModulePosition p = copy == 0 ? format_copy1_position(bit) : format_copy2_position(bit, n);
      const Module straight = sampler(p.x, p.y);
      const Module transposed = sampler(p.y, p.x);
      if (straight == Module::outside || transposed == Module::outside) return false;
      if (straight == Module::dark) readings[2 * copy] |= 1u << bit;
      if (transposed == Module::dark) readings[2 * copy + 1] |= 1u << bit;
    }
  }
  bool near = false;
  for (std::uint16_t word : FORMAT_WORDS) {
    for (std::uint32_t reading : readings) near = near || hamming(word, reading) <= 3;
  }
  if (!near) return false;
  if (n < 17) return true;
  std::size_t mismatches = 0;
  for (std::size_t l = 8; l <= n - 9; ++l) {
    const Module expected = (l % 2 == 0) ? Module::dark : Module::light;
    if (sampler(l, std::size_t{6}) != expected) ++mismatches;
    if (sampler(std::size_t{6}, l) != expected) ++mismatches;
  }
  return 5 * mismatches <= 4 * n - 64;
}

}  // namespace barcode_multiformat::qr
