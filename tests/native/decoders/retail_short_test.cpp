#include "native-core/native.hpp"

#include "native-core/decoders/retail_short.hpp"

#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "native-core/decoders/local_signal.hpp"
#include "native-core/decoders/multi_profile.hpp"
#include "native-core/image/sampling.hpp"
#include "native-core/image/scan.hpp"
#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "tests/native/fixtures.hpp"

namespace retail_short_test {

namespace native = barcode_research_core;
namespace mp = native::multi_profile;
namespace rs = native::multi_profile::retail_short;
namespace tk = quorvel::testkit;

namespace {

using Digits8 = rs::ShortDigits;

Digits8 digits_of(const std::string& text) {
  Digits8 d{};
  for (std::size_t i = 0; i < 8 && i < text.size(); ++i) d[i] = std::uint8_t(text[i] - '0');
  return d;
}

std::string text_of(const Digits8& d) {
  std::string s;
  for (const std::uint8_t v : d) s += char('0' + v);
  return s;
}

// Element widths (in modules) of the L code; G is L reversed. The standard tables, written
// out here so that the fixtures do not lean on the code under test.
constexpr std::array<std::array<int, 4>, 10> l_code = {{{3, 2, 1, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {1, 4, 1, 1},
                                                        {1, 1, 3, 2}, {1, 2, 3, 1}, {1, 1, 1, 4}, {1, 3, 1, 2},
                                                        {1, 2, 1, 3}, {3, 1, 1, 2}}};

void push_digit(std::vector<float>& w, int digit, bool g) {
  const auto& c = l_code[std::size_t(digit)];
  if (g)
    for (int j = 3; j >= 0; --j) w.push_back(float(c[std::size_t(j)]));
  else
    for (int j = 0; j < 4; ++j) w.push_back(float(c[std::size_t(j)]));
}

// The 43 widths of an EAN-8 symbol with the given eight digits (check digit not enforced).
std::vector<float> ean8_widths(const std::string& digits) {
  std::vector<float> w = {1, 1, 1};
  for (int k = 0; k < 4; ++k) push_digit(w, digits[std::size_t(k)] - '0', false);
  w.insert(w.end(), {1, 1, 1, 1, 1});
  for (int k = 4; k < 8; ++k) push_digit(w, digits[std::size_t(k)] - '0', false);  // R widths = L widths
  w.insert(w.end(), {1, 1, 1});
  return w;
}

// The 33 widths of a UPC-E symbol: six data digits in the parity of `check` (number system
// `system`), whatever the real check digit of the data is.
constexpr std::array<const char*, 10> upce_parity = {"EEEOOO", "EEOEOO", "EEOOEO", "EEOOOE", "EOEEOO",
                                                     "EOOEEO", "EOOOEE", "EOEOEO", "EOEOOE", "EOOEOE"};
std::vector<float> upce_widths(int system, const std::string& data, int check) {
  std::vector<float> w = {1, 1, 1};
  for (int k = 0; k < 6; ++k) {
    const bool even = (upce_parity[std::size_t(check)][k] == 'E') != (system == 1);
    push_digit(w, data[std::size_t(k)] - '0', even);
  }
  w.insert(w.end(), {1, 1, 1, 1, 1, 1});
  return w;
}

std::vector<float> scaled(std::vector<float> w, float f) {
  for (float& x : w) x *= f;
  return w;
}

// The element widths zint draws for a short symbol (module row without quiet zones).
std::vector<float> zint_widths(int symbology, const std::string& data) {
  tk::RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  const auto rows = tk::render_modules(o);
  EXPECT_TRUE(rows && !rows->empty());
  if (!rows || rows->empty()) return {};
  const auto& row = rows->back();
  std::vector<float> w;
  std::size_t run = 1;
  for (std::size_t i = 1; i <= row.size(); ++i) {
    if (i < row.size() && row[i] == row[i - 1]) {
      ++run;
      continue;
    }
    w.push_back(float(run));
    run = 1;
  }
  return w;
}

// Run lists with real positions, built element by element; light first.
struct Runs {
  std::vector<mp::RealRun> list;
  double at = 0.0;
  Runs& add(double width, bool dark) {
    list.push_back({at, at + width, dark});
    at += width;
    return *this;
  }
  Runs& light(double width) { return add(width, false); }
  // A symbol's widths (first a bar) at `module` samples per module.
  Runs& symbol(const std::vector<float>& widths, double module) {
    for (std::size_t i = 0; i < widths.size(); ++i) add(double(widths[i]) * module, i % 2 == 0);
    return *this;
  }
  std::span<const mp::RealRun> span() const { return list; }
};

std::vector<mp::RealRun> mirrored(const std::vector<mp::RealRun>& runs) {
  std::vector<mp::RealRun> out;
  const double total = runs.back().end;
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) out.push_back({total - it->end, total - it->start, it->dark});
  return out;
}

rs::ShortRead read_at(double start, double end, const std::string& digits, float error, std::uint32_t kind = 4) {
  return rs::ShortRead{digits_of(digits), start, end, kind, error, 0.2f, false};
}

const std::string ean8_text = "96385074";  // zint "9638507" with its check digit
const std::string upce_text = "01234565";  // zint "0123456"

// ---------------------------------------------------------------------------------------
// Width decoding

TEST(ShortWidths, IdealSymbolsDecode) {
  struct Case {
    std::uint32_t kind;
    std::vector<float> widths;
    std::string digits;
  };
  const Case cases[] = {
      {4, zint_widths(BARCODE_EANX, "9638507"), ean8_text},
      {4, ean8_widths("12345670"), "12345670"},
      {4, scaled(ean8_widths("12345670"), 3.7f), "12345670"},
      {8, zint_widths(BARCODE_UPCE, "0123456"), upce_text},
      {8, upce_widths(0, "123456", 5), upce_text},
      {8, scaled(upce_widths(0, "123456", 5), 2.3f), upce_text},
      // Number system 1 takes the complemented parity; the other expansion rules of the
      // last data digit (0-2, 3, 4).
      {8, zint_widths(BARCODE_UPCE, "1123456"), "11234562"},
      {8, zint_widths(BARCODE_UPCE, "0654321"), "06543217"},
      {8, zint_widths(BARCODE_UPCE, "0123453"), "01234531"},
      {8, zint_widths(BARCODE_UPCE, "0123414"), "01234145"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    ASSERT_EQ(c.widths.size(), c.kind == 4 ? 43u : 33u);
    std::uint64_t calls = 0;
    const auto read = rs::decode_widths(c.widths, c.kind, calls);
    ASSERT_TRUE(read);
    EXPECT_EQ(text_of(read->digits), c.digits);
    EXPECT_NEAR(read->error, 0.0f, 1e-6f);
    EXPECT_NEAR(read->margin, 0.5f, 1e-6f);
    EXPECT_EQ(calls, 1u);
  }
  // The fixtures draw what zint draws.
  EXPECT_EQ(zint_widths(BARCODE_EANX, "9638507"), ean8_widths(ean8_text));
  EXPECT_EQ(zint_widths(BARCODE_UPCE, "0123456"), upce_widths(0, "123456", 5));
}

TEST(ShortWidths, UpceCheckDigitFromParity) {
  // Number system 0, data 123456 expands to 0 1 2 3 4 5 0 0 0 0 6: only check digit 5
  // completes the UPC-A check, though every parity pattern fits the widths exactly. (With
  // number system 1 the data expands to 1 1 2 3 4 5 0 0 0 0 6, whose check digit is 2.)
  for (int check = 0; check < 10; ++check) {
    for (int system = 0; system < 2; ++system) {
      std::uint64_t calls = 0;
      const auto read = rs::decode_widths(upce_widths(system, "123456", check), 8, calls);
      EXPECT_EQ(calls, 1u);
      EXPECT_EQ(bool(read), check == (system == 0 ? 5 : 2)) << system << " " << check;
      if (read) {
        EXPECT_EQ(text_of(read->digits), system == 0 ? upce_text : "11234562");
      }
    }
  }
}

TEST(ShortWidths, EanCheckDigit) {
  std::uint64_t calls = 0;
  EXPECT_FALSE(rs::decode_widths(ean8_widths("12345671"), 4, calls));
  EXPECT_EQ(calls, 1u);  // geometry passed; no guard bias, so no second attempt
}

TEST(ShortWidths, ModuleAndGuardLimits) {
  struct Case {
    const char* name;
    std::uint32_t kind;
    std::vector<float> widths;
    bool decodes;
  };
  // A guard element `g` modules wide, the other elements narrowed so that the symbol keeps
  // its width (module 1).
  auto guard = [](std::vector<float> w, std::size_t element, float g, float modules) {
    const float rest = (modules - g) / (modules - w[element]);
    for (float& x : w) x *= rest;
    w[element] = g;
    return w;
  };
  const auto ean8 = ean8_widths(ean8_text);
  const auto upce = upce_widths(0, "123456", 5);
  const Case cases[] = {
      {"ean8 module 0.79 (sum 53)", 4, scaled(ean8, 53.0f / 67.0f), false},
      {"ean8 module 0.81", 4, scaled(ean8, 0.81f), true},
      {"upce module 0.79", 8, scaled(upce, 0.79f), false},
      {"ean8 centre guard bar 1.6", 4, guard(ean8, 20, 1.6f, 67), true},
      {"ean8 centre guard bar 1.7", 4, guard(ean8, 20, 1.7f, 67), false},
      {"ean8 end guard bar 1.6", 4, guard(ean8, 42, 1.6f, 67), true},
      {"ean8 end guard bar 1.7", 4, guard(ean8, 42, 1.7f, 67), false},
      {"upce end guard space 1.6", 8, guard(upce, 31, 1.6f, 51), true},
      {"upce end guard space 1.7", 8, guard(upce, 31, 1.7f, 51), false},
      {"upce start guard bar 0.3", 8, guard(upce, 0, 0.3f, 51), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t calls = 0;
    const auto read = rs::decode_widths_base(c.widths, c.kind, calls);
    EXPECT_EQ(bool(read), c.decodes);
    // A failed geometry check stops before any digit is decoded.
    EXPECT_EQ(calls, c.decodes ? 1u : 0u);
  }
}

TEST(ShortWidths, DigitElementLimits) {
  // One digit with an element 4.7 times its module fails the geometry; a digit module
  // outside 0.55 ... 1.8 of the symbol module too.
  auto w = ean8_widths(ean8_text);
  std::uint64_t calls = 0;
  auto wide = w;
  // The first digit keeps its seven modules, one element 4.7 of them.
  wide[3] = 4.7f, wide[4] = 0.5f, wide[5] = 0.9f, wide[6] = 0.9f;
  EXPECT_FALSE(rs::decode_widths_base(wide, 4, calls));
  EXPECT_EQ(calls, 0u);
  EXPECT_FALSE(rs::decode_widths_base(std::span<const float>(w).first(42), 4, calls));  // too few widths
  EXPECT_FALSE(rs::decode_widths_base(w, 2, calls));                                    // no such kind
  auto bad = w;
  bad[10] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(rs::decode_widths(bad, 4, calls));
  bad[10] = -1.0f;
  EXPECT_FALSE(rs::decode_widths(bad, 4, calls));
  EXPECT_EQ(calls, 0u);
}

TEST(ShortWidths, UpceParityTie) {
  // A digit drawn halfway between its L and G widths (1.5 2 2 1.5) fits both sets equally.
  auto with_halfway = [](std::vector<float> w, std::initializer_list<std::size_t> digits) {
    for (const std::size_t k : digits) {
      const std::size_t e = 3 + 4 * k;
      w[e] = 1.5f, w[e + 1] = 2.0f, w[e + 2] = 2.0f, w[e + 3] = 1.5f;
    }
    return w;
  };
  // Data 2 0 1 0 2 5 in the parity of check digit 0 (EEEOOO): with digit 2 halfway, the
  // flipped pattern EEOOOO is no UPC-E parity, so the read stands with check digit 0.
  std::uint64_t calls = 0;
  const auto one = rs::decode_widths(with_halfway(upce_widths(0, "201025", 0), {2}), 8, calls);
  ASSERT_TRUE(one);
  EXPECT_EQ(text_of(one->digits), "02010250");
  EXPECT_FLOAT_EQ(one->error, 0.125f / 6.0f);
  EXPECT_FLOAT_EQ(one->margin, 0.25f);
  // Digits 2 and 3 halfway: EEEOOO (check 0) and EEOEOO (check 1) score the same: no read.
  const auto two = rs::decode_widths(with_halfway(upce_widths(0, "201125", 0), {2, 3}), 8, calls);
  EXPECT_FALSE(two);
  EXPECT_EQ(calls, 2u);
}

TEST(ShortWidths, InkSpreadRetry) {
  // Every bar wider by `spread` modules and every space narrower by as much.
  auto spread = [](std::vector<float> w, float s) {
    for (std::size_t i = 0; i < w.size(); ++i) w[i] += i % 2 == 0 ? s : -s;
    return w;
  };
  struct Case {
    const char* name;
    std::vector<float> widths;
    bool base, retried;
    std::uint64_t calls;
  };
  const Case cases[] = {
      // Digit cost 0.16 > 0.12: the plain decode fails; the guards show the spread and the
      // corrected widths are ideal.
      {"spread 0.4", spread(ean8_widths(ean8_text), 0.4f), false, true, 2},
      {"spread -0.3 (bars thin)", spread(ean8_widths(ean8_text), -0.38f), false, true, 2},
      {"spread 0.2 decodes plainly", spread(ean8_widths(ean8_text), 0.2f), true, true, 1},
      // A wrong check digit: retried only when the guards show a bias.
      {"wrong check, no bias", ean8_widths("96385075"), false, false, 1},
      {"wrong check, spread 0.4", spread(ean8_widths("96385075"), 0.4f), false, false, 2},
      {"wrong check, spread 0.02", spread(ean8_widths("96385075"), 0.02f), false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t base_calls = 0, calls = 0;
    EXPECT_EQ(bool(rs::decode_widths_base(c.widths, 4, base_calls)), c.base);
    const auto read = rs::decode_widths(c.widths, 4, calls);
    EXPECT_EQ(bool(read), c.retried);
    EXPECT_EQ(calls, c.calls);
    if (read) {
      EXPECT_EQ(text_of(read->digits), ean8_text);
    }
  }
  // UPC-E is never retried.
  std::uint64_t calls = 0;
  EXPECT_FALSE(rs::decode_widths(spread(upce_widths(0, "123456", 5), 0.4f), 8, calls));
  EXPECT_EQ(calls, 1u);
}

// The ink-spread retry element by element as first written (each element's unit summed on
// its own), for comparison with the decoder's prepared form on varied widths.
std::optional<rs::WidthRead> plain_ink_spread_retry(std::span<const float> widths, std::uint64_t& calls) {
  std::optional<rs::WidthRead> read = rs::decode_widths_base(widths, 4, calls);
  if (read) return read;
  const float* w = widths.data();
  const auto bias_of = [](float bar, float space) { return std::clamp((bar - space) / (bar + space), -0.45f, 0.45f); };
  const float left = bias_of((w[0] + w[2]) / 2.0f, w[1]);
  const float centre = bias_of((w[20] + w[22]) / 2.0f, (w[19] + w[21] + w[23]) / 3.0f);
  const float right = bias_of((w[40] + w[42]) / 2.0f, w[41]);
  if (!(std::fabs(left) >= 0.025f || std::fabs(centre) >= 0.025f || std::fabs(right) >= 0.025f)) return std::nullopt;
  const float left_unit = (w[0] + w[1] + w[2]) / 3.0f;
  const float centre_unit = (w[19] + w[20] + w[21] + w[22] + w[23]) / 5.0f;
  const float right_unit = (w[40] + w[41] + w[42]) / 3.0f;
  std::array<float, 43> corrected{};
  for (std::size_t i = 0; i < 43; ++i) {
    const float t = static_cast<float>(i);
    const float bias = i < 21 ? left + (centre - left) * t / 21.0f : centre + (right - centre) * (t - 21.0f) / 21.0f;
    float unit;
    if (i <= 2) {
      unit = left_unit;
    } else if (i >= 19 && i <= 23) {
      unit = centre_unit;
    } else if (i >= 40) {
      unit = right_unit;
    } else {
      const std::size_t g = i < 19 ? 3 + 4 * ((i - 3) / 4) : 24 + 4 * ((i - 24) / 4);
      unit = (w[g] + w[g + 1] + w[g + 2] + w[g + 3]) / 7.0f;
    }
    corrected[i] = i % 2 == 0 ? w[i] - bias * unit : w[i] + bias * unit;
    if (!(corrected[i] > 0.0f)) return std::nullopt;
  }
  return rs::decode_widths_base(corrected, 4, calls);
}

TEST(ShortWidths, InkSpreadRetryMatchesElementByElementForm) {
  // Symbols with a spread that changes along them, jittered widths, and widths near 0 (some
  // corrected elements end up at or below 0, and NaN), against the plain form.
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> jitter(-0.25f, 0.25f), spread(-0.6f, 0.6f), scale(0.7f, 4.0f);
  const std::string texts[] = {ean8_text, "12345670", "96385075", "00000000"};
  std::size_t reads = 0, refused = 0;
  for (int n = 0; n < 4000; ++n) {
    std::vector<float> w = ean8_widths(texts[std::size_t(n) % 4]);
    const float s0 = spread(rng), s1 = spread(rng), k = scale(rng);
    for (std::size_t i = 0; i < w.size(); ++i) {
      const float s = s0 + (s1 - s0) * float(i) / 42.0f;
      w[i] = (w[i] + (i % 2 == 0 ? s : -s) + (n % 3 == 0 ? jitter(rng) : 0.0f)) * k;
    }
    if (n % 97 == 0) w[std::size_t(n) % 43] = std::numeric_limits<float>::quiet_NaN();
    if (n % 89 == 0) w[std::size_t(n) % 43] = 0.0f;
    std::uint64_t plain_calls = 0, calls = 0;
    const auto expected = plain_ink_spread_retry(w, plain_calls);
    const auto read = rs::decode_widths(w, 4, calls);
    ASSERT_EQ(bool(read), bool(expected)) << n;
    EXPECT_EQ(calls, plain_calls) << n;
    if (!read) {
      ++refused;
      continue;
    }
    ++reads;
    EXPECT_EQ(read->digits, expected->digits) << n;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read->error), std::bit_cast<std::uint32_t>(expected->error)) << n;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read->margin), std::bit_cast<std::uint32_t>(expected->margin)) << n;
  }
  // Both outcomes are met often.
  EXPECT_GT(reads, 500u);
  EXPECT_GT(refused, 500u);
}

TEST(ShortWidths, UpceConfirmation) {
  const auto w = upce_widths(0, "123456", 5);
  EXPECT_TRUE(rs::confirms_upce(w, digits_of(upce_text)));
  EXPECT_FALSE(rs::confirms_upce(w, digits_of("01234575")));
  EXPECT_TRUE(rs::confirms_upce(scaled(w, 2.5f), digits_of(upce_text)));
  EXPECT_FALSE(rs::confirms_upce(std::span<const float>(w).first(32), digits_of(upce_text)));
}

// ---------------------------------------------------------------------------------------
// Insertion

TEST(ShortInsert, ReplaceBlockAndCap) {
  rs::ShortReads set;
  rs::insert(set, read_at(10, 50, ean8_text, 0.05f), 64);
  rs::insert(set, read_at(12, 52, ean8_text, 0.03f), 64);
  ASSERT_EQ(set.reads.size(), 1u);
  EXPECT_FLOAT_EQ(set.reads[0].error, 0.03f);
  EXPECT_EQ(set.reads[0].start, 12.0);
  rs::insert(set, read_at(10, 50, ean8_text, 0.04f), 64);  // not better: kept as it is
  rs::insert(set, read_at(10, 50, ean8_text, 0.03f), 64);  // equal: kept as it is
  ASSERT_EQ(set.reads.size(), 1u);
  EXPECT_EQ(set.reads[0].start, 12.0);
  // Same digits of the other kind conflict like other digits.
  rs::ShortReads kinds;
  rs::insert(kinds, read_at(10, 50, ean8_text, 0.05f, 4), 64);
  rs::insert(kinds, read_at(10, 50, ean8_text, 0.01f, 8), 64);
  EXPECT_TRUE(kinds.reads.empty());
  EXPECT_EQ(kinds.blocked.size(), 1u);

  // Other digits: both gone, the union blocked; later reads touching it are dropped.
  rs::insert(set, read_at(100, 140, ean8_text, 0.05f), 64);
  rs::insert(set, read_at(40, 60, "12345670", 0.01f), 64);
  ASSERT_EQ(set.reads.size(), 1u);
  EXPECT_EQ(set.reads[0].start, 100.0);
  ASSERT_EQ(set.blocked.size(), 1u);
  EXPECT_EQ(set.blocked[0], (mp::Interval{12, 60}));
  rs::insert(set, read_at(59, 80, ean8_text, 0.0f), 64);
  rs::insert(set, read_at(0, 13, ean8_text, 0.0f), 64);
  EXPECT_EQ(set.reads.size(), 1u);
  rs::insert(set, read_at(60, 80, ean8_text, 0.0f), 64);  // touches the blocked interval only
  EXPECT_EQ(set.reads.size(), 2u);

  // A conflict removes every later read overlapping the union, not only the first.
  rs::ShortReads chain;
  rs::insert(chain, read_at(0, 10, ean8_text, 0.05f), 64);
  rs::insert(chain, read_at(20, 30, "12345670", 0.05f), 64);
  rs::insert(chain, read_at(40, 50, ean8_text, 0.05f), 64);
  rs::insert(chain, read_at(8, 22, upce_text, 0.05f, 8), 64);
  ASSERT_EQ(chain.reads.size(), 1u);
  EXPECT_EQ(chain.reads[0].start, 40.0);
  EXPECT_EQ(chain.blocked[0], (mp::Interval{0, 22}));
  EXPECT_FALSE(chain.capped);
}

TEST(ShortInsert, SixtyFifthReadIsCapped) {
  rs::ShortReads set;
  for (int i = 0; i < 64; ++i) rs::insert(set, read_at(100.0 * i, 100.0 * i + 50, ean8_text, 0.05f), 64);
  EXPECT_EQ(set.reads.size(), 64u);
  EXPECT_FALSE(set.capped);
  // Replacing a kept read is no new read.
  rs::insert(set, read_at(0, 50, ean8_text, 0.01f), 64);
  EXPECT_FALSE(set.capped);
  EXPECT_FLOAT_EQ(set.reads[0].error, 0.01f);
  rs::insert(set, read_at(6400, 6450, ean8_text, 0.05f), 64);
  EXPECT_EQ(set.reads.size(), 64u);
  EXPECT_TRUE(set.capped);
}

// ---------------------------------------------------------------------------------------
// Run scanners

// A symbol between quiet runs (in modules) at `module` samples per module.
Runs symbol_runs(const std::vector<float>& widths, double module, double left, double right) {
  Runs r;
  r.light(left * module).symbol(widths, module).light(right * module);
  return r;
}

rs::ShortReads scan(std::span<const mp::RealRun> runs, std::uint32_t formats = 12, const mp::Reads& line = {}) {
  rs::ShortReads set;
  rs::decode_runs<double>(runs, formats, 64, line, set);
  return set;
}

TEST(ShortRuns, SymbolsAndQuietZones) {
  const auto ean8 = ean8_widths(ean8_text);
  const auto upce = upce_widths(0, "123456", 5);
  struct Case {
    const char* name;
    std::vector<float> widths;
    double left, right;
    std::uint32_t formats;
    const char* read;  // nullptr: no read
    std::uint32_t kind;
  };
  const Case cases[] = {
      {"ean8", ean8, 10, 10, 12, "96385074", 4},
      {"ean8 quiet 2.0 / 2.0", ean8, 2.0, 2.0, 12, "96385074", 4},
      {"ean8 right quiet 1.9", ean8, 10, 1.9, 12, nullptr, 0},
      {"ean8 left quiet 1.9", ean8, 1.9, 10, 12, nullptr, 0},
      {"ean8 not in the mask", ean8, 10, 10, 8, nullptr, 0},
      {"upce", upce, 10, 10, 12, "01234565", 8},
      {"upce quiet 4.0 / 4.0", upce, 4.0, 4.0, 8, "01234565", 8},
      {"upce right quiet 3.9", upce, 10, 3.9, 12, nullptr, 0},
      {"upce left quiet 3.9", upce, 3.9, 10, 12, nullptr, 0},
      {"upce not in the mask", upce, 10, 10, 4 | 0x10000, nullptr, 0},
  };
  for (const Case& c : cases) {
    for (const bool mirror : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (mirror ? " mirrored" : ""));
      const Runs runs = symbol_runs(c.widths, 2.0, c.left, c.right);
      const auto list = mirror ? mirrored(runs.list) : runs.list;
      const rs::ShortReads set = scan(list, c.formats);
      if (!c.read) {
        EXPECT_TRUE(set.reads.empty());
        continue;
      }
      ASSERT_EQ(set.reads.size(), 1u);
      const rs::ShortRead& r = set.reads[0];
      EXPECT_EQ(text_of(r.digits), c.read);
      EXPECT_EQ(r.kind, c.kind);
      EXPECT_FALSE(r.external);
      EXPECT_FLOAT_EQ(r.error, 0.0f);
      // From the first bar's start to the last bar's end, each minus half a sample.
      const double first = mirror ? 2.0 * c.right : 2.0 * c.left;
      EXPECT_DOUBLE_EQ(r.start, first - 0.5);
      EXPECT_DOUBLE_EQ(r.end, first + 2.0 * (c.kind == 4 ? 67 : 51) - 0.5);
      EXPECT_TRUE(set.blocked.empty());
      EXPECT_FALSE(set.capped);
    }
  }
}

TEST(ShortRuns, Counters) {
  // An EAN-8 between quiet zones of ten modules: every bar is a start, the first bar opens
  // the one EAN-8 window, and both reading directions pass the geometry.
  const Runs runs = symbol_runs(ean8_widths(ean8_text), 2.0, 10, 10);
  const rs::ShortReads set = scan(runs.span(), 4);
  EXPECT_EQ(set.starts, 22u);
  EXPECT_EQ(set.windows, 1u);
  EXPECT_EQ(set.digit_calls, 2u);
  ASSERT_EQ(set.reads.size(), 1u);
}

TEST(ShortRuns, RunCountLimit) {
  // Quiet run, the 33 UPC-E elements, quiet run: 35 runs read; without the last quiet run
  // 34 runs give no candidate at all.
  const Runs full = symbol_runs(upce_widths(0, "123456", 5), 2.0, 10, 10);
  ASSERT_EQ(full.list.size(), 35u);
  EXPECT_EQ(scan(full.span()).reads.size(), 1u);
  const std::span<const mp::RealRun> short_list = full.span().first(34);
  const rs::ShortReads set = scan(short_list);
  EXPECT_TRUE(set.reads.empty());
  EXPECT_EQ(set.windows, 0u);
  EXPECT_EQ(set.digit_calls, 0u);
  EXPECT_EQ(set.starts, 17u);  // every bar is still considered
}

TEST(ShortRuns, StartQuietRun) {
  // EAN-8 at 0.85 samples per module: a quiet run of 1.75 samples (two modules) before the
  // first bar reads; one of 1.4 samples opens no window.
  for (const double quiet : {1.75, 1.4}) {
    Runs r;
    r.light(quiet).symbol(ean8_widths(ean8_text), 0.85).light(20);
    const rs::ShortReads set = scan(r.span(), 4);
    EXPECT_EQ(set.reads.size(), quiet > 1.5 ? 1u : 0u) << quiet;
    EXPECT_EQ(set.windows, quiet > 1.5 ? 1u : 0u) << quiet;
  }
}

TEST(ShortRuns, LineReadsCoverAndBlock) {
  const Runs runs = symbol_runs(ean8_widths(ean8_text), 2.0, 10, 10);
  const double first_bar = 20.0, last_end = 20.0 + 134.0;
  struct Case {
    const char* name;
    std::vector<mp::Read> reads;
    std::vector<mp::Interval> conflicts;
    std::uint64_t starts;  // 0: the list is covered and nothing is counted
    std::size_t found;
  };
  const Case cases[] = {
      {"covering read", {{first_bar - 0.5, last_end - 0.5, 0, 0, {}}}, {}, 0, 0},
      {"covering read, wider", {{0, 1000, 0, 0, {}}}, {}, 0, 0},
      {"read short by a sample", {{first_bar - 0.5, last_end - 1.5, 0, 0, {}}}, {}, 22, 0},
      {"read elsewhere", {{400, 500, 0, 0, {}}}, {}, 22, 1},
      {"read touching the span", {{last_end, 300, 0, 0, {}}}, {}, 22, 1},
      {"conflict inside the span", {}, {{60, 70}}, 22, 0},
      {"conflict touching the span", {}, {{0, first_bar}}, 22, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mp::Reads line;
    line.reads = c.reads;
    line.conflict_intervals = c.conflicts;
    const rs::ShortReads set = scan(runs.span(), 12, line);
    EXPECT_EQ(set.starts, c.starts);
    EXPECT_EQ(set.reads.size(), c.found);
    if (c.starts == 0) {
      EXPECT_EQ(set.windows + set.digit_calls, 0u);
    }
  }
  // A list without any dark run: covered by a read anywhere; without reads it is scanned
  // and yields nothing.
  Runs light;
  light.light(100);
  mp::Reads line;
  line.reads.push_back({400, 500, 0, 0, {}});
  EXPECT_EQ(scan(light.span(), 12, line).starts, 0u);
  EXPECT_TRUE(scan(light.span()).reads.empty());
}

TEST(ShortRuns, MalformedRunsReadNothing) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const Runs good = symbol_runs(ean8_widths(ean8_text), 2.0, 10, 10);
  for (const double bad : {nan, inf, -inf}) {
    for (const std::size_t at : {std::size_t(0), std::size_t(1), std::size_t(20), std::size_t(43), std::size_t(44)}) {
      auto list = good.list;
      list[at].start = bad;
      if (at + 1 < list.size()) list[at].end = bad;
      // A broken quiet run may still leave the symbol readable; a broken symbol element never
      // gives a read, and no interval is ever non-finite.
      rs::ShortReads old;
      rs::legacy_runs<double>(list, 12, 64, {}, old);
      for (const rs::ShortReads& set : {scan(list), old}) {
        if (at >= 1 && at <= 43) {
          EXPECT_TRUE(set.reads.empty()) << bad << " " << at;
        }
        for (const auto& r : set.reads) {
          EXPECT_TRUE(std::isfinite(r.start) && std::isfinite(r.end));
          EXPECT_EQ(text_of(r.digits), ean8_text);
        }
      }
    }
  }
  // Integer runs that end before they start: widths are taken in f64, never wrapped.
  std::vector<mp::IntegerRun> integer;
  for (const auto& r : good.list) integer.push_back({std::uint64_t(r.start), std::uint64_t(r.end), r.dark});
  std::swap(integer[5].start, integer[5].end);
  rs::ShortReads set;
  rs::decode_runs<std::uint64_t>(integer, 12, 64, {}, set);
  EXPECT_TRUE(set.reads.empty());
}

TEST(ShortRuns, IntegerPositionsAndIndices) {
  // The same symbol as integer runs: the same read.
  const Runs real = symbol_runs(ean8_widths(ean8_text), 3.0, 10, 10);
  std::vector<mp::IntegerRun> integer;
  for (const auto& r : real.list) integer.push_back({std::uint64_t(r.start), std::uint64_t(r.end), r.dark});
  rs::ShortReads a, b;
  rs::decode_runs<std::uint64_t>(integer, 4, 64, {}, a);
  rs::decode_runs<double>(real.list, 4, 64, {}, b);
  ASSERT_EQ(a.reads.size(), 1u);
  ASSERT_EQ(b.reads.size(), 1u);
  EXPECT_EQ(a.reads[0].digits, b.reads[0].digits);
  EXPECT_EQ(a.reads[0].start, b.reads[0].start);
  EXPECT_EQ(a.reads[0].end, b.reads[0].end);
  EXPECT_EQ(a.reads[0].error, b.reads[0].error);
  EXPECT_EQ(a.windows, b.windows);

  // Indices: only the listed starts; 0 and indices past the list are no starts.
  const std::vector<std::uint64_t> none = {0, 2, 3, 400}, first = {1, 1};
  rs::ShortReads c, d;
  rs::decode_indices<std::uint64_t>(integer, none, 4, 64, {}, c);
  EXPECT_EQ(c.starts, 1u);  // run 3 is a bar, run 2 a space
  EXPECT_TRUE(c.reads.empty());
  rs::decode_indices<std::uint64_t>(integer, first, 4, 64, {}, d);
  EXPECT_EQ(d.starts, 2u);
  EXPECT_EQ(d.reads.size(), 1u);  // the second decode finds the same read
  // No coverage test for listed indices.
  mp::Reads line;
  line.reads.push_back({0, 1000, 0, 0, {}});
  rs::ShortReads e;
  rs::decode_indices<std::uint64_t>(integer, first, 4, 64, line, e);
  EXPECT_EQ(e.starts, 2u);
  EXPECT_TRUE(e.reads.empty());  // but the read blocks the span
}

TEST(ShortRuns, LegacyRuns) {
  for (const auto& [widths, text, kind] :
       {std::tuple{ean8_widths(ean8_text), ean8_text, 4u}, std::tuple{upce_widths(0, "123456", 5), upce_text, 8u}}) {
    SCOPED_TRACE(text);
    for (const bool mirror : {false, true}) {
      const Runs runs = symbol_runs(widths, 2.0, 12, 12);
      const auto list = mirror ? mirrored(runs.list) : runs.list;
      rs::ShortReads set;
      rs::legacy_runs<double>(list, 0xFFFF, 64, {}, set);
      ASSERT_EQ(set.reads.size(), 1u) << mirror;
      const rs::ShortRead& r = set.reads[0];
      EXPECT_EQ(text_of(r.digits), text);
      EXPECT_EQ(r.kind, kind);
      EXPECT_TRUE(r.external);
      EXPECT_FLOAT_EQ(r.error, 0.12f);
      EXPECT_FLOAT_EQ(r.margin, 0.0f);
      EXPECT_DOUBLE_EQ(r.start, 24.0 - 0.5);
      EXPECT_DOUBLE_EQ(r.end, 24.0 + 2.0 * (kind == 4 ? 67 : 51) - 0.5);
      // The run decoder finds the same interval.
      const rs::ShortReads own = scan(list);
      ASSERT_EQ(own.reads.size(), 1u);
      EXPECT_EQ(own.reads[0].start, r.start);
      EXPECT_EQ(own.reads[0].end, r.end);

      // Only EAN-8 and UPC-E are asked for; a conflict interval on the symbol blocks it.
      rs::ShortReads other;
      rs::legacy_runs<double>(list, kind == 4 ? 8 : 4, 64, {}, other);
      EXPECT_TRUE(other.reads.empty());
      mp::Reads line;
      line.conflict_intervals.push_back({r.start + 10, r.start + 11});
      rs::ShortReads blocked;
      rs::legacy_runs<double>(list, 12, 64, line, blocked);
      EXPECT_TRUE(blocked.reads.empty());
    }
  }
  rs::ShortReads empty;
  rs::legacy_runs<std::uint64_t>({}, 12, 64, {}, empty);
  EXPECT_TRUE(empty.reads.empty());
}

// ---------------------------------------------------------------------------------------
// Rendered symbols, sampled like the region scanner's lines

struct Rendered {
  const char* name;
  int symbology;
  const char* data;
  const char* digits;
  std::uint32_t kind;
};
constexpr Rendered rendered[] = {
    {"EAN8", BARCODE_EANX, "9638507", "96385074", 4},
    {"EAN8 b", BARCODE_EANX, "5512345", "55123457", 4},
    {"UPCE", BARCODE_UPCE, "0123456", "01234565", 8},
    {"UPCE ns1", BARCODE_UPCE, "1654321", "16543214", 8},
};

struct Distortion {
  const char* name;
  int scale;
  double factor, degrees, blur;
  bool local;  // the locally normalised runs keep every element too
};
constexpr Distortion distortions[] = {
    {"plain", 2, 1.0, 0.0, 0.0, true},
    {"scaled 1.3, blurred", 2, 1.3, 0.0, 1.0, true},
    {"rotated 7, blurred", 3, 1.0, 7.0, 0.8, true},
    {"rotated 180", 2, 1.1, 180.0, 0.5, true},
    {"rotated -20", 3, 0.9, -20.0, 0.6, true},
    {"one pixel per module", 1, 1.0, 0.0, 0.5, true},
    // Blur of 0.6 modules: the local normalisation loses thin EAN-8 elements.
    {"rotated 30, blur 0.5 module", 3, 1.0, 30.0, 1.5, false},
    {"blur 0.6 module", 2, 1.0, 0.0, 1.2, false},
};

// Samples the middle lines of the symbol's quad (512 points, margin 0.15) and runs the
// short decoders on their runs.
TEST(ShortRuns, RenderedSymbolsSampledAndDecoded) {
  namespace sampling = native::sampling;
  namespace local_signal = native::local_signal;
  for (const Rendered& s : rendered) {
    for (const Distortion& d : distortions) {
      SCOPED_TRACE(std::string(s.name) + " " + d.name);
      tk::RenderOptions o;
      o.symbology = s.symbology;
      o.data = s.data;
      o.scale = d.scale;
      o.height = 30;
      auto img = tk::render(o);
      ASSERT_TRUE(img);
      tk::Image image = *img;
      if (d.factor != 1.0) image = tk::scale(image, d.factor);
      if (d.degrees != 0.0) image = tk::rotate(image, d.degrees);
      if (d.blur > 0.0) image = tk::blur(image, d.blur);
      const auto view = native_test::view_of(image);
      const auto transform = native::scan::transform(native_test::quad_of(image.quad));
      ASSERT_TRUE(transform);

      sampling::Sampler sampler;
      std::vector<mp::IntegerRun> runs;
      local_signal::Scratch scratch;
      std::vector<std::uint64_t> indices;
      int lines = 0, plain = 0, local = 0, legacy = 0;
      for (const double offset : {0.35, 0.5, 0.65}) {
        const auto profile = sampler.sample(view, *transform, sampling::Path{0, offset, 0.0, 0.15});
        ASSERT_TRUE(profile && *profile);
        ++lines;
        const std::span<const float> p(**profile);
        ASSERT_TRUE(mp::sample_runs(p, 64, runs));
        const mp::Reads strict = mp::decode_positions_mode<std::uint64_t>(runs, 64, false, false);
        EXPECT_TRUE(strict.reads.empty());

        rs::ShortReads set;
        rs::decode_runs<std::uint64_t>(runs, 12, 64, strict, set);
        auto found = [&](const rs::ShortReads& r) {
          for (const auto& x : r.reads) {
            EXPECT_EQ(text_of(x.digits), s.digits);  // never a wrong text
            EXPECT_EQ(x.kind, s.kind);
          }
          return !r.reads.empty();
        };
        plain += found(set);

        const auto l = local_signal::decode_reusing_validated(p, 64, false, scratch);
        ASSERT_TRUE(l);
        local += found(mp::short_from_existing(scratch, 12, 64, *l, indices));

        rs::ShortReads old;
        rs::legacy_runs<std::uint64_t>(runs, 12, 64, strict, old);
        legacy += found(old);
      }
      EXPECT_EQ(plain, lines);
      if (d.local) {
        EXPECT_EQ(local, lines);
      }
      EXPECT_EQ(legacy, lines);
    }
  }
}

TEST(ShortRuns, ShortFromExisting) {
  namespace local_signal = native::local_signal;
  // A two-level profile: integer and real runs coincide, so only the real runs are decoded.
  std::vector<float> profile(400, 0.0f);
  const auto w = ean8_widths(ean8_text);
  std::size_t at = 40;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const std::size_t n = std::size_t(w[i]) * 4;
    if (i % 2 == 0) std::fill_n(profile.begin() + std::ptrdiff_t(at), n, 1.0f);
    at += n;
  }
  local_signal::Scratch scratch;
  std::vector<std::uint64_t> indices;
  const auto line = local_signal::decode_reusing_validated(profile, 64, false, scratch);
  ASSERT_TRUE(line);
  ASSERT_TRUE(scratch.identical_runs);
  const rs::ShortReads set = mp::short_from_existing(scratch, 12, 64, *line, indices);
  ASSERT_EQ(set.reads.size(), 1u);
  EXPECT_EQ(text_of(set.reads[0].digits), ean8_text);
  EXPECT_EQ(set.windows, 1u);  // the real runs only
  EXPECT_EQ(indices.size(), 22u);

  // With neither short bit in the mask, or a covering line read, nothing at all.
  EXPECT_EQ(mp::short_from_existing(scratch, 3, 64, *line, indices).starts, 0u);
  mp::Reads covering;
  covering.reads.push_back({0, 400, 0, 0, {}});
  const rs::ShortReads none = mp::short_from_existing(scratch, 12, 64, covering, indices);
  EXPECT_EQ(none.starts + none.windows, 0u);

  // Interpolated crossings: both lists are decoded (the two reads are one read).
  std::vector<float> soft = profile;
  for (std::size_t k = 1; k + 1 < soft.size(); ++k)
    if (profile[k] != profile[k - 1]) soft[k] = profile[k] > 0.5f ? 0.8f : 0.3f;
  const auto line2 = local_signal::decode_reusing_validated(soft, 64, false, scratch);
  ASSERT_TRUE(line2);
  ASSERT_FALSE(scratch.identical_runs);
  const rs::ShortReads both = mp::short_from_existing(scratch, 4, 64, *line2, indices);
  EXPECT_EQ(both.windows, 2u);
  ASSERT_EQ(both.reads.size(), 1u);
  EXPECT_EQ(text_of(both.reads[0].digits), ean8_text);
}

}  // namespace

}  // namespace retail_short_test
