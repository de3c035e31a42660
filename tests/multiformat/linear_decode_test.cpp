// The run decoder frame and its width-fitting helpers, on hand-built run lists.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "multiformat/linear/decode.hpp"
#include "tests/multiformat/linear_runs.hpp"

namespace linear_decode_test {

namespace {

using namespace barcode_multiformat::linear;

float pe(std::vector<float> w, std::vector<std::uint8_t> p) { return pattern_error(w, p); }

TEST(LinearFit, PatternError) {
  EXPECT_EQ(pe({1, 2, 3, 4}, {1, 1, 1, 1, 1}), 10.0f);  // too few widths
  EXPECT_EQ(pe({2, 2, 2}, {1, 1, 1}), 0.0f);
  EXPECT_FLOAT_EQ(pe({1, 3}, {1, 1}), 0.5f);
  EXPECT_TRUE(std::isnan(pe({1, 2}, {})));
  EXPECT_EQ(pe({0.6f, 0.6f, 0.6f}, {1, 1, 1}), 10.0f);  // unit below 0.65 px
  EXPECT_EQ(pe({1, 1, 10}, {1, 1, 1}), 10.0f);          // deviation above the unit
  // Only the first k widths count.
  EXPECT_EQ(pe({2, 2, 2, 100}, {1, 1, 1}), 0.0f);
}

TEST(LinearFit, ErrorAdjustedForgivesBarGain) {
  const std::array<std::uint8_t, 3> guard = {1, 1, 1};
  const std::array<std::uint8_t, 6> guard6 = {1, 1, 1, 1, 1, 1};
  const std::vector<float> even = {3, 3, 3};
  EXPECT_FLOAT_EQ(error_adjusted(even, guard), 0.0f);
  // Bars 4, space 2: the gain is 1 and only its tenth counts.
  const std::vector<float> swollen = {4, 2, 4};
  EXPECT_FLOAT_EQ(error_adjusted(swollen, guard), 0.1f / 10.0f);
  EXPECT_GT(pattern_error(swollen, guard), 0.2f);
  const std::vector<float> swollen6 = {4, 2, 4, 2, 4, 2};
  EXPECT_NEAR(error_adjusted(swollen6, guard6), 0.1f / 18.0f, 1e-6f);
  const std::vector<float> short_list = {3, 3};
  EXPECT_EQ(error_adjusted(short_list, guard), 10.0f);
}

TEST(LinearFit, Quiet) {
  const std::vector<float> runs = {10, 1, 1, 1, 10, 1};
  EXPECT_FALSE(quiet(runs, 0, 4, 1.0f));  // nothing before the symbol
  EXPECT_TRUE(quiet(runs, 1, 4, 1.0f));   // first run of the list: half a unit suffices
  EXPECT_TRUE(quiet(runs, 1, 5, 2.0f));   // runs[5] is the last run: 1 >= 0.5 x 2
  EXPECT_FALSE(quiet(runs, 1, 5, 2.5f));
  EXPECT_TRUE(quiet(runs, 5, 6, 2.0f));   // after = n tests only the run before
  EXPECT_FALSE(quiet(runs, 5, 7, 2.0f));
  const std::vector<float> inner = {1, 10, 1, 1, 1, 4, 1};
  EXPECT_FALSE(quiet(inner, 2, 5, 1.0f));  // 4 < 5 units inside the list
  EXPECT_TRUE(quiet(inner, 2, 5, 0.8f));
}

TEST(LinearFit, WideBitsSorted) {
  // Codabar digit 0: five narrow elements, then two wide ones.
  std::vector<float> w = {2, 2, 2, 2, 2, 5, 5};
  std::vector<float> sorted = w;
  auto bits = wide_bits_sorted(w, sorted, 7, 2);
  ASSERT_TRUE(bits);
  EXPECT_EQ(bits->bits, 0b0000011);
  EXPECT_EQ(bits->error, 0.0f);
  // A wide/narrow ratio of 4 is out of range, as is one of 1.4.
  w = {2, 2, 2, 2, 2, 8, 8};
  EXPECT_FALSE(wide_bits_sorted(w, w, 7, 2));
  w = {2, 2, 2, 2, 2, 2.8f, 2.8f};
  EXPECT_FALSE(wide_bits_sorted(w, w, 7, 2));
  // A wide element far from the wide mean.
  w = {2, 2, 2, 2, 2, 4, 8};
  sorted = w;
  EXPECT_FALSE(wide_bits_sorted(w, sorted, 7, 2));
}

std::vector<Read> run_decode(const linear_runs::Modules& m, FormatMask formats, bool sweep, float unit = 2.0f) {
  bool cap = false;
  return decode_impl(linear_runs::pixels(m, unit), false, formats, sweep, cap);
}

TEST(LinearFrame, TooShortListsAreNotWalked) {
  auto m = linear_runs::ean13("4006381333931");
  ASSERT_EQ(m.runs.size(), 61u);
  EXPECT_EQ(run_decode(m, 0x1, false).size(), 1u);
  // Drop the trailing quiet zone and the last guard bar: 59 runs, first light.
  m.runs.resize(59);
  EXPECT_TRUE(run_decode(m, 0x1, false).empty());
  // 58 runs after the first one: too short even starting at the bar.
  bool cap = false;
  auto px = linear_runs::pixels(m, 2.0f);
  EXPECT_TRUE(decode_impl(std::span(px).subspan(1, 58), true, 0x1, false, cap).empty());
}

TEST(LinearFrame, NextStartSkipsTheRead) {
  // Two EAN-8 symbols sharing one quiet zone: both are read, in order.
  auto merged = linear_runs::ean8("96385074");
  const auto second = linear_runs::ean8("12345670");
  merged.runs.insert(merged.runs.end(), second.runs.begin() + 1, second.runs.end());
  auto reads = run_decode(merged, 0x4, false);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].text, "96385074");
  EXPECT_EQ(reads[0].start, 1u);
  EXPECT_EQ(reads[0].end, 44u);
  EXPECT_EQ(reads[1].text, "12345670");
  EXPECT_EQ(reads[1].start, 45u);
}

TEST(LinearFrame, IncompleteReadsOnlyWithSweep) {
  const auto m = linear_runs::ean13("4006381333932");  // wrong check digit
  EXPECT_TRUE(run_decode(m, 0x1, false).empty());
  bool cap = false;
  EXPECT_TRUE(decode(linear_runs::pixels(m, 2.0f), false, 0x1).empty());
  auto reads = run_decode(m, 0x1, true);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_FALSE(reads[0].complete);
  EXPECT_TRUE(reads[0].text.empty());
  EXPECT_EQ(reads[0].format, "EAN13");
  EXPECT_EQ(reads[0].start, 1u);
  EXPECT_EQ(reads[0].end, 60u);
  EXPECT_FALSE(cap);
}

}  // namespace

}  // namespace linear_decode_test
