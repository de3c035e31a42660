/*
 * Checks Reed-Solomon correction over binary fields of 4 to 12 bits per symbol. Words come from an
 * encoder built on slow, table-free arithmetic, so the tables under test are not used to judge
 * themselves. The tests damage a word at chosen positions, call correct, and compare the block
 * with the original. Others cover refused shapes, too many errors and unusual field parameters.
 * The last test reads mode messages out of Aztec symbols drawn by zint, which checks the encoder
 * and the corrector against an independent source.
 */
#include <gtest/gtest.h>
#include <zint.h>

#include <cstdint>
#include <string>
#include <vector>

#include "multiformat/reed_solomon/gf2m.hpp"
#include "testkit/random.hpp"
#include "testkit/render.hpp"

namespace rs_gf2m_test {

namespace {

namespace rb = barcode_multiformat::reed_binary;
using Word = std::vector<std::uint16_t>;

// m is the number of bits per symbol and poly the reducing polynomial, including its x^m term;
// slow_mul relies on that term to clear the overflow bit.
struct FieldSpec {
  unsigned m;
  std::uint32_t poly;
};
// Aztec mode message/runes, Aztec 1–2 layers and MaxiCode, Aztec 3–8, 9–22, 23–32 layers.
const std::vector<FieldSpec> fields{{4, 0x13}, {6, 0x43}, {8, 0x12D}, {10, 0x409}, {12, 0x1069}};

// Test-side arithmetic without tables: shift-and-add multiplication reduced by poly.
std::uint16_t slow_mul(std::uint32_t a, std::uint32_t b, const FieldSpec& f) {
  std::uint32_t r = 0;
  // Each round adds a when the low bit of b is set, then doubles a and folds an overflow back with
  // poly, so a stays below 2^m. In GF(16) with 0x13, 8 times 2 doubles 8 to 16, which reduces to
  // 3.
  while (b) {
    if (b & 1) r ^= a;
    b >>= 1;
    a <<= 1;
    if (a & (1u << f.m)) a ^= f.poly;
  }
  return static_cast<std::uint16_t>(r);
}

// Systematic encoder: check symbols = data·x^ecc mod prod_{i<ecc} (x − alpha^(base+i)).
Word encode(const Word& data, std::size_t ecc, std::size_t base, const FieldSpec& f) {
  Word g{1};  // lowest degree first
  std::uint16_t root = 1;
  // Walks to alpha^base by repeated doubling, so a base beyond the field order, such as 300, needs
  // no special case.
  for (std::size_t i = 0; i < base; ++i) root = slow_mul(root, 2, f);
  for (std::size_t i = 0; i < ecc; ++i) {
    Word next(g.size() + 1, 0);
    // Multiplies g by (x + root). With the lowest degree first, the product with x moves up one
    // index and the product with root stays in place.
    for (std::size_t j = 0; j < g.size(); ++j) {
      next[j + 1] ^= g[j];
      next[j] ^= slow_mul(g[j], root, f);
    }
    g = next;
    root = slow_mul(root, 2, f);
  }
  // ecc must be at least 1, because the loop reads rem[0] for each data symbol.
  Word rem(ecc, 0);  // highest degree first, LFSR division by the monic g
  for (const std::uint16_t d : data) {
    const std::uint16_t feedback = d ^ rem[0];
    // Going upwards is required: rem[j + 1] must be read before it is overwritten. The leading 1
    // of g is implied by the shift. With ecc = 1 this loop does nothing; in GF(16) with base 1, g
    // is x + 2 and data {1} gives the check symbol 2.
    for (std::size_t j = 0; j + 1 < ecc; ++j) rem[j] = rem[j + 1] ^ slow_mul(feedback, g[ecc - 1 - j], f);
    rem[ecc - 1] = slow_mul(feedback, g[0], f);
  }
  Word block = data;
  block.insert(block.end(), rem.begin(), rem.end());
  return block;
}

// Deterministic generator for the randomised cases.
struct Lcg : quorvel::testkit::Lcg {
  // Hides the base function to narrow its result. The qualified call is needed, as a plain next
  // would call itself.
  std::uint32_t next(std::uint32_t bound) { return static_cast<std::uint32_t>(quorvel::testkit::Lcg::next(bound)); }
};

Word random_data(Lcg& rng, std::size_t n, const FieldSpec& f) {
  Word w(n);
  // The bound 2^m covers the whole field, zero included.
  for (auto& s : w) s = static_cast<std::uint16_t>(rng.next(1u << f.m));
  return w;
}

// Adds a non-zero error at each position.
Word corrupt(Word w, const std::vector<std::size_t>& positions, Lcg& rng, const FieldSpec& f) {
  // The added value lies in 1 to 2^m - 1, for example 1 to 15 in GF(16), so the symbol changes but
  // stays inside the field.
  for (const std::size_t p : positions) w[p] ^= static_cast<std::uint16_t>(1 + rng.next((1u << f.m) - 1));
  return w;
}

TEST(ReedBinary, FieldTablesCycleThroughEveryNonZeroElement) {
  for (const FieldSpec& f : fields) {
    const rb::Field field = rb::Field::create(f.m, f.poly);
    // Zero is left out of the cycle, so the order is one less than the field size.
    ASSERT_EQ(field.order(), (1u << f.m) - 1);
    std::vector<bool> seen(1u << f.m, false);
    for (std::size_t i = 0; i < field.order(); ++i) {
      const std::uint16_t v = field.exp(i);
      ASSERT_GT(v, 0);
      // Seeing order() different non-zero values proves that the powers of 2 reach the whole
      // field, which the logarithm table needs.
      ASSERT_FALSE(seen[v]) << "m=" << f.m << " i=" << i;
      seen[v] = true;
      EXPECT_EQ(field.exp(i + field.order()), v);
      EXPECT_EQ(v, i == 0 ? 1 : slow_mul(field.exp(i - 1), 2, f));
    }
    // Reads the last of 2 * 2^m entries. For m = 4 this compares exp(31) with exp(16), and both
    // are the first power because 31 and 16 leave 1 modulo 15.
    EXPECT_EQ(field.exp(2 * (1u << f.m) - 1), field.exp((1u << f.m) - 1 - field.order() + (1u << f.m)));
    // The exponents are picked to wrap: 5 + (order - 2) passes the order when multiplying, and 5 -
    // (order - 2) goes below zero when dividing. In GF(16) those are 18 and -8.
    const std::uint16_t a = field.exp(5), b = field.exp(field.order() - 2);
    EXPECT_EQ(field.multiply(a, b), slow_mul(a, b, f));
    EXPECT_EQ(field.multiply(field.divide(a, b), b), a);
    EXPECT_EQ(field.divide(0, b), 0);
    EXPECT_EQ(field.multiply(a, 0), 0);
  }
}

TEST(ReedBinary, EvalOfEmptyIsZeroAndAtZeroIsTheConstant) {
  const rb::Field field = rb::Field::create(6, 0x43);
  EXPECT_EQ(field.eval({}, 7), 0);
  const Word p{9, 40, 3, 17};
  // Coefficients run from highest degree to constant, so at zero the last one, 17, remains.
  EXPECT_EQ(field.eval(p, 0), 17);
  // x^3·9 + x^2·40 + x·3 + 17 at x = 1 is the XOR of the coefficients.
  EXPECT_EQ(field.eval(p, 1), 9 ^ 40 ^ 3 ^ 17);
  const FieldSpec spec{6, 0x43};
  const std::uint16_t x = 37;
  // Horner's rule written out with the slow multiplication, as a check at a point where reduction
  // matters.
  const std::uint16_t expected =
      slow_mul(slow_mul(slow_mul(9, x, spec) ^ 40, x, spec) ^ 3, x, spec) ^ 17;
  EXPECT_EQ(field.eval(p, x), expected);
}

TEST(ReedBinary, ValidWordIsAcceptedUntouched) {
  Lcg rng{1};
  for (const FieldSpec& f : fields) {
    const rb::Field field = rb::Field::create(f.m, f.poly);
    const std::size_t n = std::min<std::size_t>(field.order(), 40);
    // The check counts go from one to all but one symbol; for the 15-symbol word of GF(16) they
    // are 1, 2, 7 and 14.
    for (const std::size_t ecc : {std::size_t{1}, std::size_t{2}, n / 2, n - 1}) {
      const Word word = encode(random_data(rng, n - ecc, f), ecc, 1, f);
      Word block = word;
      const rb::Correction c = field.correct(block, ecc, 1);
      EXPECT_TRUE(c.ok) << "m=" << f.m << " ecc=" << ecc;
      EXPECT_EQ(c.corrected, 0u);
      EXPECT_EQ(block, word);
      EXPECT_TRUE(rb::syndromes_vanish(field, word, ecc, 1));
    }
  }
}

TEST(ReedBinary, HalfTheCheckCountOfErrorsIsCorrectedAnywhere) {
  Lcg rng{2};
  for (const FieldSpec& f : fields) {
    const rb::Field field = rb::Field::create(f.m, f.poly);
    struct Shape {
      std::size_t n, ecc;
    };
    const std::size_t longest = field.order();
    // Lengths are capped at the field order, the longest word whose positions have distinct
    // locators. For GF(16) that gives 15 symbols, the same length as the third shape.
    const std::vector<Shape> shapes{{7, 5}, {10, 6}, {15, 4}, {std::min<std::size_t>(longest, 60), 21},
                                    {std::min<std::size_t>(longest, 200), 33}};
    for (const Shape& shape : shapes) {
      // Drops the shapes with 21 and 33 checks in GF(16), where no room for data would be left.
      if (shape.ecc >= shape.n) continue;
      const std::size_t t = shape.ecc / 2;
      for (int trial = 0; trial < 30; ++trial) {
        const Word word = encode(random_data(rng, shape.n - shape.ecc, f), shape.ecc, 1, f);
        std::vector<std::size_t> positions;
        // The first trials pin errors to the first and the last symbol.
        if (trial == 0) positions = {0, shape.n - 1};
        if (trial == 1) positions = {shape.n - 1};
        if (trial == 2) positions = {0};
        // Fills up to t distinct positions. The smallest t is 2, so the two pinned positions of
        // trial 0 never exceed it.
        while (positions.size() < t) {
          const std::size_t p = rng.next(static_cast<std::uint32_t>(shape.n));
          if (std::find(positions.begin(), positions.end(), p) == positions.end()) positions.push_back(p);
        }
        Word block = corrupt(word, positions, rng, f);
        const rb::Correction c = field.correct(block, shape.ecc, 1);
        ASSERT_TRUE(c.ok) << "m=" << f.m << " n=" << shape.n << " trial " << trial;
        EXPECT_EQ(c.corrected, positions.size());
        EXPECT_EQ(block, word);
      }
    }
  }
}

TEST(ReedBinary, AztecModeMessagesCorrectEveryErrorPattern) {
  // Compact mode message: 7 symbols of GF(16), 5 checks, any 2 errors. Full-range:
  // 10 symbols, 6 checks, any 3 errors. Every position set, two magnitudes each.
  const FieldSpec f{4, 0x13};
  const rb::Field field = rb::Field::create(f.m, f.poly);
  Lcg rng{3};
  struct Case {
    std::size_t n, ecc;
  };
  for (const Case c : {Case{7, 5}, Case{10, 6}}) {
    const std::size_t t = c.ecc / 2;
    const Word word = encode(random_data(rng, c.n - c.ecc, f), c.ecc, 1, f);
    std::size_t patterns = 0;
    // Each bit of set stands for one symbol position, and only sets with exactly t bits are kept,
    // so every combination of t positions is visited once.
    for (std::uint32_t set = 1; set < (1u << c.n); ++set) {
      if (static_cast<std::size_t>(__builtin_popcount(set)) != t) continue;
      std::vector<std::size_t> positions;
      for (std::size_t p = 0; p < c.n; ++p)
        if (set & (1u << p)) positions.push_back(p);
      for (int repeat = 0; repeat < 2; ++repeat) {
        Word block = corrupt(word, positions, rng, f);
        const rb::Correction r = field.correct(block, c.ecc, 1);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.corrected, t);
        EXPECT_EQ(block, word);
        ++patterns;
      }
    }
    // Guards against a loop that skips patterns: 7 choose 2 is 21 and 10 choose 3 is 120, both
    // doubled by the two repeats.
    EXPECT_EQ(patterns, c.n == 7 ? 42u : 240u);
  }
}

TEST(ReedBinary, OtherFirstRootsWork) {
  const FieldSpec f{8, 0x12D};
  const rb::Field field = rb::Field::create(f.m, f.poly);
  Lcg rng{4};
  // The large bases make the roots run past the end of the cycle of 255: base 254 covers exponents
  // 254 to 263, and base 300 acts like 45. Base 0 includes the root 1.
  for (const std::size_t base : {0u, 1u, 2u, 254u, 300u}) {
    const Word word = encode(random_data(rng, 20, f), 10, base, f);
    EXPECT_TRUE(rb::syndromes_vanish(field, word, 10, base));
    // Three errors, the last of them in the final symbol of the 30; ten checks would allow five.
    Word block = corrupt(word, {3, 11, 29}, rng, f);
    const rb::Correction c = field.correct(block, 10, base);
    ASSERT_TRUE(c.ok) << base;
    EXPECT_EQ(c.corrected, 3u);
    EXPECT_EQ(block, word);
  }
}

TEST(ReedBinary, RefusesBadShapesAndSymbolsWithoutTouchingTheBlock) {
  const FieldSpec f{4, 0x13};
  const rb::Field field = rb::Field::create(f.m, f.poly);
  Lcg rng{5};
  const Word longest = encode(random_data(rng, 11, f), 4, 1, f);  // n = 15 = 2^4 − 1
  {
    // Shows first that the full length of 15 is accepted, so the refusals below do not come from
    // being at the limit.
    Word block = corrupt(longest, {14, 0}, rng, f);
    EXPECT_TRUE(field.correct(block, 4, 1).ok);
    EXPECT_EQ(block, longest);
  }
  struct Case {
    std::string name;
    Word block;
    std::size_t ecc;
  };
  Word sixteen = longest;
  // Appending a zero multiplies the codeword by x, which keeps its roots. The longer word would
  // still pass a syndrome check, so its length is what has to be refused.
  sixteen.push_back(0);
  Word big_symbol = corrupt(longest, {3}, rng, f);
  // GF(16) symbols end at 15, so 16 is the smallest value outside the field.
  big_symbol[6] = 16;
  const std::vector<Case> cases{
      {"ecc 0", corrupt(longest, {2}, rng, f), 0},
      {"ecc = n", corrupt(longest, {2}, rng, f), 15},
      {"ecc > n", corrupt(longest, {2}, rng, f), 16},
      {"n = 2^m", sixteen, 4},
      {"symbol 2^m", big_symbol, 4},
      {"empty", {}, 1},
  };
  for (const Case& c : cases) {
    // Works on a copy so that the block can be compared afterwards: a refusal must not leave
    // partial changes.
    Word block = c.block;
    EXPECT_FALSE(field.correct(block, c.ecc, 1).ok) << c.name;
    EXPECT_EQ(block, c.block) << c.name;
  }
  // A valid word with a symbol of 2^m is still refused.
  Word valid_but_wide = longest;
  // Sets a bit above the four valid ones and leaves the low bits as they were. If the corrector
  // masked its input, the word would look valid and be accepted.
  valid_but_wide[0] |= 0x10;
  EXPECT_FALSE(field.correct(valid_but_wide, 4, 1).ok);
}

TEST(ReedBinary, OneErrorTooManyNeverEndsTheDecodingOtherwise) {
  Lcg rng{6};
  for (const FieldSpec& f : fields) {
    const rb::Field field = rb::Field::create(f.m, f.poly);
    for (const std::size_t ecc : {std::size_t{5}, std::size_t{6}, std::size_t{12}}) {
      // Keeps words short, at three times the check count, or at 15 symbols in GF(16).
      const std::size_t n = std::min<std::size_t>(field.order(), 3 * ecc);
      int refused = 0;
      for (int trial = 0; trial < 200; ++trial) {
        const Word word = encode(random_data(rng, n - ecc, f), ecc, 1, f);
        std::vector<std::size_t> positions;
        // One error more than can be corrected, at distinct positions so that none cancel.
        while (positions.size() < ecc / 2 + 1) {
          const std::size_t p = rng.next(static_cast<std::uint32_t>(n));
          if (std::find(positions.begin(), positions.end(), p) == positions.end()) positions.push_back(p);
        }
        Word block = corrupt(word, positions, rng, f);
        const rb::Correction c = field.correct(block, ecc, 1);
        if (!c.ok) {
          ++refused;
          continue;
        }
        // Landed on another codeword: it must be one, and it cannot be the original.
        EXPECT_TRUE(rb::syndromes_vanish(field, block, ecc, 1));
        // The original is ecc / 2 + 1 symbols away, and a correction changes at most ecc / 2, so
        // it cannot be reached from here.
        EXPECT_NE(block, word);
        EXPECT_LE(c.corrected, ecc / 2);
      }
      EXPECT_GT(refused, 100) << "m=" << f.m << " ecc=" << ecc;
    }
  }
}

TEST(ReedBinary, FieldsOutsideTheTableRangeAreHarmless) {
  // Sizes outside the supported range give a field of order 0: correct refuses any block and eval
  // returns 0.
  for (const unsigned m : {0u, 17u, 40u}) {
    const rb::Field field = rb::Field::create(m, 0x13);
    EXPECT_EQ(field.order(), 0u);
    Word block{1, 2, 3, 4};
    EXPECT_FALSE(field.correct(block, 2, 1).ok);
    EXPECT_EQ(field.eval(block, 3), 0);
  }
  // A polynomial without its x^m term or with stray high bits still builds in-range tables.
  for (const std::uint32_t poly : {0x3u, 0xFFFFu, 0x0u}) {
    const rb::Field field = rb::Field::create(4, poly);
    // Covers both halves of the doubled table of 16 entries. Such polynomials may not generate the
    // whole field, so only the range of the values is checked, not their cycle.
    for (std::size_t i = 0; i < 2 * 16; ++i) EXPECT_LT(field.exp(i), 16);
    Word block{1, 2, 3, 4, 5, 6, 7};
    (void)field.correct(block, 5, 1);
    EXPECT_LT(field.eval(block, 15), 16);
  }
  // Out-of-field inputs to eval are taken modulo 2^m instead of indexing past the tables.
  const rb::Field gf16 = rb::Field::create(4, 0x13);
  // Keeping the low four bits turns 0x13 into 3, 0x25 into 5 and 0x42 into 2, so both calls
  // evaluate the same polynomial at the same point.
  EXPECT_EQ(gf16.eval(Word{0x13, 0x25}, 0x42), gf16.eval(Word{0x3, 0x5}, 0x2));
}

// The Aztec mode message sits on the square ring around the bullseye: 7 bits per side
// (compact, ring at distance 5) or 10 bits per side skipping the reference-grid line
// through the centre (full range, distance 7), read clockwise from the top-left corner,
// four bits per symbol, most significant first.
Word aztec_mode_message(const std::vector<std::vector<std::uint8_t>>& m, bool compact) {
  const int centre = static_cast<int>(m.size()) / 2;
  const int ring = compact ? 5 : 7;
  std::vector<int> offsets;
  // The offsets stop two modules short of the corners. Compact gives -3 to 3, seven values; full
  // range gives -5 to 5 without 0, ten values.
  for (int o = -(ring - 2); o <= ring - 2; ++o)
    if (compact || o != 0) offsets.push_back(o);
  std::vector<int> bits;
  // Indexing through at() throws on a symbol too small for the ring instead of reading outside it.
  auto at = [&](int row, int col) { return static_cast<int>(m.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(col))); };
  for (const int o : offsets) bits.push_back(at(centre - ring, centre + o));
  for (const int o : offsets) bits.push_back(at(centre + o, centre + ring));
  // The bottom side is read right to left and the left side upwards, hence the reverse iteration;
  // going forwards would break the clockwise bit order.
  for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) bits.push_back(at(centre + ring, centre + *it));
  for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) bits.push_back(at(centre + *it, centre - ring));
  Word words;
  // Four sides give 28 or 40 bits, which divide evenly into 7 or 10 symbols, so no bits are left
  // over.
  for (std::size_t i = 0; i + 4 <= bits.size(); i += 4) {
    words.push_back(static_cast<std::uint16_t>(bits[i] << 3 | bits[i + 1] << 2 | bits[i + 2] << 1 | bits[i + 3]));
  }
  return words;
}

TEST(ReedBinary, ZintAztecModeMessagesAreValidWords) {
  const rb::Field field = rb::Field::create(4, 0x13);
  struct Case {
    int size_option;  // zint: 1–4 compact with that many layers, 5+ full range
    bool compact;
    unsigned layers;
  };
  for (const Case c : {Case{1, true, 1}, Case{3, true, 3}, Case{5, false, 1}, Case{8, false, 4}}) {
    quorvel::testkit::RenderOptions options;
    options.symbology = BARCODE_AZTEC;
    options.data = c.size_option == 1 ? "RS 12" : "Reed-Solomon 0123";
    // In the cases used here, options above 4 select full range with option - 4 layers: 5 gives
    // one layer and 8 gives four.
    options.option_2 = c.size_option;
    std::string error;
    const auto modules = quorvel::testkit::render_modules(options, &error);
    ASSERT_TRUE(modules.has_value()) << error;
    const Word word = aztec_mode_message(*modules, c.compact);
    const std::size_t ecc = c.compact ? 5 : 6;
    ASSERT_EQ(word.size(), c.compact ? 7u : 10u);
    Word block = word;
    const rb::Correction r = field.correct(block, ecc, 1);
    ASSERT_TRUE(r.ok) << "size option " << c.size_option;
    EXPECT_EQ(r.corrected, 0u);
    // The leading bits hold the layer count less one.
    const unsigned layer_bits = c.compact ? word[0] >> 2 : (static_cast<unsigned>(word[0]) << 1 | word[1] >> 3);
    EXPECT_EQ(layer_bits + 1, c.layers);
    // Our own encoder gives zint's check symbols for zint's data symbols.
    const FieldSpec spec{4, 0x13};
    EXPECT_EQ(encode(Word(word.begin(), word.end() - static_cast<std::ptrdiff_t>(ecc)), ecc, 1, spec), word);
    // And the corrector repairs the worst case of damage.
    Lcg rng{7};
    // Uses the full correction capacity, two errors for 5 checks and three for 6, including the
    // first and the last symbol.
    block = corrupt(word, c.compact ? std::vector<std::size_t>{0, 6} : std::vector<std::size_t>{0, 5, 9}, rng, spec);
    const rb::Correction fixed = field.correct(block, ecc, 1);
    ASSERT_TRUE(fixed.ok);
    EXPECT_EQ(block, word);
  }
}

}  // namespace

}  // namespace rs_gf2m_test
