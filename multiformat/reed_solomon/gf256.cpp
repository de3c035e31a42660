/*
 * Builds the log and power tables of a 256-element field and uses them to repair Reed-Solomon
 * blocks in place. Field::correct drives the steps: syndromes, then the error locator from
 * berlekamp_massey, then error_positions, then a linear system for the error values. Each step can
 * reject the block, and a final evaluation of the repaired bytes confirms the result. Bytes are
 * polynomial coefficients, highest degree first.
 */
#include "multiformat/reed_solomon/gf256.hpp"

#include "multiformat/reed_solomon/berlekamp_massey.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace barcode_multiformat::reed_solomon {

Field Field::create(unsigned polynomial) {
  // Only a 9-bit polynomial with its x^8 term keeps doubling inside the byte range.
  assert(polynomial >= 0x100 && polynomial <= 0x1FF);
  Field field;
  unsigned value = 1;
  for (std::size_t i = 0; i < 255; ++i) {
    field.exp[i] = static_cast<std::uint8_t>(value);
    field.log[value] = i;
    value <<= 1;
    // Reduces as soon as x^8 appears: with polynomial 0x11D, 0x80 doubles to 0x100 and becomes
    // 0x1D.
    if (value & 0x100) value ^= polynomial;
    value &= 0xFF;
  }
  // Powers repeat with period 255, so exponent 255 reads the same value as exponent 0.
  for (std::size_t k = 255; k < field.exp.size(); ++k) field.exp[k] = field.exp[k - 255];
  return field;
}

namespace {

// r(alpha^power) by Horner's rule, r[0] the highest degree.
std::uint8_t evaluate_at_power(const Field& field, std::span<const std::uint8_t> block, std::size_t power) {
  const std::uint8_t x = field.pow_alpha(power);
  std::uint8_t value = 0;
  for (std::uint8_t byte : block) value = static_cast<std::uint8_t>(field.multiply(value, x) ^ byte);
  return value;
}

}  // namespace

std::vector<std::uint8_t> syndromes(const Field& field, std::span<const std::uint8_t> block,
                                    std::size_t ec_count, std::size_t first_root) {
  std::vector<std::uint8_t> result(ec_count);
  const std::size_t root = first_root % 255;
  // Both terms are reduced before adding, so a large first_root cannot overflow the sum.
  for (std::size_t i = 0; i < ec_count; ++i) result[i] = evaluate_at_power(field, block, (i % 255 + root) % 255);
  return result;
}

std::vector<std::size_t> error_positions(const Field& field, std::size_t length,
                                         std::span<const std::uint8_t> locator) {
  std::vector<std::size_t> positions;
  if (locator.empty()) return positions;
  const std::size_t degree = locator.size() - 1;
  for (std::size_t p = 0; p < length; ++p) {
    // Byte p is the coefficient of x^(length - 1 - p), and an error there makes the inverse of
    // that power a root of the locator. For length 26 and p = 0, the power is 25 and the inverse
    // has exponent 230.
    const std::size_t power = (length - 1 - p) % 255;
    const std::uint8_t x_inv = field.exp[(255 - power) % 255];
    std::uint8_t value = locator[degree];
    // The locator is stored lowest degree first, so Horner's rule runs from the back.
    for (std::size_t i = degree; i-- > 0;) value = static_cast<std::uint8_t>(field.multiply(value, x_inv) ^ locator[i]);
    if (value == 0) positions.push_back(p);
  }
  return positions;
}

Correction Field::correct(std::span<std::uint8_t> block, std::size_t ec_count, std::size_t first_root) const {
  const std::size_t n = block.size();
  const std::size_t e = ec_count;
  // Beyond 255 bytes two positions would share the same power and could not be told apart.
  if (n > 255 || e == 0 || e >= n) return {};
  const std::size_t root = first_root % 255;

  const std::vector<std::uint8_t> s = syndromes(*this, block, e, root);
  if (std::all_of(s.begin(), s.end(), [](std::uint8_t v) { return v == 0; })) return {true, 0};

  // The shortest locator C that generates the syndromes.
  std::vector<std::uint8_t> c;
  const std::size_t l = galois::berlekamp_massey(*this, std::span<const std::uint8_t>(s), c);
  // Each error needs two syndromes, one for its place and one for its value: 10 check bytes repair
  // at most 5 errors.
  if (l == 0 || 2 * l > e) return {};

  const std::vector<std::size_t> positions =
      error_positions(*this, n, std::span<const std::uint8_t>(c.data(), l + 1));
  // Fewer roots than the degree means that the locator does not describe l distinct errors inside
  // this block.
  if (positions.size() != l) return {};

  // Error values from the syndrome equations sum_j Y_j X_j^(i + root) = S_i, solved by
  // Gauss-Jordan elimination; row-major L x (L + 1).
  const std::size_t cols = l + 1;
  std::vector<std::uint8_t> matrix(l * cols);
  for (std::size_t i = 0; i < l; ++i) {
    const std::size_t power_i = (i + root) % 255;
    for (std::size_t j = 0; j < l; ++j) {
      const std::size_t locator_power = (n - 1 - positions[j]) % 255;
      matrix[i * cols + j] = exp[(locator_power * power_i) % 255];
    }
    matrix[i * cols + l] = s[i];
  }
  for (std::size_t col = 0; col < l; ++col) {
    std::size_t pivot_row = col;
    while (pivot_row < l && matrix[pivot_row * cols + col] == 0) ++pivot_row;
    if (pivot_row == l) return {};
    if (pivot_row != col) {
      for (std::size_t j = 0; j < cols; ++j) std::swap(matrix[pivot_row * cols + j], matrix[col * cols + j]);
    }
    // Copied first, because the division loop overwrites the pivot's own cell with 1.
    const std::uint8_t pivot = matrix[col * cols + col];
    for (std::size_t j = 0; j < cols; ++j) matrix[col * cols + j] = divide(matrix[col * cols + j], pivot);
    for (std::size_t r = 0; r < l; ++r) {
      if (r == col) continue;
      const std::uint8_t f = matrix[r * cols + col];
      if (f == 0) continue;
      for (std::size_t j = 0; j < cols; ++j) matrix[r * cols + j] ^= multiply(f, matrix[col * cols + j]);
    }
  }
  // Addition in this field is XOR, so adding the error value cancels it. Returns before this point
  // leave block untouched.
  for (std::size_t j = 0; j < l; ++j) block[positions[j]] ^= matrix[j * cols + l];

  // The system used only the first l of the e syndromes; checking all of them on the changed block
  // rejects a solution that does not fit the rest.
  for (std::size_t i = 0; i < e; ++i) {
    if (evaluate_at_power(*this, block, (i % 255 + root) % 255) != 0) return {};
  }
  return {true, l};
}

}  // namespace barcode_multiformat::reed_solomon
