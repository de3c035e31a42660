#pragma once
// The lowest layer of the PDF417 reader: symbol characters from sub-pixel run widths,
// the start pattern, the left row indicator beside a start pattern, and the row reads of
// one binarised scan line.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/binarization.hpp"

namespace barcode_multiformat::pdf417 {

// 0 … 928.
using Codeword = std::size_t;

struct SymbolRead {
  Codeword codeword = 0;
  std::size_t cluster = 0;  // 0, 1, 2 for the clusters 0, 3, 6
  friend bool operator==(const SymbolRead&, const SymbolRead&) = default;
};

struct IndicatorRead {
  Codeword codeword = 0;
  std::size_t cluster = 0;
  float module = 0.0f;  // pixels, over the start pattern and the indicator
};

struct Cell {
  bool valid = false;  // read, and in the row's cluster
  Codeword codeword = 0;
};

// One row of a symbol read on one scan line. Boundaries are offsets along the line as it
// was handed in.
struct Row {
  std::optional<Codeword> left;
  std::optional<Codeword> right;  // never present on a compact row
  std::vector<Cell> codewords;
  std::size_t cluster = 0;
  float start = 0.0f;
  float end = 0.0f;
  float position = 0.0f;
};

// The character formed by the first eight widths (bar first); nothing when there are
// fewer, when no trial fits a table pattern well enough, or when two trials disagree with
// nearly the same score.
std::optional<SymbolRead> symbol(std::span<const float> widths);

// Whether a start pattern begins at boundary `index` of a binarised line: whole-pixel
// gates on the eight runs, then a sub-pixel fit on the gray line (read from its end when
// reversed is set, the boundaries then counting from that end).
bool accepted_start(std::span<const std::size_t> edges, std::size_t index, std::span<const std::uint8_t> line,
                    bool reversed);

// Whether a start pattern passes accepted_start at some boundary r (first_dark ? 0 : 1, then
// every other one) that leaves room for a row (r + 25 below the number of boundaries).
bool start_gate(std::span<const std::size_t> edges, bool first_dark, std::span<const std::uint8_t> line,
                bool reversed);

// Start-pattern and stop-pattern tests on refined widths (eight and nine widths).
bool start_fits(std::span<const float> widths);
bool stop_fits(std::span<const float> widths);

// linear::pattern_error(widths, modules) compared with `bound` (at most, or below when strict),
// on exactly N widths at w: the same float operations in the same order, written out for one
// pattern so that the row reader, which tests the start pattern at every other run of a line,
// neither calls nor loops over spans; a width that deviates by more than the module ends the
// test at once, as the error it gives (10) passes no bound below it.
template <std::size_t N, bool strict>
inline bool pattern_within(const float* w, const std::array<std::uint8_t, N>& modules, float bound) {
  float total = 0.0f;
  unsigned units = 0;
  for (std::size_t i = 0; i < N; ++i) {
    total += w[i];
    units += modules[i];
  }
  const auto passes = [bound](float error) { return strict ? error < bound : error <= bound; };
  const float unit = total / static_cast<float>(units);
  if (!(unit >= 0.65f)) return passes(10.0f);
  float deviation = 0.0f;
  for (std::size_t i = 0; i < N; ++i) {
    const float d = std::fabs(w[i] - static_cast<float>(modules[i]) * unit);
    if (d > unit) return passes(10.0f);
    deviation += d;
  }
  return passes(deviation / total);
}

// The left row indicator of a gray line that begins at or before a start pattern,
// binarised in threshold mode `mode`.
std::optional<IndicatorRead> left_indicator(std::span<const std::uint8_t> line, std::size_t mode);

// The rows read on one binarised line (1 dark), bits in reading order, the gray line read
// from its end when reversed is set. `edges` and `widths` are the caller's scratch buffers.
std::vector<Row> read_row_reuse(std::span<const std::uint8_t> bits, std::span<const std::uint8_t> line,
                                bool reversed, float position, std::vector<std::size_t>& edges,
                                std::vector<float>& widths);
// read_row_reuse from the bit row's transition offsets (0, every change, the row length) and
// the colour of its first sample, for a caller that has them already: the rows read from the
// other end of the same bit row come from the mirrored offsets without a second pass over it.
std::vector<Row> read_row_edges(std::span<const std::size_t> edges, bool first_dark,
                                std::span<const std::uint8_t> line, bool reversed, float position,
                                std::vector<float>& widths);
// read_row_edges of the forward reading of a line thresholded in mode 0 or 1, with the bits,
// offsets and refined widths taken from (or left in) the scan's line cache; `read` is set to
// the line's cache entry; `place` says where the line lies in the cache's image, if it does.
std::vector<Row> read_row_cached(std::span<const std::uint8_t> line, std::size_t mode, float position,
                                 binarization::LineCache& cache, const binarization::LineCache::Line*& read,
                                 const binarization::LinePlace& place = {});

}  // namespace barcode_multiformat::pdf417
