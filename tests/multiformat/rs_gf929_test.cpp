/*
 * Checks rp::correct against blocks built by an encoder and a checker that work straight from the
 * definition and call nothing in the corrector. The usual path is to encode random data, change
 * some codewords with damage, pass the block to correct, which edits it in place, and compare it
 * with the untouched word. The error counts hold because pick returns distinct positions and
 * damage changes each of them. Tests that draw random values seed their own Lcg, so an extra draw
 * in one test leaves the data of the others alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "multiformat/reed_solomon/gf929.hpp"
#include "testkit/random.hpp"

namespace rs_gf929_test {

namespace {

namespace rp = barcode_multiformat::reed_prime;
using Block = std::vector<rp::Codeword>;
using Positions = std::vector<std::size_t>;

constexpr std::uint64_t p = 929;

// Test-side encoder: the check codewords are the negated remainder of data·x^k divided
// by prod_{i=1..k} (x − 3^i), so the whole block vanishes at 3^1 … 3^k.
Block encode(const Block& data, std::size_t k) {
  std::vector<std::uint64_t> g{1};  // lowest degree first
  std::uint64_t root = 1;
  for (std::size_t i = 0; i < k; ++i) {
    // Multiplies g by (x − root), with root running through 3, 9, 27 and so on. For k = 2 this
    // gives (x − 3)(x − 9), so g ends as {27, 917, 1}, where 917 stands for −12.
    root = root * 3 % p;
    std::vector<std::uint64_t> next(g.size() + 1, 0);
    for (std::size_t j = 0; j < g.size(); ++j) {
      next[j + 1] = (next[j + 1] + g[j]) % p;
      // The values are unsigned, so p is added before subtracting to keep the difference from
      // wrapping below zero.
      next[j] = (next[j] + p - g[j] * root % p) % p;
    }
    g = next;
  }
  std::vector<std::uint64_t> rem(k, 0);  // highest degree first
  for (const rp::Codeword d : data) {
    // One step of long division: the leading remainder term plus the next data codeword decides
    // which multiple of g to subtract. With k = 0 there is no remainder to read, so rem[0] must
    // not be touched.
    const std::uint64_t feedback = (d + (k ? rem[0] : 0)) % p;
    // Shifting in place works because rem[j + 1] is read before the next pass overwrites it. For
    // data {1} and k = 2, feedback is 1 and rem becomes {12, 902}, which is negated below into the
    // block {1, 917, 27}.
    for (std::size_t j = 0; j + 1 < k; ++j) rem[j] = (rem[j + 1] + p - feedback * g[k - 1 - j] % p) % p;
    if (k) rem[k - 1] = (p - feedback * g[0] % p) % p;
  }
  Block block = data;
  // The outer % p turns a remainder of 0 into 0 rather than 929, which is not a codeword.
  for (const std::uint64_t r : rem) block.push_back((p - r) % p);
  return block;
}

// Evaluates the block by Horner's rule at 3^1 … 3^k, the first codeword being the highest power.
// With k = 0 any block passes, and codewords of 929 or more are not noticed because sums are
// reduced.
bool valid(const Block& block, std::size_t k) {
  std::uint64_t x = 1;
  for (std::size_t i = 1; i <= k; ++i) {
    x = x * 3 % p;
    std::uint64_t v = 0;
    for (const rp::Codeword c : block) v = (v * x + c) % p;
    if (v != 0) return false;
  }
  return true;
}

struct Lcg : quorvel::testkit::Lcg {
  std::size_t next(std::size_t bound) { return static_cast<std::size_t>(quorvel::testkit::Lcg::next(bound)); }
};

Block random_data(Lcg& rng, std::size_t n) {
  Block b(n);
  for (auto& c : b) c = rng.next(929);
  return b;
}

// Distinct random positions below n, avoiding `taken`.
Positions pick(Lcg& rng, std::size_t count, std::size_t n, const Positions& taken = {}) {
  Positions out;
  // Draws again on a clash, so count plus the taken positions must not exceed n, or the loop would
  // not end.
  while (out.size() < count) {
    const std::size_t q = rng.next(n);
    if (std::find(out.begin(), out.end(), q) == out.end() && std::find(taken.begin(), taken.end(), q) == taken.end())
      out.push_back(q);
  }
  return out;
}

void damage(Block& b, const Positions& at, Lcg& rng) {
  // Adds 1 to 928 modulo 929, so the codeword is certain to change. A position listed twice could
  // be changed back.
  for (const std::size_t q : at) b[q] = (b[q] + 1 + rng.next(928)) % p;
}

// Ties the encoder to a known block, because the other tests take its output as the right answer.
TEST(ReedPrime, EncoderMatchesThePublishedPdf417Example) {
  // Length descriptor and the four data codewords of the text "PDF417", security level 1.
  EXPECT_EQ(encode({5, 453, 178, 121, 239}, 4), (Block{5, 453, 178, 121, 239, 452, 327, 657, 619}));
}

TEST(ReedPrime, ValidBlockSucceedsWithoutLookingAtErasures) {
  Lcg rng{1};
  const Block word = encode(random_data(rng, 20), 8);
  ASSERT_TRUE(valid(word, 8));
  // The block has 28 codewords, so 28 is the first position past its end. A valid block succeeds
  // even with such positions, while the same kind of list is refused for a damaged block in
  // RefusalsLeaveTheBlockUnchanged.
  for (const Positions& erasures : {Positions{}, Positions{3, 7}, Positions{28, 5000, 1u << 30}}) {
    Block block = word;
    const rp::Correction c = rp::correct(block, 8, erasures);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.corrected, 0u);
    EXPECT_EQ(block, word);
  }
  // No check codewords: nothing to check against.
  Block plain{1, 2, 928};
  const rp::Correction c = rp::correct(plain, 0, {});
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.corrected, 0u);
  EXPECT_EQ(plain, (Block{1, 2, 928}));
}

TEST(ReedPrime, ErasuresAndErrorsWithinTheBoundAreCorrected) {
  Lcg rng{2};
  for (const std::size_t k : {std::size_t{2}, std::size_t{5}, std::size_t{8}, std::size_t{16}}) {
    for (std::size_t e = 0; e <= k; ++e) {
      // An erasure costs one syndrome and an error at an unknown place costs two. With k = 5 and e
      // = 3, for example, t goes up to 1.
      for (std::size_t t = 0; e + 2 * t <= k; ++t) {
        if (e + t == 0) continue;
        for (int trial = 0; trial < 4; ++trial) {
          const std::size_t n = k + 3 + rng.next(60);
          const Block word = encode(random_data(rng, n - k), k);
          Positions erasures;
          if (trial == 0 && e >= 2) {  // the ends of the block
            erasures = {0, n - 1};
            const Positions rest = pick(rng, e - 2, n, erasures);
            erasures.insert(erasures.end(), rest.begin(), rest.end());
          } else {
            erasures = pick(rng, e, n);
          }
          const Positions errors = pick(rng, t, n, erasures);
          Block block = word;
          // Half the erased codewords are really wrong; the rest were read correctly.
          for (std::size_t i = 0; i < erasures.size(); i += 2) damage(block, {erasures[i]}, rng);
          damage(block, errors, rng);
          const rp::Correction c = rp::correct(block, k, erasures);
          ASSERT_TRUE(c.ok) << "k=" << k << " e=" << e << " t=" << t << " trial " << trial;
          // Erased positions count even when their value was right: with e = 4 and t = 2 the
          // result is 6, though four codewords were changed.
          EXPECT_EQ(c.corrected, e + t);
          EXPECT_EQ(block, word);
        }
      }
    }
  }
}

TEST(ReedPrime, RepeatedErasureRemovesTwoSyndromesButCountsOnce) {
  Lcg rng{3};
  const std::size_t k = 6;
  const Block word = encode(random_data(rng, 30), k);
  Block block = word;
  damage(block, {4, 10, 25}, rng);
  // {4, 4} uses two syndromes, leaving four: enough for two errors.
  const rp::Correction c = rp::correct(block, k, Positions{4, 4});
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.corrected, 3u);
  EXPECT_EQ(block, word);

  // Erasures are counted with their repeats against the check count.
  block = word;
  damage(block, {4}, rng);
  const Block before = block;
  EXPECT_FALSE(rp::correct(block, k, Positions{4, 4, 4, 4, 4, 4, 4}).ok);
  EXPECT_EQ(block, before);
  // Six copies use up all six syndromes, yet they still name the one damaged codeword, so it can
  // be restored.
  EXPECT_TRUE(rp::correct(block, k, Positions{4, 4, 4, 4, 4, 4}).ok);
  EXPECT_EQ(block, word);
}

TEST(ReedPrime, RefusalsLeaveTheBlockUnchanged) {
  Lcg rng{4};
  const Block word = encode(random_data(rng, 10), 4);
  Block damaged = word;
  damage(damaged, {2}, rng);
  Block wide = word;
  wide[5] = 929;
  // The block is correctly encoded, so its length alone is the reason to refuse. Powers of 3
  // repeat after 928 steps modulo 929, which would give the first and last of 929 positions the
  // same locator.
  Block huge = encode(random_data(rng, 925), 4);  // 929 codewords
  struct Case {
    std::string name;
    Block block;
    std::size_t k;
    Positions erasures;
  };
  // The cases are evaluated in order and share rng, so a new case that draws from it changes the
  // damage in those after it. That matters for the last two: with more errors than k allows, other
  // draws could land near a different codeword and succeed.
  const std::vector<Case> cases{
      {"codeword 929", wide, 4, {}},
      {"k = n", damaged, 14, {}},
      {"k > n", damaged, 20, {}},
      {"empty", {}, 0, {}},
      {"929 codewords", huge, 4, {}},
      {"more erasures than k", damaged, 4, {1, 2, 3, 5, 6}},
      {"erasure past the block", damaged, 4, {2, 14}},
      {"three errors for k = 4", [&] {
         Block b = word;
         damage(b, {0, 7, 13}, rng);
         return b;
       }(),
       4, {}},
      {"two errors and an erasure for k = 4", [&] {
         // Erasing position 13 leaves two unknown errors, and 1 + 2·2 = 5 is still more than k =
         // 4.
         Block b = word;
         damage(b, {0, 7, 13}, rng);
         return b;
       }(),
       4, {13}},
  };
  for (const Case& c : cases) {
    Block block = c.block;
    const rp::Correction r = rp::correct(block, c.k, c.erasures);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.corrected, 0u) << c.name;
    EXPECT_EQ(block, c.block) << c.name;
  }
  // 928 codewords is the longest block.
  Block longest = encode(random_data(rng, 924), 4);
  const Block longest_word = longest;
  damage(longest, {0, 927}, rng);
  EXPECT_TRUE(rp::correct(longest, 4, {}).ok);
  EXPECT_EQ(longest, longest_word);
}

TEST(ReedPrime, TooManyErrorsFailOrLandOnAnotherCodeword) {
  Lcg rng{5};
  int failed = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const std::size_t k = 2 + rng.next(12);
    const std::size_t n = k + 1 + rng.next(80);
    const Block word = encode(random_data(rng, n - k), k);
    const std::size_t e = rng.next(k / 2 + 1);
    const Positions erasures = pick(rng, e, n);
    // One error more than the erasures leave room for.
    const std::size_t t = std::min(n - e, (k - e) / 2 + 1);
    Block block = word;
    damage(block, erasures, rng);
    damage(block, pick(rng, t, n, erasures), rng);
    const Block received = block;
    const rp::Correction c = rp::correct(block, k, erasures);
    if (!c.ok) {
      ++failed;
      EXPECT_EQ(c.corrected, 0u);
      EXPECT_EQ(block, received);
    } else {
      // A success here is legitimate as long as the result is a real codeword. It cannot be the
      // original word, which lies further away than the corrector may reach.
      EXPECT_TRUE(valid(block, k));
      EXPECT_NE(block, word);
    }
  }
  // Requires more than half the trials to be refused, so a corrector that forces most damaged
  // blocks onto some codeword does not pass.
  EXPECT_GT(failed, 150);
}

TEST(ReedPrime, LargestBlocksAndCheckCounts) {
  Lcg rng{6};
  {
    // PDF417's highest security level: 512 check codewords, 256 errors.
    const Block word = encode(random_data(rng, 928 - 512), 512);
    Block block = word;
    // 2·256 = 512, so the errors use up all the syndromes.
    damage(block, pick(rng, 256, 928), rng);
    const rp::Correction c = rp::correct(block, 512, {});
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.corrected, 256u);
    EXPECT_EQ(block, word);
  }
  {
    // Everything but one codeword erased.
    const Block word = encode(random_data(rng, 1), 927);
    Block block = word;
    Positions erasures;
    // Position 0 stays intact, and that single data codeword determines the other 927.
    for (std::size_t i = 1; i < 928; ++i) erasures.push_back(i);
    damage(block, erasures, rng);
    const rp::Correction c = rp::correct(block, 927, erasures);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.corrected, 927u);
    EXPECT_EQ(block, word);
  }
}

}  // namespace

}  // namespace rs_gf929_test
