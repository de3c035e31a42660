#pragma once
// EAN-13 / UPC-A from 95 module values: the code tables shared by every native EAN
// decoder, the check digit, and the least-squares module decoder.
#include "native-core/native.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace QUORVEL_NATIVE_NS::ean {

inline constexpr std::size_t module_count = 95;
inline constexpr std::size_t digit_count = 13;
using Digits = std::array<std::uint8_t, digit_count>;

// Code sets, in the order the blur templates index them.
enum class Set : std::uint8_t { L = 0, G = 1, R = 2 };

// L codes, most significant bit first: the digit's seven modules in reading order,
// 1 for a bar. R is the complement of L, G the reverse of R.
inline constexpr std::array<std::uint8_t, 10> l_codes = {0b0001101, 0b0011001, 0b0010011, 0b0111101,
                                                         0b0100011, 0b0110001, 0b0101111, 0b0111011,
                                                         0b0110111, 0b0001011};

// Module i (0-6) of digit d in a set, 1 for a bar.
constexpr std::uint8_t code_module(Set set, unsigned digit, unsigned i) {
  const unsigned l = l_codes[digit];
  switch (set) {
    case Set::L: return static_cast<std::uint8_t>((l >> (6 - i)) & 1u);
    case Set::R: return static_cast<std::uint8_t>(1u - ((l >> (6 - i)) & 1u));
    case Set::G: return static_cast<std::uint8_t>(1u - ((l >> i) & 1u));
  }
  return 0;
}

// Whether left position k (0-5) uses the G set for a leading digit f: bit 5 - k of the
// mask. Leading digit 0 is all L, so a UPC-A symbol reads with a leading 0.
inline constexpr std::array<std::uint8_t, 10> parity_masks = {0b000000, 0b001011, 0b001101, 0b001110,
                                                              0b010011, 0b011001, 0b011100, 0b010101,
                                                              0b010110, 0b011010};
constexpr bool uses_g(unsigned leading, unsigned position) {
  return ((parity_masks[leading] >> (5 - position)) & 1u) != 0;
}

// The leading digit whose parity pattern fits twelve digit fits best: the mean error over
// the six left digits, each in the set the pattern gives it, and the six right digits. A later
// pattern with exactly the best mean marks a tie, which a caller rejects.
struct Parity {
  float error = 0.0f;
  unsigned leading = 0;
  bool tie = false;
};
template <class DigitFit>
constexpr Parity best_parity(const std::array<DigitFit, 6>& left_l, const std::array<DigitFit, 6>& left_g,
                             const std::array<DigitFit, 6>& right) {
  Parity best;
  for (unsigned f = 0; f < 10; ++f) {
    float sum = 0.0f;
    for (unsigned k = 0; k < 6; ++k) sum += uses_g(f, k) ? left_g[k].error : left_l[k].error;
    for (unsigned k = 0; k < 6; ++k) sum += right[k].error;
    const float candidate = sum / 12.0f;
    if (f == 0 || candidate < best.error) {
      best = {candidate, f, false};
    } else if (candidate == best.error) {
      best.tie = true;
    }
  }
  return best;
}

// d0 + d2 + ... + d12 + 3 (d1 + d3 + ... + d11) is a multiple of 10.
constexpr bool check_digit_holds(const Digits& digits) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < digit_count; ++i) sum += (i % 2 == 0 ? 1u : 3u) * digits[i];
  return sum % 10 == 0;
}

// First module of digit position k (0-11, the six left digits then the six right ones).
constexpr std::size_t digit_start(std::size_t position) {
  return position < 6 ? 3 + 7 * position : 50 + 7 * (position - 6);
}

// The eleven guard modules and their ideal values, in the order their errors are summed.
inline constexpr std::array<std::uint8_t, 11> guard_modules = {0, 1, 2, 45, 46, 47, 48, 49, 92, 93, 94};
inline constexpr std::array<float, 11> guard_ideal = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};

// A module value is a darkness in [0, 1]; negative zero counts as 0.
constexpr bool valid_value(float v) { return v == v && v >= 0.0f && v <= 1.0f; }

struct Decoded {
  std::uint32_t status = 0;  // 1 when decoded
  float error = 0.0f;        // mean squared error of the twelve chosen digit codes
  float margin = 0.0f;       // smallest margin to a digit's second-best code
  float guard_error = 0.0f;  // mean squared error of the eleven guard modules
  Digits digits{};           // leading digit, six left digits, six right digits
};

// Least-squares decode of the 95 module values. `max_error` bounds the guard error and
// the digit error, `min_margin` the smallest digit margin (equality passes both).
Decoded decode(std::span<const float> modules, float max_error, float min_margin);

}  // namespace QUORVEL_NATIVE_NS::ean
