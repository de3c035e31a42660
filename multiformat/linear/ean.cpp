// EAN-13, UPC-A, EAN-8 and UPC-E with EAN-2 / EAN-5 add-ons.
#include <algorithm>
#include <array>
#include <cmath>

#include "multiformat/linear/decode.hpp"
#include "multiformat/linear/decoders.hpp"
#include "multiformat/records.hpp"

namespace barcode_multiformat::linear {

namespace {

using Pattern4 = std::array<std::uint8_t, 4>;

// Module widths of the L set, space first; the R set has the same widths bar first.
constexpr std::array<Pattern4, 10> l_set = {{{3, 2, 1, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {1, 4, 1, 1}, {1, 1, 3, 2},
                                             {1, 2, 3, 1}, {1, 1, 1, 4}, {1, 3, 1, 2}, {1, 2, 1, 3}, {3, 1, 1, 2}}};
// The G set: the L widths reversed.
constexpr std::array<Pattern4, 10> g_set = {{{1, 1, 2, 3}, {1, 2, 2, 2}, {2, 2, 1, 2}, {1, 1, 4, 1}, {2, 3, 1, 1},
                                             {1, 3, 2, 1}, {4, 1, 1, 1}, {2, 1, 3, 1}, {3, 1, 2, 1}, {2, 1, 1, 3}}};

// Parity of the six left digits (G = 1, first digit in the most significant bit) for
// the EAN-13 leading digits 0 to 9.
constexpr std::array<std::uint8_t, 10> ean13_parity = {0x00, 0x0B, 0x0D, 0x0E, 0x13, 0x19, 0x1C, 0x15, 0x16, 0x1A};
// UPC-E parity of number system 0 by check digit (G = 1); number system 1 is its complement.
constexpr std::array<std::uint8_t, 10> upce_parity = {0x38, 0x34, 0x32, 0x31, 0x2C, 0x26, 0x23, 0x2A, 0x29, 0x25};
// EAN-5 parity by checksum (G = 1).
constexpr std::array<std::uint8_t, 10> ean5_parity = {0x18, 0x14, 0x12, 0x11, 0x0C, 0x06, 0x03, 0x0A, 0x09, 0x05};

constexpr std::array<std::uint8_t, 3> guard3 = {1, 1, 1};
constexpr std::array<std::uint8_t, 5> guard5 = {1, 1, 1, 1, 1};
constexpr std::array<std::uint8_t, 6> guard6 = {1, 1, 1, 1, 1, 1};

constexpr float digit_limit = 0.23f;
constexpr float digit_margin = 0.012f;
constexpr float guard_limit = 0.25f;
// A guard whose bars and spaces differ by this much (as a gain) leans clearly one way.
constexpr float against_lean = 0.05f;

struct Fit {
  std::uint8_t digit = 0;
  float best = 10.0f;
  float second = 10.0f;
  bool accepted() const { return best < digit_limit && second - best > digit_margin; }
};

// Fits four widths against the ten patterns of one set after the gain correction.
std::optional<Fit> fit_digit(const float* w, const std::array<Pattern4, 10>& set, float gain) {
  const float module = (w[0] + w[1] + w[2] + w[3]) / 7.0f;
  const float c = gain * module;
  const float v[4] = {w[0] - c, w[1] + c, w[2] - c, w[3] + c};
  const float sum = v[0] + v[1] + v[2] + v[3];
  const float unit = sum / 7.0f;
  if (!(unit >= 0.65f)) return std::nullopt;
  Fit fit;
  for (std::uint8_t d = 0; d < 10; ++d) {
    // The deviations sum in pixels; divided by the digit's width always, so that a digit
    // many pixels per module wide is judged like a small one.
    float total = 0.0f;
    bool fits = true;
    for (std::size_t i = 0; i < 4 && fits; ++i) {
      const float dev = std::fabs(v[i] - static_cast<float>(set[d][i]) * unit);
      fits = dev <= unit;
      total += dev;
    }
    const float error = fits ? std::min(total / sum, 10.0f) : 10.0f;
    if (error < fit.best) {
      fit.second = fit.best;
      fit.best = error;
      fit.digit = d;
    } else if (error < fit.second) {
      fit.second = error;
    }
  }
  return fit;
}

struct Classified {
  std::uint8_t digit = 0;
  float error = 0.0f;
  bool g = false;
};

// A digit that carries parity: both sets are tried, G wins only when strictly better.
std::optional<Classified> classify_both(const float* w, float gain) {
  const auto l = fit_digit(w, l_set, gain);
  if (!l) return std::nullopt;  // the unit does not depend on the set
  const auto g = fit_digit(w, g_set, gain);
  const bool l_ok = l->accepted();
  const bool g_ok = g && g->accepted();
  if (l_ok && g_ok) {
    if (g->best < l->best) return Classified{g->digit, g->best, true};
    return Classified{l->digit, l->best, false};
  }
  if (l_ok) return Classified{l->digit, l->best, false};
  if (g_ok) return Classified{g->digit, g->best, true};
  return std::nullopt;
}

std::optional<Classified> classify_l(const float* w, float gain) {
  const auto l = fit_digit(w, l_set, gain);
  if (!l || !l->accepted()) return std::nullopt;
  return Classified{l->digit, l->best, false};
}

// Weights 1, 3, 1, 3 ... from the right.
bool weighted_check(std::span<const std::uint8_t> digits) {
  unsigned sum = 0;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) sum += digits[i] * (((n - 1 - i) % 2 == 0) ? 1u : 3u);
  return sum % 10 == 0;
}


// EAN-8 and UPC-E are short enough to lie inside a longer symbol: the left half of an
// EAN-13 or UPC-A, its middle guard and the first bar of its right half make a valid-looking
// UPC-E, and the space after that bar can be four modules wide. Spaces inside a symbol are
// at most four modules; the quiet zones of these two symbols are at least seven (the gap
// before an add-on too). Six modules keep one module for bars imaged wide or thin.
constexpr float short_symbol_quiet = 6.0f;

// Fit of a short separator or guard against module counts, as the add-on wants it.
bool addon_fit(const float* w, std::span<const std::uint8_t> pattern) {
  return pattern_error(std::span(w, pattern.size()), pattern) <= 0.23f;
}

// Whether the last digit of an add-on of `length` digits after a main symbol ending at e,
// on a line that ends in that digit's last bar, shows the whole bar: the line's end may cut
// it, and a digit whose last bar looks narrow spells another digit of the same parity (a "1"
// cut from two modules to one reads "5"). The four runs of a whole digit span seven modules,
// measured by the add-on's runs before it, to within half a module. Two digit patterns
// differ by a module in at least two widths, so a digit cut by less than that stays three
// times nearer its own pattern than any other; one cut by more is not read.
bool last_digit_whole(std::span<const float> runs, std::size_t e, std::size_t length) {
  const std::size_t last = e + 4 + 6 * (length - 1);
  float before = 0.0f;
  for (std::size_t i = e + 1; i < last; ++i) before += runs[i];
  // The guard's four modules, then nine for each digit and separator before the last digit.
  const float module = before / static_cast<float>(4 + 9 * (length - 1));
  const float digit = runs[last] + runs[last + 1] + runs[last + 2] + runs[last + 3];
  return std::fabs(digit - 7.0f * module) <= 0.5f * module;
}

// EAN-2 / EAN-5 after a main symbol ending at e.
std::optional<std::string> addon(std::span<const float> runs, std::size_t e, float m, float g) {
  const std::size_t n = runs.size();
  if (e + 14 > n) return std::nullopt;
  if (!(runs[e] >= 4.0f * m && runs[e] <= 30.0f * m)) return std::nullopt;
  static constexpr std::array<std::uint8_t, 3> guard = {1, 1, 2};
  static constexpr std::array<std::uint8_t, 2> separator = {1, 1};
  if (!addon_fit(runs.data() + e + 1, guard)) return std::nullopt;

  for (const std::size_t length : {std::size_t{5}, std::size_t{2}}) {
    const std::size_t a = e + 2 + 6 * length;
    if (a > n) continue;
    if (a < n && !quiet_run(runs, a, m, 4.0f)) continue;
    if (a == n && !last_digit_whole(runs, e, length)) continue;
    std::array<std::uint8_t, 5> digits{};
    unsigned parity = 0;
    bool ok = true;
    for (std::size_t i = 0; i < length && ok; ++i) {
      const std::size_t at = e + 4 + 6 * i;
      if (i > 0 && !addon_fit(runs.data() + at - 2, separator)) {
        ok = false;
        break;
      }
      const auto d = classify_both(runs.data() + at, -g);
      if (!d) {
        ok = false;
        break;
      }
      digits[i] = d->digit;
      parity = (parity << 1) | (d->g ? 1u : 0u);
    }
    if (!ok) continue;
    if (length == 2) {
      if (parity != (2u * digits[0] + digits[1]) % 4u) continue;
    } else {
      const unsigned sum = 3u * (digits[0] + digits[2] + digits[4]) + 9u * (digits[1] + digits[3]);
      if (parity != ean5_parity[sum % 10]) continue;
    }
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('0' + digits[i]));
    return text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Digit> digit(std::span<const float> widths, bool use_g, float gain) {
  if (widths.size() < 4) return std::nullopt;
  const auto fit = fit_digit(widths.data(), use_g ? g_set : l_set, gain);
  if (!fit || !fit->accepted()) return std::nullopt;
  return Digit{fit->digit, fit->best};
}

std::vector<std::uint8_t> expand_upce(std::span<const std::uint8_t> v) {
  if (v.size() != 8) return {};
  const std::uint8_t ns = v[0], d1 = v[1], d2 = v[2], d3 = v[3], d4 = v[4], d5 = v[5], d6 = v[6], c = v[7];
  switch (d6) {
    case 0:
    case 1:
    case 2:
      return {ns, d1, d2, d6, 0, 0, 0, 0, d3, d4, d5, c};
    case 3:
      return {ns, d1, d2, d3, 0, 0, 0, 0, 0, d4, d5, c};
    case 4:
      return {ns, d1, d2, d3, d4, 0, 0, 0, 0, 0, d5, c};
    default:
      return {ns, d1, d2, d3, d4, d5, 0, 0, 0, 0, d6, c};
  }
}

std::optional<Read> ean_upc(std::span<const float> runs, std::size_t s, FormatMask formats, bool sweep) {
  const std::size_t n = runs.size();
  if (s == 0 || s + 3 > n) return std::nullopt;
  // The quiet zone before the guard first: cheaper than the guard's fit, and most starts
  // fail it.
  const float m = (runs[s] + runs[s + 1] + runs[s + 2]) / 3.0f;
  if (!(runs[s - 1] >= (s == 1 ? 0.5f : 4.0f) * m)) return std::nullopt;
  if (!(error_adjusted(runs.subspan(s), guard3) <= guard_limit)) return std::nullopt;

  const float b = (runs[s] + runs[s + 2]) / 2.0f;
  const float p = runs[s + 1];
  const float g = std::clamp((b - p) / (b + p), -0.45f, 0.45f);
  const bool want_addon = (formats & (format::addon_look | format::addon_required)) != 0;
  const bool addon_required = (formats & format::addon_required) != 0;

  std::optional<Read> pending;
  auto fail_incomplete = [&](std::string_view fmt, std::size_t end, float error) {
    if (!sweep || pending) return;
    Read r;
    r.format = fmt;
    r.start = s;
    r.end = end;
    r.error = error;
    pending = std::move(r);
  };

  for (const std::size_t coded : {std::size_t{12}, std::size_t{8}, std::size_t{6}}) {
    if (coded == 12 && !(formats & (format::ean13 | format::upca))) continue;
    if (coded == 8 && !(formats & format::ean8)) continue;
    if (coded == 6 && !(formats & format::upce)) continue;
    const std::size_t length = coded == 12 ? 59 : coded == 8 ? 43 : 33;
    const std::size_t end = s + length;
    if (end > n) continue;
    const float quiet_modules = coded == 12 ? 4.0f : short_symbol_quiet;
    if (end < n && !quiet_run(runs, end, m, quiet_modules)) continue;
    if (coded != 12 && !quiet_run(runs, s - 1, m, quiet_modules)) continue;
    if (coded == 6) {
      if (!(error_adjusted(runs.subspan(end - 6), guard6) <= guard_limit)) continue;
    } else {
      if (!(error_adjusted(runs.subspan(s + 3 + 4 * (coded / 2)), guard5) <= guard_limit)) continue;
      if (!(error_adjusted(runs.subspan(end - 3), guard3) <= guard_limit)) continue;
    }

    std::array<float, 6> gains{};
    std::size_t gain_count = 0;
    auto add_gain = [&](float value) {
      // A repeated gain would repeat the same attempt.
      for (std::size_t i = 0; i < gain_count; ++i)
        if (gains[i] == value) return;
      gains[gain_count++] = value;
    };
    add_gain(g);
    add_gain(0.0f);
    if (coded == 8) {
      for (const float extra : {0.25f, -0.25f, 0.5f, -0.5f}) add_gain(extra);
    }

    for (std::size_t gi = 0; gi < gain_count; ++gi) {
      const float gain = gains[gi];
      std::array<std::uint8_t, 13> digits{};
      unsigned parity = 0;
      float error_sum = 0.0f;
      bool ok = true;
      for (std::size_t i = 0; i < coded; ++i) {
        const bool right = coded != 6 && i >= coded / 2;
        const std::size_t at = s + 3 + 4 * i + (right ? 5 : 0);
        std::optional<Classified> d;
        if (right) {
          d = classify_l(runs.data() + at, gain);
        } else if (coded == 8) {
          d = classify_l(runs.data() + at, -gain);
        } else {
          d = classify_both(runs.data() + at, -gain);
        }
        if (!d) {
          ok = false;
          break;
        }
        digits[i] = d->digit;
        error_sum += d->error;
        if (coded != 8 && !right) parity = (parity << 1) | (d->g ? 1u : 0u);
      }
      if (!ok) continue;
      const float error = error_sum / static_cast<float>(coded);

      Read read;
      read.start = s;
      read.end = end;
      read.error = error;
      if (coded == 12) {
        const auto* found = std::find(ean13_parity.begin(), ean13_parity.end(), static_cast<std::uint8_t>(parity));
        if (found == ean13_parity.end()) continue;
        const auto first = static_cast<std::uint8_t>(found - ean13_parity.begin());
        std::array<std::uint8_t, 13> all{};
        all[0] = first;
        std::copy_n(digits.begin(), 12, all.begin() + 1);
        if (first == 0 && (formats & format::upca)) {
          read.format = format::name_of<format::upca>;
          for (std::size_t i = 1; i < 13; ++i) read.text.push_back(static_cast<char>('0' + all[i]));
        } else {
          if (!(formats & format::ean13)) continue;
          read.format = format::name_of<format::ean13>;
          for (std::size_t i = 0; i < 13; ++i) read.text.push_back(static_cast<char>('0' + all[i]));
        }
        if (!weighted_check(all)) {
          fail_incomplete(read.format, end, error);
          continue;
        }
      } else if (coded == 8) {
        read.format = format::name_of<format::ean8>;
        const unsigned sum = 3u * (digits[0] + digits[2] + digits[4] + digits[6]) +
                             (digits[1] + digits[3] + digits[5] + digits[7]);
        if (sum % 10 != 0) {
          fail_incomplete(read.format, end, error);
          continue;
        }
        for (std::size_t i = 0; i < 8; ++i) read.text.push_back(static_cast<char>('0' + digits[i]));
      } else {
        read.format = format::name_of<format::upce>;
        int number_system = -1, check = -1;
        for (int ns = 0; ns < 2 && number_system < 0; ++ns) {
          for (int c = 0; c < 10; ++c) {
            const unsigned pattern = ns == 0 ? upce_parity[c] : (~upce_parity[c] & 0x3Fu);
            if (pattern == parity) {
              number_system = ns;
              check = c;
              break;
            }
          }
        }
        if (number_system < 0) continue;
        std::array<std::uint8_t, 8> values{};
        values[0] = static_cast<std::uint8_t>(number_system);
        std::copy_n(digits.begin(), 6, values.begin() + 1);
        values[7] = static_cast<std::uint8_t>(check);
        const auto expanded = expand_upce(values);
        if (!weighted_check(expanded)) {
          if (end < n && runs[end] >= 7.0f * m) fail_incomplete(read.format, end, error);
          continue;
        }
        for (const auto v : values) read.text.push_back(static_cast<char>('0' + v));
      }

      if (want_addon) {
        read.add_on = addon(runs, end, m, gain);
        if (!read.add_on && addon_required) {
          fail_incomplete(read.format, end, error);
          continue;
        }
      }
      // A strong correction against a clear lean of the guard's bars and spaces reads a
      // blurred symbol's edges inside out and can make another valid number of the same
      // runs: such a read is left to the gray-level decoding, as one that failed its check.
      if (coded == 8 && gain != g && gain != 0.0f && std::fabs(g) >= against_lean && gain * g < 0.0f) {
        fail_incomplete(read.format, end, error);
        continue;
      }
      read.complete = true;
      return read;
    }
  }
  return pending;
}

}  // namespace barcode_multiformat::linear
