/*
 * Builds power and logarithm tables for GF(2^m) and uses them to repair Reed–Solomon blocks of
 * 16-bit symbols. A correction runs in a fixed order: syndromes, Berlekamp–Massey for the locator
 * polynomial, a root search for the positions, a linear system for the magnitudes, then a second
 * syndrome pass over the changed block. The block is written only after the linear system has been
 * solved. The tables are filled once during creation and only read afterwards.
 */
#include "multiformat/reed_solomon/gf2m.hpp"

#include "multiformat/reed_solomon/berlekamp_massey.hpp"

#include <algorithm>
#include <utility>

namespace barcode_multiformat::reed_binary {

// Walks the powers of 2: each step shifts h left and folds an overflow back with poly. With m = 6
// and poly = 0x43, h runs 1, 2, 4, 8, 16, 32, then 64 ^ 67 = 3, so exp_[6] = 3 and log_[3] = 6.
Field Field::create(unsigned m, std::uint32_t poly) {
  Field field;
  if (m < 1 || m > max_bits) return field;
  const std::uint32_t size = std::uint32_t{1} << m;
  field.order_ = size - 1;
  field.mask_ = static_cast<std::uint16_t>(size - 1);
  field.exp_.assign(2 * std::size_t{size}, 0);
  field.log_.assign(size, 0);
  std::uint32_t h = 1;
  for (std::uint32_t i = 0; i < size - 1; ++i) {
    field.exp_[i] = static_cast<std::uint16_t>(h);
    field.log_[h] = i;
    h <<= 1;
    if (h & size) h ^= poly;
    // Keeps h a field element even for a polynomial given without its x^m term or
    // with stray high bits; for a proper polynomial this changes nothing.
    h &= size - 1;
  }
  // Repeats the powers with period order_, so the largest index used, 2·order_ − 1 in divide,
  // still falls inside the table.
  for (std::size_t i = field.order_; i < field.exp_.size(); ++i) field.exp_[i] = field.exp_[i - field.order_];
  return field;
}

std::uint16_t Field::multiply(std::uint16_t a, std::uint16_t b) const {
  a &= mask_;
  b &= mask_;
  if (a == 0 || b == 0) return 0;
  return exp_[log_[a] + log_[b]];
}

std::uint16_t Field::divide(std::uint16_t a, std::uint16_t b) const {
  a &= mask_;
  b &= mask_;
  if (a == 0 || b == 0) return 0;
  return exp_[log_[a] + order_ - log_[b]];
}

std::uint16_t Field::eval(std::span<const std::uint16_t> coefficients, std::uint16_t x) const {
  std::uint16_t result = 0;
  for (const std::uint16_t c : coefficients) result = static_cast<std::uint16_t>(multiply(result, x) ^ (c & mask_));
  return result;
}

std::vector<std::uint16_t> syndromes(const Field& field, std::span<const std::uint16_t> block, std::size_t ecc,
                                     std::size_t base) {
  std::vector<std::uint16_t> out(ecc, 0);
  const std::size_t order = field.order();
  if (order == 0) return out;
  // base is reduced before i is added, so a huge base cannot overflow the sum.
  for (std::size_t i = 0; i < ecc; ++i) out[i] = field.eval(block, field.exp((base % order + i) % order));
  return out;
}

std::vector<std::size_t> error_positions(const Field& field, std::span<const std::uint16_t> locator,
                                         std::size_t n) {
  std::vector<std::size_t> positions;
  const std::size_t order = field.order();
  if (order == 0 || locator.empty()) return positions;
  for (std::size_t k = 0; k < n; ++k) {
    // Exponent of the inverse locator: with order 63, n = 10 and k = 0 it is 63 − 9 = 54, and 9 +
    // 54 = 63 wraps to alpha^0. The outer modulo turns 63 into 0 for the last position.
    const std::uint16_t x_inv = field.exp((order - (n - 1 - k) % order) % order);
    std::uint16_t value = 0;
    for (std::size_t i = locator.size(); i-- > 0;) {
      value = static_cast<std::uint16_t>(field.multiply(value, x_inv) ^ locator[i]);
    }
    if (value == 0) positions.push_back(k);
  }
  return positions;
}

bool syndromes_vanish(const Field& field, std::span<const std::uint16_t> block, std::size_t ecc, std::size_t base) {
  const std::size_t order = field.order();
  if (order == 0) return ecc == 0;
  for (std::size_t i = 0; i < ecc; ++i) {
    if (field.eval(block, field.exp((base % order + i) % order)) != 0) return false;
  }
  return true;
}

Correction Field::correct(std::span<std::uint16_t> block, std::size_t ecc, std::size_t base) const {
  const std::size_t n = block.size();
  if (ecc == 0 || ecc >= n || n > order_) return {};
  // eval masks its coefficients, so an oversized symbol would otherwise be evaluated as a
  // different, smaller one.
  if (std::any_of(block.begin(), block.end(), [&](std::uint16_t s) { return s > mask_; })) return {};

  const std::vector<std::uint16_t> s = syndromes(*this, block, ecc, base);
  if (std::all_of(s.begin(), s.end(), [](std::uint16_t v) { return v == 0; })) return {true, 0};

  // Connection polynomial Lambda, lowest degree first.
  std::vector<std::uint16_t> lambda;
  const std::size_t degree =
      galois::berlekamp_massey(*this, std::span<const std::uint16_t>(s), lambda);
  // ecc syndromes can locate at most ecc / 2 errors: with ecc = 5, degree 2 passes and degree 3 is
  // refused.
  if (degree == 0 || 2 * degree > ecc) return {};

  const std::vector<std::size_t> positions =
      error_positions(*this, std::span<const std::uint16_t>(lambda.data(), degree + 1), n);
  // The locator must have as many distinct roots inside the block as its degree; otherwise it does
  // not describe a correctable pattern.
  if (positions.size() != degree) return {};

  // Magnitudes from S_r = sum_c e_c · X_c^(base + r), solved by Gauss–Jordan elimination.
  const std::size_t cols = degree + 1;
  std::vector<std::uint16_t> m(degree * cols, 0);
  for (std::size_t r = 0; r < degree; ++r) {
    const std::uint64_t power = (base % order_ + r) % order_;
    for (std::size_t c = 0; c < degree; ++c) {
      m[r * cols + c] = exp_[(power * (n - 1 - positions[c])) % order_];
    }
    m[r * cols + degree] = s[r];
  }
  for (std::size_t j = 0; j < degree; ++j) {
    std::size_t pivot_row = j;
    while (pivot_row < degree && m[pivot_row * cols + j] == 0) ++pivot_row;
    if (pivot_row == degree) return {};
    if (pivot_row != j) {
      std::swap_ranges(m.begin() + static_cast<std::ptrdiff_t>(pivot_row * cols),
                       m.begin() + static_cast<std::ptrdiff_t>((pivot_row + 1) * cols),
                       m.begin() + static_cast<std::ptrdiff_t>(j * cols));
    }
    // Copied first, because the loop below overwrites this cell with 1 on its first step.
    const std::uint16_t pivot = m[j * cols + j];
    for (std::size_t c = j; c < cols; ++c) m[j * cols + c] = divide(m[j * cols + c], pivot);
    for (std::size_t r = 0; r < degree; ++r) {
      const std::uint16_t f = m[r * cols + j];
      if (r == j || f == 0) continue;
      // XOR is subtraction here. Clearing the column above and below the pivot leaves each
      // magnitude in the last column, with no back substitution.
      for (std::size_t c = j; c < cols; ++c) m[r * cols + c] ^= multiply(f, m[j * cols + c]);
    }
  }
  for (std::size_t c = 0; c < degree; ++c) block[positions[c]] ^= m[c * cols + degree];

  // The system used only the first degree syndromes; this pass confirms that the remaining ones
  // vanish too.
  if (!syndromes_vanish(*this, block, ecc, base)) return {};
  return {true, degree};
}

}  // namespace barcode_multiformat::reed_binary
