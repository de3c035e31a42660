#include "multiformat/linear/retail_gray.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.hpp"
#include "multiformat/binarization.hpp"
#include "multiformat/linear/decode.hpp"
#include "multiformat/records.hpp"

namespace barcode_multiformat {

namespace retail_profile {

void sharpen_row_into(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out) {
  const std::size_t n = row.size();
  size_for_overwrite(out, n);
  if (n <= 1) {
    std::copy(row.begin(), row.end(), out.begin());
    return;
  }
  auto at = [&](std::ptrdiff_t i) -> std::int16_t {
    const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(n) - 1;
    return row[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, last))];
  };
  const auto edge = [&](std::size_t k) {
    const auto i = static_cast<std::ptrdiff_t>(k);
    // At most 18 x 255 + 4 and at least -10 x 255: the sum fits 16 bits.
    const auto q = static_cast<std::int16_t>(18 * at(i) - 4 * at(i - 1) - 4 * at(i + 1) - at(i - 2) - at(i + 2) + 4);
    const int v = q / 8;  // rounds toward zero
    out[k] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
  };
  if (n < 5) {
    for (std::size_t k = 0; k < n; ++k) edge(k);
    return;
  }
  edge(0);
  edge(1);
  // Every sample whose four neighbours lie in the row: the same integer sum without the
  // clamped indices, through plain pointers and a bound of its own (a byte store could
  // otherwise change n, which the lambdas above hold by reference, and the loop would read
  // it again at every sample). The sum lies in [-2550, 4594], so it fits 16-bit lanes, and
  // clamping q / 8 (rounded toward zero) to [0, 255] gives what clamping q >> 3 (rounded
  // down) does: the two differ only for a negative q, where both clamp to 0.
  const std::uint8_t* from = row.data();
  std::uint8_t* to = out.data();
  const std::size_t interior_end = n - 2;
  std::size_t k = 2;
#if defined(__SSE2__)
  {
    const __m128i zero = _mm_setzero_si128();
    const __m128i four = _mm_set1_epi16(4);
    const __m128i eighteen = _mm_set1_epi16(18);
    const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    // Eight sums from the five neighbourhoods' bytes, each widened to 16 bits by `widen`.
    const auto sums = [&](__m128i l2, __m128i l1, __m128i c, __m128i r1, __m128i r2) {
      const __m128i centre = _mm_mullo_epi16(c, eighteen);
      const __m128i near = _mm_slli_epi16(_mm_add_epi16(l1, r1), 2);
      const __m128i far = _mm_add_epi16(l2, r2);
      return _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_sub_epi16(centre, near), far), four), 3);
    };
    for (; k + 16 + 2 <= n; k += 16) {
      const __m128i l2 = load(from + k - 2), l1 = load(from + k - 1), c = load(from + k), r1 = load(from + k + 1),
                    r2 = load(from + k + 2);
      const __m128i low = sums(_mm_unpacklo_epi8(l2, zero), _mm_unpacklo_epi8(l1, zero), _mm_unpacklo_epi8(c, zero),
                               _mm_unpacklo_epi8(r1, zero), _mm_unpacklo_epi8(r2, zero));
      const __m128i high = sums(_mm_unpackhi_epi8(l2, zero), _mm_unpackhi_epi8(l1, zero), _mm_unpackhi_epi8(c, zero),
                                _mm_unpackhi_epi8(r1, zero), _mm_unpackhi_epi8(r2, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_packus_epi16(low, high));
    }
  }
#endif
  for (; k < interior_end; ++k) {
    const int q = 18 * from[k] - 4 * from[k - 1] - 4 * from[k + 1] - from[k - 2] - from[k + 2] + 4;
    const int v = q / 8;
    to[k] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  edge(n - 2);
  edge(n - 1);
}

std::vector<std::uint8_t> sharpen_row(std::span<const std::uint8_t> row) {
  std::vector<std::uint8_t> out;
  sharpen_row_into(row, out);
  return out;
}

namespace {

// Follows a maximum from sample `at` on, of the samples XOR `flip` (0xFF: the minimum of
// the samples themselves): a sample at or above `value` moves it there (`position` to its
// index), and the first sample 8 or more below it ends the walk, whose index comes back
// (n when none does). One test per sample decides the walk; the extremum moves without a
// branch. (Sixteen samples at a time in vector lanes was slower on noisy rows, where the
// extremum turns every few samples.)
std::size_t follow_extremum(const std::uint8_t* data, std::size_t at, std::size_t n, std::uint8_t flip, int& value,
                            std::size_t& position) {
  for (; at < n; ++at) {
    const int x = data[at] ^ flip;
    if (value - x >= 8) return at;
    position = x >= value ? at : position;
    value = std::max(value, x);
  }
  return n;
}

// The local extrema of a row with a hysteresis of 8 gray levels, in order: record(p, v) for
// each, at its sample p with its value v.
template <class Record>
void walk_extrema(std::span<const std::uint8_t> row, Record&& record) {
  const std::size_t n = row.size();
  enum class Track { undecided, max, min };
  Track track = Track::undecided;
  std::size_t max_p = 0, min_p = 0;
  int max_v = row[0], min_v = row[0];

  std::size_t i = 0;
  // Until the first extremum both are tracked.
  for (; i < n && track == Track::undecided; ++i) {
    const int x = row[i];
    if (track != Track::min) {
      if (x >= max_v) {
        max_v = x;
        max_p = i;
      } else if (max_v - x >= 8) {
        record(max_p, max_v);
        min_v = x;
        min_p = i;
        track = Track::min;
        continue;
      }
    }
    if (track != Track::max) {
      if (x <= min_v) {
        min_v = x;
        min_p = i;
      } else if (x - min_v >= 8) {
        record(min_p, min_v);
        max_v = x;
        max_p = i;
        track = Track::max;
      }
    }
  }
  // From there one of them at a time, each up to the sample that turns it.
  const std::uint8_t* data = row.data();
  while (i < n) {
    if (track == Track::max) {
      i = follow_extremum(data, i, n, 0x00, max_v, max_p);
      if (i == n) break;
      record(max_p, max_v);
      min_v = data[i];
      min_p = i;
      track = Track::min;
    } else {
      // The minimum is followed as the maximum of the samples' complements.
      int flipped = 255 - min_v;
      i = follow_extremum(data, i, n, 0xFF, flipped, min_p);
      min_v = 255 - flipped;
      if (i == n) break;
      record(min_p, min_v);
      max_v = data[i];
      max_p = i;
      track = Track::max;
    }
    ++i;
  }
  if (track == Track::max) record(max_p, max_v);
  else record(min_p, min_v);
}

}  // namespace

void runs_into(std::span<const std::uint8_t> row, ProfileRuns& out, bool with_bits) {
  out.bits.clear();
  out.widths.clear();
  out.edges.clear();
  out.first_dark = out.last_dark = false;
  const std::size_t n = row.size();
  if (n >= binarization::long_line) {
    // A long row's extrema are counted first, so that its edges and widths take blocks of
    // their size at once instead of growing by doubling, each growth copying what it holds
    // into a block not yet touched. Every extremum past the first adds at most one edge and
    // one width, and the row's end one more of each: `count` widths and, with the leading 0,
    // count + 1 edges. A block the caller lends that is large enough is kept (a pass's
    // widths have one per run, as many as the extrema of a clean row).
    std::size_t count = 0;
    walk_extrema(row, [&count](std::size_t, int) { ++count; });
    const auto room = [](auto& v, std::size_t size) {
      if (v.capacity() < size) std::remove_reference_t<decltype(v)>().swap(v);
      v.reserve(size);
    };
    room(out.widths, count);
    room(out.edges, count + 1);
  }
  out.edges.push_back(0);
  if (n == 0) return;

  // The widths buffer holds the sub-pixel edges first and is turned into widths at the end.
  bool have_prev = false, first_lower = false;
  std::size_t prev_p = 0;
  int prev_v = 0;
  std::size_t extrema = 0;

  walk_extrema(row, [&](std::size_t p, int v) {
    if (have_prev) {
      if (extrema == 1) first_lower = prev_v < v;
      const float t = static_cast<float>(prev_v + v) / 2.0f;
      for (std::size_t j = prev_p + 1; j <= p; ++j) {
        const float a = row[j - 1], b = row[j];
        if ((t <= a) != (t <= b)) {
          out.widths.push_back(static_cast<float>(j - 1) + (t - a) / (b - a));
          out.edges.push_back(j);
          break;
        }
      }
    }
    have_prev = true;
    prev_p = p;
    prev_v = v;
    ++extrema;
  });

  const bool first_dark = extrema >= 2 && first_lower;
  // Sub-pixel edges bracketed by 0 and n become widths.
  float previous = 0.0f;
  for (float& w : out.widths) {
    const float edge = w;
    w = edge - previous;
    previous = edge;
  }
  out.widths.push_back(static_cast<float>(n) - previous);
  out.edges.push_back(n);
  const std::size_t runs = out.edges.size() - 1;
  out.first_dark = first_dark;
  out.last_dark = ((runs - 1) % 2 == 0) == first_dark;
  if (!with_bits) return;

  // Every sample lies in one run, so the bits are resized without clearing. A run is written
  // sixteen bytes at a time from its start; what a store writes past the run's end is
  // overwritten by the runs after it (the runs come in order), and a store that would pass
  // the row's end is written byte by byte. Most runs are a few samples long, where a fill
  // call per run costs more than the bytes.
  size_for_overwrite(out.bits, n);
  std::uint8_t* bits = out.bits.data();
  const std::size_t* edges = out.edges.data();
  for (std::size_t k = 0; k < runs; ++k) {
    const bool dark = (k % 2 == 0) == first_dark;
    const std::uint8_t value = dark ? 1 : 0;
    const std::uint64_t words[2] = {dark ? 0x0101010101010101u : 0, dark ? 0x0101010101010101u : 0};
    std::size_t j = edges[k];
    const std::size_t end = edges[k + 1];
    for (; j < end && n - j >= 16; j += 16) std::memcpy(bits + j, words, 16);
    for (; j < end; ++j) bits[j] = value;
  }
}

ProfileRuns runs(std::span<const std::uint8_t> row) {
  ProfileRuns out;
  runs_into(row, out);
  return out;
}

}  // namespace retail_profile

namespace retail_gray {

namespace {

// Standard normal distribution function by Simpson's rule with 16 intervals.
float phi(float z) {
  if (z <= -6.0f) return 0.0f;
  if (z >= 6.0f) return 1.0f;
  const float h = z / 16.0f;
  auto f = [](float u) { return std::exp(-u * u / 2.0f) / 2.5066283f; };
  float sum = f(0.0f) + f(16.0f * h);
  for (int i = 1; i < 16; ++i) sum += (i % 2 == 1 ? 4.0f : 2.0f) * f(static_cast<float>(i) * h);
  return 0.5f + (h / 3.0f) * sum;
}

// Element widths of the left-hand odd-parity digits, space first.
constexpr std::uint8_t a_set[10][4] = {{3, 2, 1, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {1, 4, 1, 1}, {1, 1, 3, 2},
                                       {1, 2, 3, 1}, {1, 1, 1, 4}, {1, 3, 1, 2}, {1, 2, 1, 3}, {3, 1, 1, 2}};

templates::Bank build() {
  templates::Bank bank{};
  constexpr float sigmas[5] = {0.3f, 0.45f, 0.6f, 0.8f, 1.0f};
  constexpr float shifts[3] = {-0.2f, 0.0f, 0.2f};
  std::size_t at = 0;
  for (const float sigma : sigmas) {
    for (const float delta : shifts) {
      for (std::uint8_t d = 0; d < 10; ++d) {
        DigitTemplate& t = bank[at++];
        t.digit = d;
        const int w1 = a_set[d][0], w2 = a_set[d][1], w3 = a_set[d][2];
        for (std::size_t j = 0; j < 42; ++j) {
          const float x = (static_cast<float>(j) + 0.5f) / 6.0f - delta;
          auto c = [&](int k) { return phi((x - static_cast<float>(k)) / sigma); };
          t.samples[j] = 1.0f - c(0) + c(w1) - c(w1 + w2) + c(w1 + w2 + w3) - c(7);
        }
        normalize(t.samples);
      }
    }
  }
  return bank;
}

}  // namespace

const templates::Bank& templates::built_bank() {
  // Built once on first use and never destroyed: a scan on another thread may still read
  // the bank while the process runs its exit handlers.
  static const Bank* const bank = new Bank(build());
  return *bank;
}

float normalize(std::span<float, 42> samples) {
  float sum = 0.0f;
  for (const float s : samples) sum += s;
  const float mean = sum / 42.0f;
  float energy = 0.0f;
  for (float& s : samples) {
    s -= mean;
    energy += s * s;
  }
  const float scale = std::max(std::sqrt(energy), 0.000001f);
  for (float& s : samples) s /= scale;
  return energy;
}

std::optional<GrayRead> decode(std::span<const std::uint8_t> row, std::span<const float> runs,
                               std::size_t start, bool reversed) {
  const std::size_t n = row.size();
  if (n < 2 || runs.size() < start + 43 || start > runs.size()) return std::nullopt;
  const auto& bank = templates::BANK.get();
  std::array<std::uint8_t, 8> digits{};
  float error = 0.0f;
  // Position of run i: the sum of the widths before it, kept running.
  float position = 0.0f;
  std::size_t summed = 0;
  for (std::size_t g = 0; g < 8; ++g) {
    const std::size_t i = start + 3 + 4 * g + (g >= 4 ? 5 : 0);
    for (; summed < i; ++summed) position += runs[summed];
    const float u = runs[i] + runs[i + 1] + runs[i + 2] + runs[i + 3];
    if (!(u >= 7.0f)) return std::nullopt;

    std::array<float, 42> v{};
    const float last = static_cast<float>(n - 2);
    for (std::size_t l = 0; l < 42; ++l) {
      const float x = std::clamp(position + (static_cast<float>(l) + 0.5f) * u / 42.0f, 0.0f, last);
      const auto m = quorvel::numeric::floor_saturate<std::size_t>(x);
      const float f = x - static_cast<float>(m);
      float value;
      if (reversed) value = static_cast<float>(row[n - 2 - m]) * f + static_cast<float>(row[n - 1 - m]) * (1.0f - f);
      else value = static_cast<float>(row[m]) * (1.0f - f) + static_cast<float>(row[m + 1]) * f;
      v[l] = g < 4 ? -value : value;
    }
    if (normalize(v) < 672.0f) return std::nullopt;

    std::array<float, 10> score;
    score.fill(-1.0f);
    for (const DigitTemplate& t : bank) {
      float dot = 0.0f;
      for (std::size_t l = 0; l < 42; ++l) dot += v[l] * t.samples[l];
      score[t.digit] = std::max(score[t.digit], dot);
    }
    // Best and second best, the lower digit first among equal scores.
    std::size_t best = 0;
    for (std::size_t d = 1; d < 10; ++d)
      if (score[d] > score[best]) best = d;
    float second = -2.0f;
    for (std::size_t d = 0; d < 10; ++d)
      if (d != best) second = std::max(second, score[d]);
    if (!(score[best] >= 0.92f && score[best] - second >= 0.015f)) return std::nullopt;
    digits[g] = static_cast<std::uint8_t>(best);
    error = std::max(error, 1.0f - score[best]);
  }
  const unsigned sum = 3u * (digits[0] + digits[2] + digits[4] + digits[6]) + (digits[1] + digits[3] + digits[5] + digits[7]);
  if (sum % 10 != 0) return std::nullopt;
  GrayRead read;
  for (const auto d : digits) read.text.push_back(static_cast<char>('0' + d));
  read.error = error;
  return read;
}

}  // namespace retail_gray

RecoveryResult recovery_gray(std::span<const std::uint8_t> row, std::size_t budget) {
  RecoveryResult result;
  const std::size_t n = row.size();
  if (n < 64 || n > 4096 || budget == 0) return result;
  retail_profile::ProfileRuns r = retail_profile::runs(row);
  const std::size_t e = r.widths.size();
  if (e < 45 || e > 512) return result;

  std::vector<double> prefix(e + 1, 0.0);
  for (std::size_t k = 0; k < e; ++k) prefix[k + 1] = prefix[k] + static_cast<double>(r.widths[k]);

  std::vector<float> widths = r.widths;
  std::vector<linear::Read> reads;
  for (const bool reversed : {false, true}) {
    if (reversed) std::reverse(widths.begin(), widths.end());
    const bool first_dark = (reversed ? r.bits[n - 1] : r.bits[0]) == 1;
    bool cap = false;
    reads.clear();
    linear::decode_into(widths, first_dark, format::ean8, true, cap, reads);
    for (linear::Read& read : reads) {
      if (!read.complete) {
        if (result.rechecks >= budget) break;
        ++result.rechecks;
        auto gray = retail_gray::decode(row, widths, read.start, reversed);
        if (!gray) continue;
        read.text = std::move(gray->text);
        read.error = gray->error;
        read.complete = true;
      }
      const std::size_t first = reversed ? e - read.end : read.start;
      const std::size_t last = reversed ? e - read.start : read.end;
      if (read.error <= 0.14f && first < last && read.text.size() == 8 && result.reads.size() < 64) {
        result.reads.push_back({read.text, prefix[first] - 0.5, prefix[last] - 0.5, read.error});
      }
    }
  }
  return result;
}

}  // namespace barcode_multiformat
