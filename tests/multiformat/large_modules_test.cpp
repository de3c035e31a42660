// Width-table fits on large modules: a character's misfit is a share of its width, so the
// same relative misfit fits the same code at every module size, and symbols printed many
// pixels per module read as small ones do.
#include <gtest/gtest.h>
#include <zint.h>

#include <array>
#include <string>
#include <vector>

#include "multiformat/linear/decode.hpp"
#include "multiformat/linear/decoders.hpp"
#include "multiformat/records.hpp"
#include "tests/multiformat/linear_zint.hpp"
#include "tests/multiformat/multi_scan_helper.hpp"
#include "testkit/scan.hpp"

namespace large_modules_test {

namespace {

using namespace barcode_multiformat::linear;
namespace fmt = barcode_multiformat::format;
namespace tk = quorvel::testkit;

std::vector<float> at_module(const std::vector<float>& modules, float m) {
  std::vector<float> out;
  for (const float w : modules) out.push_back(w * m);
  return out;
}

// The Code C start (2, 1, 1, 2, 3, 2) with every element off by a fifth of a module: 12 px
// of misfit over 110 px at 10 px per module, error 12/110. At 5, 10 and 20 px per module
// the six-run fits give that code with that error; so does the four-run digit fit for the
// digit 0 (3, 2, 1, 1) off by a fifth of a module per element.
TEST(LargeModules, FitsAreRelativeAtEveryModuleSize) {
  const std::vector<float> start_c = {2.2f, 0.8f, 1.2f, 1.8f, 3.2f, 1.8f};
  const std::vector<float> digit_0 = {3.2f, 1.8f, 1.2f, 0.8f};
  for (const float m : {5.0f, 10.0f, 20.0f}) {
    SCOPED_TRACE(m);
    const std::vector<float> six = at_module(start_c, m);
    const auto start = c128_match(six, 103, 3);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->code, 105u);
    EXPECT_NEAR(start->error, 12.0f / 110.0f, 1e-5f);
    const auto any = c128_match(six, 0, 107);
    ASSERT_TRUE(any);
    EXPECT_EQ(any->code, 105u);
    EXPECT_NEAR(any->error, 12.0f / 110.0f, 1e-5f);
    // The shared six-run fit that Code 93 uses, over the same table.
    float total = 0.0f;
    for (const float w : six) total += w;
    const auto shared = best_six_run_fit(six, total, total / 11.0f, c128_patterns(), 0, 107);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->code, 105u);
    EXPECT_NEAR(shared->error, 12.0f / 110.0f, 1e-5f);

    const auto d = digit(at_module(digit_0, m), false, 0.0f);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->digit, 0u);
    EXPECT_NEAR(d->error, 0.8f / 7.0f, 1e-5f);
  }
  // A run off by more than a module still rules a code out at any size.
  for (const float m : {5.0f, 20.0f}) {
    std::vector<float> off = at_module({2.0f, 1.0f, 1.0f, 2.0f, 3.0f, 2.0f}, m);
    off[4] += 1.2f * m;
    off[5] -= 1.2f * m;
    EXPECT_FALSE(c128_match(off, 105, 1)) << m;
  }
}

// A zint symbol drawn at 20 px per module, its edges moved by +3, +3, -3, -3 px in turn:
// run misfits of 0, 6, 0, 6 px that no bar-gain correction removes, 12 to 18 px per
// character (a sixth of a module per edge, as a sharp photograph of a large label has).
tk::Image large_symbol(int symbology, const std::string& data) {
  constexpr double module = 20.0;
  constexpr double quiet = 12.0;
  const linear_zint::Runs runs = linear_zint::symbol_runs(symbology, data);
  std::vector<double> edges;  // x of every edge between runs, then the symbol's end
  double x = quiet * module;
  edges.push_back(x);
  for (const int w : runs.widths) {
    x += w * module;
    edges.push_back(x);
  }
  static constexpr std::array<double, 4> moved = {3.0, 3.0, -3.0, -3.0};
  for (std::size_t k = 0; k < edges.size(); ++k) edges[k] += moved[k % 4];
  const std::size_t width = static_cast<std::size_t>(x + quiet * module);
  tk::Image img = tk::Image::blank(width, 240);
  bool dark = runs.first_dark;
  for (std::size_t r = 0; r + 1 < edges.size(); ++r, dark = !dark) {
    if (!dark) continue;
    for (std::size_t y = 20; y < 220; ++y)
      for (auto px = static_cast<std::size_t>(edges[r]); px < static_cast<std::size_t>(edges[r + 1]); ++px)
        img.pixels[y * img.stride + px] = 0;
  }
  return img;
}

struct LargeCase {
  int symbology;
  std::string data, text, format;
  std::uint32_t bit;
};

void expect_large_read(const LargeCase& c) {
  SCOPED_TRACE(c.format);
  const tk::Image img = large_symbol(c.symbology, c.data);
  // The multi-format reader alone (the EAN-13 decoders on runs are its own), then the
  // whole scan where the formats leave the symbology to it.
  const nlohmann::json multi = multi_scan_helper::scan(img, c.bit, 1);
  ASSERT_EQ(multi["barcodes"].size(), 1u) << multi.dump();
  EXPECT_EQ(multi["barcodes"][0]["text"], c.text);
  EXPECT_EQ(multi["barcodes"][0]["format"], c.format);
  if (c.bit == fmt::ean13) return;
  const tk::ScanOutcome out = tk::scan(img, c.bit);
  ASSERT_EQ(out.status, 0);
  ASSERT_EQ(out.barcodes.size(), 1u) << out.json;
  EXPECT_EQ(out.barcodes[0].text, c.text);
  EXPECT_EQ(out.barcodes[0].format, c.format);
}

TEST(LargeModules, SymbolsAtTwentyPixelsPerModuleRead) {
  expect_large_read({BARCODE_CODE128, "Large-128", "Large-128", "Code128", fmt::code128});
  expect_large_read({BARCODE_CODE93, "LARGE 93", "LARGE 93", "Code93", fmt::code93});
  expect_large_read({BARCODE_EANX, "400638133393", "4006381333931", "EAN13", fmt::ean13});
}

}  // namespace

}  // namespace large_modules_test
