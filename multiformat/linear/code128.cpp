// Code 128: characters matched by their six element widths, the three code sets with
// shift, FNC1 (GS1-128) and FNC4 (Latin-1), and the modulo-103 checksum.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "multiformat/linear/decode.hpp"
#include "multiformat/linear/decoders.hpp"
#include "multiformat/records.hpp"

namespace barcode_multiformat::linear {

namespace {

// Module widths by code value; 103-105 are the start codes and 106 the first six
// elements of the stop pattern.
constexpr std::array<std::array<std::uint8_t, 6>, 107> patterns = {{
    {2, 1, 2, 2, 2, 2}, {2, 2, 2, 1, 2, 2}, {2, 2, 2, 2, 2, 1}, {1, 2, 1, 2, 2, 3}, {1, 2, 1, 3, 2, 2},
    {1, 3, 1, 2, 2, 2}, {1, 2, 2, 2, 1, 3}, {1, 2, 2, 3, 1, 2}, {1, 3, 2, 2, 1, 2}, {2, 2, 1, 2, 1, 3},
    {2, 2, 1, 3, 1, 2}, {2, 3, 1, 2, 1, 2}, {1, 1, 2, 2, 3, 2}, {1, 2, 2, 1, 3, 2}, {1, 2, 2, 2, 3, 1},
    {1, 1, 3, 2, 2, 2}, {1, 2, 3, 1, 2, 2}, {1, 2, 3, 2, 2, 1}, {2, 2, 3, 2, 1, 1}, {2, 2, 1, 1, 3, 2},
    {2, 2, 1, 2, 3, 1}, {2, 1, 3, 2, 1, 2}, {2, 2, 3, 1, 1, 2}, {3, 1, 2, 1, 3, 1}, {3, 1, 1, 2, 2, 2},
    {3, 2, 1, 1, 2, 2}, {3, 2, 1, 2, 2, 1}, {3, 1, 2, 2, 1, 2}, {3, 2, 2, 1, 1, 2}, {3, 2, 2, 2, 1, 1},
    {2, 1, 2, 1, 2, 3}, {2, 1, 2, 3, 2, 1}, {2, 3, 2, 1, 2, 1}, {1, 1, 1, 3, 2, 3}, {1, 3, 1, 1, 2, 3},
    {1, 3, 1, 3, 2, 1}, {1, 1, 2, 3, 1, 3}, {1, 3, 2, 1, 1, 3}, {1, 3, 2, 3, 1, 1}, {2, 1, 1, 3, 1, 3},
    {2, 3, 1, 1, 1, 3}, {2, 3, 1, 3, 1, 1}, {1, 1, 2, 1, 3, 3}, {1, 1, 2, 3, 3, 1}, {1, 3, 2, 1, 3, 1},
    {1, 1, 3, 1, 2, 3}, {1, 1, 3, 3, 2, 1}, {1, 3, 3, 1, 2, 1}, {3, 1, 3, 1, 2, 1}, {2, 1, 1, 3, 3, 1},
    {2, 3, 1, 1, 3, 1}, {2, 1, 3, 1, 1, 3}, {2, 1, 3, 3, 1, 1}, {2, 1, 3, 1, 3, 1}, {3, 1, 1, 1, 2, 3},
    {3, 1, 1, 3, 2, 1}, {3, 3, 1, 1, 2, 1}, {3, 1, 2, 1, 1, 3}, {3, 1, 2, 3, 1, 1}, {3, 3, 2, 1, 1, 1},
    {3, 1, 4, 1, 1, 1}, {2, 2, 1, 4, 1, 1}, {4, 3, 1, 1, 1, 1}, {1, 1, 1, 2, 2, 4}, {1, 1, 1, 4, 2, 2},
    {1, 2, 1, 1, 2, 4}, {1, 2, 1, 4, 2, 1}, {1, 4, 1, 1, 2, 2}, {1, 4, 1, 2, 2, 1}, {1, 1, 2, 2, 1, 4},
    {1, 1, 2, 4, 1, 2}, {1, 2, 2, 1, 1, 4}, {1, 2, 2, 4, 1, 1}, {1, 4, 2, 1, 1, 2}, {1, 4, 2, 2, 1, 1},
    {2, 4, 1, 2, 1, 1}, {2, 2, 1, 1, 1, 4}, {4, 1, 3, 1, 1, 1}, {2, 4, 1, 1, 1, 2}, {1, 3, 4, 1, 1, 1},
    {1, 1, 1, 2, 4, 2}, {1, 2, 1, 1, 4, 2}, {1, 2, 1, 2, 4, 1}, {1, 1, 4, 2, 1, 2}, {1, 2, 4, 1, 1, 2},
    {1, 2, 4, 2, 1, 1}, {4, 1, 1, 2, 1, 2}, {4, 2, 1, 1, 1, 2}, {4, 2, 1, 2, 1, 1}, {2, 1, 2, 1, 4, 1},
    {2, 1, 4, 1, 2, 1}, {4, 1, 2, 1, 2, 1}, {1, 1, 1, 1, 4, 3}, {1, 1, 1, 3, 4, 1}, {1, 3, 1, 1, 4, 1},
    {1, 1, 4, 1, 1, 3}, {1, 1, 4, 3, 1, 1}, {4, 1, 1, 1, 1, 3}, {4, 1, 1, 3, 1, 1}, {1, 1, 3, 1, 4, 1},
    {1, 1, 4, 1, 3, 1}, {3, 1, 1, 1, 4, 1}, {4, 1, 1, 1, 3, 1}, {2, 1, 1, 4, 1, 2}, {2, 1, 1, 2, 1, 4},
    {2, 1, 1, 2, 3, 2}, {2, 3, 3, 1, 1, 1},
}};

constexpr std::size_t start_a = 103;
constexpr std::size_t stop = 106;
constexpr std::size_t max_codes = 256;  // start included; the stop must come before

// For each element i and module count p (1 to 4), the codes whose element i is p modules
// wide, as a bit set over the 107 codes (bit c of word c / 64).
using CodeSet = std::array<std::uint64_t, 2>;
constexpr auto codes_with = [] {
  std::array<std::array<CodeSet, 5>, 6> sets{};
  for (std::size_t c = 0; c < patterns.size(); ++c)
    for (std::size_t i = 0; i < 6; ++i) sets[i][patterns[c][i]][c / 64] |= std::uint64_t{1} << (c % 64);
  return sets;
}();

// best_six_run_fit over the table entries of `candidates`, the same fits compared in the
// same order, but only for the codes whose every element lies within a module of its runs:
// an element's test depends only on its module count, so the codes that pass all six come
// from six unions of the bit sets above, and every other code would score 10 and change
// nothing. With `few` set (a small candidate set), a module count that no candidate left
// has at an element is not tested there; over the whole table that test costs more than
// it saves.
template <bool few>
std::optional<C128Match> fit_codes(std::span<const float> runs, float total, float u, CodeSet fit) {
  for (std::size_t i = 0; i < 6; ++i) {
    CodeSet allowed{0, 0};
    for (std::uint8_t p = 1; p <= 4; ++p) {
      const CodeSet& with = codes_with[i][p];
      if constexpr (few) {
        if (((with[0] & fit[0]) | (with[1] & fit[1])) == 0) continue;
      }
      const float d = std::fabs(runs[i] - static_cast<float>(p) * u);
      if (d <= u) {
        allowed[0] |= with[0];
        allowed[1] |= with[1];
      }
    }
    fit[0] &= allowed[0];
    fit[1] &= allowed[1];
    if ((fit[0] | fit[1]) == 0) return std::nullopt;
  }
  float best = 10.0f, second = 10.0f;
  std::size_t best_code = 0;
  for (std::size_t word = 0; word < 2; ++word) {
    for (std::uint64_t bits = fit[word]; bits != 0; bits &= bits - 1) {
      const std::size_t c = 64 * word + static_cast<std::size_t>(std::countr_zero(bits));
      // Every code left fits each run within a module: its summed misfit, in pixels, is a
      // share of the total width whatever the module size.
      float error = 0.0f;
      for (std::size_t i = 0; i < 6; ++i) error += std::fabs(runs[i] - static_cast<float>(patterns[c][i]) * u);
      error /= total;
      if (error < best) {
        second = best;
        best = error;
        best_code = c;
      } else if (error < second) {
        second = error;
      }
    }
  }
  if (!(best < 0.23f && second - best > 0.012f)) return std::nullopt;
  return PatternFit{best_code, best};
}

// The codes first .. first + count - 1 (first + count <= 107) as a set.
constexpr CodeSet code_range(std::size_t first, std::size_t count) {
  // Bits below `end` minus bits below `first`, word by word.
  const auto below = [](std::size_t end, std::size_t word) -> std::uint64_t {
    const std::size_t base = 64 * word;
    if (end <= base) return 0;
    if (end - base >= 64) return ~std::uint64_t{0};
    return (std::uint64_t{1} << (end - base)) - 1;
  };
  const std::size_t end = first + count;
  return {below(end, 0) & ~below(first, 0), below(end, 1) & ~below(first, 1)};
}

constexpr CodeSet start_codes = code_range(start_a, 3);

bool quiet_enough(std::span<const float> runs, std::size_t i, float m) {
  const bool at_edge = i == 0 || i + 1 == runs.size();
  return runs[i] >= (at_edge ? 0.5f : 2.5f) * m;
}

}  // namespace

const std::array<std::array<std::uint8_t, 6>, 107>& c128_patterns() { return patterns; }

std::optional<C128Match> c128_match(std::span<const float> widths, std::size_t first, std::size_t count) {
  if (widths.size() < 6 || first >= patterns.size()) return std::nullopt;
  count = std::min(count, patterns.size() - first);
  float total = 0.0f;
  for (std::size_t i = 0; i < 6; ++i) total += widths[i];
  const float u = total / 11.0f;
  if (!(u >= 0.65f)) return std::nullopt;
  static constexpr CodeSet all_codes{~std::uint64_t{0}, (std::uint64_t{1} << (patterns.size() - 64)) - 1};
  if (first == 0 && count == patterns.size()) return fit_codes<false>(widths, total, u, all_codes);
  return fit_codes<true>(widths, total, u, code_range(first, count));
}

std::optional<C128Text> c128_text(std::span<const std::size_t> codes) {
  if (codes.empty() || codes[0] < start_a || codes[0] > start_a + 2) return std::nullopt;
  enum Set { a, b, c };
  auto set = static_cast<Set>(codes[0] - start_a);
  bool shift = false, fnc4_pending = false, fnc4_latched = false;
  C128Text out;
  std::string bytes;
  for (std::size_t pos = 1; pos < codes.size(); ++pos) {
    const std::size_t v = codes[pos];
    if (v == 102) {  // FNC1, in every set
      if (pos == 1) out.gs1 = true;
      else bytes.push_back('\x1D');
      continue;
    }
    if (set == c) {
      if (v < 100) {
        bytes.push_back(static_cast<char>('0' + v / 10));
        bytes.push_back(static_cast<char>('0' + v % 10));
      } else if (v == 100) {
        set = b;
      } else if (v == 101) {
        set = a;
      } else {
        return std::nullopt;
      }
      continue;
    }
    if (v < 96) {
      const Set use = shift ? (set == a ? b : a) : set;
      unsigned byte = use == a ? (v < 64 ? v + 32 : v - 64) : v + 32;
      if (fnc4_latched != fnc4_pending) byte += 128;
      bytes.push_back(static_cast<char>(byte));
      shift = false;
      fnc4_pending = false;
      continue;
    }
    switch (v) {
      case 96:  // FNC3
      case 97:  // FNC2
        return std::nullopt;
      case 98:
        shift = true;
        break;
      case 99:
        set = c;
        break;
      case 100:
      case 101:
        if ((v == 100) == (set == b)) {  // FNC4 in its own set
          if (!fnc4_pending) {
            fnc4_pending = true;
          } else {
            fnc4_latched = !fnc4_latched;
            fnc4_pending = false;
          }
        } else {
          set = v == 100 ? b : a;
        }
        break;
      default:
        return std::nullopt;
    }
  }
  if (shift || fnc4_pending || bytes.empty()) return std::nullopt;
  // Bytes are the code points U+0000 to U+00FF.
  for (const char ch : bytes) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x80) {
      out.text.push_back(ch);
    } else {
      out.text.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.text.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

std::optional<Read> code128(std::span<const float> runs, std::size_t s, bool sweep, bool& cap) {
  const std::size_t n = runs.size();
  if (s == 0 || s + 6 > n) return std::nullopt;
  float total = 0.0f;
  for (std::size_t i = 0; i < 6; ++i) total += runs[s + i];
  const float m = total / 11.0f;
  // The quiet zone first: it is cheaper than the start match and rules out most starts.
  if (s != 1 && !(runs[s - 1] >= 2.5f * m)) return std::nullopt;
  // c128_match over the start codes, with the module width already at hand.
  if (!(m >= 0.65f)) return std::nullopt;
  const auto start = fit_codes<true>(runs.subspan(s), total, m, start_codes);
  if (!start) return std::nullopt;

  // Codes from the start to the check code; a fixed buffer, as the length is capped (only
  // the codes written are read).
  std::array<std::size_t, max_codes> codes;
  std::size_t count = 0;
  codes[count++] = start->code;
  float error_sum = start->error;
  std::size_t pos = s + 6;
  for (;;) {
    if (count >= max_codes) {
      cap = true;
      return std::nullopt;
    }
    if (pos + 7 > n) return std::nullopt;
    const auto match = c128_match(runs.subspan(pos), 0, 107);
    if (!match) return std::nullopt;
    error_sum += match->error;
    if (match->code == stop) break;
    if (match->code >= start_a) return std::nullopt;
    codes[count++] = match->code;
    pos += 6;
  }

  // The full seven-element stop.
  static constexpr std::array<std::uint8_t, 7> stop_pattern = {2, 3, 3, 1, 1, 1, 2};
  if (!(pattern_error(runs.subspan(pos, 7), stop_pattern) <= 0.23f)) return std::nullopt;

  const std::size_t end = pos + 7;
  if (!quiet_enough(runs, s - 1, m)) return std::nullopt;
  if (end < n && !quiet_enough(runs, end, m)) return std::nullopt;
  if (count < 3) return std::nullopt;

  const std::size_t data = count - 2;
  Read read;
  read.format = format::name_of<format::code128>;
  read.start = s;
  read.end = end;
  read.error = error_sum / static_cast<float>(data + 1);

  std::size_t checksum = codes[0];
  for (std::size_t j = 1; j <= data; ++j) checksum += j * codes[j];
  if (checksum % 103 != codes[count - 1]) {
    if (!sweep) return std::nullopt;
    return read;
  }
  auto text = c128_text(std::span(codes.data(), count - 1));
  if (!text) return std::nullopt;
  read.text = std::move(text->text);
  read.gs1 = text->gs1;
  read.complete = true;
  return read;
}

}  // namespace barcode_multiformat::linear
