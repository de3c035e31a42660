#include "multiformat/reed_solomon/gf929.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace barcode_multiformat::reed_prime {

namespace {

constexpr std::uint64_t prime = 929;
constexpr std::uint64_t group_order = prime - 1;  // 3 generates all 928 non-zero elements
constexpr std::uint64_t generator = 3;

// Field elements are held below 929, so every product fits easily in 64 bits.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) { return a * b % prime; }
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return (a + b) % prime; }
std::uint64_t sub(std::uint64_t a, std::uint64_t b) { return (a + prime - b) % prime; }

std::uint64_t power(std::uint64_t base, std::uint64_t exponent) {
  std::uint64_t result = 1;
  base %= prime;
  while (exponent > 0) {
    if (exponent & 1) result = mul(result, base);
    base = mul(base, base);
    exponent >>= 1;
  }
  return result;
}

// 3^e with the exponent reduced modulo the group order.
std::uint64_t alpha(std::uint64_t e) { return power(generator, e % group_order); }

// Fermat: x^(p-2) is the inverse of a non-zero x.
std::uint64_t inverse(std::uint64_t x) { return power(x, prime - 2); }

// Horner evaluation of the block read as a polynomial, first codeword highest.
std::uint64_t eval_block(std::span<const Codeword> block, std::uint64_t x) {
  std::uint64_t result = 0;
  for (const Codeword c : block) result = add(mul(result, x), c);
  return result;
}

// Evaluation of a polynomial held lowest degree first.
std::uint64_t eval_low_first(const std::vector<std::uint64_t>& poly, std::size_t terms, std::uint64_t x) {
  std::uint64_t result = 0;
  for (std::size_t i = std::min(terms, poly.size()); i-- > 0;) result = add(mul(result, x), poly[i]);
  return result;
}

// Locator of position j in a block of n codewords: 3^(n-1-j); and its inverse.
std::uint64_t locator(std::size_t n, std::size_t j) { return alpha(n - 1 - j); }
std::uint64_t locator_inverse(std::size_t n, std::size_t j) {
  return alpha(group_order - (n - 1 - j) % group_order);
}

bool all_syndromes_vanish(std::span<const Codeword> block, std::size_t k) {
  for (std::size_t i = 1; i <= k; ++i) {
    if (eval_block(block, alpha(i)) != 0) return false;
  }
  return true;
}

}  // namespace

Correction correct(std::span<Codeword> block, std::size_t k, std::span<const std::size_t> erasures) {
  const std::size_t n = block.size();
  if (k >= n || n > 928 || erasures.size() > k) return {};
  if (std::any_of(block.begin(), block.end(), [](Codeword c) { return c > 928; })) return {};

  // S_1 … S_k, stored from index 0.
  std::vector<std::uint64_t> s(k);
  bool clean = true;
  for (std::size_t i = 0; i < k; ++i) {
    s[i] = eval_block(block, alpha(i + 1));
    clean = clean && s[i] == 0;
  }
  if (clean) return {true, 0};

  // Forney's modified syndromes: each erasure with locator X turns T_j into
  // T_(j+1) − X·T_j, which cancels that position's contribution and drops one value.
  std::vector<std::uint64_t> t(s);
  for (const std::size_t e : erasures) {
    if (e >= n) return {};
    const std::uint64_t x = locator(n, e);
    for (std::size_t j = 0; j + 1 < t.size(); ++j) t[j] = sub(t[j + 1], mul(x, t[j]));
    t.pop_back();
  }
  const std::size_t m = t.size();

  // Berlekamp–Massey over the modified syndromes; C lowest degree first.
  std::vector<std::uint64_t> c(m + 1, 0), b_poly(m + 1, 0), saved(m + 1, 0);
  c[0] = 1;
  b_poly[0] = 1;
  std::size_t degree = 0;
  std::size_t shift = 1;
  std::uint64_t last = 1;
  for (std::size_t r = 0; r < m; ++r) {
    std::uint64_t d = t[r];
    for (std::size_t j = 1; j <= degree && j <= r; ++j) d = add(d, mul(c[j], t[r - j]));
    if (d == 0) {
      ++shift;
      continue;
    }
    saved = c;
    const std::uint64_t scale = mul(d, inverse(last));
    for (std::size_t j = 0; j + shift <= m; ++j) c[j + shift] = sub(c[j + shift], mul(scale, b_poly[j]));
    if (2 * degree <= r) {
      degree = r + 1 - degree;
      b_poly.swap(saved);
      last = d;
      shift = 1;
    } else {
      ++shift;
    }
  }
  if (k < erasures.size() + 2 * degree) return {};

  // Chien search over the block's positions.
  std::vector<std::size_t> positions;
  for (std::size_t j = 0; j < n; ++j) {
    if (eval_low_first(c, degree + 1, locator_inverse(n, j)) == 0) positions.push_back(j);
  }
  if (positions.size() != degree) return {};

  positions.insert(positions.end(), erasures.begin(), erasures.end());
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  const std::size_t z = positions.size();
  if (z > k) return {};

  // Locator Λ(x) = Π (1 − X_j·x), evaluator Ω = S·Λ mod x^Z, and Λ'.
  std::vector<std::uint64_t> lam(z + 1, 0);
  lam[0] = 1;
  std::size_t lam_degree = 0;
  for (const std::size_t j : positions) {
    const std::uint64_t x = locator(n, j);
    for (std::size_t i = ++lam_degree; i > 0; --i) lam[i] = sub(lam[i], mul(x, lam[i - 1]));
  }
  std::vector<std::uint64_t> omega(z, 0);
  for (std::size_t i = 0; i < z; ++i) {
    for (std::size_t a = 0; a <= i && a < k; ++a) omega[i] = add(omega[i], mul(s[a], lam[i - a]));
  }
  std::vector<std::uint64_t> derivative(z, 0);
  for (std::size_t i = 0; i < z; ++i) derivative[i] = mul(lam[i + 1], (i + 1) % prime);

  for (const std::size_t j : positions) {
    const std::uint64_t x_inv = locator_inverse(n, j);
    const std::uint64_t denominator = eval_low_first(derivative, z, x_inv);
    if (denominator == 0) return {};
    const std::uint64_t value = mul(eval_low_first(omega, z, x_inv), inverse(denominator));
    block[j] = static_cast<Codeword>(add(block[j], value));
  }

  if (!all_syndromes_vanish(block, k)) return {};
  return {true, z};
}

}  // namespace barcode_multiformat::reed_prime
