// The four-wide byte conversion of the retail collector's peak pass against profile_byte,
// value by value, on varied floats: the profile range, halves where the rounding turns,
// values outside [0, 1], huge values, infinities, NaN and lengths that are not multiples of
// four.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "native-core/native.hpp"
#include "native-core/region/retail_pipeline.hpp"
#include "tests/native/fixtures.hpp"

namespace retail_pipeline_kernel_test {

namespace {

using namespace native_test;
namespace rp = native::retail_pipeline;

TEST(ProfileBytesKernel, MatchesProfileByte) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), wide(-3.0f, 4.0f);
  std::vector<float> values;
  for (int i = 0; i <= 255; ++i) {
    // (1 - v) 255 near k + 0.5 on both sides.
    const float v = 1.0f - (static_cast<float>(i) + 0.5f) / 255.0f;
    values.insert(values.end(), {v, std::nextafter(v, 0.0f), std::nextafter(v, 1.0f), 1.0f - i / 255.0f});
  }
  constexpr float inf = std::numeric_limits<float>::infinity();
  values.insert(values.end(), {0.0f, -0.0f, 1.0f, -1e-7f, 1.0000001f, -1e6f, 1e6f, -1e9f, -4.3e6f, -4.2e6f,
                               inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                               std::numeric_limits<float>::denorm_min()});
  for (int i = 0; i < 20000; ++i) values.push_back(i % 3 ? unit(rng) : wide(rng));
  for (std::size_t shift = 0; shift < 4; ++shift) {
    const std::span<const float> in = std::span<const float>(values).subspan(shift);
    for (const std::size_t n : {in.size(), in.size() - 1, std::size_t{3}, std::size_t{0}}) {
      std::vector<std::uint8_t> out(n, 77);
      rp::profile_bytes(in, out);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], rp::profile_byte(in[i])) << in[i];
    }
  }
}

}  // namespace

}  // namespace retail_pipeline_kernel_test
