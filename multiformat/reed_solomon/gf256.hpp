#pragma once
// Reed-Solomon correction over GF(256). The QR reader uses the field of 0x11D with first
// consecutive root 0, the Data Matrix reader the field of 0x12D with first root 1.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace barcode_multiformat::reed_solomon {

struct Correction {
  bool success = false;
  std::size_t corrected = 0;  // byte errors fixed in the block
};

// The arithmetic tables of GF(256) for one primitive polynomial, generator 2.
struct Field {
  std::array<std::size_t, 256> log{};  // log[0] is never read
  std::array<std::uint8_t, 512> exp{};  // exp[k] = 2^(k mod 255)

  // polynomial: the 9-bit primitive polynomial with its x^8 term (0x11D, 0x12D).
  static Field create(unsigned polynomial);

  // The field operations, named as in every field of the reader (reed_binary::Field too).
  std::uint8_t multiply(std::uint8_t a, std::uint8_t b) const {
    return (a == 0 || b == 0) ? 0 : exp[log[a] + log[b]];
  }
  // b must be non-zero.
  std::uint8_t divide(std::uint8_t a, std::uint8_t b) const {
    return a == 0 ? 0 : exp[log[a] + 255 - log[b]];
  }
  // Short spellings of the same two operations.
  std::uint8_t mul(std::uint8_t a, std::uint8_t b) const { return multiply(a, b); }
  std::uint8_t div(std::uint8_t a, std::uint8_t b) const { return divide(a, b); }
  // 2^(k mod 255)
  std::uint8_t pow_alpha(std::size_t k) const { return exp[k % 255]; }

  // Corrects one block in place (first byte = highest degree, the last ec_count bytes are
  // the check bytes). On failure the block content is unspecified.
  Correction correct(std::span<std::uint8_t> block, std::size_t ec_count, std::size_t first_root) const;
};

// S_i = r(alpha^((i + first_root) mod 255)) for i = 0 .. ec_count - 1.
std::vector<std::uint8_t> syndromes(const Field& field, std::span<const std::uint8_t> block,
                                    std::size_t ec_count, std::size_t first_root);

// Ascending byte positions p < length where the locator (coefficient i of x^i at index i)
// vanishes at alpha^-(length - 1 - p).
std::vector<std::size_t> error_positions(const Field& field, std::size_t length,
                                         std::span<const std::uint8_t> locator);

}  // namespace barcode_multiformat::reed_solomon
