#include "multiformat/linear/decode.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "multiformat/linear/databar.hpp"
#include "multiformat/linear/decoders.hpp"
#include "multiformat/linear/expanded.hpp"
#include "multiformat/records.hpp"

namespace barcode_multiformat::linear {

namespace {

constexpr FormatMask retail_bits = format::ean13 | format::upca | format::ean8 | format::upce;
constexpr FormatMask addon_bits = format::addon_look | format::addon_required;

// The shortest run list worth walking: 16 runs when any non-retail symbology is asked
// for, else the run count of the shortest requested retail symbol.
std::size_t minimum_runs(FormatMask formats) {
  if ((formats & ~(retail_bits | addon_bits)) != 0) return 16;
  if (formats & format::upce) return 33;
  if (formats & format::ean8) return 43;
  return 59;
}

// A read held in place, or none. Its storage is left untouched until a read is put in: a
// default-constructed std::optional<Read> has its whole storage zeroed (a block store of
// 240 bytes for the two of every decode_into call, most of which never hold a read).
class HeldRead {
 public:
  HeldRead() noexcept {}
  ~HeldRead() { reset(); }
  HeldRead(const HeldRead&) = delete;
  HeldRead& operator=(const HeldRead&) = delete;

  explicit operator bool() const { return held_; }
  Read& operator*() { return read_; }
  Read* operator->() { return &read_; }
  void reset() {
    if (!held_) return;
    read_.~Read();
    held_ = false;
  }
  void put(Read&& read) {
    reset();
    std::construct_at(&read_, std::move(read));
    held_ = true;
  }

 private:
  union {
    Read read_;
  };
  bool held_ = false;
};

// Keeps the first complete read of a start, or else its first incomplete one.
struct StartResult {
  HeldRead complete;
  HeldRead pending;

  // Returns true when the start is settled by a complete read.
  bool offer(std::optional<Read>&& read) {
    if (!read) return false;
    if (read->complete) {
      complete.put(std::move(*read));
      return true;
    }
    if (!pending) pending.put(std::move(*read));
    return false;
  }
};

// The starts from `from` on (bit k for start from + k, k < 64) at which each decoder family
// of `formats` may get past its first test; a clear bit is a start where that decoder
// returns nothing at once, without a side effect (and a start clear in every family is one
// where all of them do). Only the starts from + 2j are of use (the walk's starts are every
// other run from `from`); the others may be left clear. For starts of at least 2, the tests kept
// here are those first tests or weaker ones they imply:
// - EAN/UPC, Code 39, Code 93, ITF and Codabar need the wide space before the start (the
//   gate decode_into sets them), and then: EAN/UPC its quiet zone (4 x the mean of the three
//   guard runs), Code 39 the wide elements of its start ("*": runs 4 and 6 wider than runs
//   0, 2 and 8, run 1 wider than runs 3, 5 and 7), Code 93 its quiet zone (5 x the module of
//   the six start runs) and its start pattern's fit (a module of at least 0.65, each run within
//   a module of its 1, 1, 1, 1, 4, 1 modules), ITF its quiet zone (7 x the mean of the four start runs) and its start
//   pattern's fit (a module of at least 0.65, every start run within a module of one), Codabar
//   its quiet zone (5 x the narrowest of the seven start runs);
//   Codabar also the shape every start character has (element 3 wider than element 0 and
//   than all but two of the others, the decoder's first test);
// - Code 128 its quiet zone, runs[s - 1] >= 2.5 x the module of the six start runs (the walk's
//   gate, and the decoder's first test), a module of at least 0.65 and every run within a
//   module of its modules in one of the start codes, which the start code fit needs;
// - DataBar a possible finder at s + 9 (a module of at least 0.65 and either outer pair within
//   a module of it), which its finder match needs, and its first guard within a module of the
//   finder's (its first test); DataBar Expanded finder A at s + 9 (a module of at least 0.65
//   and each run within a module of 1, 8, 4, 1 and 1 modules, its first test).
// The same operations in the same order as the decoders' tests (one lane per start; the
// selections of std::min and std::max as the lanes' minimum and maximum with the operands
// swapped, which pick the same value, NaN included), so every bit is the scalar test's
// result or a weaker one. Starts whose runs reach past the list are marked (the walk decides
// those as before).
// The module counts of the Code 93 and ITF start patterns.
constexpr std::array<float, 6> code93_start{1.0f, 1.0f, 1.0f, 1.0f, 4.0f, 1.0f};
constexpr std::array<float, 4> itf_start{1.0f, 1.0f, 1.0f, 1.0f};

// The decoders whose first tests the start filter takes, each with its own marks.
enum Family : std::size_t { ean_family, c39_family, c93_family, itf_family, codabar_family, c128_family,
                            databar_family, expanded_family, family_count };

// Bit k of of[f] for start from + k: family f's decoder may get past its first test there;
// `any` is their union.
struct StartMarks {
  std::uint64_t any = 0;
  std::array<std::uint64_t, family_count> of{};

  void add(Family f, std::uint64_t bits) {
    of[f] |= bits;
    any |= bits;
  }
};

StartMarks start_candidates(std::span<const float> runs, std::size_t from, FormatMask formats) {
  const std::size_t n = runs.size();
  const bool ean = (formats & retail_bits) != 0;
  const bool c39 = (formats & format::code39) != 0, c93 = (formats & format::code93) != 0;
  const bool itf = (formats & format::itf) != 0, bar = (formats & format::codabar) != 0;
  const bool wide = ean || c39 || c93 || itf || bar;
  const bool c128 = (formats & format::code128) != 0;
  const bool single = (formats & format::databar) != 0, stacked = (formats & format::databar_expanded) != 0;
  const bool finder = single || stacked;
  StartMarks marks;
  std::size_t k = 0;
#if defined(__SSE2__)
  const float* r = runs.data();
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const auto times = [](float f, __m128 v) { return _mm_mul_ps(_mm_set1_ps(f), v); };
  const auto over = [](__m128 v, float f) { return _mm_div_ps(v, _mm_set1_ps(f)); };
  // std::min(a, b) and std::max(a, b).
  const auto smaller = [](__m128 a, __m128 b) { return _mm_min_ps(b, a); };
  const auto larger = [](__m128 a, __m128 b) { return _mm_max_ps(b, a); };
  // The walk takes every other start (the starts of dark runs), so the lanes hold the starts
  // p, p + 2, p + 4 and p + 6, which read runs p - 1 .. p + 19 (a load reaches p + 20); the
  // starts between them are left clear. load(i) is run i of each lane's start.
  static constexpr std::array<std::uint8_t, 16> spread = [] {
    std::array<std::uint8_t, 16> table{};
    for (unsigned m = 0; m < 16; ++m)
      for (unsigned lane = 0; lane < 4; ++lane)
        if ((m >> lane) & 1u) table[m] |= static_cast<std::uint8_t>(1u << (2 * lane));
    return table;
  }();
  for (; k + 8 <= 64 && from + k + 21 <= n; k += 8) {
    const float* at = r + from + k;
    const auto load = [at](std::ptrdiff_t i) {
      return _mm_shuffle_ps(_mm_loadu_ps(at + i), _mm_loadu_ps(at + i + 4), _MM_SHUFFLE(2, 0, 2, 0));
    };
    const __m128 before = load(-1), r0 = load(0), r1 = load(1), r2 = load(2), r3 = load(3);
    const __m128 r4 = load(4), r5 = load(5);
    const __m128 six = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(r0, r1), r2), r3), r4), r5);
    const auto quiet = [&](float f, __m128 unit) { return _mm_cmpge_ps(before, times(f, unit)); };
    // |w - p x unit| <= unit: the run is within a module of p modules.
    const auto within = [&](__m128 w, float p, __m128 unit) {
      return _mm_cmple_ps(_mm_and_ps(_mm_sub_ps(w, times(p, unit)), magnitude), unit);
    };
    const __m128 smallest = _mm_set1_ps(0.65f);
    const auto mark = [&](Family f, __m128 lanes) {
      marks.add(f, static_cast<std::uint64_t>(spread[static_cast<unsigned>(_mm_movemask_ps(lanes))]) << k);
    };
    if (wide) {
      // The wide space before the start that decode_into asks of these decoders first.
      const __m128 gate = _mm_cmpge_ps(before, times(2.0f, r0));
      if (ean) mark(ean_family, _mm_and_ps(gate, quiet(4.0f, over(_mm_add_ps(_mm_add_ps(r0, r1), r2), 3.0f))));
      if (c39) {
        const __m128 r8 = load(8);
        const __m128 star = _mm_and_ps(_mm_cmpgt_ps(smaller(r4, load(6)), larger(larger(r0, r2), r8)),
                                       _mm_cmpgt_ps(r1, larger(larger(r3, r5), load(7))));
        mark(c39_family, _mm_and_ps(gate, star));
      }
      // A start pattern's fit refuses a module below 0.65 and a run more than a module off.
      const __m128 first_runs[6] = {r0, r1, r2, r3, r4, r5};
      const auto pattern_fits = [&](__m128 unit, std::span<const float> modules) {
        __m128 all = _mm_cmpge_ps(unit, smallest);
        for (std::size_t i = 0; i < modules.size(); ++i) all = _mm_and_ps(all, within(first_runs[i], modules[i], unit));
        return all;
      };
      if (c93) {
        const __m128 m = over(six, 9.0f);
        mark(c93_family, _mm_and_ps(gate, _mm_and_ps(quiet(5.0f, m), pattern_fits(m, code93_start))));
      }
      if (itf) {
        const __m128 u = over(_mm_add_ps(_mm_add_ps(_mm_add_ps(r0, r1), r2), r3), 4.0f);
        mark(itf_family, _mm_and_ps(gate, _mm_and_ps(quiet(7.0f, u), pattern_fits(u, itf_start))));
      }
      if (bar) {
        const __m128 r6 = load(6);
        const __m128 narrowest = smaller(smaller(smaller(r0, r1), smaller(r2, r3)), smaller(smaller(r4, r5), r6));
        // Each wider run adds -1 to the lanes' count.
        const __m128i above = _mm_add_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_castps_si128(_mm_cmpgt_ps(r1, r3)), _mm_castps_si128(_mm_cmpgt_ps(r2, r3))),
                          _mm_add_epi32(_mm_castps_si128(_mm_cmpgt_ps(r4, r3)), _mm_castps_si128(_mm_cmpgt_ps(r5, r3)))),
            _mm_castps_si128(_mm_cmpgt_ps(r6, r3)));
        const __m128 shape =
            _mm_and_ps(_mm_cmpgt_ps(r3, r0), _mm_castsi128_ps(_mm_cmpgt_epi32(above, _mm_set1_epi32(-3))));
        mark(codabar_family, _mm_and_ps(gate, _mm_and_ps(shape, quiet(5.0f, narrowest))));
      }
    }
    if (c128) {
      const __m128 u = over(six, 11.0f);
      const __m128 start = _mm_and_ps(_mm_and_ps(quiet(2.5f, u), _mm_cmpge_ps(u, smallest)),
                                      _mm_and_ps(within(r0, 2.0f, u), _mm_and_ps(within(r1, 1.0f, u), within(r2, 1.0f, u))));
      // The last three runs of start A (4, 1, 2 modules), B (2, 1, 4) or C (2, 3, 2).
      const auto last_three = [&](float a, float b, float c) {
        return _mm_and_ps(_mm_and_ps(within(r3, a, u), within(r4, b, u)), within(r5, c, u));
      };
      const __m128 code = _mm_or_ps(_mm_or_ps(last_three(4.0f, 1.0f, 2.0f), last_three(2.0f, 1.0f, 4.0f)),
                                    last_three(2.0f, 3.0f, 2.0f));
      mark(c128_family, _mm_and_ps(start, code));
    }
    if (finder) {
      const __m128 w0 = load(9), w1 = load(10), w2 = load(11), w3 = load(12), w4 = load(13);
      const __m128 total = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_setzero_ps(), w0), w1), w2), w3), w4);
      const __m128 m = over(total, 15.0f);
      const __m128 large = _mm_cmpge_ps(m, smallest);
      if (single) {
        const __m128 pairs = _mm_or_ps(_mm_and_ps(within(w0, 1.0f, m), within(w1, 1.0f, m)),
                                       _mm_and_ps(within(w3, 1.0f, m), within(w4, 1.0f, m)));
        mark(databar_family, _mm_and_ps(_mm_and_ps(large, pairs), within(r0, 1.0f, m)));
      }
      if (stacked) {
        const __m128 a = _mm_and_ps(_mm_and_ps(within(w0, 1.0f, m), within(w1, 8.0f, m)),
                                    _mm_and_ps(within(w2, 4.0f, m), _mm_and_ps(within(w3, 1.0f, m), within(w4, 1.0f, m))));
        mark(expanded_family, _mm_and_ps(large, a));
      }
    }
  }
#endif
  for (; k < 64; ++k) {
    const std::size_t s = from + k;
    if (s + 17 > n) {
      for (std::size_t f = 0; f < family_count; ++f) marks.add(static_cast<Family>(f), ~std::uint64_t{0} << k);
      break;
    }
    const float* w = runs.data() + s;
    const float before = w[-1];
    const float six = w[0] + w[1] + w[2] + w[3] + w[4] + w[5];
    const auto mark = [&](Family f, bool passed) {
      if (passed) marks.add(f, std::uint64_t{1} << k);
    };
    if (wide && before >= 2.0f * w[0]) {
      mark(ean_family, ean && before >= 4.0f * ((w[0] + w[1] + w[2]) / 3.0f));
      mark(c39_family, c39 && std::min(w[4], w[6]) > std::max({w[0], w[2], w[8]}) && w[1] > std::max({w[3], w[5], w[7]}));
      const auto pattern_fits = [w](float unit, std::span<const float> modules) {
        bool all = unit >= 0.65f;
        for (std::size_t i = 0; i < modules.size(); ++i) all = all && std::fabs(w[i] - modules[i] * unit) <= unit;
        return all;
      };
      const float ninth = six / 9.0f;
      mark(c93_family, c93 && before >= 5.0f * ninth && pattern_fits(ninth, code93_start));
      const float quarter = (w[0] + w[1] + w[2] + w[3]) / 4.0f;
      mark(itf_family, itf && before >= 7.0f * quarter && pattern_fits(quarter, itf_start));
      const float narrowest = std::min(std::min(std::min(w[0], w[1]), std::min(w[2], w[3])),
                                       std::min(std::min(w[4], w[5]), w[6]));
      const int above = (w[1] > w[3]) + (w[2] > w[3]) + (w[4] > w[3]) + (w[5] > w[3]) + (w[6] > w[3]);
      mark(codabar_family, bar && w[3] > w[0] && above <= 2 && before >= 5.0f * narrowest);
    }
    const auto within = [](float v, float p, float unit) { return std::fabs(v - p * unit) <= unit; };
    const float u = six / 11.0f;
    const auto last_three = [&](float a, float b, float c) {
      return within(w[3], a, u) && within(w[4], b, u) && within(w[5], c, u);
    };
    mark(c128_family, c128 && before >= 2.5f * u && u >= 0.65f && within(w[0], 2.0f, u) && within(w[1], 1.0f, u) &&
                          within(w[2], 1.0f, u) &&
                          (last_three(4.0f, 1.0f, 2.0f) || last_three(2.0f, 1.0f, 4.0f) ||
                           last_three(2.0f, 3.0f, 2.0f)));
    if (finder) {
      float total = 0.0f;
      for (std::size_t i = 0; i < 5; ++i) total += w[9 + i];
      const float m = total / 15.0f;
      const auto near = [m](float v) { return std::fabs(v - m) <= m; };
      mark(databar_family,
           single && m >= 0.65f && ((near(w[9]) && near(w[10])) || (near(w[12]) && near(w[13]))) && near(w[0]));
      mark(expanded_family, stacked && m >= 0.65f && near(w[9]) && within(w[10], 8.0f, m) && within(w[11], 4.0f, m) &&
                                near(w[12]) && near(w[13]));
    }
  }
  return marks;
}

}  // namespace

std::vector<Read> decode(std::span<const float> runs, bool first_dark, FormatMask formats) {
  bool cap = false;
  return decode_impl(runs, first_dark, formats, false, cap);
}

std::vector<Read> decode_impl(std::span<const float> runs, bool first_dark, FormatMask formats,
                              bool sweep, bool& cap) {
  std::vector<Read> out;
  decode_into(runs, first_dark, formats, sweep, cap, out);
  return out;
}

void decode_into(std::span<const float> runs, bool first_dark, FormatMask formats, bool sweep,
                 bool& cap, std::vector<Read>& out) {
  const std::size_t n = runs.size();
  const std::size_t min = minimum_runs(formats);
  // Run i is dark when its parity matches the first run's colour.
  auto is_dark = [first_dark](std::size_t i) { return ((i & 1) == 0) == first_dark; };

  std::size_t s = first_dark ? 0 : 1;
  // One result, emptied at each start (constructing one per start would cost more).
  StartResult result;
  // The starts some decoder may take, for the 64 starts from `block` on (none read yet), with
  // the decoders each may be left to.
  std::size_t block = 0;
  StartMarks marks;
  bool marked = false;
  constexpr std::uint64_t every_other = 0x5555555555555555u;
  while (s + min <= n) {
    if (s >= 2) {
      // Starts where every decoder would refuse at once are passed over (the walk steps by
      // two runs from one start to the next, so only every other mark is a start).
      if (!marked || s - block >= 64) {
        block = s;
        marks = start_candidates(runs, s, formats);
        marked = true;
      }
      const std::uint64_t ahead = (marks.any >> (s - block)) & every_other;
      if (ahead == 0) {
        s += 2 * ((block + 64 - s + 1) / 2);
        continue;
      }
      const auto skip = static_cast<std::size_t>(std::countr_zero(ahead));
      if (skip != 0) {
        s += skip;
        continue;
      }
    }
    result.complete.reset();
    result.pending.reset();
    // Every decoder is tried only while no earlier one settled the start, and from the third
    // run on only where the filter left the start to it (elsewhere it would refuse at once).
    const auto left_to = [&](Family f) { return s < 2 || ((marks.of[f] >> (s - block)) & 1) != 0; };
    auto attempt = [&](bool wanted, auto&& decoder) {
      if (wanted && !result.complete) result.offer(decoder());
    };
    if (s == 0) {
      // Nothing lies before the bar: only the symbologies that tolerate that.
      attempt((formats & format::code39) != 0, [&] { return code39(runs, s, cap); });
    } else {
      const bool wide_space = s == 1 || runs[s - 1] >= 2.0f * runs[s];
      attempt(wide_space && (formats & retail_bits) && left_to(ean_family),
              [&] { return ean_upc(runs, s, formats, sweep); });
      if ((formats & format::code128) && left_to(c128_family)) {
        const float start_modules =
            (runs[s] + runs[s + 1] + runs[s + 2] + runs[s + 3] + runs[s + 4] + runs[s + 5]) / 11.0f;
        attempt(wide_space || runs[s - 1] >= 2.5f * start_modules, [&] { return code128(runs, s, sweep, cap); });
      }
      attempt(wide_space && (formats & format::code39) && left_to(c39_family), [&] { return code39(runs, s, cap); });
      attempt(wide_space && (formats & format::code93) && left_to(c93_family),
              [&] { return code93(runs, s, sweep, cap); });
    }
    const bool to_expanded = (formats & format::databar_expanded) && left_to(expanded_family);
    const bool to_databar = (formats & format::databar) && left_to(databar_family);
    if (to_expanded || to_databar) {
      // Both take the same first finder's runs, summed once (the loop keeps s + 16 <= n).
      float finder_sum = 0.0f;
      for (std::size_t i = 0; i < 5; ++i) finder_sum += runs[s + 9 + i];
      attempt(to_expanded, [&] { return expanded::decode(runs, s, finder_sum); });
      attempt(to_databar, [&] { return databar::decode(runs, s, finder_sum); });
    }
    if (s >= 1) {
      const bool wide_space = s == 1 || runs[s - 1] >= 2.0f * runs[s];
      attempt(wide_space && (formats & format::itf) && left_to(itf_family), [&] { return itf(runs, s, cap); });
      attempt(wide_space && (formats & format::codabar) && left_to(codabar_family),
              [&] { return codabar(runs, s, cap); });
    }

    if (result.complete) {
      const std::size_t e = result.complete->end;
      out.push_back(std::move(*result.complete));
      s = is_dark(e) ? e : e + 1;
      continue;
    }
    if (result.pending && sweep) out.push_back(std::move(*result.pending));
    s += 2;
  }
}

float pattern_error(std::span<const float> widths, std::span<const std::uint8_t> pattern) {
  const std::size_t k = pattern.size();
  if (widths.size() < k) return 10.0f;
  if (k == 0) return std::numeric_limits<float>::quiet_NaN();
  float total = 0.0f;
  unsigned modules = 0;
  for (std::size_t i = 0; i < k; ++i) {
    total += widths[i];
    modules += pattern[i];
  }
  if (modules == 0) return 10.0f;
  const float unit = total / static_cast<float>(modules);
  if (!(unit >= 0.65f)) return 10.0f;
  float deviation = 0.0f;
  for (std::size_t i = 0; i < k; ++i) {
    const float d = std::fabs(widths[i] - static_cast<float>(pattern[i]) * unit);
    if (d > unit) return 10.0f;
    deviation += d;
  }
  return deviation / total;
}

float error_adjusted(std::span<const float> widths, std::span<const std::uint8_t> pattern) {
  const std::size_t len = pattern.size();
  const std::size_t k = (len >= 3 && len <= 5) ? len : 6;
  if (pattern.size() < k || widths.size() < k) return 10.0f;
  float total = 0.0f;
  unsigned modules = 0;
  for (std::size_t i = 0; i < k; ++i) {
    total += widths[i];
    modules += pattern[i];
  }
  if (modules == 0) return 10.0f;
  float t = total / static_cast<float>(modules);
  if (!(t >= 0.65f)) return 10.0f;

  // Gain: how much the runs at even positions are wider, and those at odd positions
  // narrower, than the pattern predicts.
  float u = 0.0f;
  if (k % 2 == 0) {
    float acc = 0.0f;
    for (std::size_t i = 0; i < k; ++i) {
      const float d = widths[i] - static_cast<float>(pattern[i]) * t;
      acc += (i % 2 == 0) ? d : -d;
    }
    u = std::clamp(acc / static_cast<float>(k), -0.5f * t, 0.5f * t);
  } else if (std::all_of(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(k),
                         [](std::uint8_t p) { return p == 1; })) {
    float even = 0.0f, odd = 0.0f;
    std::size_t n_even = 0, n_odd = 0;
    for (std::size_t i = 0; i < k; ++i) {
      if (i % 2 == 0) {
        even += widths[i];
        ++n_even;
      } else {
        odd += widths[i];
        ++n_odd;
      }
    }
    const float e = even / static_cast<float>(n_even);
    const float o = odd / static_cast<float>(n_odd);
    t = (e + o) / 2.0f;
    u = std::clamp((e - o) / 2.0f, -0.5f * t, 0.5f * t);
  }

  float sum = 0.0f;
  for (std::size_t i = 0; i < k; ++i) {
    const float expected = static_cast<float>(pattern[i]) * t;
    const float d = (i % 2 == 0) ? std::fabs(widths[i] - expected - u) : std::fabs(widths[i] - expected + u);
    if (!(d <= t)) return 10.0f;
    sum += d;
    if (i == 0) sum += 0.1f * std::fabs(u);
  }
  return sum / total;
}

bool quiet(std::span<const float> runs, std::size_t before, std::size_t after, float unit) {
  const std::size_t n = runs.size();
  if (before == 0 || before > n) return false;
  const float need_before = (before - 1 == 0) ? 0.5f * unit : 5.0f * unit;
  if (!(runs[before - 1] >= need_before)) return false;
  if (after == n) return true;
  if (after > n) return false;
  const float need_after = (after == n - 1) ? 0.5f * unit : 5.0f * unit;
  return runs[after] >= need_after;
}

std::optional<WideBits> wide_bits_sorted(std::span<const float> widths, std::span<const float> sorted,
                                         std::size_t count, std::size_t wide_count) {
  if (count == 0 || count > 16 || wide_count == 0 || wide_count >= count || widths.size() < count ||
      sorted.size() < count) {
    return std::nullopt;
  }
  const std::size_t narrow_count = count - wide_count;
  float narrow = 0.0f;
  for (std::size_t i = 0; i < narrow_count; ++i) narrow += sorted[i];
  narrow /= static_cast<float>(narrow_count);
  if (!(narrow >= 0.65f)) return std::nullopt;
  float wide = 0.0f;
  for (std::size_t i = narrow_count; i < count; ++i) wide += sorted[i];
  wide /= static_cast<float>(wide_count);
  const float ratio = wide / narrow;
  if (!(ratio >= 1.45f && ratio <= 3.8f)) return std::nullopt;
  const float threshold = (sorted[narrow_count - 1] + sorted[narrow_count]) / 2.0f;

  WideBits out;
  float deviation = 0.0f, total = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const bool is_wide = widths[i] > threshold;
    const float d = std::fabs(widths[i] - (is_wide ? wide : narrow));
    if (d > 0.9f * narrow) return std::nullopt;
    out.bits = static_cast<std::uint16_t>((out.bits << 1) | (is_wide ? 1u : 0u));
    deviation += d;
    total += widths[i];
  }
  out.error = deviation / total;
  return out;
}

}  // namespace barcode_multiformat::linear
