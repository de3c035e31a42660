// The low configuration's element-width decode with the check digit test: the digits of the
// visual evidence when d0 + d2 + ... + d12 + 3 (d1 + d3 + ... + d11) is a multiple of 10.
#include "native-core/native.hpp"

#include "native-core/decoders/run_ean.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/native/decoders/ean_fixture.hpp"
#include "tests/native/decoders/run_fixture.hpp"

namespace run_ean_decode_test {

namespace {

namespace run_ean = barcode_research_core::run_ean;
using namespace ean_fixture;

// Scales element widths given in modules to samples, so the same digits can be drawn at several
// sizes: a 3-module element at 2.5 samples per module comes out 7.5 wide.
std::vector<float> widths_of(const Pattern& p, double module) {
  std::vector<float> out;
  for (const double w : run_fixture::element_widths(p)) out.push_back(static_cast<float>(w * module));
  return out;
}

// Weights alternate 1, 3, 1, ... from the first digit, so the thirteenth digit has weight 1 and
// changing it by one moves the sum by one.
unsigned weighted_sum(const Digits& d) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < d.size(); ++i) sum += (i % 2 == 0 ? 1u : 3u) * d[i];
  return sum;
}

TEST(RunEanDecode, CheckDigitSums) {
  static_assert(barcode_research_core::config::row_scan_checked_decode);
  const Pattern base = pattern("9780201379624");
  struct Case {
    Pattern pattern;
    // For 9780201379624 the even indices add up to 37 and the odd ones to 21, so the sum is 37 + 3
    // x 21 = 100. Last digits 3 and 5 give 99 and 101, one step off on either side, and thirteen
    // zeros give 0, which has to count as a multiple of 10.
    unsigned sum;
    bool found;
  } cases[] = {
      {base, 100, true},
      {with_last_digit(base, 3), 99, false},
      {with_last_digit(base, 5), 101, false},
      {pattern("0000000000000"), 0, true},
  };
  for (const Case& c : cases) {
    for (const double module : {1.0, 2.5}) {
      const auto w = widths_of(c.pattern, module);
      // The visual evidence reads the drawn digits either way; only the check decides.
      const auto visual = run_ean::decode_visual_evidence(w);
      ASSERT_TRUE(visual) << c.sum;
      EXPECT_EQ(weighted_sum(visual->digits), c.sum);
      const auto read = run_ean::decode(w);
      EXPECT_EQ(read.has_value(), c.found) << c.sum << " " << module;
      if (read) {
        EXPECT_EQ(*read, visual->digits);
      }
    }
  }
}

// Each bad list is a decodable one with a single defect: 58 or 60 widths where an EAN-13 has 59 (3
// + 24 + 5 + 24 + 3), or one value that is not finite.
TEST(RunEanDecode, RefusedWidthsAreNotFound) {
  const auto good = widths_of(pattern("4006381333931"), 2.0);
  ASSERT_TRUE(run_ean::decode(good));
  auto shorter = good;
  shorter.pop_back();
  auto longer = good;
  longer.push_back(2.0f);
  auto nan = good;
  nan[30] = std::numeric_limits<float>::quiet_NaN();
  auto infinite = good;
  infinite[12] = std::numeric_limits<float>::infinity();
  for (const auto* w : {&shorter, &longer, &nan, &infinite}) EXPECT_FALSE(run_ean::decode(*w));
  EXPECT_FALSE(run_ean::decode({}));
}

}  // namespace

}  // namespace run_ean_decode_test
