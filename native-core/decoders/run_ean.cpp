/*
 * Reads a symbol by fitting each digit's four widths to whole-module patterns. For every digit
 * position a matrix of squared differences is built once and then searched for the best digit in a
 * set; left digits are searched in both L and G, because the leading digit is known only from
 * which mix of the two fits best. The visual-evidence decode joins these steps and filters the
 * result by error and margin. The guard-based bias correction stands apart: the decode does not
 * call it, and its widths have to be passed to a decode afterwards. Nothing is kept between calls.
 */
#include "native-core/native.hpp"

#include "native-core/decoders/run_ean.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace QUORVEL_NATIVE_NS::run_ean {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

// Element widths in modules of every code: four runs of 1-4 modules summing to seven,
// the first run being the code's first module. R has the widths of L.
using WidthTable = std::array<std::array<std::uint8_t, 4>, 10>;
// Each colour change between neighbouring modules opens the next run, so L digit 0, 0001101,
// becomes 3, 2, 1, 1. Colour itself is dropped, which is why one table can serve both L and R.
constexpr WidthTable make_widths(ean::Set set) {
  WidthTable t{};
  for (unsigned d = 0; d < 10; ++d) {
    unsigned run = 0;
    for (unsigned i = 0; i < 7; ++i) {
      if (i > 0 && ean::code_module(set, d, i) != ean::code_module(set, d, i - 1)) ++run;
      ++t[d][run];
    }
  }
  return t;
}
constexpr WidthTable l_widths = make_widths(ean::Set::L);
constexpr WidthTable g_widths = make_widths(ean::Set::G);
static_assert(l_widths[0] == std::array<std::uint8_t, 4>{3, 2, 1, 1});
static_assert(g_widths[0] == std::array<std::uint8_t, 4>{1, 1, 2, 3});
static_assert(make_widths(ean::Set::R) == l_widths);

// Bars have even indices and spaces odd ones throughout the symbol. The guards are elements 0-2,
// 27-31 and 56-58; the middle one begins and ends with a space.
constexpr std::array<std::uint8_t, 6> guard_bars = {0, 2, 28, 30, 56, 58};
constexpr std::array<std::uint8_t, 5> guard_spaces = {1, 27, 29, 31, 57};
constexpr std::array<std::uint8_t, 11> guard_elements = {0, 1, 2, 27, 28, 29, 30, 31, 56, 57, 58};

// First element of digit position k (0-11).
constexpr std::size_t digit_element(std::size_t k) { return k < 6 ? 3 + 4 * k : 32 + 4 * (k - 6); }

// Strictly positive widths keep the later divisions by sums away from zero; the comparison also
// refuses NaN.
bool valid_widths(std::span<const float> widths) {
  if (widths.size() != element_count) return false;
  for (const float w : widths)
    if (!(std::isfinite(w) && w > 0.0f)) return false;
  return true;
}

// The symbol is 95 modules wide: guards of 3, 5 and 3 plus twelve digits of 7.
float module_estimate(std::span<const float> widths) {
  float sum = 0.0f;
  for (const float w : widths) sum += w;
  return sum / 95.0f;
}

// Bias and unit of one guard, and where it lies.
struct GuardBias {
  float bias = 0.0f;
  float unit = 0.0f;
  float position = 0.0f;
};

}  // namespace

// Equal errors keep the lower digit. An all-infinite matrix leaves digit 0 with infinite error and
// a NaN margin, so limits on a fit must be written to fail on NaN.
DigitFit digit_from_errors(const ErrorMatrix& errors, char set) {
  const WidthTable& table = set == 'G' ? g_widths : l_widths;
  float best = infinity, second = infinity;
  std::uint8_t digit = 0;
  for (std::uint8_t d = 0; d < 10; ++d) {
    float sum = 0.0f;
    // Widths 6, 4, 2, 2 normalise to 3, 2, 1, 1: L digit 0 costs 0, while digits 1 and 9 come next
    // at 0.25 * 2 = 0.5, giving a margin of 0.5.
    for (unsigned j = 0; j < 4; ++j) sum += errors[4 * j + (table[d][j] - 1u)];
    const float error = 0.25f * sum;
    if (error < best) {
      second = best;
      best = error;
      digit = d;
    } else if (error < second) {
      second = error;
    }
  }
  return {digit, best, second - best};
}

ErrorMatrix digit_errors(std::span<const float> widths) {
  ErrorMatrix errors{};
  assert(widths.size() >= 4);
  if (widths.size() < 4) {
    errors.fill(infinity);
    return errors;
  }
  float sum = 0.0f;
  for (const float w : widths) sum += w;
  for (unsigned j = 0; j < 4; ++j) {
    // Scaling by the digit's own sum cancels its module size, but not a bar/space bias: two bars
    // and two spaces shift in opposite directions and leave the sum unchanged.
    const float normalised = widths[j] * 7.0f / sum;
    for (unsigned m = 1; m <= 4; ++m) {
      const float diff = normalised - static_cast<float>(m);
      errors[4 * j + (m - 1)] = diff * diff;
    }
  }
  return errors;
}

Widths bias_adjusted_widths(std::span<const float> widths, float bias) {
  assert(widths.size() >= element_count);
  Widths out{};
  const std::size_t n = std::min(widths.size(), element_count);
  // A bias larger than a bar gives a zero or negative width here; valid_widths refuses such a list
  // when it is decoded.
  for (std::size_t i = 0; i < n; ++i) out[i] = i % 2 == 0 ? widths[i] - bias : widths[i] + bias;
  return out;
}

std::optional<VisualRead> decode_visual_evidence(std::span<const float> widths) {
  if (!valid_widths(widths)) return std::nullopt;
  const float module = module_estimate(widths);
  // Finite widths can still add up to infinity, so the mean is tested again. The negated form also
  // rejects NaN.
  if (!(std::isfinite(module) && module >= 0.8f)) return std::nullopt;
  for (const std::uint8_t g : guard_elements)
    if (!(std::fabs(widths[g] / module - 1.0f) <= 0.65f)) return std::nullopt;

  std::array<DigitFit, 6> left_l, left_g, right;
  for (std::size_t k = 0; k < 12; ++k) {
    const float* w = widths.data() + digit_element(k);
    const float sum = w[0] + w[1] + w[2] + w[3];
    const float unit = sum / 7.0f;
    // The digit's local module may drift from the symbol's mean, but only within these limits; the
    // element ratios below are then taken against the local module.
    if (!(unit >= 0.55f * module && unit <= 1.8f * module)) return std::nullopt;
    for (unsigned j = 0; j < 4; ++j) {
      const float ratio = w[j] / unit;
      if (!(ratio >= 0.4f && ratio <= 4.6f)) return std::nullopt;
    }
    const ErrorMatrix errors = digit_errors(std::span<const float>(w, 4));
    if (k < 6) {
      left_l[k] = digit_from_errors(errors, 'L');
      left_g[k] = digit_from_errors(errors, 'G');
    } else {
      right[k - 6] = digit_from_errors(errors, 'R');
    }
  }

  const auto [best, leading, tie] = ean::best_parity(left_l, left_g, right);

  VisualRead read;
  read.digits[0] = static_cast<std::uint8_t>(leading);
  float worst = 0.0f, margin = infinity;
  for (unsigned k = 0; k < 12; ++k) {
    // Only the fits that the chosen leading digit uses count towards the worst error and the
    // margin; the unused L or G alternative has no say.
    const DigitFit& fit = k < 6 ? (ean::uses_g(leading, k) ? left_g[k] : left_l[k]) : right[k - 6];
    read.digits[1 + k] = fit.digit;
    worst = std::max(worst, fit.error);
    margin = std::min(margin, fit.margin);
  }
  // The mean alone could hide one bad digit: eleven errors of 0.08 and one of 0.5 average 0.115,
  // yet the worst-digit limit refuses them.
  if (tie || !(best <= 0.12f) || !(worst <= 0.35f) || !(margin >= 0.05f)) return std::nullopt;
  read.error = best;
  read.margin = margin;
  return read;
}

std::optional<Widths> guard_bias_widths(std::span<const float> widths) {
  if (!valid_widths(widths)) return std::nullopt;
  const float module = module_estimate(widths);
  Widths out{};

  // One bias for the whole symbol from the middle guard bars and spaces.
  if (std::isfinite(module) && module >= 0.8f) {
    std::array<float, 6> bars{};
    std::array<float, 5> spaces{};
    for (std::size_t i = 0; i < bars.size(); ++i) bars[i] = widths[guard_bars[i]];
    for (std::size_t i = 0; i < spaces.size(); ++i) spaces[i] = widths[guard_spaces[i]];
    // Medians keep one odd guard element from setting the bias; that element must still pass the
    // residual tests below.
    std::sort(bars.begin(), bars.end());
    std::sort(spaces.begin(), spaces.end());
    const float bar = (bars[2] + bars[3]) / 2.0f;
    const float space = spaces[2];
    // Ink spread adds to bars what it takes from spaces: bars of 5 and spaces of 3 give bias 1 and
    // unit 4.
    const float bias = (bar - space) / 2.0f;
    const float unit = (bar + space) / 2.0f;
    bool holds = std::fabs(bias) >= 0.04f * module && std::fabs(bias) <= 0.4f * module &&
                 unit >= 0.7f * module && unit <= 1.3f * module;
    for (const std::uint8_t i : guard_bars) holds = holds && std::fabs(widths[i] - bias - unit) <= 0.35f * module;
    for (const std::uint8_t i : guard_spaces) holds = holds && std::fabs(widths[i] + bias - unit) <= 0.35f * module;
    if (holds) return bias_adjusted_widths(widths, bias);
  }

  // Otherwise a bias per guard, interpolated along the symbol.
  if (!(module >= 0.8f)) return std::nullopt;
  // Element centres are distances from the symbol's first edge, in the same unit as the widths,
  // and serve as the interpolation axis.
  std::array<float, element_count> centres{};
  float offset = 0.0f;
  for (std::size_t i = 0; i < element_count; ++i) {
    centres[i] = offset + widths[i] / 2.0f;
    offset += widths[i];
  }
  struct Guard {
    std::uint8_t first, count;
  };
  constexpr std::array<Guard, 3> guards = {{{0, 3}, {27, 5}, {56, 3}}};
  std::array<GuardBias, 3> local{};
  bool noticeable = false;
  for (std::size_t g = 0; g < guards.size(); ++g) {
    float bar_sum = 0.0f, space_sum = 0.0f, centre_sum = 0.0f;
    unsigned bar_count = 0, space_count = 0;
    for (unsigned e = guards[g].first; e < guards[g].first + guards[g].count; ++e) {
      // Each guard has at least one bar and one space, so neither count can be zero in the
      // divisions below.
      if (e % 2 == 0) {
        bar_sum += widths[e];
        ++bar_count;
      } else {
        space_sum += widths[e];
        ++space_count;
      }
      centre_sum += centres[e];
    }
    const float bar = bar_sum / static_cast<float>(bar_count);
    const float space = space_sum / static_cast<float>(space_count);
    const float bias = (bar - space) / 2.0f;
    const float unit = (bar + space) / 2.0f;
    if (!(unit >= 0.55f * module && unit <= 1.8f * module && std::fabs(bias) <= 0.4f * unit)) return std::nullopt;
    for (unsigned e = guards[g].first; e < guards[g].first + guards[g].count; ++e) {
      const float residual = e % 2 == 0 ? widths[e] - bias - unit : widths[e] + bias - unit;
      if (!(std::fabs(residual) <= 0.35f * unit)) return std::nullopt;
    }
    // One guard with a bias of 4% of its unit is enough; if all three stay below that, there is
    // nothing worth correcting.
    noticeable = noticeable || std::fabs(bias) >= 0.04f * unit;
    local[g] = GuardBias{bias, unit, centre_sum / static_cast<float>(guards[g].count)};
  }
  if (!noticeable) return std::nullopt;
  for (std::size_t i = 0; i < element_count; ++i) {
    const bool after_centre = centres[i] > local[1].position;
    const GuardBias& a = after_centre ? local[1] : local[0];
    const GuardBias& b = after_centre ? local[2] : local[1];
    // Elements outside the outer guards' centres take that guard's bias unchanged. Between centres
    // it is linear: halfway from 0.2 to 0.6 gives 0.4.
    const float t = std::clamp((centres[i] - a.position) / (b.position - a.position), 0.0f, 1.0f);
    const float bias = a.bias + t * (b.bias - a.bias);
    out[i] = i % 2 == 0 ? widths[i] - bias : widths[i] + bias;
  }
  return out;
}

}  // namespace QUORVEL_NATIVE_NS::run_ean
