/*
 * Decodes sharp module values by least squares against the ideal codes. Guards are tested first,
 * then each digit is fitted in every set it could use, and the parity pattern chosen over all
 * twelve digits settles the leading digit and the set of each left digit. The result keeps status
 * 0 until the error, tie, margin and check digit tests have all passed.
 */
#include "native-core/native.hpp"

#include "native-core/decoders/ean.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace QUORVEL_NATIVE_NS::ean {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

// Best digit of one set at one position: lowest error, the lower digit on ties.
struct Fit {
  // Infinity lets the first candidate always win and the next one always become second.
  float error = infinity;
  float second = infinity;
  std::uint8_t digit = 0;
  float margin() const { return second - error; }
};

// The ideal module values of every code, built once at compile time.
struct CodeTable {
  std::array<std::array<std::array<float, 7>, 10>, 3> values{};
};
constexpr CodeTable make_codes() {
  CodeTable t;
  for (unsigned s = 0; s < 3; ++s)
    for (unsigned d = 0; d < 10; ++d)
      for (unsigned i = 0; i < 7; ++i) t.values[s][d][i] = code_module(static_cast<Set>(s), d, i);
  return t;
}
constexpr CodeTable codes = make_codes();

Fit fit_digit(const float* values, Set set) {
  Fit fit;
  const auto& table = codes.values[static_cast<unsigned>(set)];
  for (std::uint8_t d = 0; d < 10; ++d) {
    float sum = 0.0f;
    for (unsigned i = 0; i < 7; ++i) {
      const float diff = values[i] - table[d][i];
      sum += diff * diff;
    }
    const float error = sum / 7.0f;
    // Strict comparison keeps the lower digit on a tie; the equal error then lands in second,
    // giving a margin of 0.
    if (error < fit.error) {
      fit.second = fit.error;
      fit.error = error;
      fit.digit = d;
    } else if (error < fit.second) {
      fit.second = error;
    }
  }
  return fit;
}

}  // namespace

Decoded decode(std::span<const float> modules, float max_error, float min_margin) {
  Decoded out;
  if (modules.size() != module_count) return out;
  for (const float v : modules)
    if (!valid_value(v)) return out;
  if (!(std::isfinite(max_error) && max_error >= 0.0f)) return out;
  if (!(std::isfinite(min_margin) && min_margin >= 0.0f)) return out;

  float guard_sum = 0.0f;
  for (std::size_t i = 0; i < guard_modules.size(); ++i) {
    const float diff = modules[guard_modules[i]] - guard_ideal[i];
    guard_sum += diff * diff;
  }
  // One guard module that is fully wrong already costs 1/11, about 0.09.
  const float guard_error = guard_sum / 11.0f;
  if (guard_error > max_error) return out;

  std::array<Fit, 6> left_l, left_g, right;
  // Left digits are fitted in both sets because their parity is unknown until best_parity has run.
  for (std::size_t k = 0; k < 6; ++k) {
    left_l[k] = fit_digit(modules.data() + digit_start(k), Set::L);
    left_g[k] = fit_digit(modules.data() + digit_start(k), Set::G);
    right[k] = fit_digit(modules.data() + digit_start(k + 6), Set::R);
  }

  const auto [best, leading, tie] = best_parity(left_l, left_g, right);

  Digits digits{};
  digits[0] = static_cast<std::uint8_t>(leading);
  float margin = infinity;
  for (unsigned k = 0; k < 6; ++k) {
    // For leading digit 5 the mask 011001 selects G at positions 1, 2 and 5.
    const Fit& fit = uses_g(leading, k) ? left_g[k] : left_l[k];
    digits[1 + k] = fit.digit;
    margin = std::min(margin, fit.margin());
  }
  for (unsigned k = 0; k < 6; ++k) {
    digits[7 + k] = right[k].digit;
    margin = std::min(margin, right[k].margin());
  }

  // A parity tie is tested separately, since the digit margins do not show it.
  if (best > max_error || tie || margin < min_margin) return out;
  if (!check_digit_holds(digits)) return out;
  out.status = 1;
  out.error = best;
  out.margin = margin;
  out.guard_error = guard_error;
  out.digits = digits;
  return out;
}

}  // namespace QUORVEL_NATIVE_NS::ean
