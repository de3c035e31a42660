#pragma once
// Berlekamp–Massey over a binary extension field, shared by the GF(256) and the GF(2^m)
// correction. The field gives multiply(a, b) and divide(a, b) (b non-zero) on its symbols.
#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace barcode_multiformat::galois {

// The shortest connection polynomial that generates the syndromes, written to `locator`
// lowest degree first (syndromes.size() + 1 coefficients, zero above the degree); returns its
// degree. The three polynomials keep their buffers for the whole run: copy and swap, no
// allocation per step.
template <typename Field, typename Symbol>
std::size_t berlekamp_massey(const Field& field, std::span<const Symbol> syndromes,
                             std::vector<Symbol>& locator) {
  const std::size_t e = syndromes.size();
  locator.assign(e + 1, 0);
  std::vector<Symbol> prev(e + 1, 0), saved(e + 1, 0);
  locator[0] = 1;
  prev[0] = 1;
  std::size_t degree = 0;
  std::size_t shift = 1;
  Symbol last = 1;
  for (std::size_t r = 0; r < e; ++r) {
    Symbol d = syndromes[r];
    for (std::size_t i = 1; i <= degree && i <= r; ++i)
      d ^= field.multiply(locator[i], syndromes[r - i]);
    if (d == 0) {
      ++shift;
      continue;
    }
    std::copy(locator.begin(), locator.end(), saved.begin());
    const Symbol scale = field.divide(d, last);
    for (std::size_t i = 0; i + shift <= e; ++i) locator[i + shift] ^= field.multiply(scale, prev[i]);
    if (2 * degree <= r) {
      degree = r + 1 - degree;
      std::swap(prev, saved);
      last = d;
      shift = 1;
    } else {
      ++shift;
    }
  }
  return degree;
}

}  // namespace barcode_multiformat::galois
