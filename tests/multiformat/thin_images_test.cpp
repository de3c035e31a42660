// The 2D detectors skip images thinner than the smallest pattern their searches confirm
// across both ways (QR finder 6 pixels, Aztec bullseye 7, MaxiCode bullseye 11, Data Matrix
// component 9 x 7). The skip must change nothing: on every strip below those sizes the
// searches themselves find nothing, whatever the strip holds. The strips here are the most
// favourable content: random pixels, random short runs and concentric one-pixel rings cut
// through their centre, lying and standing.
#include <gtest/gtest.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "multiformat/aztec_detect/centers.hpp"
#include "multiformat/dm_detect/candidates.hpp"
#include "multiformat/maxicode_detect/detect.hpp"
#include "multiformat/qr_detect/finder.hpp"
#include "testkit/random.hpp"

namespace thin_images_test {

namespace {

namespace bm = barcode_multiformat;

struct Bits {
  std::size_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // 1 dark
  std::uint8_t& at(std::size_t x, std::size_t y) { return pixels[y * width + x]; }
};

Bits transposed(const Bits& b) {
  Bits t{b.height, b.width, std::vector<std::uint8_t>(b.pixels.size())};
  for (std::size_t y = 0; y < b.height; ++y)
    for (std::size_t x = 0; x < b.width; ++x) t.pixels[x * t.width + y] = b.pixels[y * b.width + x];
  return t;
}

Bits random_pixels(std::size_t width, std::size_t height, std::uint64_t seed) {
  quorvel::testkit::SplitMix rng{seed};
  Bits b{width, height, std::vector<std::uint8_t>(width * height)};
  for (auto& p : b.pixels) p = static_cast<std::uint8_t>(rng.below(2));
  return b;
}

// Rows of random runs of 1 to 3 pixels, each row shifted against the one above.
Bits random_runs(std::size_t width, std::size_t height, std::uint64_t seed) {
  quorvel::testkit::SplitMix rng{seed};
  Bits b{width, height, std::vector<std::uint8_t>(width * height)};
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t v = static_cast<std::uint8_t>(rng.below(2));
    for (std::size_t x = 0; x < width;) {
      for (std::size_t n = 1 + rng.below(3); n > 0 && x < width; --n, ++x) b.at(x, y) = v;
      v ^= 1;
    }
  }
  return b;
}

// Concentric square rings one pixel wide around (width / 2, height / 2): every row and
// column through the centre reads runs of one pixel, the tightest bullseye and finder.
Bits rings(std::size_t width, std::size_t height) {
  Bits b{width, height, std::vector<std::uint8_t>(width * height)};
  const auto cx = static_cast<long>(width / 2), cy = static_cast<long>(height / 2);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      const long dx = std::labs(static_cast<long>(x) - cx), dy = std::labs(static_cast<long>(y) - cy);
      b.at(x, y) = static_cast<std::uint8_t>(std::max(dx, dy) % 2 == 0 ? 1 : 0);
    }
  return b;
}

// Every strip of the table: thin side 1 .. below - 1, long side 200, both ways round.
template <typename Check>
void for_each_strip(std::size_t below, Check check) {
  for (std::size_t thin = 1; thin < below; ++thin)
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
      const Bits lying[3] = {random_pixels(200, thin, seed), random_runs(200, thin, seed), rings(200, thin)};
      for (const Bits& b : lying)
        for (const Bits& strip : {b, transposed(b)}) {
          SCOPED_TRACE(std::to_string(strip.width) + "x" + std::to_string(strip.height) + " seed " +
                       std::to_string(seed));
          check(strip);
        }
    }
}

}  // namespace

TEST(ThinImages, NoDetectorSearchFindsAnythingBelowItsSmallestPattern) {
  for_each_strip(6, [](const Bits& s) {
    const auto found = bm::qr_detect::finders_with_rows(s.pixels, s.width, s.height, nullptr);
    EXPECT_TRUE(found.finders.empty());
    EXPECT_FALSE(found.truncated);
  });
  for_each_strip(7, [](const Bits& s) {
    EXPECT_TRUE(bm::aztec_detect::centers_with_rows(s.pixels, s.width, s.height, nullptr).empty());
  });
  for_each_strip(11, [](const Bits& s) {
    EXPECT_TRUE(bm::maxicode_detect::centers_with_rows(s.pixels, s.width, s.height, nullptr).empty());
  });
  for_each_strip(std::max(bm::dm_detect::min_component_width, bm::dm_detect::min_component_height), [](const Bits& s) {
    if (s.width >= bm::dm_detect::min_component_width && s.height >= bm::dm_detect::min_component_height) return;
    for (const auto labelling : {bm::dm_detect::Labelling::runs_only, bm::dm_detect::Labelling::flood_fill_only}) {
      const auto found = bm::dm_detect::candidates(s.pixels, s.width, s.height, labelling);
      EXPECT_TRUE(found.quads.empty());
      EXPECT_FALSE(found.limited);
    }
  });
}

TEST(ThinImages, TheSmallestPatternsAreConfirmedAtTheSkipSizes) {
  // The bounds are tight: a column of exactly that many pixels confirms the pattern.
  Bits stone{6, 6, std::vector<std::uint8_t>(36)};  // runs 1, 1, 2, 1, 1 through the stone
  for (std::size_t y = 0; y < 6; ++y)
    for (std::size_t x = 0; x < 6; ++x) {
      const std::size_t ring = std::min({x, y, 5 - x, 5 - y});
      stone.at(x, y) = static_cast<std::uint8_t>(ring == 1 ? 0 : 1);
    }
  EXPECT_TRUE(bm::qr_detect::cross(stone.pixels, 6, 6, 3, 1.0f, 3, true).valid);

  const Bits aztec = rings(7, 7);
  EXPECT_TRUE(bm::aztec_detect::cross(aztec.pixels, 7, 7, 3, 3, 1.0f, true).found);

  Bits maxi = rings(11, 11);  // the MaxiCode cross starts on a light centre
  for (auto& p : maxi.pixels) p ^= 1;
  EXPECT_TRUE(bm::maxicode_detect::cross(maxi.pixels, 11, 11, 5, 5, true).has_value());
}

}  // namespace thin_images_test
