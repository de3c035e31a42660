// The counting selection of the contrast bounds against the plain form it replaced (two
// nth_element calls on total-order keys), on inputs shaped like the sampled lines (whole grey
// levels, bilinear blends, few distinct values) and on awkward ones (keys a few units apart
// under far outliers, which take several counting passes; signed zeros, infinities, NaNs).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "native-core/decoders/contrast.hpp"
#include "native-core/image/scan.hpp"
#include "tests/native/fixtures.hpp"

namespace sampling_contrast_bounds_kernel_test {

namespace {

namespace sampling = native_test::native::sampling;

std::int32_t key_of(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// The plain form: the high rank over all keys, then the low rank below it.
std::pair<std::uint32_t, std::uint32_t> plain_bounds(std::vector<float> values) {
  const std::size_t n = values.size();
  const auto less = [](float a, float b) { return key_of(a) < key_of(b); };
  const std::size_t hi = 95 * n / 100, lo = 5 * n / 100;
  std::nth_element(values.begin(), values.begin() + hi, values.end(), less);
  std::nth_element(values.begin(), values.begin() + lo, values.begin() + hi, less);
  return {std::bit_cast<std::uint32_t>(values[lo]), std::bit_cast<std::uint32_t>(values[hi])};
}

enum class Shape { Whole, Blend, FewDistinct, TwoLevels, Clustered, Specials, Constant, Sparse };

float sample(Shape shape, std::mt19937& rng, const std::vector<float>& palette) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const auto u = [&] { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng); };
  switch (shape) {
    case Shape::Whole:
      return static_cast<float>(rng() % 256);
    case Shape::Blend: {  // a bilinear blend of four grey levels, in double as the reads do
      const double fx = u(), fy = u();
      const double a = rng() % 256, b = rng() % 256, c = rng() % 256, d = rng() % 256;
      return static_cast<float>((a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy);
    }
    case Shape::FewDistinct:
      return palette[rng() % palette.size()];
    case Shape::TwoLevels:
      return rng() % 3 ? 250.0f : 12.0f;
    case Shape::Clustered: {  // keys a few units apart, with rare far outliers
      const unsigned r = rng() % 64;
      if (r == 0) return -1e30f;
      if (r == 1) return 3e38f;
      return std::bit_cast<float>(std::bit_cast<std::uint32_t>(128.0f) + static_cast<std::uint32_t>(rng() % 7));
    }
    case Shape::Specials: {
      const float specials[] = {0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                                -std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::denorm_min(), -1.0f, 255.0f};
      return rng() % 2 ? specials[rng() % 9] : static_cast<float>(rng() % 256) * 0.5f;
    }
    case Shape::Constant:
      return palette[0];
    case Shape::Sparse: {  // a plateau with rare dark and light marks: the rank buckets hold
                           // a few keys spread over the line, most blocks of four none
      const unsigned r = rng() % 16;
      return r == 0 ? static_cast<float>(rng() % 8) : r == 1 ? 255.0f - static_cast<float>(rng() % 8) : palette[0];
    }
  }
  return 0.0f;
}

TEST(ContrastBoundsKernel, SameAsPlainSelection) {
  std::mt19937 rng(91);
  const Shape shapes[] = {Shape::Whole,     Shape::Blend,    Shape::FewDistinct, Shape::TwoLevels,
                          Shape::Clustered, Shape::Specials, Shape::Constant,    Shape::Sparse};
  for (const std::size_t n : {64, 65, 99, 100, 257, 512, 513, 777, 1024, 1999, 2047, 2048, 2049, 4096}) {
    for (const Shape shape : shapes) {
      for (int round = 0; round < 12; ++round) {
        std::vector<float> palette(1 + rng() % 5);
        for (float& p : palette) p = static_cast<float>(rng() % 256) + (rng() % 2 ? 0.25f : 0.0f);
        std::vector<float> values(n);
        for (float& v : values) v = sample(shape, rng, palette);
        if (round % 3 == 1) std::sort(values.begin(), values.end(), [](float a, float b) { return key_of(a) < key_of(b); });
        if (round % 3 == 2) std::reverse(values.begin(), values.end());
        const auto want = plain_bounds(values);
        const std::vector<float> before = values;
        const auto [lo, hi] = sampling::contrast_bounds(values);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(lo), want.first) << n << " shape " << static_cast<int>(shape);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(hi), want.second) << n << " shape " << static_cast<int>(shape);
        // The values are a permutation of what went in, whichever path ran.
        std::vector<std::int32_t> a, b;
        for (float v : before) a.push_back(key_of(v));
        for (float v : values) b.push_back(key_of(v));
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
      }
    }
  }
}

}  // namespace

}  // namespace sampling_contrast_bounds_kernel_test
