/*
 * Renders QR symbols with zint into module grids and checks what qr::decode_matrix makes of them:
 * text, bytes, corrected count, GS1 flag and structured append. Most tests take a clean grid from
 * render_qr, change it through the positions in qr::LAYOUTS or the format positions, and decode it
 * again. Damage is counted per codeword and per block, so the helpers must follow the same reading
 * order and interleaving as the decoder. The last test goes through pixels instead, sampling the
 * grid from rotated and perspective images with a homography.
 */
#include <gtest/gtest.h>
#include <zint.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "multiformat/qr/format.hpp"
#include "multiformat/qr/layout.hpp"
#include "multiformat/qr/matrix.hpp"
#include "multiformat/qr/version.hpp"
#include "multiformat/reed_solomon/gf256.hpp"
#include "testkit/render.hpp"

namespace qr = barcode_multiformat::qr;
using quorvel::testkit::RenderOptions;

namespace {

// Row-major square grid: module (x, y) is grid[y * n + x], the same numbering as
// LayoutEntry::module, so layout entries index it directly. A failed render leaves it empty with n
// = 0.
struct Symbol {
  std::vector<std::uint8_t> grid;
  std::size_t n = 0;
};

// zint's module matrix of a QR symbol, one byte per module.
Symbol render_qr(RenderOptions o) {
  o.symbology = BARCODE_QRCODE;
  std::string error;
  const auto modules = quorvel::testkit::render_modules(o, &error);
  // EXPECT, not ASSERT: the fatal form returns void and does not compile in a function that
  // returns a value. Hence the explicit return of an empty Symbol below.
  EXPECT_TRUE(modules) << error;
  Symbol s;
  if (!modules) return s;
  s.n = modules->size();
  for (const auto& row : *modules) {
    // A row of another length would shift all later modules and break the y * n + x indexing.
    EXPECT_EQ(row.size(), s.n);
    s.grid.insert(s.grid.end(), row.begin(), row.end());
  }
  return s;
}

// Levels run 0 to 3 as L, M, Q, H, the order qr::block_plan uses too. Version 0 lets zint choose
// the size.
RenderOptions qr_options(std::string data, int version, int level, int input_mode = UNICODE_MODE) {
  RenderOptions o;
  o.data = std::move(data);
  o.input_mode = input_mode;
  o.option_1 = level + 1;  // zint: 1 L, 2 M, 3 Q, 4 H
  o.option_2 = version;
  return o;
}

// In C++20 a u8 literal is made of char8_t and no longer converts to std::string; the cast keeps
// the UTF-8 bytes as they are.
std::string u8(const char8_t* s) { return std::string(reinterpret_cast<const char*>(s)); }

// Which block each codeword of the symbol belongs to, in reading order.
std::vector<std::size_t> block_of_codeword(const qr::BlockPlan& plan) {
  std::vector<std::size_t> owner;
  // The bound is inclusive because long blocks hold one data codeword more than short_data. In
  // that last round only they pass the test: for 5-Q with counts 15, 15, 16, 16, round k = 15 adds
  // just blocks 2 and 3.
  for (std::size_t k = 0; k <= plan.short_data; ++k) {
    for (std::size_t j = 0; j < plan.blocks(); ++j) {
      if (plan.data_count(j) > k) owner.push_back(j);
    }
  }
  // Every block has the same number of check codewords, so these rounds need no count test.
  for (std::size_t k = 0; k < plan.ec; ++k) {
    for (std::size_t j = 0; j < plan.blocks(); ++j) owner.push_back(j);
  }
  return owner;
}

// Turns codeword `index` into a different byte by inverting some of its modules.
void damage_codeword(Symbol& s, std::size_t version, std::size_t index, std::uint8_t pattern) {
  const auto& entries = qr::LAYOUTS.get(version);
  // Entries are in reading order, eight per codeword, most significant bit first: 0x81 flips
  // entries 8 * index and 8 * index + 7. Masking is an XOR, so flipping a module flips the
  // unmasked bit under any mask. The pattern must not be 0, and applying the same one twice
  // restores the codeword.
  for (std::size_t k = 0; k < 8; ++k) {
    if ((pattern >> (7 - k)) & 1) s.grid[entries[8 * index + k].module] ^= 1;
  }
}

// Needs an undamaged first format copy, since it compares for equality and corrects nothing. Call
// it before damaging or rewriting the format.
std::size_t mask_of(const Symbol& s) {
  const auto [copy1, copy2] = qr::read_format_copies(s.grid, s.n);
  for (std::size_t i = 0; i < 32; ++i) {
    if (qr::FORMAT_WORDS[i] == copy1) return qr::format_mask(i);
  }
  ADD_FAILURE() << "no exact format word";
  return 0;
}

// Overwrites both copies, bit 0 being the lowest bit of the word. Bits above 14 are ignored, and
// the mask and level of the data modules stay as they were.
void write_format(Symbol& s, std::uint16_t copy1, std::uint16_t copy2) {
  for (std::size_t bit = 0; bit < 15; ++bit) {
    const auto a = qr::format_copy1_position(bit);
    const auto b = qr::format_copy2_position(bit, s.n);
    s.grid[a.y * s.n + a.x] = (copy1 >> bit) & 1;
    s.grid[b.y * s.n + b.x] = (copy2 >> bit) & 1;
  }
}

}  // namespace

TEST(QrMatrix, VersionsAndLevels) {
  for (int version : {1, 2, 5, 7, 10, 27, 40}) {
    for (int level = 0; level < 4; ++level) {
      // Fill most of the symbol so that every block carries data.
      const std::size_t total = qr::LAYOUTS.get(static_cast<std::size_t>(version)).size() / 8;
      const auto plan = qr::block_plan(static_cast<std::size_t>(level), static_cast<std::size_t>(version), total);
      ASSERT_TRUE(plan);
      // The text below gets (data - 3) * 4 / 5 bytes. A byte segment's header is 4 bits plus a
      // count of 8 or 16, less than 3 codewords, so it fits. For 1-H, 26 - 17 = 9 data codewords
      // give 6 * 4 / 5 = 4 characters.
      const std::size_t data_codewords = total - plan->blocks() * plan->ec;
      const std::string pattern = "quorvel reads QR codes, version and level vary. ";
      std::string text;
      while (text.size() < (data_codewords - 3) * 4 / 5) text += pattern[text.size() % pattern.size()];
      const Symbol s = render_qr(qr_options(text, version, level));
      // Shows that zint kept the requested version; the layout and plan above would not fit
      // another size.
      ASSERT_EQ(s.n, qr::size(static_cast<std::size_t>(version)));
      const auto payload = qr::decode_matrix(s.grid, s.n);
      ASSERT_TRUE(payload) << "version " << version << " level " << level;
      EXPECT_EQ(payload->text, text);
      EXPECT_EQ(payload->bytes, std::vector<std::uint8_t>(text.begin(), text.end()));
      // A clean symbol must need no correction. Any other count would mean misread modules that
      // error correction had hidden.
      EXPECT_EQ(payload->corrected, 0u);
      EXPECT_FALSE(payload->gs1);
      EXPECT_FALSE(payload->reader_initialization);
      EXPECT_FALSE(payload->structured_append);
      EXPECT_TRUE(qr::localization_score(s.grid, s.n));
    }
  }
}

TEST(QrMatrix, AllMasks) {
  for (int mask = 0; mask < 8; ++mask) {
    RenderOptions o = qr_options("MASK TEST 12345 mixed Case", 3, 1);
    // zint takes the mask as mask + 1 from bit 8 upward, 0 there meaning automatic choice. Mask 3
    // becomes 4 << 8 = 0x400.
    o.option_3 = (mask + 1) << 8;
    const Symbol s = render_qr(o);
    // Proves that the requested mask was used; otherwise the loop could decode one mask eight
    // times and still pass.
    ASSERT_EQ(mask_of(s), static_cast<std::size_t>(mask));
    const auto payload = qr::decode_matrix(s.grid, s.n);
    ASSERT_TRUE(payload) << mask;
    EXPECT_EQ(payload->text, o.data);
  }
}

TEST(QrMatrix, ModesAndEci) {
  struct Case {
    std::string data;
    int eci;
    std::string text;
    // Compared as a prefix, so a long text may list just its first bytes: the first Japanese case
    // gives 6 of its 16 Shift JIS bytes.
    std::vector<std::uint8_t> bytes;  // empty: not checked
  };
  const Case cases[] = {
      {"01234567890123456789", 0, "01234567890123456789", {}},
      {"HELLO WORLD $%*+-./:", 0, "HELLO WORLD $%*+-./:", {}},
      {"hello, world", 0, "hello, world", {}},
      {u8(u8"日本語のテキスト"), 0, u8(u8"日本語のテキスト"), {0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA}},
      {u8(u8"café"), 0, u8(u8"café"), {'c', 'a', 'f', 0xE9}},
      {u8(u8"é and ÿ"), 3, u8(u8"é and ÿ"), {0xE9, ' ', 'a', 'n', 'd', ' ', 0xFF}},
      {u8(u8"テスト"), 20, u8(u8"テスト"), {0x83, 0x65, 0x83, 0x58, 0x83, 0x67}},
      {u8(u8"héllo ✓ 😀"), 26, u8(u8"héllo ✓ 😀"), {}},
      {u8(u8"Ωmega"), 9, u8(u8"Ωmega"), {0xD9, 'm', 'e', 'g', 'a'}},
      {"ABC123abc", 0, "ABC123abc", {}},
  };
  for (const Case& c : cases) {
    RenderOptions o = qr_options(c.data, 0, 1);
    o.eci = c.eci;
    const Symbol s = render_qr(o);
    const auto payload = qr::decode_matrix(s.grid, s.n);
    ASSERT_TRUE(payload) << c.data;
    EXPECT_EQ(payload->text, c.text);
    if (!c.bytes.empty()) {
      // Guards the iterator arithmetic below, which would run past the end of a shorter payload.
      ASSERT_GE(payload->bytes.size(), c.bytes.size());
      EXPECT_EQ(std::vector<std::uint8_t>(payload->bytes.begin(),
                                          payload->bytes.begin() + static_cast<std::ptrdiff_t>(c.bytes.size())),
                c.bytes)
          << c.data;
    }
  }
  // Each mode on its own, checked by the first mode indicator zint wrote.
  struct Single {
    std::string data;
    unsigned mode;
    std::vector<std::uint8_t> bytes;
  };
  const Single singles[] = {
      {"31415926535897932384", 1, {}},
      {"QUORVEL $%*+-./: 42", 2, {}},
      {"byte mode, lower case", 4, {}},
      {u8(u8"日本"), 8, {0x93, 0xFA, 0x96, 0x7B}},
  };
  for (const Single& c : singles) {
    const Symbol s = render_qr(qr_options(c.data, 2, 1));
    // The layout must be that of the rendered version, here fixed at 2. The mask is needed because
    // the mode bits are masked like all other data.
    const auto codewords = qr::read_codewords(qr::LAYOUTS.get(2), s.grid, mask_of(s));
    ASSERT_FALSE(codewords.empty());
    // The first data codeword starts with the 4-bit mode indicator: 1 numeric, 2 alphanumeric, 4
    // byte, 8 kanji.
    EXPECT_EQ(codewords[0] >> 4, c.mode) << c.data;
    const auto payload = qr::decode_matrix(s.grid, s.n);
    ASSERT_TRUE(payload) << c.data;
    EXPECT_EQ(payload->text, c.data);
    if (!c.bytes.empty()) {
      EXPECT_EQ(payload->bytes, c.bytes);
    }
  }
}

TEST(QrMatrix, StructuredAppendAndGs1) {
  RenderOptions o = qr_options("part two", 0, 1);
  o.structapp_index = 2;
  o.structapp_count = 3;
  o.structapp_id = "77";
  Symbol s = render_qr(o);
  auto payload = qr::decode_matrix(s.grid, s.n);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->text, "part two");
  ASSERT_TRUE(payload->structured_append);
  // The position is expected as zint takes it, counted from 1, although the symbol itself stores
  // it from 0.
  EXPECT_EQ(payload->structured_append->index, 2u);
  EXPECT_EQ(payload->structured_append->count, 3u);
  // For QR the id is a number that becomes the parity byte, so "77" is read back as the value 77
  // and not as two characters.
  EXPECT_EQ(payload->structured_append->parity, std::optional<std::uint8_t>(77));
  EXPECT_FALSE(payload->structured_append->id);

  s = render_qr(qr_options("[01]09501101530003[10]AB-123[17]140704", 0, 1, GS1_MODE));
  payload = qr::decode_matrix(s.grid, s.n);
  ASSERT_TRUE(payload);
  EXPECT_TRUE(payload->gs1);
  // AI 10 has variable length and needs the separator 0x1D before the next AI; AI 01 has a fixed
  // length and needs none. The literal must be split after \x1D, or the digits of 17140704 would
  // be taken into the hex escape.
  EXPECT_EQ(payload->text, "0109501101530003" "10AB-123\x1D" "17140704");
}

TEST(QrMatrix, CorrectsHalfTheCheckCodewordsPerBlock) {
  struct Case {
    int version, level;
  };
  for (const Case c : {Case{1, 0}, Case{5, 2}, Case{7, 3}, Case{10, 1}, Case{27, 0}, Case{40, 3}}) {
    const std::size_t v = static_cast<std::size_t>(c.version);
    const Symbol clean = render_qr(qr_options("ec " + std::to_string(c.version), c.version, c.level));
    const std::size_t total = qr::LAYOUTS.get(v).size() / 8;
    const auto plan = qr::block_plan(static_cast<std::size_t>(c.level), v, total);
    ASSERT_TRUE(plan);
    const std::vector<std::size_t> owner = block_of_codeword(*plan);
    ASSERT_EQ(owner.size(), total);
    const std::size_t limit = plan->ec / 2;

    // floor(e/2) damaged codewords in every block, data and check codewords alike.
    Symbol s = clean;
    std::vector<std::size_t> damaged(plan->blocks(), 0);
    for (std::size_t i = 0; i < total; ++i) {
      // 7919 is prime and larger than any total used here, so i * 7919 % total visits each
      // codeword exactly once and none is damaged twice. With total 26 the order starts 0, 15, 4.
      const std::size_t index = (i * 7919) % total;  // spread over the symbol
      const std::size_t j = owner[index];
      if (damaged[j] == limit) continue;
      ++damaged[j];
      // The pattern lies in 1 .. 255, never 0, so each hit really changes its codeword and the
      // corrected count below can be exact.
      damage_codeword(s, v, index, static_cast<std::uint8_t>(1 + (i * 37) % 255));
    }
    auto payload = qr::decode_matrix(s.grid, s.n);
    ASSERT_TRUE(payload) << "version " << c.version;
    EXPECT_EQ(payload->text, "ec " + std::to_string(c.version));
    // The count is summed over all blocks: 5-Q has 4 blocks with 18 / 2 = 9 errors each, so 36.
    EXPECT_EQ(payload->corrected, plan->blocks() * limit);

    // One block (the last, a long one where there are any) with one error too many fails
    // the whole symbol while every other block is clean.
    s = clean;
    const std::size_t target = plan->blocks() - 1;
    std::size_t hit = 0;
    // Walks back from the last codeword and stops after limit + 1 hits. For 1-L the limit is 7 / 2
    // = 3, so codewords 25, 24, 23 and 22 are damaged. Testing before the decrement lets index 0
    // be visited without wrapping around.
    for (std::size_t index = total; index-- > 0 && hit <= limit;) {
      if (owner[index] != target) continue;
      damage_codeword(s, v, index, 0xFF);
      ++hit;
    }
    EXPECT_FALSE(qr::decode_matrix(s.grid, s.n)) << "version " << c.version;
  }
}

TEST(QrMatrix, VersionFiveQInterleave) {
  // 2 blocks of 15 data codewords and 2 of 16, 18 check codewords each: codewords 60 and
  // 61 are the 16th data codewords of blocks 2 and 3, after all the 15th ones.
  const Symbol clean = render_qr(qr_options("interleave", 5, 2));
  const auto plan = qr::block_plan(2, 5, 134);
  ASSERT_TRUE(plan);
  const auto owner = block_of_codeword(*plan);
  EXPECT_EQ(owner[59], 3u);
  EXPECT_EQ(owner[60], 2u);
  EXPECT_EQ(owner[61], 3u);
  EXPECT_EQ(owner[62], 0u);
  // Nine errors in block 3 including codeword 61 are corrected; a tenth in it fails.
  Symbol s = clean;
  std::vector<std::size_t> block3;
  for (std::size_t i = 0; i < owner.size(); ++i) {
    if (owner[i] == 3) block3.push_back(i);
  }
  ASSERT_EQ(block3.size(), 34u);
  damage_codeword(s, 5, 61, 0x81);
  // These are codewords 3, 7, ... 31, the first eight of block 3. Codeword 61 is block3[15], so
  // the nine damaged positions are distinct and reach exactly 18 / 2.
  for (std::size_t k = 0; k < 8; ++k) damage_codeword(s, 5, block3[k], 0x81);
  auto payload = qr::decode_matrix(s.grid, s.n);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->corrected, 9u);
  EXPECT_EQ(payload->text, "interleave");
  // Entries from 16 on are check codewords; block3[20] is codeword 81, not damaged before.
  damage_codeword(s, 5, block3[20], 0x81);
  EXPECT_FALSE(qr::decode_matrix(s.grid, s.n));
}

TEST(QrMatrix, FormatInformation) {
  const Symbol clean = render_qr(qr_options("format", 1, 1));
  const auto [copy1, copy2] = qr::read_format_copies(clean.grid, clean.n);
  ASSERT_EQ(copy1, copy2);
  std::size_t index = 32;
  // 32 stands for not found, as valid indices end at 31.
  for (std::size_t i = 0; i < 32; ++i) {
    if (qr::FORMAT_WORDS[i] == copy1) index = i;
  }
  ASSERT_LT(index, 32u);

  // Three bits off in both copies still decodes; one copy alone suffices.
  Symbol s = clean;
  // Each constant has three bits set. Format words differ in at least 7 bits, so a reading 3 bits
  // off is still nearer to its own word than to any other.
  write_format(s, copy1 ^ 0x0421, copy1 ^ 0x1110);
  EXPECT_TRUE(qr::decode_matrix(s.grid, s.n));
  // An all-zero copy is at least 5 bits from every word, so the exact first copy decides.
  write_format(s, copy1, 0);
  EXPECT_TRUE(qr::decode_matrix(s.grid, s.n));

  // A reading 4 bits from every word is rejected.
  std::uint16_t far = 0;
  for (std::uint32_t v = 0; v < 0x8000; ++v) {
    std::size_t nearest = 15;
    for (std::uint16_t w : qr::FORMAT_WORDS) nearest = std::min(nearest, qr::hamming(w, v));
    if (nearest == 4) {
      far = static_cast<std::uint16_t>(v);
      break;
    }
  }
  // 0 can serve as the mark for no result, because it is itself more than 4 bits from every word
  // and can't be what the search found.
  ASSERT_NE(far, 0);
  write_format(s, far, far);
  EXPECT_FALSE(qr::decode_matrix(s.grid, s.n));

  // Copy 1 one bit from this word, copy 2 one bit from another: a tie.
  const std::uint16_t other = qr::FORMAT_WORDS[(index + 1) % 32];
  // Both copies are at distance 1 from different words, so neither is preferred and the symbol is
  // rejected instead of guessing a level and mask. The modulo wraps index 31 to word 0.
  write_format(s, copy1 ^ 0x0001, other ^ 0x0100);
  EXPECT_FALSE(qr::decode_matrix(s.grid, s.n));
}

TEST(QrMatrix, RejectedSizesAndPayloads) {
  // None of these is a QR size with a full grid: 20 and 22 are not 17 + 4 * version, 440 is one
  // module short of 21 * 21, and 181 would be version 41.
  EXPECT_FALSE(qr::decode_matrix(std::vector<std::uint8_t>(400, 0), 20));
  EXPECT_FALSE(qr::decode_matrix(std::vector<std::uint8_t>(484, 0), 22));
  EXPECT_FALSE(qr::decode_matrix(std::vector<std::uint8_t>(440, 0), 21));
  EXPECT_FALSE(qr::decode_matrix(std::vector<std::uint8_t>(181 * 181, 0), 181));

  // A valid symbol whose data is only a terminator (and pad codewords) is not a read.
  Symbol s = render_qr(qr_options("x", 1, 1));
  // The data is rewritten under the symbol's own mask, so the format modules, which the layout
  // leaves out, stay valid.
  const std::size_t mask = mask_of(s);
  const auto& entries = qr::LAYOUTS.get(1);
  // 1-M has 16 data and 10 check codewords. Codeword 0 stays 0, so the data begins with the
  // terminator 0000.
  std::vector<std::uint8_t> codewords(26, 0);
  for (std::size_t i = 1; i < 16; ++i) codewords[i] = i % 2 ? 0xEC : 0x11;
  // Check codewords for the single block (10 of them, first root 0).
  const auto field = barcode_multiformat::reed_solomon::Field::create(0x11D);
  std::vector<std::uint8_t> generator{1};
  // Multiplies in one factor (x - alpha^i) per round, highest power first. Position k takes the
  // product with x and k + 1 the product with alpha^i; in GF(256) subtraction is XOR. Ten rounds
  // give 11 coefficients with a leading 1.
  for (std::size_t i = 0; i < 10; ++i) {
    std::vector<std::uint8_t> next(generator.size() + 1, 0);
    for (std::size_t k = 0; k < generator.size(); ++k) {
      next[k] ^= generator[k];
      next[k + 1] ^= field.mul(generator[k], field.pow_alpha(i));
    }
    generator = next;
  }
  std::vector<std::uint8_t> work = codewords;
  // Polynomial long division. The leading 1 of the generator clears work[i], so after 16 steps the
  // remainder is in work[16 .. 25]. The coefficient must be copied first, since k = 0 overwrites
  // it.
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint8_t coef = work[i];
    for (std::size_t k = 0; coef != 0 && k < generator.size(); ++k) work[i + k] ^= field.mul(generator[k], coef);
  }
  for (std::size_t i = 16; i < 26; ++i) codewords[i] = work[i];
  for (std::size_t i = 0; i < 26 * 8; ++i) {
    const unsigned bit = (codewords[i / 8] >> (7 - i % 8)) & 1;
    s.grid[entries[i].module] = static_cast<std::uint8_t>(bit ^ ((entries[i].mask_bits >> mask) & 1));
  }
  // Reading back the same codewords shows that writing and masking were right, so the rejection
  // that follows comes from the content.
  EXPECT_EQ(qr::read_codewords(entries, s.grid, mask), codewords);
  EXPECT_FALSE(qr::decode_matrix(s.grid, s.n));
  // The same symbol with one byte segment "Q" decodes.
  codewords[0] = 0x40;  // byte mode, count 1 ...
  codewords[1] = 0x15;  // ... 'Q' = 0x51 ...
  codewords[2] = 0x10;  // ... then the terminator
  work = codewords;
  // The last ten places still hold the previous check codewords; the division needs zeros there to
  // leave the right remainder.
  std::fill(work.begin() + 16, work.end(), 0);
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint8_t coef = work[i];
    for (std::size_t k = 0; coef != 0 && k < generator.size(); ++k) work[i + k] ^= field.mul(generator[k], coef);
  }
  for (std::size_t i = 16; i < 26; ++i) codewords[i] = work[i];
  for (std::size_t i = 0; i < 26 * 8; ++i) {
    const unsigned bit = (codewords[i / 8] >> (7 - i % 8)) & 1;
    s.grid[entries[i].module] = static_cast<std::uint8_t>(bit ^ ((entries[i].mask_bits >> mask) & 1));
  }
  const auto payload = qr::decode_matrix(s.grid, s.n);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->text, "Q");
}

TEST(QrMatrix, LayoutCacheUnderConcurrentFirstUse) {
  // Sized before the threads start, so nothing reallocates while they run. Thread t writes only
  // slots t * 40 to t * 40 + 39, which needs no lock.
  std::vector<const std::vector<qr::LayoutEntry>*> seen(8 * 40);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    // t is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([t, &seen] {
      for (std::size_t v = 40; v >= 1; --v) seen[t * 40 + v - 1] = &qr::LAYOUTS.get(v);
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t v = 1; v <= 40; ++v) {
    // Comparing addresses, not contents, shows that all threads were handed one shared layout per
    // version.
    for (std::size_t t = 1; t < 8; ++t) EXPECT_EQ(seen[t * 40 + v - 1], seen[v - 1]);
    EXPECT_EQ(seen[v - 1]->size(), qr::layout(v).size());
  }
}

#include "multiformat/qr_detect/transform.hpp"
#include "testkit/distort.hpp"

namespace qr_matrix_test {

// Render, distort, binarise, then map the symbol's known corners with the homography,
// sample the module grid and decode it.
TEST(QrMatrix, SampledFromDistortedImages) {
  namespace tk = quorvel::testkit;
  namespace qd = barcode_multiformat::qr_detect;
  for (int version : {2, 7}) {
    RenderOptions o = qr_options("sampled grid", version, 2);
    o.symbology = BARCODE_QRCODE;
    o.scale = 5;
    o.quiet_zone = 4;
    std::string error;
    const auto base = tk::render(o, &error);
    ASSERT_TRUE(base) << error;
    const double w = static_cast<double>(base->width), h = static_cast<double>(base->height);
    const tk::Image images[] = {
        *base,
        tk::rotate(*base, 17.0),
        tk::perspective(*base, {{{30, 20}, {w * 1.1, 5}, {w * 1.2, h * 1.05}, {10, h * 0.9}}},
                        static_cast<std::size_t>(w * 1.3), static_cast<std::size_t>(h * 1.2)),
    };
    const std::size_t n = qr::size(static_cast<std::size_t>(version));
    const float side = static_cast<float>(n);
    for (const tk::Image& img : images) {
      std::vector<std::uint8_t> binary(img.width * img.height);
      for (std::size_t y = 0; y < img.height; ++y) {
        for (std::size_t x = 0; x < img.width; ++x) binary[y * img.width + x] = img.at(x, y) < 128 ? 1 : 0;
      }
      std::array<barcode_multiformat::PointF, 4> to;
      for (std::size_t i = 0; i < 4; ++i) to[i] = {static_cast<float>(img.quad[i].x), static_cast<float>(img.quad[i].y)};
      // The source square is measured in modules, so module (x, y) has its centre at (x + 0.5, y +
      // 0.5). Its corners must be listed in the same order as the image's quad, or the grid would
      // come out turned or mirrored.
      const auto hom = qd::homography({{{0, 0}, {side, 0}, {side, side}, {0, side}}}, to);
      ASSERT_TRUE(hom);
      const auto grid = qd::sample(binary, img.width, img.height, n, 0.0f, *hom);
      ASSERT_TRUE(grid);
      const auto payload = qr::decode_matrix(*grid, n);
      ASSERT_TRUE(payload) << "version " << version << " image " << img.width << "x" << img.height;
      EXPECT_EQ(payload->text, o.data);
      EXPECT_TRUE(qr::plausible_image_header(n, [&](std::size_t x, std::size_t y) {
        const auto p = qd::project(*hom, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
        // Tested before the casts below, as converting a float that size_t can't represent is
        // undefined and a point past the edge would index outside the image.
        if (p.x < 0 || p.y < 0 || p.x >= static_cast<float>(img.width) || p.y >= static_cast<float>(img.height)) {
          return qr::Module::outside;
        }
        return binary[static_cast<std::size_t>(p.y) * img.width + static_cast<std::size_t>(p.x)] ? qr::Module::dark
                                                                                                   : qr::Module::light;
      }));
    }
  }
}

}  // namespace qr_matrix_test
