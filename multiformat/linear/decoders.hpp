#pragma once
// The symbology decoders the run decoder tries at one start. Each returns a complete
// read, an incomplete one (only when `sweep` is set) or nothing; `s` is always a bar.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "multiformat/linear/decode.hpp"

namespace barcode_multiformat::linear {

// EAN-13, UPC-A, EAN-8, UPC-E with add-ons; s >= 1.
std::optional<Read> ean_upc(std::span<const float> runs, std::size_t s, FormatMask formats, bool sweep);

// Code 128 (s >= 1). Sets `cap` when no stop came within 255 codes after the start.
std::optional<Read> code128(std::span<const float> runs, std::size_t s, bool sweep, bool& cap);

struct PatternFit {
  std::size_t code = 0;
  float error = 0.0f;
};
using C128Match = PatternFit;

// The table entry among first .. first + count - 1 whose module widths fit six runs best at
// module width u: the mean absolute misfit over the runs' total, where a single run off by
// more than a module rules the entry out. Accepted only below 0.23 and at least 0.012
// better than the runner-up, as for every width-table character of the linear decoders.
template <std::size_t N>
std::optional<PatternFit> best_six_run_fit(std::span<const float> runs, float total, float u,
                                           const std::array<std::array<std::uint8_t, 6>, N>& table,
                                           std::size_t first, std::size_t count) {
  float best = 10.0f, second = 10.0f;
  std::size_t best_code = first;
  for (std::size_t c = first; c < first + count && c < N; ++c) {
    // The misfit sum is in pixels and always taken over the total width: on large modules
    // a fitting entry's sum passes 10 pixels, which must not read as the "no fit" mark.
    float sum = 0.0f;
    bool fits = true;
    for (std::size_t i = 0; i < 6 && fits; ++i) {
      const float d = std::fabs(runs[i] - static_cast<float>(table[c][i]) * u);
      fits = d <= u;
      sum += d;
    }
    const float error = fits ? sum / total : 10.0f;
    if (error < best) {
      second = best;
      best = error;
      best_code = c;
    } else if (error < second) {
      second = error;
    }
  }
  if (!(best < 0.23f && second - best > 0.012f)) return std::nullopt;
  return PatternFit{best_code, best};
}
// The Code 128 module widths by code value (103-105 the start codes, 106 the first six
// elements of the stop pattern).
const std::array<std::array<std::uint8_t, 6>, 107>& c128_patterns();
// The best of the table entries first .. first + count - 1 for six widths.
std::optional<C128Match> c128_match(std::span<const float> widths, std::size_t first, std::size_t count);

struct C128Text {
  std::string text;  // UTF-8
  bool gs1 = false;
};
// The start code and the data codes (check code excluded) as text.
std::optional<C128Text> c128_text(std::span<const std::size_t> codes);

// Code 39 (any s; at s = 0 no quiet zone is needed before it). Sets `cap` at 128 characters.
std::optional<Read> code39(std::span<const float> runs, std::size_t s, bool& cap);
// One Code 39 attempt with the bar gain g in pixels (bars narrowed, spaces widened by g).
std::optional<Read> code39_with_gain(std::span<const float> runs, std::size_t s, bool& cap, float g);

// The first N widths in ascending order, as std::sort leaves them: the sorting network
// `pairs` (each pair put in order by a minimum and a maximum, pair after pair) where every
// width is above zero (then no two differ while comparing equal), std::sort otherwise,
// since zeros of either sign and NaN would be placed by the network's own order.
template <std::size_t N, auto pairs>
[[gnu::always_inline]] inline std::array<float, N> sorted_by_network(std::span<const float> widths) {
  std::array<float, N> v{};
  std::copy_n(widths.begin(), N, v.begin());
  bool positive = true;
  for (const float w : v) positive &= w > 0.0f;
  if (!positive) {
    std::sort(v.begin(), v.end());
    return v;
  }
  const auto exchange = [&v](std::size_t i, std::size_t j) {
    const float a = v[i], b = v[j];
    v[i] = std::min(a, b);
    v[j] = std::max(a, b);
  };
  [&]<std::size_t... k>(std::index_sequence<k...>) {
    (exchange(pairs[k][0], pairs[k][1]), ...);
  }(std::make_index_sequence<pairs.size()>{});
  return v;
}

// The first nine widths in ascending order (sorted_by_network).
std::array<float, 9> sorted_nine(std::span<const float> widths);

// Code 93 (s >= 1). Sets `cap` at 256 characters without a stop.
std::optional<Read> code93(std::span<const float> runs, std::size_t s, bool sweep, bool& cap);

// ITF (s >= 1). Sets `cap` beyond 78 digits.
// `quiet`: the narrow widths of paper before the start and after the stop (the standard's
// ten, seven as the lines see them; fewer where a read is checked across other print).
std::optional<Read> itf(std::span<const float> runs, std::size_t s, bool& cap, float quiet = 7.0f);

struct CodabarChar {
  std::size_t value = 0;  // 0-19: "0123456789-$:/.+ABCD"
  float error = 0.0f;
};
// One Codabar character from seven widths, with two or three wide elements.
std::optional<CodabarChar> codabar_one(std::span<const float> widths);

// The first seven widths in ascending order (sorted_by_network).
std::array<float, 7> sorted_seven(std::span<const float> widths);

// Codabar (s >= 1). Sets `cap` at 128 data characters.
std::optional<Read> codabar(std::span<const float> runs, std::size_t s, bool& cap);

}  // namespace barcode_multiformat::linear
