#pragma once
// The run decoder: reads every linear symbology out of one run list, the widths of the
// alternating dark and light runs met along one scan line. The symbology decoders share
// the frame below (start positions, gates, incomplete reads, the length-cap flag) and
// the width-fitting helpers declared here.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace barcode_multiformat::linear {

using FormatMask = std::uint32_t;

// One read from one run list. Positions are run indices.
struct Read {
  std::string text;                   // empty for an incomplete read
  std::optional<std::string> add_on;  // EAN-2 / EAN-5 digits (EAN/UPC only)
  std::string_view format;            // static format name ("EAN13", "Code128", ...)
  std::size_t start = 0;              // first run of the symbol
  std::size_t end = 0;                // one past its last run (add-on excluded)
  float error = 0.0f;                 // mean fitting error per character
  bool complete = false;              // every check passed
  bool gs1 = false;                   // GS1 content
};

// Complete reads only; any length-cap hit is discarded.
std::vector<Read> decode(std::span<const float> runs, bool first_dark, FormatMask formats);

// The full walk. With `sweep` set, symbols whose final check failed are returned as
// incomplete reads. `cap` is set (never cleared) when a decoder abandons a symbol at one
// of its length caps. Reads come in the order of their start.
std::vector<Read> decode_impl(std::span<const float> runs, bool first_dark, FormatMask formats,
                              bool sweep, bool& cap);

// As decode_impl, appending to `out` (for callers that reuse one buffer line after line).
void decode_into(std::span<const float> runs, bool first_dark, FormatMask formats, bool sweep,
                 bool& cap, std::vector<Read>& out);

// Relative error of widths against a pattern of module counts, or 10 when they do not
// match (too few widths, a unit below 0.65 px, an element off by more than a unit).
float pattern_error(std::span<const float> widths, std::span<const std::uint8_t> pattern);

// As pattern_error for a 3- to 6-element pattern, allowing for bars printed wider (or
// narrower) than spaces.
float error_adjusted(std::span<const float> widths, std::span<const std::uint8_t> pattern);

// Whether the quiet runs at `before - 1` and `after` are at least 5 units wide (half a
// unit when the quiet run is the first or last run of the list).
bool quiet(std::span<const float> runs, std::size_t before, std::size_t after, float unit);

struct WideBits {
  std::uint16_t bits = 0;  // first element in the most significant used bit, 1 = wide
  float error = 0.0f;
};

// Narrow/wide classification of one character whose `count` widths are given in reading
// order and sorted ascending, `wide_count` of them wide.
std::optional<WideBits> wide_bits_sorted(std::span<const float> widths, std::span<const float> sorted,
                                         std::size_t count, std::size_t wide_count);

// wide_bits_sorted for a fixed count and wide count, for the per-character loops: the same
// operations in the same order, unrolled. `widths` and `sorted` hold at least Count values.
template <std::size_t Count, std::size_t Wide>
  requires(Count <= 16 && Wide > 0 && Wide < Count)
std::optional<WideBits> wide_bits_fixed(const float* widths, const float* sorted) {
  constexpr std::size_t narrow_count = Count - Wide;
  float narrow = 0.0f;
  for (std::size_t i = 0; i < narrow_count; ++i) narrow += sorted[i];
  narrow /= static_cast<float>(narrow_count);
  if (!(narrow >= 0.65f)) return std::nullopt;
  float wide = 0.0f;
  for (std::size_t i = narrow_count; i < Count; ++i) wide += sorted[i];
  wide /= static_cast<float>(Wide);
  const float ratio = wide / narrow;
  if (!(ratio >= 1.45f && ratio <= 3.8f)) return std::nullopt;
  const float threshold = (sorted[narrow_count - 1] + sorted[narrow_count]) / 2.0f;

  WideBits out;
  float deviation = 0.0f, total = 0.0f;
  const float limit = 0.9f * narrow;
  bool fits = true;
  for (std::size_t i = 0; i < Count; ++i) {
    const bool is_wide = widths[i] > threshold;
    const float d = std::fabs(widths[i] - (is_wide ? wide : narrow));
    fits &= !(d > limit);
    out.bits = static_cast<std::uint16_t>((out.bits << 1) | (is_wide ? 1u : 0u));
    deviation += d;
    total += widths[i];
  }
  if (!fits) return std::nullopt;
  out.error = deviation / total;
  return out;
}

// Whether run `i` is a quiet zone of at least `modules` modules of `unit` pixels; the list's
// first or last run needs only half a module, since the line may end inside the margin.
inline bool quiet_run(std::span<const float> runs, std::size_t i, float unit, float modules) {
  const bool at_edge = i == 0 || i + 1 == runs.size();
  return runs[i] >= (at_edge ? 0.5f : modules) * unit;
}

// EAN/UPC digit sets.
struct Digit {
  std::uint8_t digit = 0;
  float error = 0.0f;
};

// The best digit of one 4-run digit: L/R widths, or G widths when `use_g`. `gain` is in
// modules: runs 0 and 2 shrink and runs 1 and 3 grow by gain x module before matching.
std::optional<Digit> digit(std::span<const float> widths, bool use_g, float gain);

// Number system, six digits and check digit of a UPC-E symbol → the 12 digits of its
// UPC-A form; any other length gives an empty list.
std::vector<std::uint8_t> expand_upce(std::span<const std::uint8_t> digits);

}  // namespace barcode_multiformat::linear
