#pragma once
// Fixtures of the run-based decoder tests: profiles of any length holding EAN-13 symbols
// placed at chosen positions and module sizes, each sample the exact share of its area
// that bars cover, with optional ink spread, blur, illumination and contrast changes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/native/decoders/ean_fixture.hpp"

namespace run_fixture {

using ean_fixture::Pattern;

struct Symbol {
  std::string text;      // 13 digits (EAN-13) or 12 (UPC-A)
  double start = 0.0;    // position of the first bar's leading edge
  double module = 1.0;   // samples per module
  bool mirrored = false;  // sampled from the end guard to the start guard
  double spread = 0.0;   // every bar wider by this share of a module (half on each side)
};

struct Bar {
  double a, b;
};

inline std::vector<Bar> bars_of(const Symbol& s) {
  Pattern p = ean_fixture::pattern(s.text);
  if (s.mirrored) std::reverse(p.begin(), p.end());
  std::vector<Bar> bars;
  for (std::size_t m = 0; m < p.size();) {
    if (!p[m]) {
      ++m;
      continue;
    }
    std::size_t e = m;
    while (e < p.size() && p[e]) ++e;
    const double half = 0.5 * s.spread * s.module;
    bars.push_back({s.start + double(m) * s.module - half, s.start + double(e) * s.module + half});
    m = e;
  }
  return bars;
}

// Darkness profile of n samples: sample k is the covered share of [k - 0.5, k + 0.5).
inline std::vector<float> profile(std::size_t n, const std::vector<Symbol>& symbols) {
  std::vector<double> v(n, 0.0);
  for (const Symbol& s : symbols)
    for (const Bar& bar : bars_of(s)) {
      const auto first = std::size_t(std::max(0.0, std::floor(bar.a + 0.5)));
      for (std::size_t k = first; k < n && double(k) - 0.5 < bar.b; ++k) {
        const double lo = std::max(bar.a, double(k) - 0.5), hi = std::min(bar.b, double(k) + 0.5);
        if (hi > lo) v[k] += hi - lo;
      }
    }
  std::vector<float> out(n);
  for (std::size_t k = 0; k < n; ++k) out[k] = float(std::clamp(v[k], 0.0, 1.0));
  return out;
}

// Gaussian blur of `sigma` samples, ends extended.
inline std::vector<float> blur(const std::vector<float>& p, double sigma) {
  const int r = int(std::ceil(3.0 * sigma));
  std::vector<double> kernel(std::size_t(2 * r + 1));
  double total = 0.0;
  for (int i = -r; i <= r; ++i) total += kernel[std::size_t(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
  std::vector<float> out(p.size());
  const int n = int(p.size());
  for (int k = 0; k < n; ++k) {
    double sum = 0.0;
    for (int i = -r; i <= r; ++i) sum += kernel[std::size_t(i + r)] * p[std::size_t(std::clamp(k + i, 0, n - 1))];
    out[std::size_t(k)] = float(sum / total);
  }
  return out;
}

// Each sample mapped to lo + (hi - lo) * value, lo and hi varying linearly along the profile.
inline std::vector<float> remap(const std::vector<float>& p, double lo0, double hi0, double lo1, double hi1) {
  std::vector<float> out(p.size());
  for (std::size_t k = 0; k < p.size(); ++k) {
    const double t = p.size() > 1 ? double(k) / double(p.size() - 1) : 0.0;
    const double lo = lo0 + t * (lo1 - lo0), hi = hi0 + t * (hi1 - hi0);
    out[k] = float(std::clamp(lo + (hi - lo) * double(p[k]), 0.0, 1.0));
  }
  return out;
}

}  // namespace run_fixture

namespace run_fixture {

// The 59 element widths of a 95-module pattern, in modules.
inline std::vector<double> element_widths(const Pattern& p) {
  std::vector<double> w;
  std::size_t run = 1;
  for (std::size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && p[i] == p[i - 1]) {
      ++run;
      continue;
    }
    w.push_back(double(run));
    run = 1;
  }
  return w;
}

inline std::vector<double> element_widths(const std::string& text) { return element_widths(ean_fixture::pattern(text)); }

// Every digit's first element wider and second narrower by `delta` modules: each digit's
// width sum stays seven modules and its fit error grows to delta^2 / 2.
inline std::vector<double> perturbed(std::vector<double> w, double delta) {
  for (std::size_t k = 0; k < 12; ++k) {
    const std::size_t first = k < 6 ? 3 + 4 * k : 32 + 4 * (k - 6);
    w[first] += delta;
    w[first + 1] -= delta;
  }
  return w;
}

}  // namespace run_fixture

namespace run_fixture {

// A profile of runs given in samples, alternating from a light first run: light samples
// `light`, dark ones `dark`.
inline std::vector<float> two_level(const std::vector<std::size_t>& runs, float light = 0.0f, float dark = 1.0f) {
  std::vector<float> p;
  for (std::size_t i = 0; i < runs.size(); ++i) p.insert(p.end(), runs[i], i % 2 ? dark : light);
  return p;
}

// Quiet zone, the symbol's element widths at `module` samples (rounded), quiet zone.
inline std::vector<std::size_t> symbol_runs(const std::vector<double>& widths, double module, std::size_t quiet_left,
                                            std::size_t quiet_right) {
  std::vector<std::size_t> runs{quiet_left};
  for (const double w : widths) runs.push_back(std::size_t(std::lround(w * module)));
  runs.push_back(quiet_right);
  return runs;
}

}  // namespace run_fixture
