#pragma once
// Plain forms of kernels the library writes for speed, sample by sample and bin by bin as
// first written, shared by the tests that compare the fast forms with them.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/pdf417/localize.hpp"

namespace plain_forms {

// The PDF417 localiser's rotated line: the nearest pixel (halves away from zero) of every
// sample, 255 outside the image.
inline std::vector<std::uint8_t> stretch(const std::vector<std::uint8_t>& gray, std::size_t width, std::size_t height,
                                         const barcode_multiformat::pdf_localize::LineFrame& line, std::size_t from,
                                         std::size_t to) {
  std::vector<std::uint8_t> out;
  out.reserve(to > from ? to - from : 0);
  const float v_sin = line.v * line.sin, v_cos = line.v * line.cos;
  for (std::size_t i = from; i < to; ++i) {
    const float u = static_cast<float>(static_cast<long long>(i)) + line.u_min;
    const float x = u * line.cos - v_sin, y = u * line.sin + v_cos;
    std::uint8_t value = 255;
    if (x > -0.5f && y > -0.5f && x < 1e15f && y < 1e15f) {
      const auto ix = static_cast<long long>(std::round(x)), iy = static_cast<long long>(std::round(y));
      if (ix >= 0 && iy >= 0 && ix < static_cast<long long>(width) && iy < static_cast<long long>(height))
        value = gray[static_cast<std::size_t>(iy) * width + static_cast<std::size_t>(ix)];
    }
    out.push_back(value);
  }
  return out;
}

// The Otsu level of the bins up to last: the level with the strictly greatest between-class
// score, walking every bin in order and skipping the empty ones.
inline std::optional<std::uint8_t> otsu(const std::array<std::uint64_t, 256>& h, std::size_t last) {
  last = std::min<std::size_t>(last, 255);
  std::uint64_t total = 0, sum = 0;
  for (std::size_t k = 0; k <= last; ++k) total += h[k], sum += k * h[k];
  std::uint64_t w0 = 0, s0 = 0;
  double best = 0.0;
  std::optional<std::uint8_t> level;
  for (std::size_t k = 0; k <= last; ++k) {
    if (h[k] == 0) continue;
    w0 += h[k];
    s0 += k * h[k];
    const std::uint64_t w1 = total - w0;
    if (w0 == 0 || w1 == 0) continue;
    const double diff = static_cast<double>(s0) / static_cast<double>(w0) -
                        static_cast<double>(sum - s0) / static_cast<double>(w1);
    const double score = static_cast<double>(w0) * static_cast<double>(w1) * (diff * diff);
    if (score > best) best = score, level = static_cast<std::uint8_t>(k);
  }
  return level;
}

// What the line cache holds for a line in a threshold mode, computed directly: the bits, the
// run boundaries and the refined widths.
struct LineEntry {
  std::vector<std::uint8_t> bits;
  std::vector<std::size_t> offsets;
  std::vector<float> widths;
};

inline LineEntry line_entry(const std::vector<std::uint8_t>& line, std::size_t mode) {
  LineEntry e;
  barcode_multiformat::threshold_into(line, mode, e.bits);
  barcode_multiformat::transition_offsets_into(e.bits, e.offsets);
  barcode_multiformat::refine_run_offsets_into(e.offsets, line, false, e.widths);
  return e;
}

}  // namespace plain_forms
