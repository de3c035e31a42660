/*
 * Decodes module values that blur has smeared, by trying a fixed set of blur levels. For each
 * level whose guard pattern fits, read_level matches all digits against that level's templates and
 * scores the whole reading. decode_blurred takes the lowest score, then accepts it only if it is
 * clear in itself, clearly ahead of the next level, not contradicted by another good level, and
 * consistent with its check digit.
 */
#include "native-core/native.hpp"

#include "native-core/decoders/ean_blur.hpp"

#include <algorithm>
#include <cassert>
#include <limits>

namespace QUORVEL_NATIVE_NS::ean::blurred {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
// Holds one entry per level. Raising level_count requires another entry here, because a missing
// one would silently be all zeros.
constexpr std::array<std::array<float, 7>, level_count> guard_models = {guard_model(0), guard_model(1),
                                                                         guard_model(2)};

// Compared with a mean squared error, so a uniform deviation of about 0.1 per module is the limit.
constexpr float max_digit_error = 0.01f;
constexpr float min_digit_margin = 0.001f;
constexpr float min_parity_margin = 0.0002f;
constexpr float min_level_gap = 0.0002f;

// What one fitted level reads.
struct LevelRead {
  // While this is false the zeros below are not measurements; a score of 0 would otherwise look
  // perfect.
  bool fitted = false;
  float error = 0.0f;
  float margin = 0.0f;
  float guard = 0.0f;
  float parity_margin = 0.0f;
  float score = 0.0f;
  Digits digits{};
  bool good() const {
    return error <= max_digit_error && margin >= min_digit_margin && parity_margin >= min_parity_margin;
  }
};

// Requires the full 95 modules, since the digit spans are cut without a check; decode_blurred
// verifies the length first.
LevelRead read_level(std::span<const float> modules, std::span<const float, 7> guards, unsigned level) {
  LevelRead read;
  const GuardFit guard = guard_fit(guards, level);
  // Leaving here saves the 18 digit fits of a level that cannot win.
  if (!guard.fits) return read;
  std::array<DigitFit, 6> left_l, left_g, right;
  for (std::size_t k = 0; k < 6; ++k) {
    const std::span<const float, 7> l(modules.data() + digit_start(k), 7);
    const std::span<const float, 7> r(modules.data() + digit_start(k + 6), 7);
    left_l[k] = blurred_digit(l, level, 0);
    left_g[k] = blurred_digit(l, level, 1);
    right[k] = blurred_digit(r, level, 2);
  }
  // The runner-up pattern is kept as well, because its distance becomes parity_margin. That
  // distance is averaged over 12 digits: patterns whose summed errors differ by 0.0024 are 0.0002
  // apart.
  float best = infinity, second = infinity;
  unsigned leading = 0;
  for (unsigned f = 0; f < 10; ++f) {
    float sum = 0.0f;
    for (unsigned k = 0; k < 6; ++k) sum += uses_g(f, k) ? left_g[k].error : left_l[k].error;
    for (unsigned k = 0; k < 6; ++k) sum += right[k].error;
    const float candidate = sum / 12.0f;
    if (candidate < best) {
      second = best;
      best = candidate;
      leading = f;
    } else if (candidate < second) {
      second = candidate;
    }
  }
  read.digits[0] = static_cast<std::uint8_t>(leading);
  float margin = infinity;
  for (unsigned k = 0; k < 6; ++k) {
    const DigitFit& fit = uses_g(leading, k) ? left_g[k] : left_l[k];
    read.digits[1 + k] = fit.digit;
    margin = std::min(margin, fit.margin);
  }
  for (unsigned k = 0; k < 6; ++k) {
    read.digits[7 + k] = right[k].digit;
    margin = std::min(margin, right[k].margin);
  }
  read.fitted = true;
  read.error = best;
  read.margin = margin;
  read.guard = guard.residual;
  read.parity_margin = second - best;
  // Mean squared residual over the 67 modelled samples: 12 digits x 5 inner modules and
  // the 7 guard samples.
  read.score = (60.0f * best + 7.0f * guard.residual) / 67.0f;
  return read;
}

}  // namespace

GuardFit guard_fit(std::span<const float, 7> guard_samples, unsigned level) {
  assert(level < level_count);
  // The assertion disappears in builds with NDEBUG, so the range is tested again before indexing.
  if (level >= level_count) return {};
  const auto& expected = guard_models[level];
  float sum = 0.0f;
  for (unsigned i = 0; i < 7; ++i) {
    const float r = guard_samples[i] - expected[i];
    const float sq = r * r;
    // Limits a single sample to a deviation of 0.2. The mean test below is stricter for several:
    // two samples off by 0.18 pass here, but 0.0648 / 7 is about 0.0093 and fails.
    if (sq > 0.04f) return {};
    sum += sq;
  }
  const float mean = sum / 7.0f;
  // Written as a negation so that a NaN sample, which passes the test in the loop, is rejected
  // here.
  if (!(mean <= 0.008f)) return {};
  return {true, mean};
}

// Lets a caller discard a position from its seven guard samples alone, before any digit is fitted.
bool blurred_guard_possible(std::span<const float, 7> guard_samples) {
  for (const float g : guard_samples)
    if (!valid_value(g)) return false;
  for (unsigned level = 0; level < level_count; ++level)
    if (guard_fit(guard_samples, level).fits) return true;
  return false;
}

std::array<float, 7> gather_indexed(std::span<const float> values, std::span<const std::uint8_t, 7> indices) {
  std::array<float, 7> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    assert(indices[i] < values.size());
    // An index out of range yields NaN, which both guard_fit and blurred_guard_possible refuse.
    out[i] = indices[i] < values.size() ? values[indices[i]] : std::numeric_limits<float>::quiet_NaN();
  }
  return out;
}

DigitFit blurred_digit(std::span<const float, 7> values, unsigned level, unsigned set) {
  assert(level < level_count && set < 3);
  // Outside the decoder's own levels and sets nothing fits.
  if (level >= level_count || set >= 3) return {infinity, 0.0f, 0};
  const auto& table = templates[level][set];
  float best = infinity, second = infinity;
  std::uint8_t digit = 0;
  for (std::uint8_t d = 0; d < 10; ++d) {
    float sum = 0.0f;
    // Only modules 1 to 5 are compared: the outer two also take in darkness from whatever adjoins
    // the digit, which its template cannot know.
    for (unsigned m = 0; m < 5; ++m) {
      const float diff = values[m + 1] - table[d][m];
      sum += diff * diff;
    }
    const float error = sum / 5.0f;
    if (error < best) {
      second = best;
      best = error;
      digit = d;
    } else if (error < second) {
      second = error;
    }
  }
  // Two equally good digits give a margin of 0, which the caller's minimum rejects.
  return {best, second - best, digit};
}

Decoded decode_blurred(std::span<const float> modules) {
  Decoded out;
  if (modules.size() != module_count) return out;
  for (const float v : modules)
    if (!valid_value(v)) return out;
  const std::array<float, 7> guards = gather_indexed(modules, guard_sample_modules);

  std::array<LevelRead, level_count> reads{};
  unsigned chosen = level_count;
  float best = infinity, second = infinity;
  for (unsigned k = 0; k < level_count; ++k) {
    reads[k] = read_level(modules, guards, k);
    if (!reads[k].fitted) continue;
    // Levels that did not fit are skipped, so the first fitted one is taken whatever its score and
    // later ones must beat it strictly.
    if (chosen == level_count || reads[k].score < best) {
      if (chosen != level_count) second = best;
      best = reads[k].score;
      chosen = k;
    } else if (reads[k].score < second) {
      second = reads[k].score;
    }
  }
  if (chosen == level_count) return out;
  const LevelRead& read = reads[chosen];
  // Infinite when just one level fitted, which passes the gap test. Scores of 0.0040 and 0.0041
  // are too close and fail it.
  const float gap = second - best;
  if (!(read.error <= max_digit_error)) return out;
  if (!(read.margin >= min_digit_margin)) return out;
  if (!(read.parity_margin >= min_parity_margin)) return out;
  if (!(gap >= min_level_gap)) return out;
  // A level that lost on score but reads well with other digits makes the result ambiguous;
  // agreeing levels do no harm.
  for (unsigned k = 0; k < level_count; ++k)
    if (reads[k].fitted && reads[k].good() && reads[k].digits != read.digits) return out;
  if (!check_digit_holds(read.digits)) return out;
  out.status = 1;
  out.error = read.error;
  out.margin = read.margin;
  out.guard_error = read.guard;
  out.digits = read.digits;
  out.sigma = kernels[chosen].sigma;
  out.level_gap = gap;
  out.parity_margin = read.parity_margin;
  return out;
}

}  // namespace QUORVEL_NATIVE_NS::ean::blurred
