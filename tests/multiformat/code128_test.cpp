// Code 128 on run lists: characters, checksum, text sets, quiet zones and the length cap.
#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include "multiformat/linear/decode.hpp"
#include "multiformat/linear/decoders.hpp"
#include "tests/multiformat/linear_zint.hpp"

namespace code128_test {

namespace {

using namespace barcode_multiformat::linear;

std::vector<Read> read(const std::vector<float>& runs, bool sweep = false, bool* cap_out = nullptr) {
  bool cap = false;
  auto reads = decode_impl(runs, false, 0x10, sweep, cap);
  if (cap_out) *cap_out = cap;
  return reads;
}

// The six module widths of code value v (below 95) taken from a zint symbol; the tests
// keep every check code below 95 too.
std::vector<int> code_runs(int v) {
  const auto r = linear_zint::symbol_runs(BARCODE_CODE128, std::string(1, static_cast<char>(v + 32)));
  return std::vector<int>(r.widths.begin() + 6, r.widths.begin() + 12);
}

// Start B, the data values, their check code and the stop, as module runs.
linear_zint::Runs start_b_symbol(const std::vector<int>& values, int check_offset = 0) {
  const auto a = linear_zint::symbol_runs(BARCODE_CODE128, "a");  // start B, a, check, stop
  linear_zint::Runs out;
  out.widths.assign(a.widths.begin(), a.widths.begin() + 6);
  int sum = 104;
  for (std::size_t j = 0; j < values.size(); ++j) {
    const auto c = code_runs(values[j]);
    out.widths.insert(out.widths.end(), c.begin(), c.end());
    sum += static_cast<int>(j + 1) * values[j];
  }
  const auto check = code_runs((sum + check_offset) % 103);
  out.widths.insert(out.widths.end(), check.begin(), check.end());
  out.widths.insert(out.widths.end(), a.widths.end() - 7, a.widths.end());
  return out;
}

TEST(Code128, SetCExample) {
  const auto runs = linear_zint::symbol_runs(BARCODE_CODE128, "1234");
  ASSERT_EQ(runs.widths.size(), 31u);  // start, 12, 34, check, stop
  const auto px = linear_zint::in_quiet(runs, 2.0f);
  // The codes are those of the example: 105 + 1 x 12 + 2 x 34 = 185 = 82 (mod 103).
  const std::size_t expected[] = {105, 12, 34, 82};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto m = c128_match(std::span(px).subspan(1 + 6 * i), 0, 106);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->code, expected[i]);
  }
  const auto reads = read(px);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "1234");
  EXPECT_EQ(reads[0].format, "Code128");
  EXPECT_EQ(reads[0].start, 1u);
  EXPECT_EQ(reads[0].end, 32u);
  EXPECT_FALSE(reads[0].gs1);
}

TEST(Code128, TextSets) {
  auto text = [](std::vector<std::size_t> codes) { return c128_text(codes); };
  // FNC1 first: GS1 and no character; later: a group separator.
  auto t = text({104, 102, 33, 102, 34});
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->gs1);
  EXPECT_EQ(t->text, "A\x1D" "B");
  t = text({105, 102, 12, 102, 34});
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->gs1);
  EXPECT_EQ(t->text, "12\x1D" "34");
  // One FNC4 extends the next character: A becomes U+00C1.
  t = text({104, 100, 33});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "\xC3\x81");
  // Two FNC4 latch extended mode until two more.
  t = text({104, 100, 100, 33, 34, 100, 100, 35});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "\xC3\x81\xC3\x82" "C");
  // Inside extended mode a single FNC4 gives one plain character.
  t = text({104, 100, 100, 33, 100, 34});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "\xC3\x81" "B");
  // Set A: controls and upper case; a shift reads one character from set B.
  t = text({103, 33, 65, 98, 65, 33});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, std::string("A\x01" "aA"));
  // Code set switches.
  t = text({105, 12, 100, 33, 99, 34});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "12A34");
  // FNC2, FNC3, a dangling shift or FNC4, an empty text, bad set C values: unreadable.
  for (const auto& bad : std::vector<std::vector<std::size_t>>{
           {104, 96, 33}, {104, 97, 33}, {104, 33, 98}, {104, 33, 100}, {104}, {105, 102}}) {
    EXPECT_FALSE(text(bad)) << bad[1];
  }
}

TEST(Code128, ChecksumAndMinimumLength) {
  // Correct symbols read; a wrong check code is an incomplete read in the sweep only.
  auto good = linear_zint::in_quiet(start_b_symbol({33, 35}), 2.0f);
  auto reads = read(good);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "AC");
  const auto bad = linear_zint::in_quiet(start_b_symbol({33, 34}, 1), 2.0f);
  EXPECT_TRUE(read(bad).empty());
  reads = read(bad, true);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_FALSE(reads[0].complete);
  EXPECT_TRUE(reads[0].text.empty());
  // Start, check and stop alone are not a symbol, even with the right check code.
  EXPECT_TRUE(read(linear_zint::in_quiet(start_b_symbol({}), 2.0f), true).empty());
}

TEST(Code128, QuietZoneBeforeTheStart) {
  const auto runs = linear_zint::symbol_runs(BARCODE_CODE128, "1234");
  for (const auto& [quiet, readable] : {std::pair{2.4f, false}, {2.5f, true}}) {
    // A stray bar, then a space of `quiet` modules before the start.
    std::vector<float> px = {20.0f, 2.0f, quiet * 2.0f};
    for (const int w : runs.widths) px.push_back(static_cast<float>(w) * 2.0f);
    px.push_back(20.0f);
    EXPECT_EQ(read(px).size(), readable ? 1u : 0u) << quiet;
  }
  // As the first run of the list half a module suffices.
  std::vector<float> px = {1.0f};
  for (const int w : runs.widths) px.push_back(static_cast<float>(w) * 2.0f);
  px.push_back(20.0f);
  EXPECT_EQ(read(px).size(), 1u);
}

TEST(Code128, LengthCap) {
  // 253 data codes and the check code between start and stop still read.
  std::vector<int> values(253, 33);
  int sum = 104;
  for (int j = 1; j <= 253; ++j) sum += j * 33;
  if (sum % 103 >= 95) values.back() = 34;  // keep the check code within the test's patterns
  bool cap = false;
  auto reads = read(linear_zint::in_quiet(start_b_symbol(values), 1.0f), false, &cap);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text.size(), 253u);
  EXPECT_FALSE(cap);
  // 255 codes after the start without a stop: abandoned, and the cap flag is set.
  auto long_symbol = start_b_symbol(std::vector<int>(254, 33));
  cap = false;
  EXPECT_TRUE(read(linear_zint::in_quiet(long_symbol, 1.0f), false, &cap).empty());
  EXPECT_TRUE(cap);
}

}  // namespace

}  // namespace code128_test
