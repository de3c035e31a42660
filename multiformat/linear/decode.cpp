#include "multiformat/linear/decode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "multiformat/linear/databar.hpp"
#include "multiformat/linear/decoders.hpp"
#include "multiformat/linear/expanded.hpp"
#include "multiformat/records.hpp"

namespace barcode_multiformat::linear {

namespace {

constexpr FormatMask retail_bits = format::ean13 | format::upca | format::ean8 | format::upce;
constexpr FormatMask addon_bits = format::addon_look | format::addon_required;

// The shortest run list worth walking: 16 runs when any non-retail symbology is asked
// for, else the run count of the shortest requested retail symbol.
std::size_t minimum_runs(FormatMask formats) {
  if ((formats & ~(retail_bits | addon_bits)) != 0) return 16;
  if (formats & format::upce) return 33;
  if (formats & format::ean8) return 43;
  return 59;
}

// Keeps the first complete read of a start, or else its first incomplete one.
struct StartResult {
  std::optional<Read> complete;
  std::optional<Read> pending;

  // Returns true when the start is settled by a complete read.
  bool offer(std::optional<Read>&& read) {
    if (!read) return false;
    if (read->complete) {
      complete = std::move(read);
      return true;
    }
    if (!pending) pending = std::move(read);
    return false;
  }
};

}  // namespace

std::vector<Read> decode(std::span<const float> runs, bool first_dark, FormatMask formats) {
  bool cap = false;
  return decode_impl(runs, first_dark, formats, false, cap);
}

std::vector<Read> decode_impl(std::span<const float> runs, bool first_dark, FormatMask formats,
                              bool sweep, bool& cap) {
  std::vector<Read> out;
  decode_into(runs, first_dark, formats, sweep, cap, out);
  return out;
}

void decode_into(std::span<const float> runs, bool first_dark, FormatMask formats, bool sweep,
                 bool& cap, std::vector<Read>& out) {
  const std::size_t n = runs.size();
  const std::size_t min = minimum_runs(formats);
  // Run i is dark when its parity matches the first run's colour.
  auto is_dark = [first_dark](std::size_t i) { return ((i & 1) == 0) == first_dark; };

  std::size_t s = first_dark ? 0 : 1;
  // One result, emptied at each start: constructing it anew clears its whole storage.
  StartResult result;
  while (s + min <= n) {
    result.complete.reset();
    result.pending.reset();
    // Every decoder is tried only while no earlier one settled the start.
    auto attempt = [&](bool wanted, auto&& decoder) {
      if (wanted && !result.complete) result.offer(decoder());
    };
    if (s == 0) {
      // Nothing lies before the bar: only the symbologies that tolerate that.
      attempt((formats & format::code39) != 0, [&] { return code39(runs, s, cap); });
    } else {
      const bool wide_space = s == 1 || runs[s - 1] >= 2.0f * runs[s];
      attempt(wide_space && (formats & retail_bits), [&] { return ean_upc(runs, s, formats, sweep); });
      if (formats & format::code128) {
        const float start_modules =
            (runs[s] + runs[s + 1] + runs[s + 2] + runs[s + 3] + runs[s + 4] + runs[s + 5]) / 11.0f;
        attempt(wide_space || runs[s - 1] >= 2.5f * start_modules, [&] { return code128(runs, s, sweep, cap); });
      }
      attempt(wide_space && (formats & format::code39), [&] { return code39(runs, s, cap); });
      attempt(wide_space && (formats & format::code93), [&] { return code93(runs, s, sweep, cap); });
    }
    if (formats & (format::databar_expanded | format::databar)) {
      // Both take the same first finder's runs, summed once (the loop keeps s + 16 <= n).
      float finder_sum = 0.0f;
      for (std::size_t i = 0; i < 5; ++i) finder_sum += runs[s + 9 + i];
      attempt((formats & format::databar_expanded) != 0, [&] { return expanded::decode(runs, s, finder_sum); });
      attempt((formats & format::databar) != 0, [&] { return databar::decode(runs, s, finder_sum); });
    }
    if (s >= 1) {
      const bool wide_space = s == 1 || runs[s - 1] >= 2.0f * runs[s];
      attempt(wide_space && (formats & format::itf), [&] { return itf(runs, s, cap); });
      attempt(wide_space && (formats & format::codabar), [&] { return codabar(runs, s, cap); });
    }

    if (result.complete) {
      const std::size_t e = result.complete->end;
      out.push_back(std::move(*result.complete));
      s = is_dark(e) ? e : e + 1;
      continue;
    }
    if (result.pending && sweep) out.push_back(std::move(*result.pending));
    s += 2;
  }
}

float pattern_error(std::span<const float> widths, std::span<const std::uint8_t> pattern) {
  const std::size_t k = pattern.size();
  if (widths.size() < k) return 10.0f;
  if (k == 0) return std::numeric_limits<float>::quiet_NaN();
  float total = 0.0f;
  unsigned modules = 0;
  for (std::size_t i = 0; i < k; ++i) {
    total += widths[i];
    modules += pattern[i];
  }
  if (modules == 0) return 10.0f;
  const float unit = total / static_cast<float>(modules);
  if (!(unit >= 0.65f)) return 10.0f;
  float deviation = 0.0f;
  for (std::size_t i = 0; i < k; ++i) {
    const float d = std::fabs(widths[i] - static_cast<float>(pattern[i]) * unit);
    if (d > unit) return 10.0f;
    deviation += d;
  }
  return deviation / total;
}

float error_adjusted(std::span<const float> widths, std::span<const std::uint8_t> pattern) {
  const std::size_t len = pattern.size();
  const std::size_t k = (len >= 3 && len <= 5) ? len : 6;
  if (pattern.size() < k || widths.size() < k) return 10.0f;
  float total = 0.0f;
  unsigned modules = 0;
  for (std::size_t i = 0; i < k; ++i) {
    total += widths[i];
    modules += pattern[i];
  }
  if (modules == 0) return 10.0f;
  float t = total / static_cast<float>(modules);
  if (!(t >= 0.65f)) return 10.0f;

  // Gain: how much the runs at even positions are wider, and those at odd positions
  // narrower, than the pattern predicts.
  float u = 0.0f;
  if (k % 2 == 0) {
    float acc = 0.0f;
    for (std::size_t i = 0; i < k; ++i) {
      const float d = widths[i] - static_cast<float>(pattern[i]) * t;
      acc += (i % 2 == 0) ? d : -d;
    }
    u = std::clamp(acc / static_cast<float>(k), -0.5f * t, 0.5f * t);
  } else if (std::all_of(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(k),
                         [](std::uint8_t p) { return p == 1; })) {
    float even = 0.0f, odd = 0.0f;
    std::size_t n_even = 0, n_odd = 0;
    for (std::size_t i = 0; i < k; ++i) {
      if (i % 2 == 0) {
        even += widths[i];
        ++n_even;
      } else {
        odd += widths[i];
        ++n_odd;
      }
    }
    const float e = even / static_cast<float>(n_even);
    const float o = odd / static_cast<float>(n_odd);
    t = (e + o) / 2.0f;
    u = std::clamp((e - o) / 2.0f, -0.5f * t, 0.5f * t);
  }

  float sum = 0.0f;
  for (std::size_t i = 0; i < k; ++i) {
    const float expected = static_cast<float>(pattern[i]) * t;
    const float d = (i % 2 == 0) ? std::fabs(widths[i] - expected - u) : std::fabs(widths[i] - expected + u);
    if (!(d <= t)) return 10.0f;
    sum += d;
    if (i == 0) sum += 0.1f * std::fabs(u);
  }
  return sum / total;
}

bool quiet(std::span<const float> runs, std::size_t before, std::size_t after, float unit) {
  const std::size_t n = runs.size();
  if (before == 0 || before > n) return false;
  const float need_before = (before - 1 == 0) ? 0.5f * unit : 5.0f * unit;
  if (!(runs[before - 1] >= need_before)) return false;
  if (after == n) return true;
  if (after > n) return false;
  const float need_after = (after == n - 1) ? 0.5f * unit : 5.0f * unit;
  return runs[after] >= need_after;
}

std::optional<WideBits> wide_bits_sorted(std::span<const float> widths, std::span<const float> sorted,
                                         std::size_t count, std::size_t wide_count) {
  if (count == 0 || count > 16 || wide_count == 0 || wide_count >= count || widths.size() < count ||
      sorted.size() < count) {
    return std::nullopt;
  }
  const std::size_t narrow_count = count - wide_count;
  float narrow = 0.0f;
  for (std::size_t i = 0; i < narrow_count; ++i) narrow += sorted[i];
  narrow /= static_cast<float>(narrow_count);
  if (!(narrow >= 0.65f)) return std::nullopt;
  float wide = 0.0f;
  for (std::size_t i = narrow_count; i < count; ++i) wide += sorted[i];
  wide /= static_cast<float>(wide_count);
  const float ratio = wide / narrow;
  if (!(ratio >= 1.45f && ratio <= 3.8f)) return std::nullopt;
  const float threshold = (sorted[narrow_count - 1] + sorted[narrow_count]) / 2.0f;

  WideBits out;
  float deviation = 0.0f, total = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const bool is_wide = widths[i] > threshold;
    const float d = std::fabs(widths[i] - (is_wide ? wide : narrow));
    if (d > 0.9f * narrow) return std::nullopt;
    out.bits = static_cast<std::uint16_t>((out.bits << 1) | (is_wide ? 1u : 0u));
    deviation += d;
    total += widths[i];
  }
  out.error = deviation / total;
  return out;
}

}  // namespace barcode_multiformat::linear
