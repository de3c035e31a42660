#include "multiformat/linear/databar.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.hpp"
#include "multiformat/binarization.hpp"

namespace barcode_multiformat::databar {

namespace {

// 3^k mod 79 for k = 0..31: element e of the character with weight base k takes k + e.
constexpr auto weights = powers_of_three<32, 79>();

std::uint32_t pack(const std::array<std::uint8_t, 8>& widths) {
  std::uint32_t key = 0;
  for (const auto w : widths) key = (key << 4) | w;
  return key;
}

struct Group {
  std::uint64_t g_sum;
  std::uint64_t t;  // subset size: of the even patterns (outside) or the odd ones (inside)
  std::size_t odd_total;
  std::size_t odd_widest;
};

// Data-character groups: outside (16 modules), then inside (15 modules).
constexpr Group outside_groups[] = {{0, 1, 12, 8}, {161, 10, 10, 6}, {961, 34, 8, 4}, {2015, 70, 6, 3}, {2715, 126, 4, 1}};
constexpr Group inside_groups[] = {{0, 4, 5, 2}, {336, 20, 7, 4}, {1036, 48, 9, 6}, {1516, 81, 11, 8}};

CharacterEntry make_entry(std::uint64_t value, const Composition& odd, const Composition& even) {
  CharacterEntry e;
  e.value = value;
  for (std::size_t i = 0; i < 4; ++i) {
    e.widths[2 * i] = odd[i];
    e.widths[2 * i + 1] = even[i];
  }
  e.key = pack(e.widths);
  return e;
}

void sort_by_key(std::vector<CharacterEntry>& table) {
  std::sort(table.begin(), table.end(), [](const CharacterEntry& a, const CharacterEntry& b) { return a.key < b.key; });
}

tables::Tables build_tables() {
  tables::Tables t;
  constexpr std::uint64_t outside_end = 2841, inside_end = 1597;
  for (std::size_t g = 0; g < std::size(outside_groups); ++g) {
    const Group& group = outside_groups[g];
    const std::uint64_t next = g + 1 < std::size(outside_groups) ? outside_groups[g + 1].g_sum : outside_end;
    const auto odd = compositions(group.odd_total, group.odd_widest, false);
    const auto even = compositions(16 - group.odd_total, 9 - group.odd_widest, true);
    for (std::size_t i = 0; i < odd.size(); ++i) {
      for (std::size_t j = 0; j < even.size() && j < group.t; ++j) {
        const std::uint64_t value = group.g_sum + i * group.t + j;
        if (value >= next) continue;
        t.outside.push_back(make_entry(value, odd[i], even[j]));
      }
    }
  }
  for (std::size_t g = 0; g < std::size(inside_groups); ++g) {
    const Group& group = inside_groups[g];
    const std::uint64_t next = g + 1 < std::size(inside_groups) ? inside_groups[g + 1].g_sum : inside_end;
    const auto odd = compositions(group.odd_total, group.odd_widest, true);
    const auto even = compositions(15 - group.odd_total, 9 - group.odd_widest, false);
    for (std::size_t i = 0; i < odd.size() && i < group.t; ++i) {
      for (std::size_t j = 0; j < even.size(); ++j) {
        const std::uint64_t value = group.g_sum + j * group.t + i;
        if (value >= next) continue;
        t.inside.push_back(make_entry(value, odd[i], even[j]));
      }
    }
  }
  sort_by_key(t.outside);
  sort_by_key(t.inside);
  return t;
}

// Sum of widths x weights for one character whose first weight index is `base`.
std::uint64_t weighted(const CharacterEntry& e, std::size_t base) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < 8; ++i) sum += static_cast<std::uint64_t>(e.widths[i]) * weights[base + i];
  return sum;
}

// The checksum value with the two values the symbology leaves out skipped.
std::uint64_t adjusted_checksum(std::uint64_t sum) {
  std::uint64_t v = sum % 79;
  if (v >= 8) ++v;
  if (v >= 72) ++v;
  return v;
}

}  // namespace

std::vector<Composition> compositions(std::size_t total, std::size_t widest, bool narrow) {
  std::vector<Composition> out;
  if (widest == 0) return out;
  const std::size_t top = std::min<std::size_t>(widest, 255);
  for (std::size_t a = 1; a <= top; ++a)
    for (std::size_t b = 1; b <= top; ++b)
      for (std::size_t c = 1; c <= top; ++c) {
        if (a + b + c >= total) continue;
        const std::size_t d = total - a - b - c;
        if (d < 1 || d > top) continue;
        if (narrow && a != 1 && b != 1 && c != 1 && d != 1) continue;
        out.push_back({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c),
                       static_cast<std::uint8_t>(d)});
      }
  return out;
}

const tables::Tables& tables::built_tables() {
  // Built once on first use and never destroyed: a scan on another thread may still read
  // the tables while the process runs its exit handlers.
  static const Tables* const built = new Tables(build_tables());
  return *built;
}

char gs1_check_digit(std::string_view digits) {
  unsigned sum = 0;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned d = static_cast<unsigned>(digits[i] - '0');
    sum += d * (((n - 1 - i) % 2 == 0) ? 3u : 1u);
  }
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

std::optional<std::string> item_text(std::uint64_t value) {
  constexpr std::uint64_t linkage = 10'000'000'000'000ULL;
  if (value >= 2 * linkage) return std::nullopt;
  if (value >= linkage) value -= linkage;
  std::string digits(13, '0');
  for (std::size_t i = 13; i-- > 0;) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return "01" + digits + gs1_check_digit(digits);
}

bool finder_possible(std::span<const float> widths, std::size_t at) {
  if (at > widths.size() || widths.size() - at < 5) return false;
  const float* w = widths.data() + at;
  float total = 0.0f;
  for (std::size_t i = 0; i < 5; ++i) total += w[i];
  const float m = total / 15.0f;
  if (!(m >= 0.65f)) return false;
  auto near_module = [&](float v) { return std::fabs(v - m) <= m; };
  return (near_module(w[0]) && near_module(w[1])) || (near_module(w[3]) && near_module(w[4]));
}

namespace {

// The finder place byte of run `at` (at + 5 <= n); `left` and `right` tell whether the
// guard runs of a left or right half lie inside the list. Branch-free, so that a loop of
// places whose guards all lie inside runs in vectors.
inline std::uint8_t place_bits(const float* w, std::size_t at, bool left, bool right) {
  const float total = ((((0.0f + w[at]) + w[at + 1]) + w[at + 2]) + w[at + 3]) + w[at + 4];
  const float m = total / 15.0f;
  const bool n0 = std::fabs(w[at] - m) <= m, n1 = std::fabs(w[at + 1] - m) <= m;
  const bool n3 = std::fabs(w[at + 3] - m) <= m, n4 = std::fabs(w[at + 4] - m) <= m;
  const bool possible = (m >= 0.65f) & ((n0 & n1) | (n3 & n4));
  const float guard = 0.65f * m;
  // Outside the list the guard tests read run `at` instead (and are discarded).
  const bool l = left & (std::fabs(w[left ? at - 9 : at] - m) <= guard) &
                 (std::fabs(w[left ? at + 13 : at] - m) <= guard);
  const bool r = right & (std::fabs(w[right ? at - 10 : at] - m) <= guard) &
                 (std::fabs(w[right ? at + 14 : at] - m) <= guard) & (std::fabs(w[right ? at - 9 : at] - m) <= guard);
  const bool middle = !(w[at + 2] < 2.99f * m);
  return static_cast<std::uint8_t>(possible * (finder_place | (l ? left_half_guards : 0) | (r ? right_half_guards : 0) |
                                               (middle ? wide_middle : 0)));
}

}  // namespace

void finder_places_into(std::span<const float> widths, std::vector<std::uint8_t>& out) {
  // finder_possible and the half guards at every place, their tests combined without
  // branches so that the places are computed side by side in vectors: per place the same
  // sum in the same order, the same division and comparisons.
  const std::size_t n = widths.size();
  size_for_overwrite(out, n);
  if (n < 5) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return;
  }
  const float* w = widths.data();
  std::uint8_t* o = out.data();
#if defined(__SSE2__)
  // Four places at a time in float lanes, the edges too: the runs of a chunk of places are
  // copied with ten runs before and fifteen after (0 beyond the list), so every place reads
  // its guards from the copy, and the tests whose runs lie outside the list are masked out
  // (as place_bits discards them). The same sums, division and comparisons per lane.
  {
    constexpr std::size_t chunk = 256, before = 10, after = 15;
    alignas(16) float padded[before + chunk + after + 4];
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 fifteen = _mm_set1_ps(15.0f), smallest = _mm_set1_ps(0.65f);
    const __m128 guard_share = _mm_set1_ps(0.65f), middle_share = _mm_set1_ps(2.99f);
    const __m128i bit_left = _mm_set1_epi32(left_half_guards), bit_right = _mm_set1_epi32(right_half_guards);
    const __m128i bit_middle = _mm_set1_epi32(wide_middle), bit_place = _mm_set1_epi32(finder_place);
    for (std::size_t c = 0; c < n && n < (std::size_t{1} << 31); c += chunk) {
      const std::size_t len = std::min(chunk, n - c);
      // padded[j] is run c - before + j.
      const std::size_t lo = c >= before ? c - before : 0;
      const std::size_t hi = std::min(n, c + len + after);
      // Only the slots outside the list are cleared (the rest are copied over).
      const std::size_t start = lo + before - c, stop = start + (hi - lo);
      std::fill(padded, padded + start, 0.0f);
      std::copy(w + lo, w + hi, padded + start);
      std::fill(padded + stop, padded + (before + chunk + after + 4), 0.0f);
      for (std::size_t k = 0; k < len; k += 4) {
        const float* p = padded + before + k;
        const auto load = [p](std::ptrdiff_t i) { return _mm_loadu_ps(p + i); };
        const __m128 w0 = load(0), w1 = load(1), w2 = load(2), w3 = load(3), w4 = load(4);
        const __m128 total =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_setzero_ps(), w0), w1), w2), w3), w4);
        const __m128 m = _mm_div_ps(total, fifteen);
        const auto off = [&](__m128 v) { return _mm_and_ps(_mm_sub_ps(v, m), magnitude); };
        const __m128 pairs = _mm_or_ps(_mm_and_ps(_mm_cmple_ps(off(w0), m), _mm_cmple_ps(off(w1), m)),
                                       _mm_and_ps(_mm_cmple_ps(off(w3), m), _mm_cmple_ps(off(w4), m)));
        const __m128 guard = _mm_mul_ps(guard_share, m);
        const __m128 g9 = _mm_cmple_ps(off(load(-9)), guard);
        const __m128 left = _mm_and_ps(g9, _mm_cmple_ps(off(load(13)), guard));
        const __m128 right =
            _mm_and_ps(_mm_and_ps(_mm_cmple_ps(off(load(-10)), guard), _mm_cmple_ps(off(load(14)), guard)), g9);
        const __m128 middle = _mm_cmpnlt_ps(w2, _mm_mul_ps(middle_share, m));
        __m128 possible = _mm_and_ps(_mm_cmpge_ps(m, smallest), pairs);
        __m128 left_ok = left, right_ok = right;
        const std::size_t at = c + k;
        if (at < 10 || at + 3 + 15 > n) {
          // Lanes whose runs leave the list: no place past n - 5, no guards outside the list
          // (lane indices and n below 2^31, compared as 32-bit integers).
          const auto ni = static_cast<std::int32_t>(n);
          const __m128i lane = _mm_add_epi32(_mm_set1_epi32(static_cast<std::int32_t>(at)), _mm_set_epi32(3, 2, 1, 0));
          const auto below = [&](std::int32_t bound) { return _mm_castsi128_ps(_mm_cmplt_epi32(lane, _mm_set1_epi32(bound))); };
          const auto from = [&](std::int32_t bound) {
            return _mm_castsi128_ps(_mm_cmpgt_epi32(lane, _mm_set1_epi32(bound - 1)));
          };
          possible = _mm_and_ps(possible, below(ni - 4));                       // at + 5 <= n
          left_ok = _mm_and_ps(left_ok, _mm_and_ps(from(9), below(ni - 13)));   // at >= 9, at + 14 <= n
          right_ok = _mm_and_ps(right_ok, _mm_and_ps(from(10), below(ni - 14))); // at >= 10, at + 15 <= n
        }
        __m128i bits = _mm_or_si128(_mm_or_si128(bit_place, _mm_and_si128(_mm_castps_si128(left_ok), bit_left)),
                                    _mm_or_si128(_mm_and_si128(_mm_castps_si128(right_ok), bit_right),
                                                 _mm_and_si128(_mm_castps_si128(middle), bit_middle)));
        bits = _mm_and_si128(bits, _mm_castps_si128(possible));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(bits, bits), _mm_setzero_si128());
        const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
        const std::size_t count = std::min<std::size_t>(4, len - k);
        for (std::size_t l = 0; l < count; ++l) o[at + l] = static_cast<std::uint8_t>(word >> (8 * l));
      }
    }
    if (n < (std::size_t{1} << 31)) return;
  }
#endif
  // Places 0 .. 9 and from n - 14 on have a half's guards outside the list.
  const std::size_t inner_begin = 10;
  const std::size_t inner_end = n >= 25 ? n - 14 : inner_begin;
  auto edge = [&](std::size_t at) { o[at] = place_bits(w, at, at >= 9 && at + 14 <= n, at >= 10 && at + 15 <= n); };
  for (std::size_t at = 0; at < std::min(inner_begin, n - 4); ++at) edge(at);
  for (std::size_t at = inner_begin; at < inner_end; ++at) o[at] = place_bits(w, at, true, true);
  for (std::size_t at = std::max(inner_begin, inner_end); at + 5 <= n; ++at) edge(at);
  for (std::size_t at = n - 4; at < n; ++at) o[at] = 0;
}

namespace {

// The module of a finder's first five widths (a finder spans 15 modules) and whether its
// outer pairs are one module each; nothing when the module is too small or neither pair is.
struct FinderModule {
  float total = 0.0f, m = 0.0f;
  bool first_narrow = false, last_narrow = false;
};

// Inlined: it is the first step of every finder fit, most of which it ends. Filled in place
// and answered by a bool: handed back in an optional, the module went through the stack as
// single bytes and was read back as a word, which stalled every fit on the store.
[[gnu::always_inline]] inline bool finder_module(std::span<const float> widths, FinderModule& f) {
  if (widths.size() < 5) return false;
  f.total = 0.0f;
  for (std::size_t i = 0; i < 5; ++i) f.total += widths[i];
  f.m = f.total / 15.0f;
  if (!(f.m >= 0.65f)) return false;
  auto near_module = [&](float w) { return std::fabs(w - f.m) <= f.m; };
  f.first_narrow = near_module(widths[0]) && near_module(widths[1]);
  f.last_narrow = near_module(widths[3]) && near_module(widths[4]);
  return f.first_narrow || f.last_narrow;
}

}  // namespace

std::optional<FinderMatch> match_finder(std::span<const float> widths, std::span<const FinderRow> rows,
                                        bool mirrored) {
  FinderModule module;
  if (!finder_module(widths, module)) return std::nullopt;
  const auto [total, m, first_narrow, last_narrow] = module;
  std::optional<FinderMatch> best;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    std::array<std::uint8_t, 5> r = rows[row];
    if (mirrored) std::reverse(r.begin(), r.end());
    if (r[0] == 1 && r[1] == 1 && !first_narrow) continue;
    if (r[3] == 1 && r[4] == 1 && !last_narrow) continue;
    float sum = 0.0f;
    bool fits = true;
    for (std::size_t i = 0; i < 5; ++i) {
      const float d = std::fabs(widths[i] - static_cast<float>(r[i]) * m);
      if (!(d <= m)) {
        fits = false;
        break;
      }
      sum += d;
    }
    if (!fits) continue;
    const float score = sum / total;
    if (!best || score < best->score) best = FinderMatch{row, score};
  }
  return best;
}

std::optional<FinderMatch> match_finder(std::span<const float> widths, const FinderSet& set) {
  FinderModule module;
  if (!finder_module(widths, module)) return std::nullopt;
  const auto [total, m, first_narrow, last_narrow] = module;
  std::uint32_t allowed = (std::uint32_t{1} << set.count) - 1;
  if (!first_narrow) allowed &= ~set.first_narrow_rows;
  if (!last_narrow) allowed &= ~set.last_narrow_rows;
  // No row left to fit (a DataBar finder whose narrow pair is not, say): nothing is computed.
  if (allowed == 0) return std::nullopt;

  // Every row's misfit, element by element: a row fits when no element is off by more than
  // a module. The sum starts from zero and adds the elements in order, as the plain form's.
  // Every group of four rows is computed (a fixed count the compiler unrolls); the rows
  // past `count` are masked out of `allowed`. Each score is divided out only for the rows
  // that fit: most places have none.
  alignas(16) std::array<float, FinderSet::capacity> sums;
  std::uint32_t fits = 0;
#if defined(__SSE2__)
  const __m128 vm = _mm_set1_ps(m);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  for (std::size_t g = 0; g < FinderSet::capacity; g += 4) {
    __m128 sum = _mm_setzero_ps();
    __m128 ok = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (std::size_t i = 0; i < 5; ++i) {
      const __m128 expected = _mm_mul_ps(_mm_load_ps(&set.modules[i][g]), vm);
      const __m128 d = _mm_and_ps(_mm_sub_ps(_mm_set1_ps(widths[i]), expected), magnitude);
      ok = _mm_and_ps(ok, _mm_cmple_ps(d, vm));
      sum = _mm_add_ps(sum, d);
    }
    _mm_store_ps(&sums[g], sum);
    fits |= static_cast<std::uint32_t>(_mm_movemask_ps(ok)) << g;
  }
#else
  for (std::size_t row = 0; row < FinderSet::capacity; ++row) {
    float sum = 0.0f;
    bool ok = true;
    for (std::size_t i = 0; i < 5; ++i) {
      const float d = std::fabs(widths[i] - set.modules[i][row] * m);
      ok = ok && d <= m;
      sum += d;
    }
    sums[row] = sum;
    if (ok) fits |= std::uint32_t{1} << row;
  }
#endif
  std::uint32_t candidates = fits & allowed;
  if (candidates == 0) return std::nullopt;
  FinderMatch best{static_cast<std::size_t>(std::countr_zero(candidates)), 0.0f};
  best.score = sums[best.row] / total;
  for (candidates &= candidates - 1; candidates != 0; candidates &= candidates - 1) {
    const auto row = static_cast<std::size_t>(std::countr_zero(candidates));
    const float score = sums[row] / total;
    if (score < best.score) best = FinderMatch{row, score};
  }
  return best;
}

namespace {

// Compositions of s into p widths of 1 to 8 modules (s up to CharacterIndex::most_modules).
constexpr std::size_t rank_sums = CharacterIndex::most_modules + 1;
constexpr auto composition_counts = [] {
  std::array<std::array<std::uint32_t, rank_sums>, 9> count{};
  count[0][0] = 1;
  for (std::size_t p = 1; p <= 8; ++p)
    for (std::size_t s = 0; s < rank_sums; ++s)
      for (std::size_t j = 1; j <= 8 && j <= s; ++j) count[p][s] += count[p - 1][s - j];
  return count;
}();
static_assert(composition_counts[8][17] == rank_count(17) && composition_counts[8][8] == rank_count(8));
// ranks_below[p][s][k]: the compositions of s into p widths whose first width is below k;
// the rank of widths in key order (the first width the most significant) is the sum of
// these over the widths, each taken with the widths and modules left from it on.
constexpr auto ranks_below = [] {
  std::array<std::array<std::array<std::uint32_t, 9>, rank_sums>, 9> below{};
  for (std::size_t p = 1; p <= 8; ++p)
    for (std::size_t s = 0; s < rank_sums; ++s)
      for (std::size_t k = 2; k <= 8; ++k)
        below[p][s][k] = below[p][s][k - 1] + (s >= k - 1 ? composition_counts[p - 1][s - (k - 1)] : 0);
  return below;
}();

// The look-up of the character the first eight widths round to, `find(k, key)` giving the
// first entry of the key (null for none).
template <bool KeyWidths, typename Find>
std::optional<CharacterMatch> lookup_with(std::span<const float> widths, std::size_t modules, Find find) {
  if (widths.size() < 8 || modules == 0) return std::nullopt;
  float sum = 0.0f;
  for (std::size_t i = 0; i < 8; ++i) sum += widths[i];
  const float module = sum / static_cast<float>(modules);
  if (!(module >= 0.65f)) return std::nullopt;
  alignas(16) std::array<int, 8> k{};
  alignas(16) std::array<float, 8> exact{};
  long total = 0;
  bool rounded = false;
#if defined(__SSE2__)
  {
    // The eight quotients in two packed divisions (each lane the correctly rounded quotient,
    // as the scalar division's); where every one lies in [0, 2^30) the 32-bit truncation and
    // the exact fraction round it as round_saturate does (halves up, no fraction at or below
    // -0.5), and the clamp to 1..8 is a pair of compare-and-blends. Any other quotient (NaN,
    // negative, huge) takes the scalar form.
    const __m128 unit = _mm_set1_ps(module);
    const __m128 q0 = _mm_div_ps(_mm_loadu_ps(widths.data()), unit);
    const __m128 q1 = _mm_div_ps(_mm_loadu_ps(widths.data() + 4), unit);
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(1073741824.0f);
    const auto inside = [&](__m128 q) { return _mm_and_ps(_mm_cmpge_ps(q, zero), _mm_cmplt_ps(q, top)); };
    if (_mm_movemask_ps(_mm_and_ps(inside(q0), inside(q1))) == 0xF) {
      const __m128i one = _mm_set1_epi32(1), eight = _mm_set1_epi32(8);
      const auto nearest = [&](__m128 q) {
        const __m128i whole = _mm_cvttps_epi32(q);
        const __m128 up = _mm_cmpge_ps(_mm_sub_ps(q, _mm_cvtepi32_ps(whole)), _mm_set1_ps(0.5f));
        __m128i r = _mm_sub_epi32(whole, _mm_castps_si128(up));  // up is -1 where set
        const __m128i low = _mm_cmplt_epi32(r, one);
        r = _mm_or_si128(_mm_and_si128(low, one), _mm_andnot_si128(low, r));
        const __m128i high = _mm_cmpgt_epi32(r, eight);
        return _mm_or_si128(_mm_and_si128(high, eight), _mm_andnot_si128(high, r));
      };
      _mm_store_ps(exact.data(), q0);
      _mm_store_ps(exact.data() + 4, q1);
      _mm_store_si128(reinterpret_cast<__m128i*>(k.data()), nearest(q0));
      _mm_store_si128(reinterpret_cast<__m128i*>(k.data() + 4), nearest(q1));
      for (std::size_t i = 0; i < 8; ++i) total += k[i];
      rounded = true;
    }
  }
#endif
  if (!rounded) {
    for (std::size_t i = 0; i < 8; ++i) {
      exact[i] = widths[i] / module;
      k[i] = std::clamp(quorvel::numeric::round_saturate<int>(exact[i]), 1, 8);
      total += k[i];
    }
  }
  const long want = static_cast<long>(modules);
  if (std::labs(total - want) > 2) return std::nullopt;
  while (total != want) {
    int pick = -1;
    float best = 0.0f;
    for (int i = 0; i < 8; ++i) {
      if (total < want ? k[i] >= 8 : k[i] <= 1) continue;
      const float score = total < want ? exact[i] - static_cast<float>(k[i]) : static_cast<float>(k[i]) - exact[i];
      if (pick < 0 || score >= best) {
        pick = i;
        best = score;
      }
    }
    if (pick < 0) return std::nullopt;
    if (total < want) {
      ++k[pick];
      ++total;
    } else {
      --k[pick];
      --total;
    }
  }
  std::uint32_t key = 0;
  for (const int v : k) key = (key << 4) | static_cast<std::uint32_t>(v);
  const CharacterEntry* const it = find(k, key);
  if (it == nullptr) return std::nullopt;

  // An entry found by its key has the widths of the key (the index holds only such entries),
  // which are k: they are read from k, and the entry is read only for a match.
  const auto entry_width = [&](std::size_t i) -> unsigned {
    if constexpr (KeyWidths) return static_cast<unsigned>(k[i]);
    else return it->widths[i];
  };
  unsigned entry_modules = 0;
  for (std::size_t i = 0; i < 8; ++i) entry_modules += entry_width(i);
  const float refit = sum / static_cast<float>(entry_modules);
  if (!(refit >= 0.65f)) return std::nullopt;
  float deviation = 0.0f;
  for (std::size_t i = 0; i < 8; ++i) {
    const float d = std::fabs(widths[i] - static_cast<float>(entry_width(i)) * refit);
    if (!(d <= refit)) return std::nullopt;
    deviation += d;
  }
  const float error = deviation / sum;
  if (!(error < 0.22f)) return std::nullopt;
  return CharacterMatch{*it, error};
}

// widths_rank for widths already known to be such widths (each 1 to 8, summing to modules,
// at most most_modules).
std::size_t rank_of(const std::array<int, 8>& k, std::size_t modules) {
  std::size_t rank = 0;
  std::size_t left = modules;
  for (std::size_t i = 0; i < 7; ++i) {
    const auto width = static_cast<std::size_t>(k[i]);
    rank += ranks_below[8 - i][left][width];
    left -= width;
  }
  return rank;
}

}  // namespace

std::size_t widths_rank(const std::array<int, 8>& k, std::size_t modules) {
  std::size_t total = 0;
  for (const int w : k) {
    if (w < 1 || w > 8) throw std::invalid_argument("widths_rank: a width outside 1 to 8");
    total += static_cast<std::size_t>(w);
  }
  if (total != modules || modules > CharacterIndex::most_modules)
    throw std::invalid_argument("widths_rank: widths of other modules");
  return rank_of(k, modules);
}

CharacterIndex index_of(std::span<const CharacterEntry> table, std::size_t modules, std::span<std::uint16_t> at_rank) {
  if (modules < 8 || modules > CharacterIndex::most_modules || table.size() >= CharacterIndex::none)
    throw std::invalid_argument("index_of: no index for this table");
  if (at_rank.size() != composition_counts[8][modules]) throw std::invalid_argument("index_of: wrong index size");
  std::fill(at_rank.begin(), at_rank.end(), CharacterIndex::none);
  CharacterIndex index;
  index.table = table;
  index.modules = modules;
  index.at_rank = at_rank;
  for (std::size_t at = 0; at < table.size(); ++at) {
    std::array<int, 8> k{};
    std::size_t total = 0;
    bool widths = true;
    for (std::size_t i = 0; i < 8; ++i) {
      k[i] = static_cast<int>((table[at].key >> (28 - 4 * i)) & 0xFu);
      widths = widths && k[i] >= 1 && k[i] <= 8;
      total += static_cast<std::size_t>(k[i]);
    }
    // A key with a width outside 1 to 8, or of other modules, is never looked up.
    if (!widths || total != modules) continue;
    // A look-up takes the widths of an entry found from its key (see lookup_with).
    for (std::size_t i = 0; i < 8; ++i)
      if (table[at].widths[i] != k[i]) throw std::invalid_argument("index_of: an entry's widths are not its key");
    std::uint16_t& slot = at_rank[rank_of(k, modules)];
    if (slot == CharacterIndex::none) slot = static_cast<std::uint16_t>(at);  // the first of its key
  }
  return index;
}

std::optional<CharacterMatch> lookup_character(std::span<const float> widths, std::size_t modules,
                                               std::span<const CharacterEntry> table) {
  return lookup_with<false>(widths, modules, [table](const std::array<int, 8>&, std::uint32_t key) -> const CharacterEntry* {
    // std::lower_bound by key without a branch per step (the steps go either way at random):
    // the first entry whose key is not below `key` lies in [base, base + len] throughout.
    if (table.empty()) return nullptr;
    const CharacterEntry* base = table.data();
    for (std::size_t len = table.size(); len > 1;) {
      const std::size_t half = len / 2;
      base = base[half].key < key ? base + half : base;
      len -= half;
    }
    base += base->key < key ? 1 : 0;
    if (base == table.data() + table.size() || base->key != key) return nullptr;
    return base;
  });
}

std::optional<CharacterMatch> lookup_character(std::span<const float> widths, const CharacterIndex& index) {
  // An index not made by index_of for its modules has no ranks to go by.
  if (index.modules < 8 || index.modules > CharacterIndex::most_modules) return std::nullopt;
  // The rounded widths lie in 1 to 8 and sum to the index's modules (the adjustment stops at
  // nothing else), so their rank lies inside at_rank; the entry there, if any, is the first
  // of their key, the one the search finds.
  return lookup_with<true>(widths, index.modules,
                           [&index](const std::array<int, 8>& k, std::uint32_t) -> const CharacterEntry* {
                             const std::size_t rank = rank_of(k, index.modules);
                             if (rank >= index.at_rank.size()) return nullptr;
                             const std::uint16_t at = index.at_rank[rank];
                             return at < index.table.size() ? index.table.data() + at : nullptr;
                           });
}

// The indexes are kept in static storage, filled once under the one-time guard of the index
// that views them (which, like the tables, is never destroyed: it owns nothing).
const CharacterIndex& tables::outside_index() {
  static std::array<std::uint16_t, rank_count(16)> at_rank;
  static const CharacterIndex built = index_of(built_tables().outside, 16, at_rank);
  return built;
}

const CharacterIndex& tables::inside_index() {
  static std::array<std::uint16_t, rank_count(15)> at_rank;
  static const CharacterIndex built = index_of(built_tables().inside, 15, at_rank);
  return built;
}

std::optional<CharacterMatch> character(std::span<const float> widths) {
  return lookup_character(widths, tables::inside_index());
}

std::optional<linear::Read> decode(std::span<const float> runs, std::size_t s) {
  if (runs.size() < s + 45) return std::nullopt;
  float finder_sum = 0.0f;
  for (std::size_t i = 0; i < 5; ++i) finder_sum += runs[s + 9 + i];
  return decode(runs, s, finder_sum);
}

std::optional<linear::Read> decode(std::span<const float> runs, std::size_t s, float finder_sum) {
  if (runs.size() < s + 45) return std::nullopt;
  // The guards beside the symbol need only the left finder's module: most places fail them,
  // and they are cheaper than the finders.
  const float m = finder_sum / 15.0f;
  for (const std::size_t g : {s, s + 43, s + 44})
    if (!(std::fabs(runs[g] - m) <= m)) return std::nullopt;
  const auto left_finder = match_finder(runs.subspan(s + 9), finder_set_forward);
  if (!left_finder || !(left_finder->score < 0.15f)) return std::nullopt;
  const auto right_finder = match_finder(runs.subspan(s + 30), finder_set_mirrored);
  if (!right_finder || !(right_finder->score < 0.15f)) return std::nullopt;

  const CharacterIndex& outside = tables::outside_index();
  const CharacterIndex& inside = tables::inside_index();
  const auto left_outer = lookup_character(runs.subspan(s + 1), outside);
  if (!left_outer) return std::nullopt;
  const auto li = backward(runs, s + 21);
  const auto left_inner = lookup_character(li, inside);
  if (!left_inner) return std::nullopt;
  const auto ro = backward(runs, s + 42);
  const auto right_outer = lookup_character(ro, outside);
  if (!right_outer) return std::nullopt;
  const auto right_inner = lookup_character(runs.subspan(s + 22), inside);
  if (!right_inner) return std::nullopt;

  const std::uint64_t sum = weighted(left_outer->entry, 0) + weighted(left_inner->entry, 8) +
                            weighted(right_outer->entry, 16) + weighted(right_inner->entry, 24);
  if (adjusted_checksum(sum) != 9 * left_finder->row + right_finder->row) return std::nullopt;

  const std::uint64_t value = left_outer->entry.value * 7'245'711'969ULL + left_inner->entry.value * 4'537'077ULL +
                              right_outer->entry.value * 1'597ULL + right_inner->entry.value;
  auto text = item_text(value);
  if (!text) return std::nullopt;

  linear::Read read;
  read.text = std::move(*text);
  read.format = format::name_of<format::databar>;
  read.start = s;
  read.end = s + 45;
  read.error = (left_finder->score + right_finder->score + left_outer->error + left_inner->error +
                right_outer->error + right_inner->error) /
               6.0f;
  read.complete = true;
  read.gs1 = true;
  return read;
}

std::pair<float, float> extent(const LineObservation& obs, std::size_t start, std::size_t end) {
  const float es = static_cast<float>(obs.edges[start]);
  const float ee = static_cast<float>(obs.edges[end]);
  const float length = static_cast<float>(obs.length);
  if (obs.reversed) return {(length - ee) + obs.origin, (length - es) + obs.origin};
  return {es + obs.origin, ee + obs.origin};
}

void Stacked::observe(const LineObservation& obs) {
  const std::span<const float> r = obs.runs;
  const std::size_t n = r.size();
  if (n <= 22 || obs.edges.size() < n + 1) return;
  const CharacterIndex& outside = tables::outside_index();
  const CharacterIndex& inside = tables::inside_index();
  // The guard runs beside a half are tested before its finder (they need only the finder's
  // module, the same sum match_finder takes): most places fail them. With finder places
  // given, the places have them already.
  const std::span<const std::uint8_t> places = obs.finder_places;
  const bool given = !places.empty();
  // The left half whose guard is run e, merged.
  const auto try_left = [&](std::size_t e) {
    const auto finder = match_finder(r.subspan(e + 9), finder_set_forward);
    if (finder && finder->score < 0.15f) {
      const auto outer = lookup_character(r.subspan(e + 1), outside);
      const auto inner = outer ? lookup_character(backward(r, e + 21), inside) : std::nullopt;
      if (outer && inner) {
        merge(DataBarHalf{0, finder->row, outer->entry.value * 1597 + inner->entry.value,
               weighted(outer->entry, 0) + weighted(inner->entry, 8), e, e + 23,
               (finder->score + outer->error + inner->error) / 3.0f},
              obs);
      }
    }
  };
  // The right half whose first guard is run e, merged.
  const auto try_right = [&](std::size_t e) {
    const auto finder = match_finder(r.subspan(e + 10), finder_set_mirrored);
    if (finder && finder->score < 0.15f) {
      const auto outer = lookup_character(backward(r, e + 22), outside);
      const auto inner = outer ? lookup_character(r.subspan(e + 2), inside) : std::nullopt;
      if (outer && inner) {
        merge(DataBarHalf{1, finder->row, outer->entry.value * 1597 + inner->entry.value,
               weighted(outer->entry, 16) + weighted(inner->entry, 24), e, e + 25,
               (finder->score + outer->error + inner->error) / 3.0f},
              obs);
      }
    }
  };
  const std::size_t first = obs.first_dark ? 0 : 1;
  if (given) {
    // The halves the places leave are taken from a bit mask of 32 starts at a time (a left
    // and a right bit each), made without a branch per start, in the walk's order (start by
    // start, the left half first): the guards pass at random, and a branch per start
    // mispredicted on most that did.
    const std::uint8_t* const marks = places.data();
    const std::size_t marked = places.size();
    const auto mark = [&](std::size_t at, std::uint8_t bit) {
      return at < marked && (marks[at < marked ? at : 0] & bit) != 0;
    };
    for (std::size_t e0 = first; e0 < n - 22; e0 += 64) {
      const std::size_t starts = std::min<std::size_t>(32, (n - 22 - e0 + 1) / 2);
      std::uint64_t passed = 0;
      for (std::size_t k = 0; k < starts; ++k) {
        const std::size_t e = e0 + 2 * k;
        passed |= static_cast<std::uint64_t>(mark(e + 9, left_half_guards)) << (2 * k);
        passed |= static_cast<std::uint64_t>(mark(e + 10, right_half_guards)) << (2 * k + 1);
      }
      while (passed != 0) {
        const auto slot = static_cast<std::size_t>(std::countr_zero(passed));
        passed &= passed - 1;
        const std::size_t e = e0 + 2 * (slot / 2);
        if (slot % 2 == 0) try_left(e);
        else try_right(e);
      }
    }
    return;
  }
  for (std::size_t e = first; e < n - 22; e += 2) {
    bool left = false;
    if (e + 23 <= n) {
      float fs = 0.0f;
      for (std::size_t i = 0; i < 5; ++i) fs += r[e + 9 + i];
      const float m = fs / 15.0f;
      left = std::fabs(r[e] - m) <= 0.65f * m && std::fabs(r[e + 22] - m) <= 0.65f * m;
    }
    if (left) try_left(e);
    bool right = false;
    if (e + 25 <= n) {
      float fs = 0.0f;
      for (std::size_t i = 0; i < 5; ++i) fs += r[e + 10 + i];
      const float m = fs / 15.0f;
      right = std::fabs(r[e] - m) <= 0.65f * m && std::fabs(r[e + 24] - m) <= 0.65f * m &&
              std::fabs(r[e + 1] - m) <= 0.65f * m;
    }
    if (right) try_right(e);
  }
}

void KeyChains::add(std::uint64_t key) {
  if (head_.empty()) {
    head_.assign(std::size_t{1} << bucket_bits, -1);
    tail_.assign(std::size_t{1} << bucket_bits, -1);
  }
  const auto index = static_cast<std::int32_t>(next_.size());
  next_.push_back(-1);
  const std::size_t b = bucket(key);
  if (tail_[b] < 0) head_[b] = index;
  else next_[static_cast<std::size_t>(tail_[b])] = index;
  tail_[b] = index;
}

void Stacked::merge(const DataBarHalf& half, const LineObservation& obs) {
  const auto [a, b] = extent(obs, half.start, half.end);
  const std::uint64_t key = key_of(half.side, half.finder, half.value);
  // The first track that takes the half, in the order the tracks were opened; only tracks
  // of the same side, finder and value can.
  for (std::int32_t k = chains_.first(key); k >= 0; k = chains_.next(k)) {
    HalfTrack& track = tracks_[static_cast<std::size_t>(k)];
    if (track.side != half.side || track.value != half.value || track.finder != half.finder) continue;
    if (absorb_into_track(track, obs, a, b)) return;
  }
  if (tracks_.size() >= capacity) return;
  HalfTrack track;
  track.side = half.side;
  track.finder = half.finder;
  track.value = half.value;
  track.checksum = half.checksum;
  track.start = half.start;
  track.end = half.end;
  track.error = half.error;
  open_track(track, obs, a, b);
  tracks_.push_back(track);
  chains_.add(key);
}

std::pair<std::vector<Detection>, bool> Stacked::finish(float spacing) {
  std::vector<Detection> out;
  for (const HalfTrack& l : tracks_) {
    if (l.side != 0 || l.count < 2) continue;
    for (const HalfTrack& r : tracks_) {
      if (r.side != 1 || r.count < 2) continue;
      const float sl = l.b - l.a, sr = r.b - r.a;
      const float span = std::min(sl, sr);
      const float overlap = std::min(l.b, r.b) - std::max(l.a, r.a);
      if (!(overlap >= 0.75f * span)) continue;
      if (!(std::fabs(l.angle - r.angle) <= 0.01f)) continue;
      const float lo = std::min(l.last, r.last), hi = std::max(l.first, r.first);
      if (!(lo - spacing <= hi)) continue;
      if (!(std::fabs(sl / sr - 1.0f) <= 0.25f)) continue;
      const float gap = std::max(0.0f, hi - lo);
      if (!(gap <= 1.5f * span)) continue;
      if (adjusted_checksum(l.checksum + r.checksum) != 9 * l.finder + r.finder) continue;
      auto text = item_text(l.value * 4'537'077ULL + r.value);
      if (!text) continue;

      const double t0 = std::min(l.a, r.a), t1 = std::max(l.b, r.b);
      const double d0 = static_cast<double>(std::min(l.first, r.first)) - spacing / 2.0;
      const double d1 = static_cast<double>(std::max(l.last, r.last)) + spacing / 2.0;
      const double c = std::cos(static_cast<double>(l.angle)), s = std::sin(static_cast<double>(l.angle));
      const Polygon polygon = {place(t0, d0, c, s), place(t1, d0, c, s), place(t1, d1, c, s), place(t0, d1, c, s)};
      const PointF centre = place((t0 + t1) / 2.0, (d0 + d1) / 2.0, c, s);
      if (found_already(out, *text, centre)) continue;
      Detection det;
      det.format = format::name_of<format::databar>;
      det.text = std::move(*text);
      det.polygon = polygon;
      det.support = l.count + r.count;
      det.error = (l.error + r.error) / 2.0f;
      det.gs1 = true;
      out.push_back(std::move(det));
    }
  }
  return {std::move(out), tracks_.size() >= capacity};
}

}  // namespace barcode_multiformat::databar
