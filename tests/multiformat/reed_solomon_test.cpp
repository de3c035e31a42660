/*
 * Checks Reed-Solomon decoding over two 256-element fields against an encoder written here. The
 * encoder turns random data into a codeword, a test damages known bytes, and correct must repair
 * the block in place and report how many bytes it changed. Blocks that cannot be repaired, or
 * whose shape is refused, must be reported as failures. The generators use fixed seeds, so a
 * failing trial can be repeated.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "multiformat/reed_solomon/gf256.hpp"

namespace reed_solomon_test {

namespace rs = barcode_multiformat::reed_solomon;

namespace {

// Systematic encoder: data followed by the remainder of data * x^ec divided by the
// generator with roots alpha^first_root .. alpha^(first_root + ec - 1).
std::vector<std::uint8_t> encode(const rs::Field& f, std::vector<std::uint8_t> data, std::size_t ec,
                                 std::size_t first_root) {
  std::vector<std::uint8_t> generator{1};  // highest degree first
  for (std::size_t i = 0; i < ec; ++i) {
    const std::uint8_t root = f.pow_alpha(first_root + i);
    // Multiplies the generator by (x + root). The product with x keeps index k because the highest
    // degree is first, and the product with root moves one place down. Subtraction is XOR in this
    // field, so signs do not matter. With two roots 1 and 2 the result grows from {1} to {1, 1} to
    // {1, 3, 2}.
    std::vector<std::uint8_t> next(generator.size() + 1, 0);
    for (std::size_t k = 0; k < generator.size(); ++k) {
      next[k] ^= generator[k];
      next[k + 1] ^= f.mul(generator[k], root);
    }
    generator = next;
  }
  std::vector<std::uint8_t> work = data;
  work.resize(data.size() + ec, 0);
  // Long division in place: the generator starts with 1, so each step clears work[i] and changes
  // the ec bytes after it. Once the data positions are done, the last ec bytes hold the remainder.
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint8_t coef = work[i];
    // A zero leading coefficient needs no subtraction, and multiplying by it would change nothing.
    if (coef == 0) continue;
    for (std::size_t k = 0; k < generator.size(); ++k) work[i + k] ^= f.mul(generator[k], coef);
  }
  // work is a separate copy, so growing data here does not invalidate the source range.
  data.insert(data.end(), work.begin() + static_cast<std::ptrdiff_t>(data.size()), work.end());
  return data;
}

std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng() & 0xFF);
  return v;
}

bool all_zero(const std::vector<std::uint8_t>& v) {
  for (auto b : v) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace

TEST(ReedSolomon, FieldTables) {
  for (unsigned poly : {0x11Du, 0x12Du}) {
    const rs::Field f = rs::Field::create(poly);
    EXPECT_EQ(f.exp[0], 1);
    EXPECT_EQ(f.exp[8], poly & 0xFF);  // x^8 reduces to the low terms
    // Starts at 1 because zero is no power of alpha and has no logarithm.
    for (unsigned a = 1; a < 256; ++a) {
      EXPECT_EQ(f.exp[f.log[a]], a);
      EXPECT_EQ(f.div(f.mul(static_cast<std::uint8_t>(a), 0x53), 0x53), a);
    }
    // Two logarithms add up to at most 254 + 254 = 508, so with the cycle stored twice such a sum
    // can index the table without reduction modulo 255.
    for (std::size_t k = 255; k < 510; ++k) EXPECT_EQ(f.exp[k], f.exp[k - 255]);
  }
}

TEST(ReedSolomon, CleanBlockAndRefusals) {
  const rs::Field f = rs::Field::create(0x11D);
  std::mt19937 rng(7);
  std::vector<std::uint8_t> block = encode(f, random_bytes(rng, 19), 7, 0);
  const auto original = block;
  auto r = f.correct(block, 7, 0);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.corrected, 0u);
  EXPECT_EQ(block, original);

  // A block of 256 bytes is one longer than the 255 distinct non-zero locators of the field. The
  // single 1 keeps it from being an all-zero codeword.
  std::vector<std::uint8_t> long_block(256, 0);
  long_block[3] = 1;
  const auto long_copy = long_block;
  r = f.correct(long_block, 10, 0);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(long_block, long_copy);
  // The block is damaged before the bad check counts are tried, so a refusal cannot be confused
  // with having nothing to repair.
  block[0] ^= 1;
  const auto damaged = block;
  EXPECT_FALSE(f.correct(block, 0, 0).success);
  EXPECT_FALSE(f.correct(block, block.size(), 0).success);
  EXPECT_FALSE(f.correct(block, block.size() + 3, 0).success);
  EXPECT_EQ(block, damaged);
}

TEST(ReedSolomon, CorrectsUpToHalfTheCheckBytes) {
  struct Case {
    unsigned poly;
    std::size_t first_root, data, ec;
  };
  // Two of these blocks fill the whole 255 bytes (225 + 30 and 200 + 55), and {1, 2} is the
  // smallest one, with a single correctable error.
  const Case cases[] = {
      {0x11D, 0, 19, 7}, {0x11D, 0, 16, 10}, {0x11D, 0, 15, 18}, {0x11D, 0, 225, 30}, {0x11D, 0, 1, 2},
      {0x12D, 1, 3, 5},  {0x12D, 1, 44, 28}, {0x12D, 1, 62, 36}, {0x12D, 1, 200, 55},
  };
  std::mt19937 rng(2024);
  for (const Case& c : cases) {
    const rs::Field f = rs::Field::create(c.poly);
    const std::size_t n = c.data + c.ec;
    for (int trial = 0; trial < 40; ++trial) {
      const std::vector<std::uint8_t> clean = encode(f, random_bytes(rng, c.data), c.ec, c.first_root);
      // Confirms the encoder first, so a later failure points at the decoder.
      ASSERT_TRUE(all_zero(rs::syndromes(f, clean, c.ec, c.first_root)));
      std::vector<std::uint8_t> block = clean;
      // Cycles through 1 to ec / 2 errors; with ec = 7 that is 1, 2, 3, 1 and so on.
      const std::size_t errors = 1 + static_cast<std::size_t>(trial) % (c.ec / 2);
      std::vector<std::size_t> positions;
      // The first and the last byte (a check byte) are among the damaged ones now and then.
      if (trial % 3 == 0) positions.push_back(0);
      if (trial % 3 == 1) positions.push_back(n - 1);
      while (positions.size() < errors) {
        const std::size_t p = rng() % n;
        // Positions must be distinct: hitting one byte twice would lower the real error count or
        // cancel the damage, and r.corrected would not match.
        if (std::find(positions.begin(), positions.end(), p) == positions.end()) positions.push_back(p);
      }
      // The mask lies in 1 to 255, so the chosen byte really changes.
      for (std::size_t p : positions) block[p] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      const auto r = f.correct(block, c.ec, c.first_root);
      ASSERT_TRUE(r.success) << "poly " << c.poly << " n " << n << " errors " << errors;
      EXPECT_EQ(r.corrected, errors);
      EXPECT_EQ(block, clean);
    }
  }
}

TEST(ReedSolomon, TooManyErrorsNeverLeaveASyndrome) {
  std::mt19937 rng(99);
  for (unsigned poly : {0x11Du, 0x12Du}) {
    const std::size_t root = poly == 0x11D ? 0 : 1;
    const rs::Field f = rs::Field::create(poly);
    std::size_t failures = 0;
    for (int trial = 0; trial < 300; ++trial) {
      const std::size_t ec = 2 + static_cast<std::size_t>(trial) % 12;
      std::vector<std::uint8_t> block = encode(f, random_bytes(rng, 20), ec, root);
      // One to three errors beyond the limit. Positions may repeat here, so the real damage can be
      // smaller and a success is legitimate; what is checked is that a success leaves a valid
      // codeword within the correction limit.
      const std::size_t errors = ec / 2 + 1 + rng() % 3;
      for (std::size_t i = 0; i < errors; ++i) block[rng() % block.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      const auto r = f.correct(block, ec, root);
      if (r.success) {
        EXPECT_TRUE(all_zero(rs::syndromes(f, block, ec, root)));
        EXPECT_LE(2 * r.corrected, ec);
      } else {
        EXPECT_EQ(r.corrected, 0u);
        ++failures;
      }
    }
    EXPECT_GT(failures, 150u);
  }
}

TEST(ReedSolomon, SamePatternInBothFields) {
  std::mt19937 rng(5);
  const std::vector<std::uint8_t> data = random_bytes(rng, 30);
  for (unsigned poly : {0x11Du, 0x12Du}) {
    const std::size_t root = poly == 0x11D ? 0 : 1;
    const rs::Field f = rs::Field::create(poly);
    const auto clean = encode(f, data, 12, root);
    auto block = clean;
    // Five errors are within the limit of six for 12 check bytes. Positions 33 and 41 lie in the
    // check bytes, which start at 30.
    for (std::size_t p : {0u, 7u, 20u, 33u, 41u}) block[p] ^= 0xA5;
    const auto r = f.correct(block, 12, root);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.corrected, 5u);
    EXPECT_EQ(block, clean);
    // The other field's code does not correct it.
    const rs::Field other = rs::Field::create(poly == 0x11D ? 0x12D : 0x11D);
    auto wrong = clean;
    // Even the undamaged word has a non-zero syndrome in the other field, so the two codes cannot
    // be swapped.
    EXPECT_FALSE(all_zero(rs::syndromes(other, wrong, 12, root)));
  }
}

TEST(ReedSolomon, ErrorPositionsOfAKnownLocator) {
  const rs::Field f = rs::Field::create(0x11D);
  // Locator (1 + X1 x)(1 + X2 x) for positions 2 and 5 of a 10-byte block.
  const std::uint8_t x1 = f.pow_alpha(10 - 1 - 2), x2 = f.pow_alpha(10 - 1 - 5);
  // Coefficients are stored lowest degree first. Byte p of an n-byte block has locator alpha^(n -
  // 1 - p), so positions 2 and 5 of 10 use exponents 7 and 4, and the result is expected in
  // ascending order.
  const std::vector<std::uint8_t> locator{1, static_cast<std::uint8_t>(x1 ^ x2), f.mul(x1, x2)};
  EXPECT_EQ(rs::error_positions(f, 10, locator), (std::vector<std::size_t>{2, 5}));
}

}  // namespace reed_solomon_test
