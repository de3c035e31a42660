// Random run lists and gray rows through every linear decoder: nothing may read outside
// its input (the sanitizer builds check) and every read must lie inside the list.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "multiformat/linear/databar.hpp"
#include "multiformat/linear/decode.hpp"
#include "multiformat/linear/expanded.hpp"
#include "multiformat/linear/retail_gray.hpp"
#include "multiformat/linear/sweep.hpp"
#include "testkit/random.hpp"

namespace linear_random_input_test {

namespace {

using namespace barcode_multiformat;

// Feeds seeded random data to the linear decoders at three levels: run lists, single gray rows and
// small whole images. Rng draws the run widths for the first test, while the other two build their
// gray levels from next() directly. Fixed seeds make a failing round repeatable, as long as the
// order of the draws stays the same. Many results are dropped, since the calls themselves are what
// the sanitizers watch.
struct Rng : quorvel::testkit::Lcg {
  float width() {
    // Mostly module-like widths, sometimes tiny or huge ones.
    const auto k = next() % 16;
    // Gives 0 to 0.99, so a run of exactly zero width can occur.
    if (k == 0) return static_cast<float>(next() % 100) / 100.0f;
    if (k == 1) return 20.0f + static_cast<float>(next() % 200);
    // One to four modules of 2 pixels with jitter from -0.5 to 0.49: draws of 2 and 30 give 6 +
    // 0.3 - 0.5 = 5.8.
    return static_cast<float>(1 + next() % 4) * 2.0f + static_cast<float>(next() % 100) / 100.0f - 0.5f;
  }
};

TEST(LinearRandomInput, RunListsStayInBounds) {
  Rng rng{7};
  std::vector<float> runs;
  for (int round = 0; round < 3000; ++round) {
    runs.resize(rng.next() % 320);
    for (float& w : runs) w = rng.width();
    const bool first_dark = rng.next() % 2 == 0;
    bool cap = false;
    const auto reads = linear::decode_impl(runs, first_dark, 0x61FF | 0x18000, true, cap);
    for (const auto& r : reads) {
      EXPECT_LT(r.start, r.end);
      // The end is exclusive, so it may equal runs.size().
      EXPECT_LE(r.end, runs.size());
      EXPECT_EQ(r.complete, !r.text.empty());
    }
    std::vector<std::size_t> edges = {0};
    // Edges are running sums of rounded widths, one more than the runs. Widths 5.8 and 0.3 give 0,
    // 6, 6, so neighbouring edges can coincide, and an empty list leaves just the 0.
    for (const float w : runs) edges.push_back(edges.back() + static_cast<std::size_t>(w + 0.5f));
    databar::LineObservation obs;
    obs.runs = runs;
    obs.edges = edges;
    obs.length = edges.back();
    obs.line = static_cast<std::size_t>(round);
    obs.spacing = 2.0f;
    obs.first_dark = first_dark ? 1 : 0;
    obs.reversed = static_cast<std::uint8_t>(rng.next() % 2);
    // Fresh objects each round keep one random line from mixing with the next.
    databar::Stacked one;
    expanded::Stacked two;
    one.observe(obs);
    two.observe(obs);
    one.finish(2.0f);
    two.finish(2.0f);
  }
}

TEST(LinearRandomInput, GrayRowsStayInBounds) {
  Rng rng{11};
  std::vector<std::uint8_t> row;
  for (int round = 0; round < 400; ++round) {
    row.resize(rng.next() % 700);
    std::uint8_t level = 128;
    for (auto& v : row) {
      // About one sample in three draws a new level, which leaves short plateaus instead of pure
      // noise.
      if (rng.next() % 3 == 0) level = static_cast<std::uint8_t>(rng.next() % 256);
      v = level;
    }
    const auto runs = retail_profile::runs(row);
    float sum = 0.0f;
    for (const float w : runs.widths) sum += w;
    if (!row.empty()) {
      EXPECT_NEAR(sum, static_cast<float>(row.size()), 1e-2f * static_cast<float>(row.size()));
    }
    EXPECT_EQ(runs.edges.size(), row.empty() ? 1u : runs.widths.size() + 1);
    EXPECT_EQ(runs.bits.size(), row.size());
    // Steps of 3 alternate between even and odd starts, so the last argument flips each time: 0 is
    // false, 3 is true, 6 is false.
    for (std::size_t start = 0; start < runs.widths.size(); start += 3)
      retail_gray::decode(row, runs.widths, start, start % 2 == 1);
    const auto result = recovery_gray(row, rng.next() % 4);
    EXPECT_LE(result.reads.size(), 64u);
    retail_profile::sharpen_row(row);
  }
}

TEST(LinearRandomInput, SmallImagesThroughTheSweep) {
  Rng rng{13};
  for (int round = 0; round < 60; ++round) {
    const std::size_t w = 1 + rng.next() % 90, h = 1 + rng.next() % 90;
    std::vector<std::uint8_t> gray(w * h);
    // Vertical stripes of random widths, with some noise.
    std::uint8_t level = 0;
    for (std::size_t x = 0; x < w; ++x) {
      if (rng.next() % 3 == 0) level = level > 128 ? 20 : 230;
      // The level is at most 230 and the noise at most 7, so the sum stays within a byte.
      for (std::size_t y = 0; y < h; ++y) gray[y * w + x] = static_cast<std::uint8_t>(level + rng.next() % 8);
    }
    regions::Regions regions;
    const auto r = linear::sweep(gray, w, h, 0x61FF | 0x18000, round % 3, regions);
    // Sizes start at 1, so even a single-pixel image must get at least one scan line.
    EXPECT_GT(r.lines, 0u);
  }
}

}  // namespace

}  // namespace linear_random_input_test
