// ITF (interleaved 2 of 5) and Codabar: two-width symbologies classified by sorting.
#include <algorithm>
#include <array>
#include <cmath>

#include "multiformat/linear/decode.hpp"
#include "multiformat/linear/decoders.hpp"
#include "multiformat/records.hpp"

namespace barcode_multiformat::linear {

namespace {

// Wide elements of the ITF digits 0-9, first element in the most significant of five bits.
constexpr std::array<std::uint8_t, 10> itf_bits = {0x06, 0x11, 0x09, 0x18, 0x05, 0x14, 0x0C, 0x03, 0x12, 0x0A};
constexpr std::size_t itf_max_digits = 79;

constexpr char codabar_chars[] = "0123456789-$:/.+ABCD";
// Wide elements of the Codabar characters, first element in the most significant of seven bits.
constexpr std::array<std::uint8_t, 20> codabar_bits = {0x03, 0x06, 0x09, 0x60, 0x12, 0x42, 0x21, 0x24, 0x30, 0x48,
                                                       0x0C, 0x18, 0x45, 0x51, 0x54, 0x15, 0x1A, 0x29, 0x0B, 0x0E};
constexpr std::size_t codabar_max_data = 128;
// The character of each seven-bit wide pattern (its index in codabar_bits), or no_character.
constexpr std::uint8_t no_character = 0xFF;
constexpr std::array<std::uint8_t, 128> codabar_values = [] {
  std::array<std::uint8_t, 128> table{};
  table.fill(no_character);
  for (std::size_t v = 0; v < codabar_bits.size(); ++v) table[codabar_bits[v]] = static_cast<std::uint8_t>(v);
  return table;
}();


// One ITF digit from five widths (bars or spaces of one pair); adds the deviation to
// `deviation` and the widths to `total`.
std::optional<std::uint8_t> itf_digit(const std::array<float, 5>& w, float& deviation, float& total) {
  std::array<float, 5> sorted = w;
  std::sort(sorted.begin(), sorted.end());
  const float narrow = (sorted[0] + sorted[1] + sorted[2]) / 3.0f;
  if (!(narrow >= 0.65f)) return std::nullopt;
  const float wide = (sorted[3] + sorted[4]) / 2.0f;
  const float ratio = wide / narrow;
  if (!(ratio >= 1.45f && ratio <= 3.8f)) return std::nullopt;
  const float threshold = (sorted[2] + sorted[3]) / 2.0f;
  unsigned bits = 0;
  for (const float x : w) {
    const bool is_wide = x > threshold;
    const float d = std::fabs(x - (is_wide ? wide : narrow));
    if (d > 0.9f * narrow) return std::nullopt;
    bits = (bits << 1) | (is_wide ? 1u : 0u);
    deviation += d;
    total += x;
  }
  const auto* found = std::find(itf_bits.begin(), itf_bits.end(), static_cast<std::uint8_t>(bits));
  if (found == itf_bits.end()) return std::nullopt;
  return static_cast<std::uint8_t>(found - itf_bits.begin());
}

// Whether three runs fit a stop of wide bar, narrow space, narrow bar.
bool itf_stop(std::span<const float> runs, std::size_t at) {
  const float sum = runs[at] + runs[at + 1] + runs[at + 2];
  for (const float wide : {3.0f, 2.0f}) {
    const float unit = sum / (wide + 2.0f);
    if (!(unit >= 0.65f)) continue;
    const float d0 = std::fabs(runs[at] - wide * unit);
    const float d1 = std::fabs(runs[at + 1] - unit);
    const float d2 = std::fabs(runs[at + 2] - unit);
    if (d0 > unit || d1 > unit || d2 > unit) continue;
    if ((d0 + d1 + d2) / sum < 0.18f) return true;
  }
  return false;
}

}  // namespace

std::optional<Read> itf(std::span<const float> runs, std::size_t s, bool& cap, float quiet) {
  const std::size_t n = runs.size();
  if (s == 0 || s + 4 > n) return std::nullopt;
  static constexpr std::array<std::uint8_t, 4> start_pattern = {1, 1, 1, 1};
  // The quiet zone before the start pattern first: cheaper than the pattern's fit, and
  // most starts fail it.
  const float u = (runs[s] + runs[s + 1] + runs[s + 2] + runs[s + 3]) / 4.0f;
  if (s != 1 && !(runs[s - 1] >= quiet * u)) return std::nullopt;
  if (!(pattern_error(runs.subspan(s, 4), start_pattern) <= 0.18f)) return std::nullopt;
  if (s + 7 > n) return std::nullopt;

  std::string text;
  float error_sum = 0.0f;
  std::size_t q = s + 7;
  for (std::size_t d = 0;; d += 2) {
    if (q > n) return std::nullopt;
    if (d > itf_max_digits) {
      cap = true;
      return std::nullopt;
    }
    if (d >= 4 && itf_stop(runs, q - 3) && quiet_run(runs, s - 1, u, quiet) && (q == n || quiet_run(runs, q, u, quiet))) {
      Read read;
      read.text = std::move(text);
      read.format = format::name_of<format::itf>;
      read.start = s;
      read.end = q;
      read.error = error_sum / static_cast<float>(d);
      read.complete = true;
      return read;
    }
    if (q + 7 > n) return std::nullopt;
    std::array<float, 5> bars{}, spaces{};
    for (std::size_t k = 0; k < 5; ++k) {
      bars[k] = runs[q - 3 + 2 * k];
      spaces[k] = runs[q - 2 + 2 * k];
    }
    float bar_dev = 0.0f, bar_sum = 0.0f, space_dev = 0.0f, space_sum = 0.0f;
    const auto first = itf_digit(bars, bar_dev, bar_sum);
    if (!first) return std::nullopt;
    const auto second = itf_digit(spaces, space_dev, space_sum);
    if (!second) return std::nullopt;
    text.push_back(static_cast<char>('0' + *first));
    text.push_back(static_cast<char>('0' + *second));
    error_sum += bar_dev / bar_sum + space_dev / space_sum;
    q += 10;
  }
}

namespace {

// The character of seven widths read with Wide wide elements. The elements wide_bits_fixed
// takes as wide are those above the middle of the Wide-th widest width and the next: the
// character they spell is looked up first (the same threshold and comparisons), since most
// places spell none, and only a character's widths are fitted.
template <std::size_t Wide>
std::optional<CodabarChar> codabar_candidate(std::span<const float> widths, const std::array<float, 7>& sorted) {
  const float threshold = (sorted[6 - Wide] + sorted[7 - Wide]) / 2.0f;
  unsigned spelled = 0;
  for (std::size_t i = 0; i < 7; ++i) spelled = (spelled << 1) | (widths[i] > threshold ? 1u : 0u);
  const std::uint8_t value = codabar_values[spelled];
  if (value == no_character) return std::nullopt;
  const auto bits = wide_bits_fixed<7, Wide>(widths.data(), sorted.data());
  if (!bits) return std::nullopt;
  return CodabarChar{value, bits->error};
}

// Whether the seven widths from `w` may read as a start or stop character at all. Every
// one of those has element 0 narrow and element 3 wide, and a wide element lies above the
// middle of the fourth and fifth sorted widths, a narrow one not: so element 3 exceeds
// element 0 and at most two widths exceed element 3. Most places fail this.
bool may_start(const float* w) {
  const float w3 = w[3];
  if (!(w3 > w[0])) return false;
  const int above = (w[1] > w3) + (w[2] > w3) + (w[4] > w3) + (w[5] > w3) + (w[6] > w3);
  return above <= 2;
}

// codabar_one when only a start or stop character (A to D) is of use: those have three wide
// elements, and a reading with two wide elements never has more than two (no element above
// the middle of the fifth and sixth sorted widths lies below the sixth), so the two-wide
// reading is needed only to see whether it wins.
std::optional<CodabarChar> codabar_start(std::span<const float> widths) {
  if (widths.size() < 7) return std::nullopt;
  const std::array<float, 7> sorted = sorted_seven(widths);
  const auto b = codabar_candidate<3>(widths, sorted);
  if (!b || b->value < 16) return std::nullopt;
  const auto a = codabar_candidate<2>(widths, sorted);
  if (a && !(b->error < a->error)) return std::nullopt;
  return b;
}

}  // namespace

std::array<float, 7> sorted_seven(std::span<const float> widths) {
  // One layer of independent pairs per line.
  static constexpr std::array<std::array<std::uint8_t, 2>, 16> network{{
      {0, 6}, {2, 3}, {4, 5},
      {0, 2}, {1, 4}, {3, 6},
      {0, 1}, {2, 5}, {3, 4},
      {1, 2}, {4, 6},
      {2, 3}, {4, 5},
      {1, 2}, {3, 4}, {5, 6}}};
  return sorted_by_network<7, network>(widths);
}

std::optional<CodabarChar> codabar_one(std::span<const float> widths) {
  if (widths.size() < 7) return std::nullopt;
  const std::array<float, 7> sorted = sorted_seven(widths);
  const auto a = codabar_candidate<2>(widths, sorted);
  const auto b = codabar_candidate<3>(widths, sorted);
  if (b && (!a || b->error < a->error)) return b;
  return a;
}

std::optional<Read> codabar(std::span<const float> runs, std::size_t s, bool& cap) {
  const std::size_t n = runs.size();
  if (s == 0 || s + 7 > n) return std::nullopt;
  // The quick start test and the quiet zone first: they are cheaper than the start
  // character and rule out most starts.
  const float* r = runs.data() + s;
  if (!may_start(r)) return std::nullopt;
  // The narrowest of the seven as a tree of minima. It differs from the first smallest
  // only where a width is NaN, and then the start character is refused below anyway.
  const float mu = std::min(std::min(std::min(r[0], r[1]), std::min(r[2], r[3])),
                            std::min(std::min(r[4], r[5]), r[6]));
  if (s != 1 && !(runs[s - 1] >= 5.0f * mu)) return std::nullopt;
  const auto start = codabar_start(runs.subspan(s));
  if (!start) return std::nullopt;

  std::string text;
  float error_sum = start->error;
  // Values of the start, data and stop characters, for the whole-symbol width check.
  std::array<std::uint8_t, codabar_max_data + 2> values{};
  std::size_t characters = 0;
  values[characters++] = static_cast<std::uint8_t>(start->value);
  std::size_t end = 0;
  for (std::size_t p = s + 8;; p += 8) {
    if (text.size() >= codabar_max_data) {
      cap = true;
      return std::nullopt;
    }
    if (p + 7 > n) return std::nullopt;
    const auto ch = codabar_one(runs.subspan(p));
    if (!ch) return std::nullopt;
    error_sum += ch->error;
    values[characters++] = static_cast<std::uint8_t>(ch->value);
    if (ch->value >= 16) {
      if (text.size() < 3) return std::nullopt;
      end = p + 7;
      break;
    }
    text.push_back(codabar_chars[ch->value]);
  }

  // Width classes over every element of every character (the gaps excluded). The
  // characters are the start, the data and the stop, eight runs apart.
  float sum[4] = {0, 0, 0, 0};  // narrow bar, wide bar, narrow space, wide space
  std::size_t count[4] = {0, 0, 0, 0};
  auto class_of = [&](std::size_t character, std::size_t k) {
    const bool wide = (codabar_bits[values[character]] >> (6 - k)) & 1;
    return static_cast<std::size_t>((k % 2 == 0 ? 0 : 2) + (wide ? 1 : 0));
  };
  for (std::size_t i = 0; i < characters; ++i) {
    for (std::size_t k = 0; k < 7; ++k) {
      sum[class_of(i, k)] += runs[s + 8 * i + k];
      ++count[class_of(i, k)];
    }
  }
  for (const std::size_t c : count)
    if (c == 0) return std::nullopt;
  float mean[4];
  for (int i = 0; i < 4; ++i) mean[i] = sum[i] / static_cast<float>(count[i]);
  const float bar_ratio = mean[1] / mean[0], space_ratio = mean[3] / mean[2];
  if (!(bar_ratio >= 1.4f && bar_ratio <= 4.1f && space_ratio >= 1.4f && space_ratio <= 4.1f)) return std::nullopt;
  const float bar_tol = std::max(0.75f * mean[0], 0.65f);
  const float space_tol = std::max(0.75f * mean[2], 0.65f);
  float deviation = 0.0f, total = 0.0f;
  for (std::size_t i = 0; i < characters; ++i) {
    for (std::size_t k = 0; k < 7; ++k) {
      const float w = runs[s + 8 * i + k];
      const float d = std::fabs(w - mean[class_of(i, k)]);
      if (d > (k % 2 == 0 ? bar_tol : space_tol)) return std::nullopt;
      deviation += d;
      total += w;
    }
  }
  if (!(deviation / total <= 0.19f)) return std::nullopt;
  if (!quiet(runs, s, end, (mean[0] + mean[2]) / 2.0f)) return std::nullopt;

  Read read;
  read.text = std::move(text);
  read.format = format::name_of<format::codabar>;
  read.start = s;
  read.end = end;
  read.error = error_sum / static_cast<float>(characters);
  read.complete = true;
  return read;
}

}  // namespace barcode_multiformat::linear
