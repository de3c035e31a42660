// The QR finder's remembered cross checks against cross itself, and cross against a walk that
// tests the cap and the line's ends at every pixel: queries that walk along the same columns
// and rows (as consecutive row hits of one finder do) with module sizes that make the cap cut
// runs or not, on stripes, finder-like bands and noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "multiformat/qr_detect/finder.hpp"

namespace qr_cross_memo_test {

namespace qd = barcode_multiformat::qr_detect;

namespace {

bool same(const qd::CrossCheck& a, const qd::CrossCheck& b) {
  return a.valid == b.valid && std::memcmp(&a.centre, &b.centre, sizeof(float)) == 0 &&
         std::memcmp(&a.module, &b.module, sizeof(float)) == 0;
}

// cross pixel by pixel: each run walked while inside the line and shorter than the cap.
qd::CrossCheck plain_cross(const std::vector<std::uint8_t>& image, std::size_t width, std::size_t height,
                           std::size_t x, float module, std::size_t y, bool vertical) {
  if (x >= width || y >= height) return {};
  const std::size_t length = vertical ? height : width, p = vertical ? y : x;
  auto dark = [&](std::size_t q) { return image[vertical ? q * width + x : y * width + q] == 1; };
  if (!dark(p)) return {};
  const auto cap = static_cast<std::size_t>(std::ceil(12.0f * module));
  std::size_t s = p, e = p;
  while (s > 0 && p - s < cap && dark(s - 1)) --s;
  while (e < length && e - p < cap && dark(e)) ++e;
  std::size_t runs[4] = {0, 0, 0, 0};  // dark before, light before, light after, dark after
  if (s > 0) {
    std::size_t q = s;
    while (q > 0 && s - q < cap && !dark(q - 1)) --q;
    runs[1] = s - q;
    const std::size_t t = q;
    if (q > 0)
      while (q > 0 && t - q < cap && dark(q - 1)) --q;
    runs[0] = t - q;
  }
  if (e < length) {
    std::size_t q = e;
    while (q < length && q - e < cap && !dark(q)) ++q;
    runs[2] = q - e;
    const std::size_t t = q;
    if (q < length)
      while (q < length && q - t < cap && dark(q)) ++q;
    runs[3] = q - t;
  }
  const float m = static_cast<float>(runs[0] + runs[1] + (e - s) + runs[2] + runs[3]) / 7.0f;
  if (m < 0.75f) return {};
  for (const std::size_t run : runs)
    if (std::fabs(static_cast<float>(run) - m) > 0.85f * m) return {};
  if (std::fabs(static_cast<float>(e - s) - 3.0f * m) > 1.8f * m) return {};
  if (m / module < 0.4f || m / module > 2.5f) return {};
  return {true, static_cast<float>(s + e) / 2.0f, m};
}

}  // namespace

TEST(QrCrossMemo, AnswersAsCrossDoes) {
  std::mt19937 rng(2207);
  std::size_t valid = 0, queries = 0;
  for (int round = 0; round < 120; ++round) {
    const std::size_t width = 8 + rng() % 120, height = 8 + rng() % 120;
    std::vector<std::uint8_t> image(width * height);
    // Runs of random lengths along rows or columns, 1:1:3:1:1 bands now and then, flipped pixels.
    const bool by_rows = rng() % 2 == 0;
    const std::size_t unit = 1 + rng() % 5;
    for (std::size_t line = 0; line < (by_rows ? height : width); ++line) {
      std::size_t at = 0;
      bool dark = rng() % 2 == 0;
      const bool band = rng() % 3 == 0;
      static constexpr std::size_t pattern[] = {1, 1, 3, 1, 1};
      std::size_t k = 0;
      while (at < (by_rows ? width : height)) {
        const std::size_t len = band ? unit * pattern[k++ % 5] + (rng() % 3 == 0 ? 1 : 0) : 1 + rng() % (4 * unit);
        for (std::size_t i = 0; i < len && at < (by_rows ? width : height); ++i, ++at)
          image[by_rows ? line * width + at : at * width + line] = dark ? 1 : 0;
        dark = !dark;
      }
    }
    for (auto& v : image)
      if (rng() % 30 == 0) v ^= 1;
    if (round % 5 == 0)
      for (auto& v : image) v = rng() % 2 == 0 ? 1 : 2;  // values other than 0 and 1 are not dark
    for (const bool vertical : {true, false}) {
      qd::CrossMemo memo(image, width, height, vertical);
      for (int q = 0; q < 400; ++q) {
        // Mostly walks along a few lines, sometimes anywhere (also outside the image).
        std::size_t x = rng() % (width + 2), y = rng() % (height + 2);
        if (q % 4 != 0) {
          if (vertical) x = rng() % 3;
          else y = rng() % 3;
        }
        const float module = std::uniform_real_distribution<float>(0.05f, 6.0f)(rng);
        const auto got = memo.check(x, module, y);
        const auto want = qd::cross(image, width, height, x, module, y, vertical);
        ASSERT_TRUE(same(got, want)) << round << " " << q << " " << x << "," << y << " " << module;
        ASSERT_TRUE(same(want, plain_cross(image, width, height, x, module, y, vertical))) << round << " " << q;
        valid += want.valid ? 1 : 0;
        ++queries;
      }
    }
  }
  EXPECT_GT(valid, queries / 50);
}

// Bars far longer than the cap, as a linear symbol's are, with a few gaps and finder-like bands
// across them: queries walk down each bar row by row (the way consecutive row hits meet it) and
// up again, with caps that cut the bar or reach past it, so that walks start from the dark
// pixels read before and end where the cap cuts a bar that goes on.
TEST(QrCrossMemo, LongBarsAnswerAsCrossDoes) {
  std::mt19937 rng(4411);
  std::size_t valid = 0, queries = 0;
  for (int round = 0; round < 60; ++round) {
    const std::size_t width = 10 + rng() % 90, height = 10 + rng() % 160;
    std::vector<std::uint8_t> image(width * height);
    const bool bars_down = rng() % 2 == 0;  // bars along the columns (vertical checks meet them)
    const std::size_t across = bars_down ? width : height, along = bars_down ? height : width;
    for (std::size_t line = 0; line < across;) {
      const std::size_t len = 1 + rng() % 4;
      const bool dark = rng() % 2 == 0;
      for (std::size_t i = 0; i < len && line < across; ++i, ++line)
        for (std::size_t a = 0; a < along; ++a) image[bars_down ? a * width + line : line * width + a] = dark ? 1 : 0;
    }
    // Gaps and 1:1:3:1:1 bands across the bars.
    const std::size_t unit = 1 + rng() % 4;
    for (int g = 0; g < 3; ++g) {
      std::size_t a = rng() % along;
      static constexpr std::size_t pattern[] = {1, 1, 3, 1, 1};
      const bool band = rng() % 2 == 0;
      for (std::size_t k = 0; k < (band ? 5u : 1u); ++k) {
        const std::size_t len = band ? unit * pattern[k] : 1 + rng() % 3;
        for (std::size_t i = 0; i < len && a < along; ++i, ++a)
          for (std::size_t c = 0; c < across; ++c)
            if (k % 2 == 1 || !band) image[bars_down ? a * width + c : c * width + a] = 0;
      }
    }
    for (auto& v : image)
      if (rng() % 200 == 0) v ^= 1;
    for (const bool vertical : {true, false}) {
      qd::CrossMemo memo(image, width, height, vertical);
      const std::size_t lines = vertical ? width : height, length = vertical ? height : width;
      for (int pass = 0; pass < 3; ++pass) {
        const std::size_t line = rng() % lines;
        const float module = std::uniform_real_distribution<float>(0.05f, 4.0f)(rng);
        for (std::size_t k = 0; k < length; ++k) {
          const std::size_t p = pass == 1 ? length - 1 - k : k;
          const std::size_t x = vertical ? line : p, y = vertical ? p : line;
          const float m = pass == 2 ? std::uniform_real_distribution<float>(0.05f, 4.0f)(rng) : module;
          const auto got = memo.check(x, m, y);
          const auto want = plain_cross(image, width, height, x, m, y, vertical);
          ASSERT_TRUE(same(got, want)) << round << " " << pass << " " << x << "," << y << " " << m;
          ASSERT_TRUE(same(qd::cross(image, width, height, x, m, y, vertical), want)) << round << " " << pass;
          valid += want.valid ? 1 : 0;
          ++queries;
        }
      }
    }
  }
  EXPECT_GT(valid, 0u);
  EXPECT_GT(queries, 1000u);
}

}  // namespace qr_cross_memo_test
