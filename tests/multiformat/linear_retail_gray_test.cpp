// Gray-level retail tools: sharpening, extremum runs, digit templates and the EAN-8
// recovery on one gray row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "multiformat/linear/decode.hpp"
#include "multiformat/linear/retail_gray.hpp"
#include "tests/multiformat/linear_runs.hpp"

namespace linear_retail_gray_test {

namespace {

using namespace barcode_multiformat;

// A gray row of a symbol: `unit` samples per module, dark 30 on light 220, box-filtered
// per sample and then blurred by a Gaussian of `blur` samples (none when 0).
std::vector<std::uint8_t> gray_row(const linear_runs::Modules& m, float unit, float blur = 0.0f) {
  float total = 0.0f;
  for (const int w : m.runs) total += static_cast<float>(w) * unit;
  const std::size_t n = static_cast<std::size_t>(std::ceil(total));
  std::vector<float> cover(n, 0.0f);
  float x = 0.0f;
  for (std::size_t i = 0; i < m.runs.size(); ++i) {
    const float x1 = x + static_cast<float>(m.runs[i]) * unit;
    if (i % 2 == 1) {  // the first run is light
      for (std::size_t p = static_cast<std::size_t>(x); p < n && static_cast<float>(p) < x1; ++p) {
        const float a = std::max(x, static_cast<float>(p)), b = std::min(x1, static_cast<float>(p + 1));
        if (b > a) cover[p] += b - a;
      }
    }
    x = x1;
  }
  if (blur > 0.0f) {
    std::vector<float> out(n, 0.0f);
    const int r = static_cast<int>(std::ceil(3 * blur));
    for (std::size_t p = 0; p < n; ++p) {
      float acc = 0.0f, wsum = 0.0f;
      for (int k = -r; k <= r; ++k) {
        const auto q = static_cast<std::ptrdiff_t>(p) + k;
        const float c = q < 0 || q >= static_cast<std::ptrdiff_t>(n) ? 0.0f : cover[static_cast<std::size_t>(q)];
        const float w = std::exp(-0.5f * static_cast<float>(k * k) / (blur * blur));
        acc += w * c;
        wsum += w;
      }
      out[p] = acc / wsum;
    }
    cover = out;
  }
  std::vector<std::uint8_t> row(n);
  for (std::size_t p = 0; p < n; ++p) row[p] = static_cast<std::uint8_t>(std::lround(220.0f - 190.0f * cover[p]));
  return row;
}

TEST(RetailProfile, SharpenRow) {
  const std::vector<std::uint8_t> flat(9, 77);
  EXPECT_EQ(retail_profile::sharpen_row(flat), flat);
  const std::vector<std::uint8_t> spike = {0, 0, 255, 0, 0};
  const auto s = retail_profile::sharpen_row(spike);
  EXPECT_EQ(s[2], 255);
  EXPECT_EQ(s[1], 0);
  EXPECT_TRUE(retail_profile::sharpen_row({}).empty());
  const std::vector<std::uint8_t> one = {42};
  EXPECT_EQ(retail_profile::sharpen_row(one), one);
  // An edge 100 -> 180 overshoots on both sides: (18 x 100 - 5 x 100 - 5 x 180 + 4) / 8 = 50.
  const std::vector<std::uint8_t> edge = {100, 100, 100, 180, 180, 180};
  const auto e = retail_profile::sharpen_row(edge);
  EXPECT_EQ(e[2], 50);
  EXPECT_EQ(e[3], 230);
}

TEST(RetailProfile, RunsFromExtrema) {
  // A ramp rising by less than 8: one light run.
  const std::vector<std::uint8_t> ramp = {100, 101, 102, 103, 104, 105, 106, 107};
  auto r = retail_profile::runs(ramp);
  ASSERT_EQ(r.widths.size(), 1u);
  EXPECT_EQ(r.widths[0], 8.0f);
  EXPECT_EQ(r.edges, (std::vector<std::size_t>{0, 8}));
  EXPECT_EQ(r.bits, std::vector<std::uint8_t>(8, 0));
  // The maximum of a plateau with a shallow dip sits at its later sample, so the falling
  // edge is found after the dip (the dip itself crosses the mid level 196).
  const std::vector<std::uint8_t> plateau = {100, 100, 200, 195, 200, 192, 192};
  r = retail_profile::runs(plateau);
  ASSERT_EQ(r.widths.size(), 3u);
  EXPECT_FLOAT_EQ(r.widths[0], 1.5f);
  EXPECT_FLOAT_EQ(r.widths[1], 3.0f);
  EXPECT_FLOAT_EQ(r.widths[2], 2.5f);
  EXPECT_EQ(r.edges, (std::vector<std::size_t>{0, 2, 5, 7}));
  EXPECT_EQ(r.bits, (std::vector<std::uint8_t>{1, 1, 0, 0, 0, 1, 1}));
  r = retail_profile::runs({});
  EXPECT_TRUE(r.widths.empty());
  EXPECT_EQ(r.edges, std::vector<std::size_t>{0});
}

TEST(RetailGray, TemplateBank) {
  const auto& bank = retail_gray::templates::BANK;
  EXPECT_EQ(bank.size(), 150u);
  EXPECT_EQ(&bank.get(), &retail_gray::templates::BANK.get());  // built once
  for (std::size_t i = 0; i < 150; ++i) {
    const auto& t = bank[i];
    EXPECT_EQ(t.digit, i % 10);
    const float mean = std::accumulate(t.samples.begin(), t.samples.end(), 0.0f) / 42.0f;
    const float norm = std::inner_product(t.samples.begin(), t.samples.end(), t.samples.begin(), 0.0f);
    EXPECT_NEAR(mean, 0.0f, 1e-5f);
    EXPECT_NEAR(norm, 1.0f, 1e-4f);
  }
  std::array<float, 42> flat;
  flat.fill(3.0f);
  EXPECT_EQ(retail_gray::normalize(flat), 0.0f);
}

TEST(RetailGray, DecodesBlurredDigits) {
  const auto m = linear_runs::ean8("96385074");
  for (const float blur : {0.0f, 1.2f, 2.0f}) {
    const auto row = gray_row(m, 3.0f, blur);
    const auto r = retail_profile::runs(row);
    ASSERT_GE(r.widths.size(), 45u);
    auto read = retail_gray::decode(row, r.widths, 1, false);
    ASSERT_TRUE(read) << blur;
    EXPECT_EQ(read->text, "96385074");
    EXPECT_LT(read->error, 0.08f);
    // The mirrored row read backwards is the symbol again.
    const std::vector<std::uint8_t> mirrored(row.rbegin(), row.rend());
    const auto rm = retail_profile::runs(mirrored);
    const std::vector<float> widths(rm.widths.rbegin(), rm.widths.rend());
    read = retail_gray::decode(mirrored, widths, 1, true);
    ASSERT_TRUE(read) << blur;
    EXPECT_EQ(read->text, "96385074");
  }
  // Digit windows under 7 samples fail (one sample per module).
  const auto thin = gray_row(m, 1.0f);
  std::vector<float> unit_runs;
  for (const int w : m.runs) unit_runs.push_back(static_cast<float>(w));
  EXPECT_FALSE(retail_gray::decode(thin, unit_runs, 1, false));
  // A wrong check digit fails.
  const auto bad = gray_row(linear_runs::ean8("96385075"), 3.0f);
  EXPECT_FALSE(retail_gray::decode(bad, retail_profile::runs(bad).widths, 1, false));
  // A flat row has no energy.
  const std::vector<std::uint8_t> flat(200, 128);
  std::vector<float> flat_runs(50, 4.0f);
  EXPECT_FALSE(retail_gray::decode(flat, flat_runs, 1, false));
}

TEST(RecoveryGray, Limits) {
  const auto row = gray_row(linear_runs::ean8("96385074"), 3.0f);
  EXPECT_TRUE(recovery_gray(row, 0).reads.empty());
  const std::vector<std::uint8_t> short_row(63, 100), long_row(4097, 100);
  EXPECT_TRUE(recovery_gray(short_row, 5).reads.empty());
  EXPECT_TRUE(recovery_gray(long_row, 5).reads.empty());
  EXPECT_EQ(recovery_gray(long_row, 5).rechecks, 0u);
}

TEST(RecoveryGray, ReadsEitherWayInForwardPositions) {
  auto m = linear_runs::ean8("96385074");
  m.runs.back() = 20;  // 10 quiet modules before, 20 after
  const auto row = gray_row(m, 3.0f);
  auto result = recovery_gray(row, 4);
  ASSERT_EQ(result.reads.size(), 1u);
  EXPECT_EQ(result.rechecks, 0u);
  EXPECT_EQ(result.reads[0].text, "96385074");
  EXPECT_NEAR(result.reads[0].start, 30.0 - 0.5, 0.6);
  EXPECT_NEAR(result.reads[0].end, 30.0 + 67 * 3 - 0.5, 0.6);
  // Upside down, the reversed pass reads it, in the mirrored row's own positions.
  const std::vector<std::uint8_t> mirrored(row.rbegin(), row.rend());
  result = recovery_gray(mirrored, 4);
  ASSERT_EQ(result.reads.size(), 1u);
  EXPECT_EQ(result.reads[0].text, "96385074");
  EXPECT_NEAR(result.reads[0].start, 60.0 - 0.5, 0.6);
  EXPECT_NEAR(result.reads[0].end, 60.0 + 67 * 3 - 0.5, 0.6);
}

TEST(RecoveryGray, RecheckBudget) {
  // Two EAN-8 symbols with wrong check digits: each is an incomplete read to re-check.
  auto m = linear_runs::ean8("96385075");
  const auto second = linear_runs::ean8("12345671");
  m.runs.insert(m.runs.end(), second.runs.begin() + 1, second.runs.end());
  const auto row = gray_row(m, 3.0f);
  auto result = recovery_gray(row, 1);
  EXPECT_EQ(result.rechecks, 1u);
  EXPECT_TRUE(result.reads.empty());
  result = recovery_gray(row, 10);
  EXPECT_EQ(result.rechecks, 2u);  // both symbols; backwards neither is an EAN-8
  EXPECT_TRUE(result.reads.empty());
}

}  // namespace

}  // namespace linear_retail_gray_test
