// The magnified crop's row kernels (one row, and two rows between the same source rows) against
// the plain formula, on products of bytes and weights as the crop makes them and on values at
// the rounding edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/numeric.hpp"
#include "scanner/recovery/blend.hpp"

namespace crop_blend_test {

namespace {

namespace blend = quorvel::detail::crop_blend;

struct Planes {
  std::vector<double> p0, p1, p2, p3;
};

// The plain form: every value by the formula and round_to_byte, `used` bytes a pixel.
template <bool on_row, std::size_t used>
std::vector<std::uint8_t> plain(const Planes& p, double rg, double rf, std::size_t pixels) {
  std::vector<std::uint8_t> out(used * pixels);
  for (std::size_t q = 0; q < used * pixels; ++q) {
    const double v = on_row ? p.p0[q] + p.p1[q] : p.p0[q] * rg + p.p1[q] * rg + p.p2[q] * rf + p.p3[q] * rf;
    out[q] = quorvel::numeric::round_to_byte(v);
  }
  return out;
}

template <bool on_row, std::size_t used>
void expect_same(const Planes& p, double rg, double rf, std::size_t pixels) {
  std::vector<std::uint8_t> out(used * pixels + 8, 7);
  blend::blend_row<on_row, used>(p.p0.data(), p.p1.data(), p.p2.data(), p.p3.data(), rg, rf, pixels, out.data());
  const std::vector<std::uint8_t> want = plain<on_row, used>(p, rg, rf, pixels);
  for (std::size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(out[i], want[i]) << "byte " << i << " of " << pixels << " pixels, on_row " << on_row << ", used " << used;
  for (std::size_t i = want.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 7) << "written past the row";
}

template <std::size_t used>
void all_forms(const Planes& p, double rg, double rf, std::size_t pixels) {
  expect_same<true, used>(p, rg, rf, pixels);
  expect_same<false, used>(p, rg, rf, pixels);
}

// The two-row kernel (two output rows between the same source rows from one load of the
// planes): each row as the one-row kernel and the plain form give it, nothing written past it.
template <std::size_t used>
void expect_pair_same(const Planes& p, double rga, double rfa, double rgb, double rfb, std::size_t pixels) {
  std::vector<std::uint8_t> a(used * pixels + 8, 7), b(used * pixels + 8, 9);
  blend::blend_row_pair<used>(p.p0.data(), p.p1.data(), p.p2.data(), p.p3.data(), rga, rfa, rgb, rfb, pixels,
                              a.data(), b.data());
  std::vector<std::uint8_t> ra(used * pixels), rb(used * pixels);
  blend::blend_row<false, used>(p.p0.data(), p.p1.data(), p.p2.data(), p.p3.data(), rga, rfa, pixels, ra.data());
  blend::blend_row<false, used>(p.p0.data(), p.p1.data(), p.p2.data(), p.p3.data(), rgb, rfb, pixels, rb.data());
  const std::vector<std::uint8_t> pa = plain<false, used>(p, rga, rfa, pixels);
  const std::vector<std::uint8_t> pb = plain<false, used>(p, rgb, rfb, pixels);
  for (std::size_t i = 0; i < used * pixels; ++i) {
    ASSERT_EQ(a[i], ra[i]) << "first row, byte " << i << " of " << pixels << " pixels, used " << used;
    ASSERT_EQ(b[i], rb[i]) << "second row, byte " << i << " of " << pixels << " pixels, used " << used;
    ASSERT_EQ(a[i], pa[i]) << "first row, byte " << i;
    ASSERT_EQ(b[i], pb[i]) << "second row, byte " << i;
  }
  for (std::size_t i = used * pixels; i < a.size(); ++i) {
    ASSERT_EQ(a[i], 7) << "written past the first row";
    ASSERT_EQ(b[i], 9) << "written past the second row";
  }
}

// Products of random bytes with random column weights, as the crop's planes hold them.
Planes random_planes(std::mt19937_64& rng, std::size_t n) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> edge(0, 3);
  std::uniform_real_distribution<double> weight(0.0, 1.0);
  Planes p;
  for (std::vector<double>* plane : {&p.p0, &p.p2}) plane->resize(n);
  p.p1.resize(n);
  p.p3.resize(n);
  for (std::size_t q = 0; q < n; ++q) {
    double f = weight(rng);
    if (edge(rng) == 0) f = 0.0;  // a column on a source column
    const double g = 1 - f;
    // Mostly extreme bytes, where the sums reach 0 and 255.
    auto pick = [&] { return edge(rng) == 0 ? 255.0 * (edge(rng) & 1) : static_cast<double>(byte(rng)); };
    p.p0[q] = pick() * g;
    p.p1[q] = pick() * f;
    p.p2[q] = pick() * g;
    p.p3[q] = pick() * f;
  }
  return p;
}

TEST(CropBlend, MatchesThePlainFormOnCropProducts) {
  std::mt19937_64 rng(20261215);
  std::uniform_real_distribution<double> weight(0.0, 1.0);
  for (std::size_t pixels : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 13u, 31u, 768u}) {
    for (int round = 0; round < 20; ++round) {
      const double rf = round == 0 ? 0.0 : weight(rng);
      const Planes p1 = random_planes(rng, pixels);
      all_forms<1>(p1, 1 - rf, rf, pixels);
      const Planes p3 = random_planes(rng, 3 * pixels);
      all_forms<3>(p3, 1 - rf, rf, pixels);
    }
  }
  // The weights the crop uses, thirds at growing positions.
  for (std::size_t i = 0; i < 60; ++i) {
    const double s = (static_cast<double>(i) + 0.5) / 3 - 0.5;
    const double rf = s - std::floor(s);
    const Planes p = random_planes(rng, 3 * 64);
    all_forms<3>(p, 1 - rf, rf, 64);
  }
}

TEST(CropBlend, RoundsTheEdgesLikeTheByteRounding) {
  // Sums at halves, a hair below a half (where adding a half rounds up to the next integer
  // below 1), just below integers and around 255.5 and 256.
  const double below_half = std::nextafter(0.5, 0.0);
  const std::vector<double> values = {0.0,   below_half, 0.5,   std::nextafter(0.5, 1.0), 1.5,  2.5,
                                      127.5, 128.5,      254.5, std::nextafter(255.5, 0.0), 255.5,
                                      std::nextafter(256.0, 0.0), 0x1p-1074, 0.25, 1.0 - 0x1p-53, 63.5};
  Planes p;
  for (double v : values) {
    // on a row: v + 0; between rows: (v 1 + 0 1) + 0 0 + 0 0.
    for (std::size_t c = 0; c < 3; ++c) {
      p.p0.push_back(v);
      p.p1.push_back(0.0);
      p.p2.push_back(c == 1 ? v : 0.0);
      p.p3.push_back(0.0);
    }
  }
  const std::size_t pixels = values.size();
  all_forms<3>(p, 1.0, 0.0, pixels);
  all_forms<1>(p, 1.0, 0.0, 3 * pixels);
  // Split across the two planes of a row, and the mean of two rows.
  Planes half;
  for (double v : p.p0) {
    half.p0.push_back(v / 2);
    half.p1.push_back(v - v / 2);
    half.p2.push_back(v);
    half.p3.push_back(0.0);
  }
  all_forms<3>(half, 0.5, 0.5, pixels);
  all_forms<1>(half, 0.5, 0.5, 3 * pixels);
  // The sum a hair below a half must give 0, not 1, in the vector steps too.
  const std::vector<double> hair(9, below_half), zeros(9, 0.0);
  std::vector<std::uint8_t> out(9);
  blend::blend_row<true, 1>(hair.data(), zeros.data(), zeros.data(), zeros.data(), 1.0, 0.0, 9, out.data());
  for (std::size_t x = 0; x < 9; ++x) EXPECT_EQ(out[x], 0);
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
    const double sa = (static_cast<double>(3 * k + 2) + 0.5) / 3 - 0.5;
    const double sb = (static_cast<double>(3 * k + 3) + 0.5) / 3 - 0.5;
    const double fa = sa - std::floor(sa), fb = sb - std::floor(sb);
    const Planes p = random_planes(rng, 3 * 64);
    expect_pair_same<3>(p, 1 - fa, fa, 1 - fb, fb, 64);
    expect_pair_same<1>(p, 1 - fa, fa, 1 - fb, fb, 3 * 64);
  }
}

TEST(CropBlendPair, RoundsTheEdgesLikeTheByteRounding) {
  const double below_half = std::nextafter(0.5, 0.0);
  const std::vector<double> values = {0.0,   below_half, 0.5,   std::nextafter(0.5, 1.0), 1.5,  2.5,
                                      127.5, 128.5,      254.5, std::nextafter(255.5, 0.0), 255.5,
                                      std::nextafter(256.0, 0.0), 0x1p-1074, 0.25, 1.0 - 0x1p-53, 63.5};
  Planes p;
  for (double v : values)
    for (std::size_t c = 0; c < 3; ++c) {
      p.p0.push_back(v);
      p.p1.push_back(0.0);
      p.p2.push_back(c == 1 ? v : 0.0);
      p.p3.push_back(c == 2 ? v : 0.0);
    }
  const std::size_t pixels = values.size();
  // Weights 1 and 0 on either row, and halves.
  expect_pair_same<3>(p, 1.0, 0.0, 0.0, 1.0, pixels);
  expect_pair_same<1>(p, 1.0, 0.0, 0.5, 0.5, 3 * pixels);
  expect_pair_same<3>(p, 0.5, 0.5, 1.0, 0.0, pixels);
}

}  // namespace

}  // namespace crop_blend_test
