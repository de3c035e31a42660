#include "multiformat/binarization.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/byte_bits.hpp"
#include "common/numeric.hpp"
#include "multiformat/qr_detect/binarize.hpp"

namespace barcode_multiformat {
namespace {

using Histogram = std::array<std::uint64_t, 256>;

// Byte j of set_positions[m]: the position of the (j + 1)-th set bit of m (0 past the last),
// and set_counts[m] the number of set bits: the set bits of a byte (a half
// block's changes, a block's occupied levels) packed to its front.
constexpr std::array<std::uint64_t, 256> set_positions = [] {
  std::array<std::uint64_t, 256> table{};
  for (unsigned m = 0; m < 256; ++m) {
    std::uint64_t packed = 0;
    unsigned count = 0;
    for (unsigned k = 0; k < 8; ++k)
      if ((m >> k) & 1u) packed |= std::uint64_t{k} << (8 * count++);
    table[m] = packed;
  }
  return table;
}();
constexpr std::array<std::uint8_t, 256> set_counts = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned m = 0; m < 256; ++m) table[m] = static_cast<std::uint8_t>(std::popcount(m));
  return table;
}();

// Four interleaved partial histograms of Count, which breaks the store-to-load dependency
// between neighbouring samples of equal value.
template <typename Count>
Histogram counted_in_four(std::span<const std::uint8_t> samples) {
  const std::size_t n = samples.size();
  std::array<std::array<Count, 256>, 4> parts{};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++parts[0][samples[i]];
    ++parts[1][samples[i + 1]];
    ++parts[2][samples[i + 2]];
    ++parts[3][samples[i + 3]];
  }
  for (; i < n; ++i) ++parts[0][samples[i]];
  Histogram total{};
  for (std::size_t k = 0; k < 256; ++k)
    total[k] = std::uint64_t{parts[0][k]} + parts[1][k] + parts[2][k] + parts[3][k];
  return total;
}

// Large inputs are counted into four interleaved partial histograms.
Histogram histogram(std::span<const std::uint8_t> samples) {
  Histogram total{};
  const std::size_t n = samples.size();
  if (n < 512) {
    for (std::uint8_t v : samples) ++total[v];
    return total;
  }
  // Each partial count takes at most a quarter of the samples and three more: 16-bit counts
  // cannot wrap up to four times 65532 samples (rows and columns), 32-bit ones below 2^32
  // samples; the narrower, the less memory is cleared and summed per call.
  if (n <= 4 * std::size_t{65532}) return counted_in_four<std::uint16_t>(samples);
  if (n <= std::numeric_limits<std::uint32_t>::max()) return counted_in_four<std::uint32_t>(samples);
  return counted_in_four<std::uint64_t>(samples);
}

// Overwrites every element, so out is resized without being cleared first: the elements it
// already holds are not zeroed again (long rows reuse the buffers of the lines before). The
// bytes are written through a plain pointer, which lets the loop be vectorised (a byte store
// through the vector could change its own data pointer, as far as the compiler knows).
void mark_at_most(std::span<const std::uint8_t> row, std::uint8_t level, std::vector<std::uint8_t>& out) {
  size_for_overwrite(out, row.size());
  std::uint8_t* to = out.data();
  const std::uint8_t* from = row.data();
  const std::size_t n = row.size();
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i] <= level ? 1 : 0;
}

// The score loop of Otsu's method: the occupied levels in ascending order (`count` of them),
// count_of(j) the count of level occupied[j], the total count and the sum of level times
// count. The level with the strictly greatest between-class score, nothing when no split
// scores above 0. Counts of any width give the same result for the same values.
template <typename CountOf>
std::optional<std::uint8_t> best_split(CountOf count_of, const std::uint8_t* occupied, std::size_t count,
                                       std::uint64_t total, std::uint64_t sum, bool signed_fits) {
  std::uint64_t w0 = 0;
  std::uint64_t s0 = 0;
  double best = 0.0;
  std::optional<std::uint8_t> level;
  // With every count and sum below 2^63 they are converted as signed values, one instruction
  // instead of the unsigned conversion's branch and fix-up, and the same double for every
  // value below 2^63.
  const auto to_double = [signed_fits](std::uint64_t v) {
    return signed_fits ? static_cast<double>(static_cast<std::int64_t>(v)) : static_cast<double>(v);
  };
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t k = occupied[j];
    const std::uint64_t c = count_of(j);
    w0 += c;
    s0 += k * c;
    const std::uint64_t w1 = total - w0;
    if (w0 == 0 || w1 == 0) continue;
#if defined(__SSE2__)
    // The two class means in one packed division: each lane is the correctly rounded
    // quotient, the same as the scalar division's.
    const __m128d means = _mm_div_pd(_mm_set_pd(to_double(sum - s0), to_double(s0)),
                                     _mm_set_pd(to_double(w1), to_double(w0)));
    const double diff = _mm_cvtsd_f64(means) - _mm_cvtsd_f64(_mm_unpackhi_pd(means, means));
#else
    const double diff = to_double(s0) / to_double(w0) - to_double(sum - s0) / to_double(w1);
#endif
    const double score = to_double(w0) * to_double(w1) * (diff * diff);
    if (score > best) {
      best = score;
      level = static_cast<std::uint8_t>(k);
    }
  }
  return level;
}

#if defined(__SSE2__)
// best_split for counts and sums below 2^31 (so that they convert exactly through 32-bit
// lanes), two levels per step: each lane takes the same conversions, divisions, difference and
// products as best_split's packed form for its level, and the scores are compared in level
// order, so the level is the same. The last occupied level leaves no sample above it and
// never scores; every earlier one has samples on both sides (every listed count is above 0).
std::optional<std::uint8_t> paired_split(const std::uint32_t* counts, const std::uint8_t* occupied,
                                         std::size_t count, std::uint32_t total, std::uint32_t sum) {
  // counts[v]: the count of level v.
  const auto values = [counts, occupied](std::size_t j) { return counts[occupied[j]]; };
  if (count < 2) return std::nullopt;
  const std::size_t scored = count - 1;
  std::uint32_t w0 = 0, s0 = 0;
  double best = 0.0;
  std::optional<std::uint8_t> level;
  const auto lanes = [](std::uint32_t a, std::uint32_t b) {
    return _mm_cvtepi32_pd(_mm_set_epi32(0, 0, static_cast<int>(b), static_cast<int>(a)));
  };
  std::size_t j = 0;
  for (; j + 2 <= scored; j += 2) {
    const std::uint32_t ca = values(j), cb = values(j + 1);
    const std::uint32_t wa = w0 + ca, sa = s0 + occupied[j] * ca;
    const std::uint32_t wb = wa + cb, sb = sa + occupied[j + 1] * cb;
    w0 = wb;
    s0 = sb;
    const __m128d weights0 = lanes(wa, wb), weights1 = lanes(total - wa, total - wb);
    const __m128d diff = _mm_sub_pd(_mm_div_pd(lanes(sa, sb), weights0), _mm_div_pd(lanes(sum - sa, sum - sb), weights1));
    const __m128d score = _mm_mul_pd(_mm_mul_pd(weights0, weights1), _mm_mul_pd(diff, diff));
    const double first = _mm_cvtsd_f64(score), second = _mm_cvtsd_f64(_mm_unpackhi_pd(score, score));
    if (first > best) {
      best = first;
      level = occupied[j];
    }
    if (second > best) {
      best = second;
      level = occupied[j + 1];
    }
  }
  if (j < scored) {
    w0 += values(j);
    s0 += occupied[j] * values(j);
    const __m128d means = _mm_div_pd(lanes(s0, sum - s0), lanes(w0, total - w0));
    const double diff = _mm_cvtsd_f64(means) - _mm_cvtsd_f64(_mm_unpackhi_pd(means, means));
    const double score = static_cast<double>(w0) * static_cast<double>(total - w0) * (diff * diff);
    if (score > best) level = occupied[j];
  }
  return level;
}
#endif

// The counting of samples_level: the samples into four interleaved partial histograms of
// Count, then the occupied levels in ascending order (returns how many) and their merged
// counts, counts[v] the count of level v (written for the levels of every block that holds an
// occupied level, and only there). Each partial takes at most a quarter of the samples and three more (see
// samples_level), so 8-bit counts hold up to narrow_counts samples and 16-bit ones up to four
// times 65532: a short line (most lines are) clears and merges half the bytes of the 16-bit
// form, and finds the occupied levels sixteen at a time. The counts are the same either way.
constexpr std::size_t narrow_counts = 4 * 252;

template <typename Count>
std::size_t occupied_levels(const std::uint8_t* data, std::size_t n, std::uint8_t* occupied, std::uint32_t* counts,
                            std::uint64_t& sample_sum) {
  static_assert(sizeof(Count) <= 2);
  alignas(16) std::array<std::array<Count, 256>, 4> parts{};
  std::size_t i = 0;
  std::uint64_t added = 0;
#if defined(__SSE2__)
  // Sixteen samples at a time; a block of one value (the background, padding, a wide bar)
  // adds four to that value's count in each partial, as its four groups of four would one by
  // one, so every partial still takes four samples of each block (and its bound holds). The
  // blocks' samples are summed in two 64-bit lanes on the way.
  __m128i sums = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const std::uint8_t first = data[i];
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(block, _mm_setzero_si128()));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(first)))) == 0xFFFF) {
      parts[0][first] = static_cast<Count>(parts[0][first] + 4);
      parts[1][first] = static_cast<Count>(parts[1][first] + 4);
      parts[2][first] = static_cast<Count>(parts[2][first] + 4);
      parts[3][first] = static_cast<Count>(parts[3][first] + 4);
      continue;
    }
    for (std::size_t j = i; j < i + 16; j += 4) {
      ++parts[0][data[j]];
      ++parts[1][data[j + 1]];
      ++parts[2][data[j + 2]];
      ++parts[3][data[j + 3]];
    }
  }
  {
    alignas(16) std::uint64_t halves[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), sums);
    added = halves[0] + halves[1];
  }
#endif
  for (; i + 4 <= n; i += 4) {
    ++parts[0][data[i]];
    ++parts[1][data[i + 1]];
    ++parts[2][data[i + 2]];
    ++parts[3][data[i + 3]];
    added += std::uint64_t{data[i]} + data[i + 1] + data[i + 2] + data[i + 3];
  }
  for (; i < n; ++i) {
    ++parts[0][data[i]];
    added += data[i];
  }
  sample_sum = added;
  std::size_t count = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // The occupied ones of the eight levels from k (bit j of `filled` for level k + j) packed
  // to the front of eight bytes written at `count` (x86 is little-endian: byte j of the word
  // goes to occupied[count + j]); the bytes past them are overwritten by the next ones, or lie
  // past the list. Levels and positions are below 256, so no byte carries into the next.
  const auto list = [&](std::size_t k, unsigned filled) {
    const std::uint64_t levels = set_positions[filled] + static_cast<std::uint64_t>(k) * 0x0101010101010101u;
    std::memcpy(occupied + count, &levels, 8);
    count += set_counts[filled];
  };
  __m128i* const merged = reinterpret_cast<__m128i*>(counts);
  if constexpr (sizeof(Count) == 1) {
    for (std::size_t k = 0; k < 256; k += 16) {
      const auto part = [&](std::size_t p) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(parts[p].data() + k));
      };
      const __m128i a = part(0), b = part(1), c = part(2), d = part(3);
      // One mask bit per level: set where every partial count of the level is 0.
      const unsigned empty = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)), zero)));
      if (empty == 0xFFFFu) continue;
      // The four partials summed in 16-bit lanes (at most 4 x 255), then widened.
      const __m128i low = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                                        _mm_add_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero)));
      const __m128i high = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)),
                                         _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero)));
      _mm_store_si128(merged + k / 4, _mm_unpacklo_epi16(low, zero));
      _mm_store_si128(merged + k / 4 + 1, _mm_unpackhi_epi16(low, zero));
      _mm_store_si128(merged + k / 4 + 2, _mm_unpacklo_epi16(high, zero));
      _mm_store_si128(merged + k / 4 + 3, _mm_unpackhi_epi16(high, zero));
      const unsigned filled = ~empty & 0xFFFFu;
      list(k, filled & 0xFFu);
      list(k + 8, filled >> 8);
    }
  } else {
    for (std::size_t k = 0; k < 256; k += 8) {
      const auto part = [&](std::size_t p) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(parts[p].data() + k));
      };
      const __m128i a = part(0), b = part(1), c = part(2), d = part(3);
      // One mask bit per level (the 16-bit lanes packed to bytes): set where every partial
      // count of the level is 0.
      const __m128i none = _mm_cmpeq_epi16(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)), zero);
      const unsigned empty = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(none, none))) & 0xFFu;
      if (empty == 0xFFu) continue;
      const __m128i low = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(a, zero), _mm_unpacklo_epi16(b, zero)),
                                        _mm_add_epi32(_mm_unpacklo_epi16(c, zero), _mm_unpacklo_epi16(d, zero)));
      const __m128i high = _mm_add_epi32(_mm_add_epi32(_mm_unpackhi_epi16(a, zero), _mm_unpackhi_epi16(b, zero)),
                                         _mm_add_epi32(_mm_unpackhi_epi16(c, zero), _mm_unpackhi_epi16(d, zero)));
      _mm_store_si128(merged + k / 4, low);
      _mm_store_si128(merged + k / 4 + 1, high);
      list(k, ~empty & 0xFFu);
    }
  }
#else
  for (std::size_t k = 0; k < 256; ++k) {
    const std::uint32_t merged = std::uint32_t{parts[0][k]} + parts[1][k] + parts[2][k] + parts[3][k];
    occupied[count] = static_cast<std::uint8_t>(k);
    counts[k] = merged;
    count += merged != 0 ? 1 : 0;
  }
#endif
  return count;
}

// The Otsu level of the samples at or below `last` together with `padding` more samples of
// 255 (counted only when last is 255): otsu_level(h, last) for h the histogram of the samples
// with padding added to its top bin, without building that 64-bit histogram. The samples are
// counted into four interleaved 8- or 16-bit partial histograms (at most a quarter of the
// samples and three more each, see occupied_levels); the occupied levels are found a block at
// a time, and only their blocks' partial counts are merged (into 32-bit counts by level, read
// through the list), so that a row of few gray levels walks few bins. Longer rows take the
// general path.
std::optional<std::uint8_t> samples_level(std::span<const std::uint8_t> samples, std::size_t last,
                                          std::size_t padding) {
  const std::size_t n = samples.size();
  last = std::min<std::size_t>(last, 255);
  constexpr std::size_t limit = 4 * std::size_t{65532};
  if (n > limit || padding > limit) {
    Histogram h = histogram(samples);
    if (last == 255) h[255] += padding;
    return otsu_level(h, last);
  }
  // counts[occupied[j]]: the count of level occupied[j] (the other levels' counts are not
  // all written). The list has room for the eight bytes written past its end.
  alignas(16) std::array<std::uint32_t, 256> counts;
  std::array<std::uint8_t, 256 + 16> occupied;
  std::uint64_t sample_sum = 0;
  std::size_t count =
      n <= narrow_counts ? occupied_levels<std::uint8_t>(samples.data(), n, occupied.data(), counts.data(), sample_sum)
                         : occupied_levels<std::uint16_t>(samples.data(), n, occupied.data(), counts.data(), sample_sum);
  if (last == 255 && padding != 0) {
    // The padding goes to the top level, which then is occupied and the last one.
    if (count == 0 || occupied[count - 1] != 255) {
      occupied[count] = 255;
      counts[255] = 0;
      ++count;
    }
    counts[255] += static_cast<std::uint32_t>(padding);
  }
  // Only the levels up to last.
  while (count > 0 && occupied[count - 1] > last) --count;
  // Every level's count and level times count summed: with every level kept, the samples
  // and the padding, and the sum of the samples' values and the padding's.
  std::uint64_t total = n + padding;
  std::uint64_t sum = sample_sum + 255 * std::uint64_t{padding};
  if (last != 255) {
    total = 0;
    sum = 0;
    for (std::size_t j = 0; j < count; ++j) {
      const std::uint32_t c = counts[occupied[j]];
      total += c;
      sum += occupied[j] * std::uint64_t{c};
    }
  }
#if defined(__SSE2__)
  return paired_split(counts.data(), occupied.data(), count, static_cast<std::uint32_t>(total),
                      static_cast<std::uint32_t>(sum));
#else
  return best_split([&](std::size_t j) { return counts[occupied[j]]; }, occupied.data(), count, total, sum, true);
#endif
}

// The window radius of an adaptive threshold mode: 1 is the narrow one, 2 the wide one.
constexpr std::size_t adaptive_radius(std::size_t mode) { return mode == 1 ? 24 : 64; }

}  // namespace

std::optional<std::uint8_t> otsu_level(const Histogram& histogram, std::size_t last) {
  last = std::min<std::size_t>(last, 255);
  std::uint64_t total = 0;
  std::uint64_t sum = 0;
  std::uint64_t bins = 0;  // every bit set in some count
  for (std::size_t k = 0; k <= last; ++k) {
    total += histogram[k];
    sum += k * histogram[k];
    bins |= histogram[k];
  }
  // The occupied levels, gathered without a branch: a short row fills the bins sparsely
  // and at random, and testing each bin in the score loop mispredicts about every other one.
  std::array<std::uint8_t, 256> occupied;
  std::size_t count = 0;
  for (std::size_t k = 0; k <= last; ++k) {
    occupied[count] = static_cast<std::uint8_t>(k);
    count += histogram[k] != 0 ? 1 : 0;
  }
  // With every count below 2^47 no sum wraps and every count and sum is below 2^63 (an image
  // has far fewer samples).
  return best_split([&](std::size_t j) { return histogram[occupied[j]]; }, occupied.data(), count, total, sum,
                    bins < (std::uint64_t{1} << 47));
}

void threshold_into(std::span<const std::uint8_t> row, std::size_t mode, std::vector<std::uint8_t>& out) {
  if (mode == 0) {
    const std::uint8_t level = samples_level(row, 255, 0).value_or(128);
    mark_at_most(row, level, out);
    return;
  }
  // Room for exactly the one value per sample the adaptive threshold appends (see
  // size_for_overwrite).
  out.clear();
  if (out.capacity() < row.size()) std::vector<std::uint8_t>().swap(out);
  out.reserve(row.size());
  adaptive_threshold_into(row, adaptive_radius(mode), out);
}

void threshold_padded_into(std::span<const std::uint8_t> window, std::size_t padding, std::size_t mode,
                           std::vector<std::uint8_t>& out) {
  if (padding == 0 || mode != 0) {
    // An adaptive window that holds only padding is 255 throughout and never dark; one that
    // reaches the content lies within the margin the window keeps.
    threshold_into(window, mode, out);
    return;
  }
  // The level is below 255 (the level of the top value leaves nothing above it), so the
  // padding is never dark.
  mark_at_most(window, samples_level(window, 255, padding).value_or(128), out);
}

namespace {

// The adaptive bits of a row written to `to` (row.size() bytes). With Over set, `to` holds a
// bit row of the same length beforehand, and `differ` comes back nonzero exactly when some
// bit written differs from the one it replaced: the comparison rides on the stores, so a
// caller that only wants to know whether two threshold modes agree needs no second row.
template <bool Over>
void adaptive_threshold_at(std::span<const std::uint8_t> row, std::size_t radius, std::uint8_t* to,
                           std::uint8_t& differ) {
  const std::size_t n = row.size();
  if (n == 0) return;
  const std::size_t r = std::min(radius, n);
  const auto put = [to, &differ](std::size_t x, std::uint8_t v) {
    if constexpr (Over) differ |= static_cast<std::uint8_t>(to[x] ^ v);
    to[x] = v;
  };
  // Window [lo, hi] of sample x, kept as a running sum. The sums are kept in 64 bits so
  // that very long rows cannot wrap; for every row up to 16 million samples this is the
  // same as 32-bit arithmetic.
  std::size_t lo = 0;
  std::size_t hi = std::min(r, n - 1);
  std::uint64_t sum = 0;
  for (std::size_t x = 0; x <= hi; ++x) sum += row[x];
  std::size_t x = 0;
#if defined(__SSE2__)
  // Eight samples at a time: the window sums of x .. x + 7 are the sum of x plus the running
  // total of the eight steps' changes (in 16 bits: at most 8 x 255 either way), and each
  // product (row + 3) x count is at most 258 x 129, exact in an unsigned 16-bit lane.
  // Integer sums, so the bits are those of the step-by-step loop below. `steps` holds the
  // change of step i (x + i to x + i + 1) in lane i, `counts` the window size of x + i;
  // returns the sum of x + 8.
  const bool lanes = r <= 64;
  const __m128i zero = _mm_setzero_si128();
  const __m128i three = _mm_set1_epi16(3);
  const __m128i one = _mm_set1_epi8(1);
  const __m128i lane_index = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
  const std::uint8_t* data = row.data();
  __m128i changed = zero;
  const auto bytes = [&](std::size_t from) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + from)), zero);
  };
  const auto eight = [&](std::size_t from, __m128i steps, __m128i counts, std::int32_t window) {
    steps = _mm_add_epi16(steps, _mm_slli_si128(steps, 2));
    steps = _mm_add_epi16(steps, _mm_slli_si128(steps, 4));
    steps = _mm_add_epi16(steps, _mm_slli_si128(steps, 8));
    // Lane j: the sum of the steps before x + j.
    const __m128i before = _mm_slli_si128(steps, 2);
    const __m128i sign = _mm_cmpgt_epi16(zero, before);
    const __m128i base = _mm_set1_epi32(window);
    const __m128i sums_lo = _mm_add_epi32(base, _mm_unpacklo_epi16(before, sign));
    const __m128i sums_hi = _mm_add_epi32(base, _mm_unpackhi_epi16(before, sign));
    const __m128i products = _mm_mullo_epi16(_mm_add_epi16(bytes(from), three), counts);
    const __m128i dark_lo = _mm_cmpgt_epi32(sums_lo, _mm_unpacklo_epi16(products, zero));
    const __m128i dark_hi = _mm_cmpgt_epi32(sums_hi, _mm_unpackhi_epi16(products, zero));
    const __m128i dark = _mm_packs_epi16(_mm_packs_epi32(dark_lo, dark_hi), zero);
    const __m128i marks = _mm_and_si128(dark, one);
    if constexpr (Over)
      changed = _mm_or_si128(changed,
                             _mm_xor_si128(marks, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(to + from))));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + from), marks);
    return window + static_cast<std::int16_t>(_mm_extract_epi16(steps, 7));
  };
  // The start of the row, where the window only grows: x + i < r (nothing dropped) and
  // x + 8 + r < n (every step adds a sample); the window of x + i is [0, x + i + r].
  if (lanes && x + 8 <= r && x + 9 + r <= n) {
    auto window = static_cast<std::int32_t>(sum);
    for (; x + 8 <= r && x + 9 + r <= n; x += 8) {
      const __m128i counts = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(x + r + 1)), lane_index);
      window = eight(x, bytes(x + 1 + r), counts, window);
    }
    sum = static_cast<std::uint64_t>(window);
    hi = x + r;
  }
#endif
  for (; x < n; ++x) {
    if (x >= r && x + r + 2 <= n) {
      // The middle of the row, where the window is whole both before and after the step:
      // the same sums without the edge tests.
      const std::uint64_t whole = 2 * r + 1;
#if defined(__SSE2__)
      if (lanes) {
        const __m128i counts = _mm_set1_epi16(static_cast<short>(whole));
        auto window = static_cast<std::int32_t>(sum);
        // Step i adds row[x + i + 1 + r] and drops row[x + i - r].
        for (; x + r + 9 <= n; x += 8) window = eight(x, _mm_sub_epi16(bytes(x + 1 + r), bytes(x - r)), counts, window);
        sum = static_cast<std::uint64_t>(window);
      }
#endif
      for (; x + r + 2 <= n; ++x) {
        put(x, (static_cast<std::uint64_t>(row[x]) + 3) * whole < sum ? 1 : 0);
        sum += row[x + 1 + r];
        sum -= row[x - r];
      }
      lo = x - r;
      hi = x + r;
      if (x == n) break;
    }
#if defined(__SSE2__)
    else if (lanes && x >= r && x + 8 <= n) {
      // The end of the row, where the window only shrinks: its top is the last sample
      // (x + r + 1 >= n) and every step drops row[x + i - r]; the window of x + i is
      // [x + i - r, n - 1], of n - x - i + r samples.
      auto window = static_cast<std::int32_t>(sum);
      for (; x + 8 <= n; x += 8) {
        const __m128i counts = _mm_sub_epi16(_mm_set1_epi16(static_cast<short>(n - x + r)), lane_index);
        window = eight(x, _mm_sub_epi16(zero, bytes(x - r)), counts, window);
      }
      sum = static_cast<std::uint64_t>(window);
      lo = x - r;
      if (x == n) break;
    }
#endif
    const std::uint64_t count = hi - lo + 1;
    put(x, (static_cast<std::uint64_t>(row[x]) + 3) * count < sum ? 1 : 0);
    if (x + 1 == n) break;
    if (r <= n - 1 - (x + 1)) {
      hi = x + 1 + r;
      sum += row[hi];
    }
    if (x >= r) {
      sum -= row[x - r];
      lo = x - r + 1;
    }
  }
#if defined(__SSE2__)
  if constexpr (Over) differ |= static_cast<std::uint8_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(changed, zero)) != 0xFFFF);
#endif
}

}  // namespace

void adaptive_threshold_into(std::span<const std::uint8_t> row, std::size_t radius,
                             std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  out.resize(at + row.size());
  std::uint8_t differ = 0;
  adaptive_threshold_at<false>(row, radius, out.data() + at, differ);
}

bool adaptive_threshold_over(std::span<const std::uint8_t> row, std::size_t radius, std::span<std::uint8_t> bits) {
  if (bits.size() != row.size()) throw std::invalid_argument("adaptive_threshold_over: bits and row differ in length");
  std::uint8_t differ = 0;
  adaptive_threshold_at<true>(row, radius, bits.data(), differ);
  return differ == 0;
}

bool threshold_over(std::span<const std::uint8_t> row, std::size_t mode, std::span<std::uint8_t> bits) {
  if (mode != 1 && mode != 2) throw std::invalid_argument("threshold_over: not an adaptive mode");
  return adaptive_threshold_over(row, adaptive_radius(mode), bits);
}

void nested_threshold_into(std::span<const std::uint8_t> row, std::uint8_t limit,
                           std::vector<std::uint8_t>& out) {
  // The levels above limit hold no sample of the nested class: counting every sample and
  // walking the levels up to limit gives the same level as counting only those at or below it.
  const std::uint8_t level = samples_level(row, limit, 0).value_or(128);
  mark_at_most(row, level, out);
}

namespace {

// Byte k of change_prefix[m]: the number of set bits of m below bit k.
constexpr std::array<std::uint64_t, 256> change_prefix = [] {
  std::array<std::uint64_t, 256> table{};
  for (unsigned m = 0; m < 256; ++m) {
    std::uint64_t packed = 0;
    unsigned count = 0;
    for (unsigned k = 0; k < 8; ++k) {
      packed |= std::uint64_t{count} << (8 * k);
      count += (m >> k) & 1u;
    }
    table[m] = packed;
  }
  return table;
}();

}  // namespace

void transition_offsets_into(std::span<const std::uint8_t> bits, std::vector<std::size_t>& out) {
  const std::size_t n = bits.size();
  if (n == 0) {
    out.assign(1, 0);
    return;
  }
  const std::uint8_t* data = bits.data();
  if constexpr (std::endian::native != std::endian::little) {
    out.clear();
    out.push_back(0);
    for (std::size_t j = 1; j < n; ++j)
      if (data[j] != data[j - 1]) out.push_back(j);
    out.push_back(n);
    return;
  }
#if defined(__SSE2__)
  // Sixteen samples against their sixteen predecessors at once: bit k of the mask is set
  // where sample j + k differs from the one before it. Counted first, so that the offsets are
  // written in place (every element is written, so the buffer is not cleared first).
  const auto changes = [data](std::size_t j) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + j));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + j - 1));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before))) ^ 0xFFFFu;
  };
  // The count: the equal neighbours of each block summed in byte lanes (a sum of absolute
  // differences against zero), which needs no bit count per block (without a popcnt
  // instruction that is a library call).
  std::size_t blocks = 0;
  std::size_t first = 1;
  std::uint64_t equal = 0;
  {
    const __m128i one = _mm_set1_epi8(1);
    __m128i counts = _mm_setzero_si128();
    for (; n - first >= 16; first += 16, ++blocks) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + first));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + first - 1));
      counts = _mm_add_epi64(counts, _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(here, before), one),
                                                  _mm_setzero_si128()));
    }
    std::uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), counts);
    equal = halves[0] + halves[1];
  }
  std::size_t total = 16 * blocks - static_cast<std::size_t>(equal);
  // The last samples (fewer than sixteen) as the top lanes of the block that ends the row,
  // their changes counted from the table, when the row holds such a block: a sample loop
  // there mispredicts on most rows.
  const auto ones = [](unsigned bits) {
    return static_cast<std::size_t>((change_prefix[bits] >> 56) + ((bits >> 7) & 1u));
  };
  const bool end_block = n >= 17 && first < n;
  const unsigned end_mask = end_block ? (changes(n - 16) >> (first - (n - 16))) << (first - (n - 16)) : 0;
  if (end_block) {
    total += ones(end_mask & 0xFFu) + ones(end_mask >> 8);
  } else {
    for (std::size_t j = first; j < n; ++j) total += data[j] != data[j - 1] ? 1 : 0;
  }
  // Eight slots of room past the result while the blocks are written (see write_block), cut
  // off at the end.
  constexpr bool packed = sizeof(std::size_t) == 8;
  size_for_overwrite(out, total + 2 + (packed ? 8 : 0));
  std::size_t* into = out.data();
  into[0] = 0;
  std::size_t next = 1;
  // Branch-free: a half block's changes are packed to the front of eight positions (from a
  // table), widened to offsets and stored as four pairs at `next`; the slots past the half's
  // changes are overwritten by the next half (or lie past the result). Only the half counts
  // advance `next` (the number of changes per block is random on noisy rows, and a loop over
  // them mispredicts). Without 64-bit offsets, every sample of a half is written at `next`
  // plus the number of changes before it in the half, so that a change's slot is the one its
  // sample takes.
  const auto write_block = [&](std::size_t from, unsigned mask) {
    for (unsigned half = 0; half < 2; ++half) {
      const unsigned bits = (mask >> (8 * half)) & 0xFFu;
      const std::size_t at = from + 8 * half;
      if constexpr (packed) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i base = _mm_set1_epi64x(static_cast<long long>(at));
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&set_positions[bits]));
        const __m128i words = _mm_unpacklo_epi8(bytes, zero);
        const __m128i low = _mm_unpacklo_epi16(words, zero), high = _mm_unpackhi_epi16(words, zero);
        __m128i* to = reinterpret_cast<__m128i*>(into + next);
        _mm_storeu_si128(to, _mm_add_epi64(_mm_unpacklo_epi32(low, zero), base));
        _mm_storeu_si128(to + 1, _mm_add_epi64(_mm_unpackhi_epi32(low, zero), base));
        _mm_storeu_si128(to + 2, _mm_add_epi64(_mm_unpacklo_epi32(high, zero), base));
        _mm_storeu_si128(to + 3, _mm_add_epi64(_mm_unpackhi_epi32(high, zero), base));
        next += set_counts[bits];
      } else {
        const std::uint64_t before = change_prefix[bits];
        for (unsigned k = 0; k < 8; ++k) into[next + ((before >> (8 * k)) & 0xFFu)] = at + k;
        next += static_cast<std::size_t>(before >> 56) + ((bits >> 7) & 1u);
      }
    }
  };
  for (first = 1; n - first >= 16; first += 16) {
    const unsigned mask = changes(first);
    if (mask != 0) write_block(first, mask);
  }
  if (end_block) {
    // The end block's lanes below `first` hold no change (masked out above), so their
    // samples go to the free slot and are overwritten.
    if (end_mask != 0) write_block(n - 16, end_mask);
  } else {
    for (; first < n; ++first)
      if (data[first] != data[first - 1]) into[next++] = first;
  }
  into[next] = n;
  out.resize(total + 2);
#else
  // Eight samples against their eight predecessors at once: a byte of the difference is
  // non-zero where a sample differs from its predecessor; folded to its lowest bit, byte k of
  // the word says whether sample j + k starts a run.
  const auto starts = [data](std::size_t j) {
    std::uint64_t here;
    std::uint64_t before;
    std::memcpy(&here, data + j, 8);
    std::memcpy(&before, data + j - 1, 8);
    std::uint64_t d = here ^ before;
    d |= d >> 4;
    d |= d >> 2;
    d |= d >> 1;
    return d & 0x0101010101010101u;
  };
  // Counted first, so that the offsets are written in place without a test per transition.
  std::size_t count = 0;
  std::size_t j = 1;
  // The byte sum of a word of 0/1 bytes, in its top byte.
  for (; n - j >= 8; j += 8) count += static_cast<std::size_t>((starts(j) * 0x0101010101010101u) >> 56);
  for (; j < n; ++j) count += data[j] != data[j - 1] ? 1 : 0;
  // Every element is written below, so the buffer is not cleared first (a long row would
  // zero megabytes only to overwrite them).
  size_for_overwrite(out, count + 2);
  std::size_t* to = out.data();
  to[0] = 0;
  std::size_t at = 1;  // a write at `at` is kept only by advancing it
  for (j = 1; n - j >= 8; j += 8) {
    const std::uint64_t marks = starts(j);
    if (marks == 0) continue;
    for (unsigned k = 0; k < 8; ++k) {
      to[at] = j + k;
      at += static_cast<std::size_t>((marks >> (8 * k)) & 1u);
    }
  }
  for (; j < n; ++j)
    if (data[j] != data[j - 1]) to[at++] = j;
  to[at] = n;
#endif
}

float refined_edge(std::size_t offset, std::span<const std::uint8_t> gray_row, bool reversed) {
  const std::size_t n = gray_row.size();
  if (offset == 0 || offset >= n) return static_cast<float>(offset);
  const auto at = [&](std::size_t x) {
    return static_cast<float>(reversed ? gray_row[n - 1 - x] : gray_row[x]);
  };
  const std::size_t lo = offset >= 2 ? offset - 2 : 0;
  const std::size_t hi = std::min(offset + 2, n);
  float maximum = 0.0f;
  float minimum = 255.0f;
  for (std::size_t x = lo; x < hi; ++x) {
    maximum = std::max(maximum, at(x));
    minimum = std::min(minimum, at(x));
  }
  const float before = at(offset - 1);
  const float after = at(offset);
  const float diff = after - before;
  float f = 0.5f;
  if (std::fabs(diff) > 1.0f) f = std::clamp(((maximum + minimum) / 2.0f - before) / diff, 0.0f, 1.0f);
  return static_cast<float>(offset) - 0.5f + f;
}

void refine_run_offsets_into(std::span<const std::size_t> offsets, std::span<const std::uint8_t> gray_row,
                             bool reversed, std::vector<float>& out) {
  if (offsets.size() <= 2) {
    out.assign(1, static_cast<float>(gray_row.size()));
    return;
  }
  // Every width is written below: resized without clearing first.
  size_for_overwrite(out, offsets.size() - 1);
  refine_run_offsets_to(offsets, gray_row, reversed, out);
}

void refine_run_offsets_to(std::span<const std::size_t> offsets, std::span<const std::uint8_t> gray_row,
                           bool reversed, std::span<float> out) {
  const float n = static_cast<float>(gray_row.size());
  if (out.size() != std::max<std::size_t>(offsets.size(), 2) - 1)
    throw std::invalid_argument("refine_run_offsets_to: not a width per run");
  if (offsets.size() <= 2) {
    out[0] = n;
    return;
  }
  float* to = out.data();
  const std::size_t size = gray_row.size();
  const std::uint8_t* row = gray_row.data();
  // refined_edge for an offset whose four samples offset - 2 .. offset + 1 all lie in the row,
  // with the samples of the row read forwards (step 1) or backwards; the same arithmetic.
  const auto interior = [&](std::size_t offset, auto step) {
    const std::uint8_t* p = step() > 0 ? row + offset : row + (size - 1 - offset);
    const auto at = [p, step](std::ptrdiff_t k) { return static_cast<float>(p[k * step()]); };
    const float v0 = at(-2), v1 = at(-1), v2 = at(0), v3 = at(1);
    const float maximum = std::max(std::max(std::max(std::max(0.0f, v0), v1), v2), v3);
    const float minimum = std::min(std::min(std::min(std::min(255.0f, v0), v1), v2), v3);
    const float diff = v2 - v1;
    float f = 0.5f;
    if (std::fabs(diff) > 1.0f) f = std::clamp(((maximum + minimum) / 2.0f - v1) / diff, 0.0f, 1.0f);
    return static_cast<float>(offset) - 0.5f + f;
  };
  const auto forward = [] { return std::ptrdiff_t{1}; };
  const auto backward = [] { return std::ptrdiff_t{-1}; };
  float previous = 0.0f;
  std::size_t i = 1;
#if defined(__SSE2__)
  // Four interior offsets at a time, one per float lane: the four samples around each
  // offset gathered and transposed, then the same maximum, minimum, difference, division
  // and clamp as `interior` (the selections written as compare-and-blend, so that every
  // lane takes the value the scalar form picks), and the widths as differences of
  // consecutive positions. Offsets below 2^31 convert exactly through 32-bit lanes, as they
  // do through the scalar conversion.
  if (size < (std::size_t{1} << 31)) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    const __m128 full = _mm_set1_ps(255.0f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128i zero_i = _mm_setzero_si128();
    const auto select = [](__m128 mask, __m128 a, __m128 b) {
      return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
    };
    // The four samples of an offset in the order v0 .. v3 as the bytes of one word.
    const auto samples = [&](std::size_t offset) {
      std::uint32_t word;
      if (!reversed) {
        std::memcpy(&word, row + offset - 2, 4);
      } else {
        const std::uint8_t* p = row + (size - 2 - offset);  // p[0..3] = v3 v2 v1 v0
        word = static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
               static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
      }
      return static_cast<int>(word);
    };
    const auto inside = [size](std::size_t offset) { return offset >= 2 && offset + 2 <= size; };
    while (i + 4 < offsets.size()) {
      const std::size_t o0 = offsets[i], o1 = offsets[i + 1], o2 = offsets[i + 2], o3 = offsets[i + 3];
      if (!(inside(o0) && inside(o1) && inside(o2) && inside(o3))) {
        // An offset at a row end: this one the plain way.
        const float position = reversed ? (inside(o0) ? interior(o0, backward) : refined_edge(o0, gray_row, true))
                                        : (inside(o0) ? interior(o0, forward) : refined_edge(o0, gray_row, false));
        to[i - 1] = position - previous;
        previous = position;
        ++i;
        continue;
      }
      // Word k holds the samples of offset k; bytes widened to 32-bit lanes, then transposed
      // so that vector j holds sample j of the four offsets.
      const __m128i words = _mm_set_epi32(samples(o3), samples(o2), samples(o1), samples(o0));
      const __m128i low = _mm_unpacklo_epi8(words, zero_i), high = _mm_unpackhi_epi8(words, zero_i);
      __m128 r0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero_i));
      __m128 r1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero_i));
      __m128 r2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero_i));
      __m128 r3 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero_i));
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      const __m128 v0 = r0, v1 = r1, v2 = r2, v3 = r3;
      // std::max(a, b) is b where a < b, else a, and maxps is b unless b < a: they differ only
      // where a and b are equal (or one is not a number), and then they are the same value,
      // as the samples and bounds here are whole numbers from 0 to 255 (no negative zero).
      // The same holds for std::min and minps.
      const __m128 maximum = _mm_max_ps(_mm_max_ps(_mm_max_ps(_mm_max_ps(zero, v0), v1), v2), v3);
      const __m128 minimum = _mm_min_ps(_mm_min_ps(_mm_min_ps(_mm_min_ps(full, v0), v1), v2), v3);
      const __m128 diff = _mm_sub_ps(v2, v1);
      const __m128 steep = _mm_cmpgt_ps(_mm_andnot_ps(sign, diff), one);
      // Halving by a product: x / 2 and x * 0.5 are the same value for every float, and a
      // product costs a fraction of a quotient.
      const __m128 q = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(_mm_add_ps(maximum, minimum), half), v1), diff);
      // std::clamp(q, 0, 1): 0 where q < 0, else 1 where 1 < q, else q. The lanes where it is
      // read (steep ones) hold a finite q; there max and min give the same position (they
      // can differ only in the sign of a zero, which adds nothing to the offset).
      const __m128 clamped = _mm_min_ps(_mm_max_ps(q, zero), one);
      const __m128 f = select(steep, clamped, half);
      const __m128 at = _mm_cvtepi32_ps(_mm_set_epi32(static_cast<int>(o3), static_cast<int>(o2),
                                                      static_cast<int>(o1), static_cast<int>(o0)));
      const __m128 position = _mm_add_ps(_mm_sub_ps(at, half), f);
      // Each position less the one before it (previous, then the lanes below), in lanes.
      const __m128 before =
          _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(position), 4)), _mm_set_ss(previous));
      _mm_storeu_ps(to + (i - 1), _mm_sub_ps(position, before));
      previous = _mm_cvtss_f32(_mm_shuffle_ps(position, position, _MM_SHUFFLE(3, 3, 3, 3)));
      i += 4;
    }
  }
#endif
  for (; i + 1 < offsets.size(); ++i) {
    const std::size_t offset = offsets[i];
    float position;
    if (offset >= 2 && offset + 2 <= size) position = reversed ? interior(offset, backward) : interior(offset, forward);
    else position = refined_edge(offset, gray_row, reversed);
    to[i - 1] = position - previous;
    previous = position;
  }
  to[offsets.size() - 2] = n - previous;
}

std::pair<std::vector<float>, std::vector<std::size_t>> refine_run_offsets(
    std::vector<std::size_t> offsets, std::span<const std::uint8_t> gray_row, bool reversed) {
  std::vector<float> widths;
  refine_run_offsets_into(offsets, gray_row, reversed, widths);
  return {std::move(widths), std::move(offsets)};
}

namespace binarization {

bool has_two_directions(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                        float cx, float cy, float radius) {
  using quorvel::numeric::floor_saturate;
  using quorvel::numeric::saturate;
  if (width < 3 || height < 3) return true;
  if (height > std::numeric_limits<std::size_t>::max() / width || image.size() < width * height)
    throw std::invalid_argument("has_two_directions: image shorter than width * height");
  const auto w = static_cast<std::int64_t>(std::min<std::size_t>(width, INT64_MAX / 2));
  const auto h = static_cast<std::int64_t>(std::min<std::size_t>(height, INT64_MAX / 2));
  const std::int64_t x0 = std::max<std::int64_t>(floor_saturate<std::int64_t>(cx - radius), 1);
  const std::int64_t x1 = std::clamp<std::int64_t>(saturate<std::int64_t>(std::ceil(cx + radius)), 1, w - 1);
  const std::int64_t y0 = std::max<std::int64_t>(floor_saturate<std::int64_t>(cy - radius), 1);
  const std::int64_t y1 = std::clamp<std::int64_t>(saturate<std::int64_t>(std::ceil(cy + radius)), 1, h - 1);
  const std::size_t step_words = std::max<std::size_t>(saturate<std::size_t>(radius) / 12, 1);
  const auto step = static_cast<std::int64_t>(std::min<std::size_t>(step_words, INT64_MAX / 4));
  if (x1 <= x0 || y1 <= y0) return true;
  // The grid holds at most a few thousand points, so these sums stay far inside 32 bits.
  std::int64_t sxx = 0;
  std::int64_t syy = 0;
  std::int64_t sxy = 0;
  const auto g = [&](std::int64_t x, std::int64_t y) {
    return static_cast<std::int64_t>(image[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)]);
  };
  for (std::int64_t y = y0; y < y1; y += step) {
    for (std::int64_t x = x0; x < x1; x += step) {
      const std::int64_t gx = g(x + 1, y) - g(x - 1, y);
      const std::int64_t gy = g(x, y + 1) - g(x, y - 1);
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
    }
  }
  if (sxx + syy < 12) return true;
  return std::hypot(static_cast<float>(sxx - syy), static_cast<float>(2 * sxy)) <
         0.9f * static_cast<float>(sxx + syy);
}

const std::vector<std::uint32_t>* RunTable::find(std::size_t row) const {
  const auto it = std::lower_bound(rows.begin(), rows.end(), row,
                                   [](const RunRow& entry, std::size_t r) { return entry.row < r; });
  if (it == rows.end() || it->row != row) return nullptr;
  return &it->offsets;
}

Images::Images(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height)
    : width_(width), height_(height) {
  if (width != 0 && height > std::numeric_limits<std::size_t>::max() / width)
    throw std::invalid_argument("Images: width * height overflows");
  if (gray.size() < width * height) throw std::invalid_argument("Images: gray image too short");
  gray_ = gray.first(width * height);
  bits_ = width * height > whole_pixels;
}

namespace {

// Bit i % 64 of word i / 64 set for each byte i of the image other than 0.
void pack_into(std::span<const std::uint8_t> image, std::vector<std::uint64_t>& out) {
  const std::size_t n = image.size();
  out.resize((n + 63) / 64);
  for (std::size_t w = 0; 64 * w < n; ++w)
    out[w] = quorvel::bits::nonzero_bits(image.data() + 64 * w, std::min<std::size_t>(64, n - 64 * w));
}

// The eight bytes (0 or 1) of the eight bits of a byte, the lowest bit in the first byte.
constexpr std::array<std::uint64_t, 256> byte_spread = [] {
  std::array<std::uint64_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v)
    for (unsigned j = 0; j < 8; ++j) {
      const unsigned at = std::endian::native == std::endian::little ? j : 7 - j;
      table[v] |= static_cast<std::uint64_t>((v >> j) & 1u) << (8 * at);
    }
  return table;
}();

// One byte of 0 or 1 for each of the n bits, each bit read inverted when `inverse` is set.
void unpack_into(const std::vector<std::uint64_t>& bits, std::size_t n, bool inverse, std::vector<std::uint8_t>& out) {
  out.resize(n);
  std::uint8_t* const p = out.data();
  const std::uint64_t flip = inverse ? ~std::uint64_t{0} : 0;
  std::size_t w = 0;
  for (; 64 * w + 64 <= n; ++w) {
    const std::uint64_t word = bits[w] ^ flip;
    for (unsigned k = 0; k < 8; ++k) {
      const std::uint64_t spread = byte_spread[(word >> (8 * k)) & 0xFFu];
      std::memcpy(p + 64 * w + 8 * k, &spread, 8);
    }
  }
  for (std::size_t i = 64 * w; i < n; ++i) p[i] = static_cast<std::uint8_t>(((bits[w] ^ flip) >> (i % 64)) & 1u);
}

}  // namespace

const std::vector<std::uint8_t>& Images::get(std::size_t index) {
  if (index >= made_.size()) throw std::out_of_range("Images::get: no such binarisation");
  const bool inverse = index == 2 || index == 3 || index == 5;
  const std::size_t base = index == 5 ? 4 : inverse ? index - 2 : index;
  const std::size_t slot = slot_of(base);
  if (!bits_) {
    // Whole bases; the inverse last asked for in the shared buffer.
    if (!based_[slot]) build(base);
    made_[index] = true;
    if (!inverse) return whole_[slot];
    if (held_index_ != index) {
      const std::vector<std::uint8_t>& from = whole_[slot];
      held_.resize(from.size());
      // Plain pointers: a byte store through the vectors could alias their own fields, which
      // would keep the loop from being vectorised.
      const std::uint8_t* const p = from.data();
      std::uint8_t* const q = held_.data();
      const std::size_t n = from.size();
      for (std::size_t i = 0; i < n; ++i) q[i] = static_cast<std::uint8_t>(1 - p[i]);
      held_index_ = index;
    }
    return held_;
  }
  if (held_index_ != index) {
    const std::size_t other = inverse ? base : base == 4 ? 5 : base + 2;
    if (!based_[slot]) build(base);
    if (held_index_ != index && held_index_ != other) {
      unpack_into(packed_[slot], width_ * height_, inverse, held_);
    } else if (held_index_ == other) {
      // The buffer holds the image's inverse: inverting it is the same pass, in place.
      std::uint8_t* const p = held_.data();
      const std::size_t n = held_.size();
      for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(1 - p[i]);
    }
    held_index_ = index;
  }
  made_[index] = true;
  return held_;
}

void Images::build(std::size_t base) {
  if (base == 4 && qr_contrast_ != 2) throw std::logic_error("Images::get: no dark-class contrast");
  const std::size_t slot = slot_of(base);
  // Whole, the base's own buffer; as bits, the held image's buffer, overwritten (what it
  // held is unpacked again when asked for).
  std::vector<std::uint8_t>& out = bits_ ? held_ : whole_[slot];
  if (bits_) held_index_ = none_held;
  if (base == 4) {
    mark_at_most(gray_, dark_threshold_, out);
  } else {
    qr_detect::binarize_into(gray_, width_, height_, base == 1, out);
  }
  if (bits_) {
    held_index_ = base;
    pack_into(held_, packed_[slot]);
  }
  based_[slot] = true;
  made_[base] = true;
}

Images::WithRuns Images::get_with_runs(std::size_t index, std::size_t row_step) {
  const std::vector<std::uint8_t>& image = get(index);
  const std::size_t which = index >= 4 ? 2 : index % 2;
  if (!tables_[which]) tables_[which].emplace();
  RunTable& table = *tables_[which];
  if (row_step == 0 || width_ >= (std::size_t{1} << 32) || table.limited) return {image, table};

  table.scratch_entries = std::max(table.scratch_entries, width_ + 1);
  table.scratch.reserve(table.scratch_entries);
  const std::size_t scratch_bytes = 8 * table.scratch_entries;
  if (24 * table.rows.capacity() + table.used_bytes + scratch_bytes > table.budget) {
    table.limited = true;
    return {image, table};
  }
  for (std::size_t r = 0; r < height_;) {
    const auto at = std::lower_bound(table.rows.begin(), table.rows.end(), r,
                                     [](const RunRow& entry, std::size_t row) { return entry.row < row; });
    if (at == table.rows.end() || at->row != r) {
      if (!table.rows.empty() && table.rows.size() >= RunTable::max_rows) {
        table.limited = true;
        break;
      }
      transition_offsets_into(std::span(image).subspan(r * width_, width_), table.scratch);
      const std::size_t capacity = table.rows.capacity();
      const std::size_t capacity_after =
          table.rows.size() < capacity ? capacity : (capacity == 0 ? 2 : 2 * capacity);
      if (24 * capacity_after + table.used_bytes + 4 * table.scratch.size() + scratch_bytes > table.budget) {
        table.limited = true;
        break;
      }
      // Grow the row list exactly as accounted.
      const std::ptrdiff_t position = at - table.rows.begin();
      if (capacity_after != capacity) table.rows.reserve(capacity_after);
      RunRow entry{r, std::vector<std::uint32_t>(table.scratch.begin(), table.scratch.end())};
      table.rows.insert(table.rows.begin() + position, std::move(entry));
      table.used_bytes += 4 * table.scratch.size();
    }
    if (height_ - r <= row_step) break;
    r += row_step;
  }
  return {image, table};
}

void Images::release_dark_class() {
  // Assigning {} to a vector would clear it and keep its storage: each is swapped with an
  // empty one so that the storage is given back.
  std::vector<std::uint8_t>().swap(whole_[2]);
  std::vector<std::uint64_t>().swap(packed_[2]);
  based_[2] = false;
  // The held image stays when it is not of the dark class: images 0 to 3 do not change, and
  // the next reader may ask for the one held (its buffer is of the next image's size anyway).
  if (held_index_ == 4 || held_index_ == 5) held_index_ = none_held;
  made_[4] = made_[5] = false;
  tables_[2].reset();
}

void Images::release() {
  std::vector<std::uint8_t>().swap(held_);
  held_index_ = none_held;
  for (auto& image : whole_) std::vector<std::uint8_t>().swap(image);
  for (auto& bits : packed_) std::vector<std::uint64_t>().swap(bits);
  based_ = {};
  for (auto& table : tables_) table.reset();
  made_ = {};
}

bool Images::has_qr_contrast() {
  if (qr_contrast_ != 0) return qr_contrast_ == 2;
  const Histogram h = histogram(gray_);
  const std::optional<std::uint8_t> level = otsu_level(h);
  if (!level) {
    qr_contrast_ = 1;
    return false;
  }
  std::size_t lo = 0;
  while (lo < *level && h[lo] == 0) ++lo;
  if (*level - lo < 6) {
    qr_contrast_ = 1;
    dark_threshold_ = *level;
    return false;
  }
  const std::optional<std::uint8_t> dark = otsu_level(h, *level);
  if (dark) {
    qr_contrast_ = 2;
    dark_threshold_ = *dark;
  } else {
    qr_contrast_ = 1;
  }
  return qr_contrast_ == 2;
}

bool Images::local_is_global() {
  if (local_equals_global_ == 2) {
    if (!bits_) {
      local_equals_global_ = get(0) == get(1) ? 1 : 0;
    } else {
      // Compared as bits, so that the image a reader holds stays as it is: a base not built
      // yet is built in the held image's buffer, which then gets that image back.
      const std::size_t was = held_index_;
      for (const std::size_t base : {std::size_t{0}, std::size_t{1}})
        if (!based_[base]) build(base);
      if (was != none_held && was != held_index_) get(was);
      made_[0] = made_[1] = true;
      local_equals_global_ = packed_[0] == packed_[1] ? 1 : 0;
    }
  }
  return local_equals_global_ == 1;
}

LineCache::LineCache(std::span<const std::uint8_t> image, std::size_t width, std::size_t height) {
  if (width != 0 && height > std::numeric_limits<std::size_t>::max() / width)
    throw std::invalid_argument("LineCache: width * height overflows");
  if (image.size() < width * height) throw std::invalid_argument("LineCache: image too short");
  if (width == 0 || height == 0) return;
  image_ = image.data();
  width_ = width;
  height_ = height;
}

std::uint8_t* LineCache::level_slot(std::span<const std::uint8_t> line, const LinePlace& place) {
  // A byte per row and column; an image with more of them than this (a thin one, whose
  // lines each reader visits once or not at all) keeps none.
  constexpr std::size_t most = std::size_t{1} << 16;
  if (image_ == nullptr || place.image != image_) return nullptr;
  const std::size_t count = place.column ? width_ : height_;
  const std::size_t length = place.column ? height_ : width_;
  if (place.index >= count || line.size() != length || count > most) return nullptr;
  std::vector<std::uint8_t>& levels = place.column ? column_levels_ : row_levels_;
  if (levels.empty()) levels.assign(count, unknown_level);
  return &levels[place.index];
}

void LineCache::threshold_into(std::span<const std::uint8_t> line, std::size_t mode, const LinePlace& place,
                               std::vector<std::uint8_t>& out) {
  std::uint8_t* const slot = mode == 0 ? level_slot(line, place) : nullptr;
  if (slot == nullptr) {
    barcode_multiformat::threshold_into(line, mode, out);
    return;
  }
  if (*slot == unknown_level) *slot = samples_level(line, 255, 0).value_or(128);
  mark_at_most(line, *slot, out);
}

const LineCache::Line& LineCache::bits(std::span<const std::uint8_t> line, std::size_t mode,
                                       const LinePlace& place) {
  if (mode > 1) throw std::out_of_range("LineCache::bits: no such mode");
  Line& entry = lines_[mode];
  const std::span<const std::uint8_t> held = samples_of(mode);
  if (held_[mode] && std::equal(line.begin(), line.end(), held.begin(), held.end())) return entry;
  held_[mode] = false;
  const std::size_t other = 1 - mode;
  if (borrowed_[other]) {
    // The other entry keeps the line it is of: the samples it borrowed become its own.
    lines_[other].samples.swap(entry.samples);
    borrowed_[other] = false;
  }
  // Both threshold modes are asked for the same lines: the other entry's samples are the key
  // for this one too when they are the same line (compared in full, as a look-up does).
  const std::span<const std::uint8_t> other_samples = samples_of(other);
  const bool same_as_other =
      held_[other] && std::equal(line.begin(), line.end(), other_samples.begin(), other_samples.end());
  // A line of the image is read there, copied nowhere (as is one equal to the other entry's
  // line of the image); another is copied, unless the other entry holds it already.
  in_image_line_[mode] = lies_in_image(line)                ? line
                         : same_as_other && in_image(other) ? in_image_line_[other]
                                                            : std::span<const std::uint8_t>{};
  borrowed_[mode] = !in_image(mode) && same_as_other;
  if (!in_image(mode) && !borrowed_[mode]) entry.samples.assign(line.begin(), line.end());
  else if (line.size() >= long_line) std::vector<std::uint8_t>().swap(entry.samples);
  threshold_into(line, mode, place, entry.bits);
  entry.split = false;
  entry.refined = false;
  held_[mode] = true;
  return entry;
}

void LineCache::forget_runs(std::size_t mode) {
  if (mode > 1) throw std::out_of_range("LineCache::forget_runs: no such mode");
  Line& line = lines_[mode];
  keep_spare(line.offsets);
  keep_spare(line.widths);
  line.split = false;
  line.refined = false;
}

void LineCache::forget_widths(std::size_t mode) {
  if (mode > 1) throw std::out_of_range("LineCache::forget_widths: no such mode");
  keep_spare(lines_[mode].widths);
  lines_[mode].refined = false;
}

void LineCache::forget(std::size_t mode) {
  if (mode > 1) throw std::out_of_range("LineCache::forget: no such mode");
  forget_runs(mode);
  const std::size_t other = 1 - mode;
  if (borrowed_[other]) {
    // The other entry keeps the line it is of: the samples it borrowed become its own.
    lines_[other].samples.swap(lines_[mode].samples);
    borrowed_[other] = false;
  }
  std::vector<std::uint8_t>().swap(lines_[mode].samples);
  std::vector<std::uint8_t>().swap(lines_[mode].bits);
  held_[mode] = false;
  borrowed_[mode] = false;
  in_image_line_[mode] = {};
}

void LineCache::release() {
  for (Line& line : lines_) {
    keep_spare(line.offsets);
    keep_spare(line.widths);
  }
  lines_ = {};
  held_ = {};
  borrowed_ = {};
  in_image_line_ = {};
}

void LineCache::release(std::vector<std::uint8_t>& first, std::vector<std::uint8_t>& second) {
  std::array<std::vector<std::uint8_t>*, 2> to{&first, &second};
  std::size_t next = 0;
  for (Line& line : lines_) {
    if (line.bits.capacity() <= to[next]->capacity()) continue;
    to[next]->swap(line.bits);
    if (++next == to.size()) break;
  }
  release();
}

bool LineCache::lies_in_image(std::span<const std::uint8_t> line) const {
  if (image_ == nullptr || line.empty()) return false;
  // Compared as addresses: a line from elsewhere is never taken for one of the image.
  const auto begin = reinterpret_cast<std::uintptr_t>(image_);
  const auto at = reinterpret_cast<std::uintptr_t>(line.data());
  return at >= begin && at - begin <= width_ * height_ && line.size() <= width_ * height_ - (at - begin);
}

LineCache::Line& LineCache::own(const Line& entry) {
  if (&entry == &lines_[0]) return lines_[0];
  if (&entry == &lines_[1]) return lines_[1];
  throw std::invalid_argument("LineCache: not an entry of this cache");
}

const LineCache::Line& LineCache::runs(const Line& entry) {
  Line& line = own(entry);
  if (!line.split) {
    take_spare(line.offsets);
    transition_offsets_into(line.bits, line.offsets);
    line.split = true;
  }
  return line;
}

const LineCache::Line& LineCache::refined(const Line& entry) {
  Line& line = own(entry);
  runs(line);
  if (!line.refined) {
    take_spare(line.widths);
    refine_run_offsets_into(line.offsets, samples_of(&line == &lines_[0] ? 0 : 1), false, line.widths);
    line.refined = true;
  }
  return line;
}

}  // namespace binarization
}  // namespace barcode_multiformat
