#pragma once
// EAN-13 / UPC-A from the centre values of 95 modules of an out-of-focus symbol: the
// values are compared with the codes as three fixed blur kernels render them.
#include "native-core/native.hpp"

#include <array>
#include <cstdint>
#include <span>

#include "native-core/decoders/ean.hpp"

namespace QUORVEL_NATIVE_NS::ean::blurred {

inline constexpr unsigned level_count = 3;

// Symmetric five-tap kernel over neighbouring modules: the module itself, each neighbour
// at distance 1, each at distance 2. Gaussians of sigma 0.45, 0.65 and 0.85 modules,
// integrated over each module and normalised.
struct Kernel {
  float sigma;
  float w0, w1, w2;
};
inline constexpr std::array<Kernel, level_count> kernels = {{
    {0.45f, 0.7334795f, 0.1328312f, 0.00042904649f},
    {0.65f, 0.55831069f, 0.21039528f, 0.010449389f},
    {0.85f, 0.44508091f, 0.24016584f, 0.037293702f},
}};

// Modules whose centre values are the guard samples, in sample order.
inline constexpr std::array<std::uint8_t, 7> guard_sample_modules = {0, 1, 46, 47, 48, 93, 94};

// Expected inner-module values (modules 1-5) of every digit code under every kernel,
// indexed [level][set][digit][module - 1]. The modules just outside a digit are fixed
// by the symbol: a bar before and a space after a left digit, the reverse for a right
// digit. Each value accumulates the five taps from the module two before to the one two
// after, in 32-bit floats from the kernel weights above.
using Templates = std::array<std::array<std::array<std::array<float, 5>, 10>, 3>, level_count>;
constexpr Templates make_templates() {
  Templates t{};
  for (unsigned k = 0; k < level_count; ++k) {
    const float w[3] = {kernels[k].w0, kernels[k].w1, kernels[k].w2};
    for (unsigned s = 0; s < 3; ++s) {
      const Set set = static_cast<Set>(s);
      for (unsigned d = 0; d < 10; ++d) {
        // Modules -1 … 7 of the digit; -1 and 7 are its fixed neighbours.
        float p[9] = {};
        p[0] = set == Set::R ? 0.0f : 1.0f;
        p[8] = set == Set::R ? 1.0f : 0.0f;
        for (unsigned i = 0; i < 7; ++i) p[i + 1] = code_module(set, d, i);
        for (int m = 1; m <= 5; ++m) {
          float acc = 0.0f;
          for (int j = -2; j <= 2; ++j) acc += w[j < 0 ? -j : j] * p[m + j + 1];
          t[k][s][d][static_cast<unsigned>(m - 1)] = acc;
        }
      }
    }
  }
  return t;
}
inline constexpr Templates templates = make_templates();

// Expected guard samples of each level: modules 0 and 94 see their own bar and the bar
// two away, 1, 47 and 93 two neighbouring bars, 46 and 48 their own bar and two bars two
// away (the quiet zones are light).
constexpr std::array<float, 7> guard_model(unsigned level) {
  const Kernel& k = kernels[level];
  const float edge = k.w0 + k.w2, space = 2.0f * k.w1, inner = k.w0 + 2.0f * k.w2;
  return {edge, space, inner, space, inner, space, edge};
}

struct GuardFit {
  bool fits = false;
  float residual = 0.0f;  // mean squared guard residual when it fits
};

struct DigitFit {
  float error = 0.0f;
  float margin = 0.0f;
  std::uint8_t digit = 0;
};

struct Decoded {
  std::uint32_t status = 0;  // 1 when decoded
  float error = 0.0f;        // mean digit error at the chosen level
  float margin = 0.0f;       // smallest digit margin at that level
  float guard_error = 0.0f;  // mean squared guard residual at that level
  Digits digits{};
  float sigma = 0.0f;          // sigma of the chosen level
  float level_gap = 0.0f;      // second-best combined score minus the best (+inf: one level)
  float parity_margin = 0.0f;  // second-best minus best leading-digit candidate error
};

// The quick guard test at one level. It stops at the first squared residual above 0.04.
GuardFit guard_fit(std::span<const float, 7> guard_samples, unsigned level);

// The gate before a blurred decode: the seven guard samples are all valid module values
// and fit one of the levels (tried from the sharpest).
bool blurred_guard_possible(std::span<const float, 7> guard_samples);

// The values at seven indices of a slice; an index outside the slice gives NaN, which no
// decoder takes for a module value.
std::array<float, 7> gather_indexed(std::span<const float> values, std::span<const std::uint8_t, 7> indices);

// Fit of one digit's seven module values (only modules 1-5 are compared) in one set
// (0 L, 1 G, 2 R) at one level.
DigitFit blurred_digit(std::span<const float, 7> values, unsigned level, unsigned set);

// Blur-model decode of 95 module centre values.
Decoded decode_blurred(std::span<const float> modules);

}  // namespace QUORVEL_NATIVE_NS::ean::blurred
