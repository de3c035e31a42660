#pragma once
// Fixtures of the native EAN decoder tests: module patterns rendered by zint, blurred
// module values and sampled profiles made from them.
#include <zint.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/render.hpp"

namespace ean_fixture {

using Pattern = std::vector<std::uint8_t>;  // 95 modules, 1 = bar
using Digits = std::array<std::uint8_t, 13>;

// The 95 modules of an EAN-13 (13 digits) or UPC-A (12 digits) text, as zint encodes them.
inline Pattern pattern(const std::string& text) {
  quorvel::testkit::RenderOptions o;
  o.symbology = text.size() == 12 ? BARCODE_UPCA : BARCODE_EANX;
  o.data = text;
  auto m = quorvel::testkit::render_modules(o);
  EXPECT_TRUE(m && !m->empty());
  if (!m || m->empty()) return Pattern(95, 0);
  Pattern row = m->back();
  EXPECT_EQ(row.size(), 95u) << text;
  row.resize(95);
  return row;
}

// Paints the 95-module pattern (1 = bar) at `scale` pixels per module onto rows
// [y0, y1) of img, its first module at column x.
inline void paint(quorvel::testkit::Image& img, const Pattern& p, std::size_t x, std::size_t y0,
                  std::size_t y1, std::size_t scale, std::uint8_t dark = 0) {
  for (std::size_t y = y0; y < y1 && y < img.height; ++y)
    for (std::size_t m = 0; m < p.size(); ++m)
      if (p[m])
        for (std::size_t k = 0; k < scale; ++k) {
          const std::size_t c = x + m * scale + k;
          if (c < img.width) img.pixels[y * img.stride + c] = dark;
        }
}

inline Digits digits(const std::string& text) {
  Digits d{};
  const std::size_t pad = 13 - text.size();
  for (std::size_t i = 0; i < text.size(); ++i) d[pad + i] = static_cast<std::uint8_t>(text[i] - '0');
  return d;
}

inline std::vector<float> ideal(const Pattern& p) { return std::vector<float>(p.begin(), p.end()); }

// Module centre values of the pattern blurred by a five-tap kernel, quiet zones light.
inline std::vector<float> blurred(const Pattern& p, double w0, double w1, double w2) {
  std::vector<float> out(95);
  auto at = [&](int i) { return i < 0 || i > 94 ? 0.0 : double(p[std::size_t(i)]); };
  for (int m = 0; m < 95; ++m)
    out[std::size_t(m)] = float(w0 * at(m) + w1 * (at(m - 1) + at(m + 1)) + w2 * (at(m - 2) + at(m + 2)));
  return out;
}

inline double phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// A 512-sample darkness profile of the pattern: modules of `module` samples from the edge
// `start` (a position: sample k covers k - 0.5 to k + 0.5), blurred by a Gaussian of
// `sigma` modules, each sample the mean over its area.
inline std::vector<float> sampled(const Pattern& p, double start, double module, double sigma = 0.0) {
  std::vector<float> out(512);
  const double s = sigma * module;
  auto darkness = [&](double x) {
    double v = 0.0;
    for (std::size_t m = 0; m < 95; ++m) {
      if (!p[m]) continue;
      const double a = start + double(m) * module, b = a + module;
      if (s == 0.0)
        v += (x >= a && x < b) ? 1.0 : 0.0;
      else
        v += phi((x - a) / s) - phi((x - b) / s);
    }
    return v;
  };
  constexpr int sub = 32;
  for (std::size_t k = 0; k < out.size(); ++k) {
    double sum = 0.0;
    for (int i = 0; i < sub; ++i) sum += darkness(double(k) - 0.5 + (i + 0.5) / sub);
    out[k] = float(std::clamp(sum / sub, 0.0, 1.0));
  }
  return out;
}

inline std::string with_check(const std::string& twelve) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < 12; ++i) sum += (i % 2 == 0 ? 1u : 3u) * unsigned(twelve[i] - '0');
  return twelve + char('0' + (10 - sum % 10) % 10);
}

// The pattern with its last digit's seven modules (50 + 7 * 5 = 85 to 91) drawn as `digit`
// of the R set (the L codes of the standard, bars and spaces swapped), whatever the check
// digit test then says.
inline Pattern with_last_digit(Pattern p, unsigned digit) {
  static constexpr const char* l_codes[10] = {"0001101", "0011001", "0010011", "0111101",
                                              "0100011", "0110001", "0101111", "0111011",
                                              "0110111", "0001011"};
  for (std::size_t m = 0; m < 7; ++m) p[85 + m] = l_codes[digit % 10][m] == '0' ? 1 : 0;
  return p;
}

// A 512-sample profile whose sharp and blurred decodes disagree: five samples per module
// from the edge at 9.5, the module centres (samples 5 m + 12) carrying the symbol of
// `centres` as blurred by the first kernel, the samples around them the sharp modules of
// `sharp`. The three-point module values read `sharp`, the centre values `centres`.
inline std::vector<float> sharp_and_blurred(const std::string& sharp, const std::string& centres) {
  const auto a = pattern(sharp);
  const auto b = blurred(pattern(centres), 0.7334795, 0.1328312, 0.00042904649);
  std::vector<float> v(512, 0.0f);
  for (std::size_t m = 0; m < 95; ++m)
    for (std::size_t i = 0; i < 5; ++i) v[5 * m + 10 + i] = i == 2 ? b[m] : float(a[m]);
  return v;
}

}  // namespace ean_fixture
