// The magnified crop's two-row kernel (two output rows between the same source rows from one
// load of the planes) against the one-row kernel on each row and against the plain formula,
// on products of bytes and weights as the crop makes them and at the rounding edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/numeric.hpp"
#include "scanner/recovery/blend.hpp"

namespace {

namespace blend = quorvel::detail::crop_blend;

// Checks a kernel that blends two output rows in one call. Four planes of products, random or
// built from rounding edges, go through the pair kernel, then through the one-row kernel once per
// row, and both results must match byte for byte. The pair's bytes must also equal the four-term
// formula, where the first weight scales p0 and p1 and the second scales p2 and p3.
struct Planes {
  std::vector<double> p0, p1, p2, p3;
};

// Each plane must hold at least used * pixels values. A failed ASSERT leaves only this helper, so
// the calling test goes on to its next case.
template <std::size_t used>
void expect_pair_same(const Planes& p, double rga, double rfa, double rgb, double rfb, std::size_t pixels) {
  // Eight spare bytes follow each row, and the different fills 7 and 9 show whether a write ran
  // past the end.
  std::vector<std::uint8_t> a(4 * pixels + 8, 7), b(4 * pixels + 8, 9);
  blend::blend_row_pair<used>(p.p0.data(), p.p1.data(), p.p2.data(), p.p3.data(), rga, rfa, rgb, rfb, pixels,
                              a.data(), b.data());
  std::vector<std::uint8_t> ra(4 * pixels), rb(4 * pixels);
  blend::blend_row<false, used>(p.p0.data(), p.p1.data(), p.p2.data(), p.p3.data(), rga, rfa, pixels, ra.data());
  blend::blend_row<false, used>(p.p0.data(), p.p1.data(), p.p2.data(), p.p3.data(), rgb, rfb, pixels, rb.data());
  for (std::size_t i = 0; i < 4 * pixels; ++i) {
    ASSERT_EQ(a[i], ra[i]) << "first row, byte " << i << " of " << pixels << " pixels, used " << used;
    ASSERT_EQ(b[i], rb[i]) << "second row, byte " << i << " of " << pixels << " pixels, used " << used;
    // The plain formula, rounded to a byte (the alpha byte 255).
    const std::size_t x = i / 4, c = i % 4;
    if (c == 3) {
      ASSERT_EQ(a[i], 255);
      ASSERT_EQ(b[i], 255);
      continue;
    }
    // With one value a pixel, the three colour bytes share it; with three, each has its own. Byte
    // 6 is x = 1, c = 2, so q is 1 or 5.
    const std::size_t q = used * x + (used == 1 ? 0 : c);
    const auto value = [&](double g, double f) {
      // Floating-point addition depends on order, so regrouping these terms could move a sum
      // across a half and change the byte.
      return quorvel::numeric::round_to_byte(p.p0[q] * g + p.p1[q] * g + p.p2[q] * f + p.p3[q] * f);
    };
    ASSERT_EQ(a[i], value(rga, rfa)) << "first row, byte " << i;
    ASSERT_EQ(b[i], value(rgb, rfb)) << "second row, byte " << i;
  }
  for (std::size_t i = 4 * pixels; i < a.size(); ++i) {
    ASSERT_EQ(a[i], 7) << "written past the first row";
    ASSERT_EQ(b[i], 9) << "written past the second row";
  }
}

// n counts plane values, not pixels, so callers with three values a pixel pass 3 * pixels.
Planes random_planes(std::mt19937_64& rng, std::size_t n) {
  std::uniform_int_distribution<int> byte(0, 255), edge(0, 3);
  std::uniform_real_distribution<double> weight(0.0, 1.0);
  Planes p;
  for (auto* plane : {&p.p0, &p.p1, &p.p2, &p.p3}) plane->resize(n);
  for (std::size_t q = 0; q < n; ++q) {
    double f = weight(rng);
    // About one column in four gets f = 0, which makes p1 and p3 zero and leaves whole bytes in p0
    // and p2.
    if (edge(rng) == 0) f = 0.0;
    const double g = 1 - f;
    auto pick = [&] { return edge(rng) == 0 ? 255.0 * (edge(rng) & 1) : static_cast<double>(byte(rng)); };
    p.p0[q] = pick() * g;
    p.p1[q] = pick() * f;
    p.p2[q] = pick() * g;
    p.p3[q] = pick() * f;
  }
  return p;
}

TEST(CropBlendPair, MatchesOneRowAtATime) {
  std::mt19937_64 rng(20261216);
  std::uniform_real_distribution<double> weight(0.0, 1.0);
  for (std::size_t pixels : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 13u, 31u, 768u}) {
    for (int round = 0; round < 20; ++round) {
      const double fa = weight(rng), fb = weight(rng);
      const Planes p1 = random_planes(rng, pixels);
      expect_pair_same<1>(p1, 1 - fa, fa, 1 - fb, fb, pixels);
      const Planes p3 = random_planes(rng, 3 * pixels);
      expect_pair_same<3>(p3, 1 - fa, fa, 1 - fb, fb, pixels);
    }
  }
  // The crop's pairs of rows: a third and two thirds past the same source row.
  for (std::size_t k = 0; k < 60; ++k) {
    // For k = 0, sa = 2.5 / 3 - 0.5 = 1/3 and sb = 3.5 / 3 - 0.5 = 2/3; both floor to k.
    const double sa = (static_cast<double>(3 * k + 2) + 0.5) / 3 - 0.5;
    const double sb = (static_cast<double>(3 * k + 3) + 0.5) / 3 - 0.5;
    const double fa = sa - std::floor(sa), fb = sb - std::floor(sb);
    const Planes p = random_planes(rng, 3 * 64);
    expect_pair_same<3>(p, 1 - fa, fa, 1 - fb, fb, 64);
    expect_pair_same<1>(p, 1 - fa, fa, 1 - fb, fb, 3 * 64);
  }
}

TEST(CropBlendPair, RoundsTheEdgesLikeTheByteRounding) {
  // Adding 0.5 to this value gives exactly 1.0 in double arithmetic, so rounding by
  // add-and-truncate would yield 1 instead of 0.
  const double below_half = std::nextafter(0.5, 0.0);
  const std::vector<double> values = {0.0,   below_half, 0.5,   std::nextafter(0.5, 1.0), 1.5,  2.5,
                                      127.5, 128.5,      254.5, std::nextafter(255.5, 0.0), 255.5,
                                      std::nextafter(256.0, 0.0), 0x1p-1074, 0.25, 1.0 - 0x1p-53, 63.5};
  Planes p;
  for (double v : values)
    for (std::size_t c = 0; c < 3; ++c) {
      p.p0.push_back(v);
      p.p1.push_back(0.0);
      // For v = 2.5, weights 0 and 1 give 0, 2.5, 2.5 across the channels, and halves give 1.25,
      // 2.5, 2.5.
      p.p2.push_back(c == 1 ? v : 0.0);
      p.p3.push_back(c == 2 ? v : 0.0);
    }
  const std::size_t pixels = values.size();
  // Weights 1 and 0 on either row, and halves.
  expect_pair_same<3>(p, 1.0, 0.0, 0.0, 1.0, pixels);
  // The same 48 values are read as 48 one-value pixels.
  expect_pair_same<1>(p, 1.0, 0.0, 0.5, 0.5, 3 * pixels);
  expect_pair_same<3>(p, 0.5, 0.5, 1.0, 0.0, pixels);
}

}  // namespace
