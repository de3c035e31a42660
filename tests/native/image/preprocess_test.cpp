// The Gaussian adaptive threshold: its radius and weights (and the upscale's blur, which takes
// the same rule), and the crop threshold against the kernel's on gray and colour crops.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "native-core/image/enhance.hpp"
#include "native-core/image/lib.hpp"
#include "native-core/image/preprocess.hpp"
#include "tests/native/image/raster.hpp"

namespace preprocess_test {

namespace {

using namespace native_test;
namespace sampling = native::sampling;
using sampling::Error;

TEST(Gaussian, RadiusAndWeights) {
  struct Case {
    std::uint64_t block, radius;
    double sigma;
  } cases[] = {
      {3, 3, 0.8},    {5, 4, 1.1}, {11, 6, 2.0}, {31, 15, 5.0}, {51, 24, 7.999999999999999},
      {101, 47, 15.5}};
  for (const Case& c : cases) {
    EXPECT_EQ(native::preprocess::gaussian_radius(c.block), c.radius) << c.block;
    EXPECT_DOUBLE_EQ(native::preprocess::gaussian_sigma(c.block), c.sigma) << c.block;
    std::vector<double> w;
    ASSERT_TRUE(native::preprocess::gaussian_weights(c.block, w));
    ASSERT_EQ(w.size(), 2 * c.radius + 1);
    double sum = 0;
    for (double v : w) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_EQ(w.front(), w.back());
    EXPECT_GT(w[c.radius], w[c.radius - 1]);
  }
  EXPECT_EQ(native::preprocess::gaussian_sigma(51), 7.999999999999999);
  const auto& blur = native::enhance::UpscaleSharpen::blur_weights();
  EXPECT_EQ(blur[9], 0.1331759960155365);
  EXPECT_EQ(blur[0], 0.0014794516787135662);
  EXPECT_EQ(blur[18], 0.0014794516787135662);
}

// The crop threshold and the kernel's Gaussian follow one rule: on gray bytes they agree,
// and a colour crop is first converted with the BT.601 products.
TEST(AdaptiveThreshold, MatchesTheKernelAndConvertsColour) {
  EXPECT_EQ(native::preprocess::gray_of(std::array<std::uint8_t, 3>{255, 0, 0}.data()), 76);
  EXPECT_EQ(native::preprocess::gray_of(std::array<std::uint8_t, 3>{255, 255, 255}.data()), 255);
  native::preprocess::AdaptiveThreshold at;
  for (std::uint64_t c : {1u, 3u, 4u}) {
    Raster img = pattern(37, 23, c, 3);
    auto k = native::Kernel::create(37, 23);
    for (std::uint64_t y = 0; y < 23; ++y)
      for (std::uint64_t x = 0; x < 37; ++x)
        k->input()[y * 37 + x] =
            c == 1 ? img.at(x, y)[0] : native::preprocess::gray_of(img.at(x, y));
    for (auto [block, offset] : {std::pair{3u, 0.0}, {11u, 2.0}, {101u, -4.0}, {11u, 2.0}}) {
      SCOPED_TRACE(std::to_string(c) + " channels, block " + std::to_string(block));
      auto r = at.process(img.view(), block, offset);
      ASSERT_TRUE(r);
      ASSERT_TRUE(k->process(block, offset));
      EXPECT_EQ(std::vector<std::uint8_t>(r->begin(), r->end()),
                std::vector<std::uint8_t>(k->output().begin(), k->output().end()));
    }
  }
  // A dark bar on light ground: the bar is 0, the ground next to it 255.
  Raster bar(21, 5, 1, 0, 200);
  for (std::uint64_t y = 0; y < 5; ++y) bar.at(10, y)[0] = 20;
  auto r = at.process(bar.view(), 5, 0.0);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[2 * 21 + 10], 0);
  EXPECT_EQ((*r)[2 * 21 + 9], 255);

  for (auto [block, offset] : {std::pair{4u, 0.0},
                               {1u, 0.0},
                               {103u, 0.0},
                               {5u, std::numeric_limits<double>::quiet_NaN()}}) {
    auto e = at.process(bar.view(), block, offset);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), Error::Parameters);
  }
  Raster big(4000, 2001, 1);
  auto e = at.process(big.view(), 3, 0.0);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), Error::OutputShape);
}

}  // namespace

}  // namespace preprocess_test
