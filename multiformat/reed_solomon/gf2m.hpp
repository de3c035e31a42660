#pragma once
// Reed–Solomon error correction over the binary extension fields GF(2^m) used by the
// Aztec (mode message, runes and data) and MaxiCode readers.
//
// Blocks are highest-degree coefficient first: block[k] is the coefficient of
// x^(n-1-k), so position k has the error locator alpha^(n-1-k).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace barcode_multiformat::reed_binary {

// Outcome of a correction; `corrected` is meaningful only when `ok` is set.
struct Correction {
  bool ok = false;
  std::size_t corrected = 0;
};

// The arithmetic tables of GF(2^m) with generator alpha = 2. Immutable once built.
class Field {
 public:
  // Largest symbol size the 16-bit tables hold.
  static constexpr unsigned max_bits = 16;

  // Builds GF(2^m) for the primitive polynomial `poly` given with its x^m term
  // (for instance m = 6, poly = 0x43). A symbol size outside 1 … 16 gives an empty
  // field whose every correction is refused.
  static Field create(unsigned m, std::uint32_t poly);

  // Number of non-zero elements, 2^m - 1 (0 for an empty field).
  std::size_t order() const { return order_; }
  // alpha^i for 0 ≤ i < 2·2^m; the upper half repeats the lower one so that sums and
  // differences of logarithms need no modulo.
  std::uint16_t exp(std::size_t i) const { return exp_[i]; }

  std::uint16_t multiply(std::uint16_t a, std::uint16_t b) const;
  // a / b for b ≠ 0.
  std::uint16_t divide(std::uint16_t a, std::uint16_t b) const;

  // Horner evaluation of a polynomial (highest degree first) at x. Empty → 0,
  // x = 0 → the constant coefficient. Values are taken modulo 2^m so that a value
  // outside the field can never index past the tables.
  std::uint16_t eval(std::span<const std::uint16_t> coefficients, std::uint16_t x) const;

  // Corrects in place a block whose last `ecc` symbols are check symbols of the code
  // whose generator has the roots alpha^base … alpha^(base+ecc-1). Refuses (ok = false)
  // ecc = 0, ecc ≥ n, n > 2^m - 1, a symbol ≥ 2^m and uncorrectable blocks. Refusals
  // before the final check leave the block untouched; a block that fails the final
  // check keeps the attempted corrections and must be discarded by the caller.
  Correction correct(std::span<std::uint16_t> block, std::size_t ecc, std::size_t base) const;

 private:
  std::vector<std::uint16_t> exp_;
  std::vector<std::uint64_t> log_;
  std::size_t order_ = 0;
  std::uint16_t mask_ = 0;
};

// S_i = block(alpha^((i + base) mod order)) for i = 0 … ecc-1.
std::vector<std::uint16_t> syndromes(const Field& field, std::span<const std::uint16_t> block, std::size_t ecc,
                                     std::size_t base);

// Chien search: the block positions k (ascending) at which the locator polynomial
// (`locator`, lowest degree first, degree = size - 1) vanishes at alpha^-(n-1-k).
std::vector<std::size_t> error_positions(const Field& field, std::span<const std::uint16_t> locator,
                                         std::size_t n);

// True when all ecc syndromes of the block are zero (stops at the first that is not).
bool syndromes_vanish(const Field& field, std::span<const std::uint16_t> block, std::size_t ecc, std::size_t base);

}  // namespace barcode_multiformat::reed_binary
