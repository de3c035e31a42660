// The neural localiser's input tensor: letterboxed and planar, and empty for refused inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "native-core/image/neural_input.hpp"
#include "tests/native/image/raster.hpp"

namespace neural_input_test {

namespace {

using namespace native_test;
namespace sampling = native::sampling;
using sampling::Error;

// A landscape image is fitted to the square by its longer side: 320 / 640 = 0.5 gives 320 x 240,
// and the 80 spare rows split into 40 above and 40 below.
TEST(NeuralInput, LetterboxedPlanarTensor) {
  native::neural_input::Input input;
  Raster img(640, 480, 3, 4);
  for (std::uint64_t y = 0; y < 480; ++y)
    for (std::uint64_t x = 0; x < 640; ++x) {
      img.at(x, y)[0] = 10;
      img.at(x, y)[1] = 20;
      // The third byte is a ramp from 0 to 159, so a wrong column shows up in the tensor, while
      // the two constant bytes identify their planes.
      img.at(x, y)[2] = static_cast<std::uint8_t>(x / 4);
    }
  auto p = input.prepare(img.view(), 320);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->size, 320u);
  EXPECT_EQ(p->scale, 0.5);
  EXPECT_EQ(p->left, 0u);
  EXPECT_EQ(p->top, 40u);
  EXPECT_EQ(p->scaled_width, 320u);
  EXPECT_EQ(p->scaled_height, 240u);
  const auto t = input.tensor();
  ASSERT_EQ(t.size(), 3u * 320 * 320);
  const float pad = 0.44705883f;
  EXPECT_EQ(native::neural_input::Input::pad_value, pad);
  // The image fills rows 40 to 279, so these are the outermost and innermost rows of both pads,
  // checked in all three planes.
  for (std::uint64_t plane = 0; plane < 3; ++plane)
    for (std::uint64_t row : {0u, 39u, 280u, 319u})
      for (std::uint64_t x = 0; x < 320; ++x) ASSERT_EQ(t[(plane * 320 + row) * 320 + x], pad);
  // Plane 0 holds the third byte: column j samples source x = 2 j + 0.5, bytes x / 4.
  for (std::uint64_t j : {0u, 1u, 100u, 319u}) {
    // Pixel centres are mapped back: (j + 0.5) / 0.5 - 0.5 = 2 j + 0.5. For j = 100 that is 200.5,
    // between bytes 200 / 4 = 50 and 201 / 4 = 50, so the value is 50 / 255.
    const double c = std::min(639.0, 2.0 * j + 0.5);
    const double x0 = std::floor(c), f = c - x0;
    const double a = std::floor(x0 / 4), b = std::floor(std::min(639.0, x0 + 1) / 4);
    EXPECT_EQ(t[(0 * 320 + 40) * 320 + j], static_cast<float>((a + (b - a) * f) / 255.0)) << j;
    // Rows 40 and 279 are the first and last image rows. The planes run in reverse byte order, so
    // plane 1 holds the 20s and plane 2 the 10s.
    EXPECT_EQ(t[(1 * 320 + 279) * 320 + j], static_cast<float>(20.0 / 255.0));
    EXPECT_EQ(t[(2 * 320 + 150) * 320 + j], static_cast<float>(10.0 / 255.0));
  }

  // Portrait: the pad is left and right.
  Raster tall(30, 60, 4, 0, 255);
  // The same object is used again with a smaller size and four channels. The scale is 21 / 60 =
  // 0.35, so the width is 30 * 0.35 = 10.5.
  p = input.prepare(tall.view(), 21);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scaled_width, 11u);  // 10.5 rounds away from zero
  EXPECT_EQ(p->scaled_height, 21u);
  // Ten spare columns give five on each side, so in the first row index 4 is still pad and index 5
  // is the first white pixel.
  EXPECT_EQ(p->left, 5u);
  EXPECT_EQ(input.tensor()[4], pad);
  EXPECT_EQ(input.tensor()[5], 1.0f);
}

// After a refusal the tensor must be empty, so that values from an earlier image cannot be taken
// for the new one. The last two cases have acceptable parameters, but their short side scales to 1
// / 3000 of a pixel, which rounds to 0.
TEST(NeuralInput, RefusedInputsLeaveAnEmptyTensor) {
  native::neural_input::Input input;
  Raster colour(10, 10, 3, 0, 9);
  struct Case {
    std::uint64_t w, h, c, size;
    Error error;
  } cases[] = {{10, 10, 1, 8, Error::Parameters},
               {10, 10, 3, 0, Error::Parameters},
               {10, 10, 3, 2049, Error::Parameters},
               {1, 3000, 3, 1, Error::Dimensions},
               {3000, 1, 4, 1, Error::Dimensions}};
  for (const Case& c : cases) {
    // A successful run first fills the tensor; without it, the emptiness check below could pass on
    // a tensor that was never filled.
    ASSERT_TRUE(input.prepare(colour.view(), 4));
    ASSERT_FALSE(input.tensor().empty());
    Raster img(c.w, c.h, c.c);
    auto r = input.prepare(img.view(), c.size);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error) << c.w << " x " << c.h << " at " << c.size;
    EXPECT_TRUE(input.tensor().empty());
  }
  // 2048 is the largest size accepted, and the object still works after the refusals.
  EXPECT_TRUE(input.prepare(colour.view(), 2048));
}

}  // namespace

}  // namespace neural_input_test
