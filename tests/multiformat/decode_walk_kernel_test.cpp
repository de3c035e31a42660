// The run decoder's walk over start positions against its plain form, which offers every
// start to every wanted decoder in turn: run lists of real symbols (the module rows libzint
// encodes, at several module sizes with jitter and uneven ink, between random runs, read
// both ways), random runs alone, and odd widths; every format mask the sweep uses and single
// formats. The reads (texts, formats, positions, error bits, flags) and the length-cap flag
// must agree exactly.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "multiformat/linear/databar.hpp"
#include "multiformat/linear/decode.hpp"
#include "multiformat/linear/decoders.hpp"
#include "multiformat/linear/expanded.hpp"
#include "multiformat/records.hpp"
#include "testkit/render.hpp"

namespace decode_walk_kernel_test {

namespace bm = barcode_multiformat;
namespace fmt = barcode_multiformat::format;
using bm::linear::Read;

namespace {

// Compares the linear decoder's walk over a list of run widths with a simple reference walk that
// tries the decoders one after another at each dark run. plain_walk() produces the expected reads,
// and expect_same() runs both on the same list and compares them field by field, floats by their
// bits. The lists come from real symbols set between random runs, or from random and deliberately
// odd widths. A list alternates between dark and light, so its colours follow from first_dark and
// the parity of the index; the list builders and the walk depend on that.
constexpr std::uint32_t retail = fmt::ean13 | fmt::upca | fmt::ean8 | fmt::upce;

// The fewest runs that must remain for a start to be worth trying, taken from the shortest wanted
// format. UPC-E has 3 + 24 + 6 = 33 runs, EAN-8 has 3 + 16 + 5 + 16 + 3 = 43, and EAN-13 and UPC-A
// have 3 + 24 + 5 + 24 + 3 = 59. The add-on bits do not change the minimum, and one format outside
// the retail group lowers it to 16. The shorter formats are tested first so that the smallest
// minimum wins.
std::size_t plain_minimum(std::uint32_t formats) {
  if ((formats & ~(retail | fmt::addon_look | fmt::addon_required)) != 0) return 16;
  if (formats & fmt::upce) return 33;
  if (formats & fmt::ean8) return 43;
  return 59;
}

// Every start offered to every wanted decoder, the first complete read of a start kept, else
// (on a sweep) its first incomplete one.
void plain_walk(std::span<const float> runs, bool first_dark, std::uint32_t formats, bool sweep, bool& cap,
                std::vector<Read>& out) {
  namespace lin = bm::linear;
  const std::size_t n = runs.size();
  const std::size_t min = plain_minimum(formats);
  // Starts are dark runs only; the steps of 2 further down keep the parity set here.
  std::size_t s = first_dark ? 0 : 1;
  while (s + min <= n) {
    std::optional<Read> complete, pending;
    // The order of the calls below is the order of priority. After a complete read the remaining
    // decoders are not even called, so they cannot set cap either. An incomplete read does not
    // stop the search, and only the first one is remembered.
    const auto attempt = [&](bool wanted, auto&& decoder) {
      if (!wanted || complete) return;
      std::optional<Read> read = decoder();
      if (!read) return;
      if (read->complete) complete = std::move(read);
      else if (!pending) pending = std::move(read);
    };
    // The first run has no light run before it whose width could be checked. Of the decoders that
    // look at that space only Code 39 is tried here; the DataBar decoders below are offered this
    // start as well.
    if (s == 0) {
      attempt((formats & fmt::code39) != 0, [&] { return lin::code39(runs, s, cap); });
    } else {
      // The light run before a start should be at least twice as wide as its first bar. At index 1
      // that run is cut off by the beginning of the list, so its true width is unknown and it
      // passes.
      const bool wide_space = s == 1 || runs[s - 1] >= 2.0f * runs[s];
      attempt(wide_space && (formats & retail), [&] { return lin::ean_upc(runs, s, formats, sweep); });
      if (formats & fmt::code128) {
        // Six runs of a Code 128 character span 11 modules, so this is the width of one module. It
        // admits narrower margins than wide_space: for a start 2 1 1 4 1 2 with a space of 3
        // before it, 3 is less than twice the first bar, but more than 2.5 modules.
        const float start_modules =
            (runs[s] + runs[s + 1] + runs[s + 2] + runs[s + 3] + runs[s + 4] + runs[s + 5]) / 11.0f;
        attempt(wide_space || runs[s - 1] >= 2.5f * start_modules, [&] { return lin::code128(runs, s, sweep, cap); });
      }
      attempt(wide_space && (formats & fmt::code39), [&] { return lin::code39(runs, s, cap); });
      attempt(wide_space && (formats & fmt::code93), [&] { return lin::code93(runs, s, sweep, cap); });
    }
    if (formats & (fmt::databar_expanded | fmt::databar)) {
      float finder_sum = 0.0f;
      // Skips a guard bar and the eight runs of the first data character to add up the five runs
      // of the finder. The highest index is s + 13, which the minimum of 16 runs keeps inside the
      // list. Both DataBar decoders share the sum, and neither needs a wide space before the
      // start.
      for (std::size_t i = 0; i < 5; ++i) finder_sum += runs[s + 9 + i];
      attempt((formats & fmt::databar_expanded) != 0, [&] { return bm::expanded::decode(runs, s, finder_sum); });
      attempt((formats & fmt::databar) != 0, [&] { return bm::databar::decode(runs, s, finder_sum); });
    }
    if (s >= 1) {
      const bool wide_space = s == 1 || runs[s - 1] >= 2.0f * runs[s];
      // Tried after DataBar, so a complete DataBar read at the same start takes precedence over
      // these two.
      attempt(wide_space && (formats & fmt::itf), [&] { return lin::itf(runs, s, cap); });
      attempt(wide_space && (formats & fmt::codabar), [&] { return lin::codabar(runs, s, cap); });
    }
    if (complete) {
      const std::size_t e = complete->end;
      out.push_back(std::move(*complete));
      // The walk resumes at the end of the read, moved on by one if that run is light. With
      // first_dark false and an end of 60, index 60 is light and the next start is 61. Runs inside
      // a complete read are not offered again.
      const bool dark = ((e & 1) == 0) == first_dark;
      s = dark ? e : e + 1;
      continue;
    }
    // An incomplete read is reported only on a sweep and does not move the walk past its runs; the
    // next dark run is tried as usual.
    if (pending && sweep) out.push_back(std::move(*pending));
    s += 2;
  }
}

void expect_same(std::span<const float> runs, bool first_dark, std::uint32_t formats, bool sweep) {
  bool plain_cap = false, cap = false;
  std::vector<Read> expected, got(1);  // appended after what the buffer holds
  plain_walk(runs, first_dark, formats, sweep, plain_cap, expected);
  bm::linear::decode_into(runs, first_dark, formats, sweep, cap, got);
  // The extra one is the entry placed in the buffer beforehand. A decoder that cleared the buffer
  // would fail here, and the comparison below starts behind that entry.
  ASSERT_EQ(got.size(), expected.size() + 1) << "formats " << formats << " runs " << runs.size();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Read& a = expected[i];
    const Read& b = got[i + 1];
    ASSERT_EQ(a.text, b.text);
    ASSERT_EQ(a.add_on, b.add_on);
    ASSERT_EQ(a.format, b.format);
    ASSERT_EQ(a.start, b.start);
    ASSERT_EQ(a.end, b.end);
    // Compared as bits so that the arithmetic has to agree exactly: a NaN equals the same NaN, and
    // 0.0 differs from -0.0.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(a.error), std::bit_cast<std::uint32_t>(b.error));
    ASSERT_EQ(a.complete, b.complete);
    ASSERT_EQ(a.gs1, b.gs1);
  }
  ASSERT_EQ(cap, plain_cap);
}

// The module widths of the first row of a symbol as libzint encodes it (dark first).
std::vector<int> module_runs(int symbology, const std::string& data, int input_mode = DATA_MODE) {
  quorvel::testkit::RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  o.input_mode = input_mode;
  const auto rows = quorvel::testkit::render_modules(o);
  // An empty result means the symbol could not be encoded; the caller asserts on it.
  if (!rows || rows->empty()) return {};
  std::vector<int> runs;
  const auto& row = rows->front();
  std::size_t i = 0;
  while (i < row.size() && row[i] == 0) ++i;
  // Light modules are trimmed at both ends, so the list starts and ends with a dark run and even
  // indices are bars. The row 0 0 1 0 1 1 0 gives 1, 1, 2.
  std::size_t end = row.size();
  while (end > i && row[end - 1] == 0) --end;
  while (i < end) {
    std::size_t j = i;
    while (j < end && row[j] == row[i]) ++j;
    runs.push_back(static_cast<int>(j - i));
    i = j;
  }
  return runs;
}

// Random runs of 1 to 4 units of `unit`, jittered.
void random_runs(std::mt19937& rng, std::size_t count, float unit, std::vector<float>& out) {
  std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(std::max(0.3f, static_cast<float>(1 + rng() % 4) * unit + jitter(rng) * unit));
}

std::vector<std::uint32_t> masks() {
  // The first entry must remain the broad mask, since the symbol test takes masks()[0] to count
  // successful reads across its symbologies.
  return {0x61FF | retail | fmt::addon_look,
          fmt::linear_group,
          fmt::retail_and_simple,
          fmt::ean8_with_addons,
          fmt::ean8_upce_with_addons,
          fmt::codabar,
          fmt::code128,
          fmt::code39,
          fmt::code93,
          fmt::itf,
          fmt::databar,
          fmt::databar_expanded,
          fmt::databar | fmt::code128,
          retail | fmt::addon_required};
}

}  // namespace

TEST(DecodeWalkKernel, SymbolsAmongRandomRunsMatchThePlainWalk) {
  struct Symbol {
    int symbology;
    std::string data;
    int mode;
  };
  const std::vector<Symbol> symbols = {
      {BARCODE_EANX, "590123412345", DATA_MODE},
      {BARCODE_EANX, "9638507", DATA_MODE},
      {BARCODE_EANX, "590123412345+12", DATA_MODE},
      {BARCODE_UPCA, "72527270270", DATA_MODE},
      {BARCODE_UPCE, "0123456", DATA_MODE},
      {BARCODE_CODE128, "Quorvel-128 walk", DATA_MODE},
      {BARCODE_CODE39, "WALK-39", DATA_MODE},
      {BARCODE_CODE93, "WALK93", DATA_MODE},
      {BARCODE_C25INTER, "1234567890", DATA_MODE},
      {BARCODE_CODABAR, "A40156B", DATA_MODE},
      {BARCODE_DBAR_OMN, "0950110153001", DATA_MODE},
      {BARCODE_DBAR_EXP, "[01]98898765432106[3202]012345[15]991231", GS1_MODE},
  };
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> jitter(-0.25f, 0.25f);
  std::size_t reads = 0;
  for (const Symbol& symbol : symbols) {
    const std::vector<int> modules = module_runs(symbol.symbology, symbol.data, symbol.mode);
    ASSERT_FALSE(modules.empty()) << symbol.data;
    std::size_t symbol_reads = 0;
    for (int trial = 0; trial < 12; ++trial) {
      const float unit = 1.0f + static_cast<float>(trial % 4) * 0.9f;
      // Ink is zero in every third trial and otherwise up to a quarter of a unit either way. It is
      // fixed for the trial, so bars and spaces are off by a constant amount as in print.
      const float ink = trial % 3 == 0 ? 0.0f : jitter(rng) * unit;  // bars wider or narrower than spaces
      std::vector<float> runs;
      const bool lead = trial % 2 == 0;  // starts with a dark run when true
      // An odd count after a dark beginning, or an even count after a light one, ends on a dark
      // run or is empty. The quiet zone that follows is then light and the symbol's first bar is
      // dark.
      random_runs(rng, (lead ? 1 : 0) + 2 * (rng() % 40), unit, runs);  // the quiet zone is light
      if (trial % 5 != 4) runs.push_back(12.0f * unit);  // a quiet zone (or none)
      else runs.push_back(1.5f * unit);
      for (std::size_t i = 0; i < modules.size(); ++i) {
        // What the bars gain the spaces lose. With a unit of 1 and ink of 0.2, a single-module bar
        // becomes 1.2 and a single-module space 0.8, before the small jitter of each run.
        const float dark = i % 2 == 0 ? ink : -ink;
        runs.push_back(std::max(0.2f, static_cast<float>(modules[i]) * unit + dark + jitter(rng) * 0.3f * unit));
      }
      runs.push_back(12.0f * unit);
      random_runs(rng, 1 + rng() % 60, unit, runs);
      // The list as read and read backwards.
      for (const bool backwards : {false, true}) {
        std::vector<float> list = runs;
        if (backwards) std::reverse(list.begin(), list.end());
        // The last run has the colour of the first when the count is odd, and the opposite colour
        // when it is even. A list of 100 runs that starts dark therefore starts light when
        // reversed.
        const bool first_dark = backwards ? (list.size() % 2 == 1) == lead : lead;
        for (const std::uint32_t mask : masks())
          for (const bool sweep : {true, false}) expect_same(list, first_dark, mask, sweep);
        bool cap = false;
        std::vector<Read> out;
        // Counts complete reads of the walk under test; agreement alone would also hold if both
        // walks found nothing.
        bm::linear::decode_into(list, first_dark, masks()[0], true, cap, out);
        symbol_reads +=
            static_cast<std::size_t>(std::count_if(out.begin(), out.end(), [](const Read& r) { return r.complete; }));
      }
    }
    EXPECT_GT(symbol_reads, 0u) << symbol.data;
    reads += symbol_reads;
  }
  // The symbols are read: the walk is tested where decoders succeed, not only where they refuse.
  EXPECT_GT(reads, symbols.size() * 6);
}

TEST(DecodeWalkKernel, RandomAndOddRunsMatchThePlainWalk) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> any(0.0f, 20.0f);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (int trial = 0; trial < 600; ++trial) {
    std::vector<float> runs;
    // Every seventh trial has 0 to 69 runs, which covers empty lists and lists near or below the
    // minimum lengths; the others have 20 to 419.
    const std::size_t count = trial % 7 == 0 ? rng() % 70 : 20 + rng() % 400;
    if (trial % 3 == 0) {
      for (std::size_t i = 0; i < count; ++i) runs.push_back(any(rng));
    } else {
      random_runs(rng, count, 0.5f + static_cast<float>(trial % 9) * 0.5f, runs);
    }
    // The check for an empty list guards the remainder by its size below.
    if (trial % 11 == 0 && !runs.empty()) {
      for (int k = 0; k < 6; ++k) {
        const float odd[] = {0.0f, -0.0f, inf, nan, 1e-30f, -1.0f};
        // Positions may repeat, in which case the later value replaces the earlier one. Zero,
        // infinite, NaN and negative widths make ratios and sums degenerate, and both walks have
        // to come to the same decisions on them.
        runs[rng() % runs.size()] = odd[k];
      }
    }
    const bool first_dark = trial % 2 == 0;
    for (const std::uint32_t mask : masks()) expect_same(runs, first_dark, mask, true);
  }
}

}  // namespace decode_walk_kernel_test
