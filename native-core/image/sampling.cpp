#include "native-core/image/sampling.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>

#include "common/numeric.hpp"
#include "common/pixel.hpp"
#include "common/total_order.hpp"
#include "native-core/image/packed.hpp"
#include "native-core/image/segment_read.hpp"

namespace QUORVEL_NATIVE_NS::sampling {

namespace {

namespace numeric = quorvel::numeric;

using quorvel::total_order::from_order_key;
using quorvel::total_order::order_key;

// Number of coarse buckets of one counting pass of the selection: the key range is cut into
// this many equal power-of-two slices, so one pass takes eight bits of the range away.
constexpr unsigned select_bucket_bits = 8;
constexpr std::size_t select_buckets = std::size_t{1} << select_bucket_bits;
// Below this many keys a comparison selection is cheaper than another counting pass.
constexpr std::size_t select_small = 48;

struct KeyRange {
  std::int32_t low, high;
};

inline KeyRange key_range(const std::int32_t* k, std::size_t n) {
  std::int32_t low = k[0], high = k[0];
  for (std::size_t i = 1; i < n; ++i) {
    low = std::min(low, k[i]);
    high = std::max(high, k[i]);
  }
  return {low, high};
}

// Shift that maps key - low, for keys in [low, high], onto the buckets.
inline unsigned bucket_shift(KeyRange r) {
  const auto width = static_cast<unsigned>(
      std::bit_width(static_cast<std::uint32_t>(r.high) - static_cast<std::uint32_t>(r.low)));
  return width > select_bucket_bits ? width - select_bucket_bits : 0;
}

inline std::size_t bucket_of(std::int32_t key, std::int32_t low, unsigned shift) {
  return (static_cast<std::uint32_t>(key) - static_cast<std::uint32_t>(low)) >> shift;
}

// Counts of the keys per bucket, in two interleaved tables so that runs of equal keys do not
// wait on one counter; the caller adds the two.
inline void count_buckets(const std::int32_t* k, std::size_t n, std::int32_t low, unsigned shift,
                          std::array<std::uint16_t, select_buckets>& even,
                          std::array<std::uint16_t, select_buckets>& odd) {
  even.fill(0);
  odd.fill(0);
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    ++even[bucket_of(k[i], low, shift)];
    ++odd[bucket_of(k[i + 1], low, shift)];
  }
  if (i < n) ++even[bucket_of(k[i], low, shift)];
}

// Which of four keys lie in bucket b (a bucket index below select_buckets): bit j of
// in_bucket(keys) for lane j. The same unsigned difference and logical shift as bucket_of,
// four lanes at a time: the lanes wrap and shift exactly as the scalar form does.
#if defined(__SSE2__)
struct BucketLanes {
  __m128i low, count, bucket;
  BucketLanes(std::int32_t low_key, unsigned shift, std::size_t b)
      : low(_mm_set1_epi32(low_key)),
        count(_mm_cvtsi32_si128(static_cast<int>(shift))),
        bucket(_mm_set1_epi32(static_cast<int>(b))) {}
  int in_bucket(__m128i keys) const {
    const __m128i of = _mm_srl_epi32(_mm_sub_epi32(keys, low), count);
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(of, bucket)));
  }
};
inline __m128i load_keys(const std::int32_t* k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(k)); }
#endif

// The key of rank r (0-based, in integer order) of k[0..n), n <= 65535. Each counting pass
// keeps only the bucket that holds rank r (moved to the front of k, which is reordered) and
// narrows the key range by the bucket count, so the loop ends in a few passes; exact, since
// buckets are ordered slices of the key range.
std::int32_t select_key(std::int32_t* k, std::size_t n, std::size_t r) {
  std::array<std::uint16_t, select_buckets> even, odd;
  for (;;) {
    if (n <= select_small) {
      std::nth_element(k, k + r, k + n);
      return k[r];
    }
    const KeyRange range = key_range(k, n);
    if (range.low == range.high) return range.low;
    const unsigned shift = bucket_shift(range);
    count_buckets(k, n, range.low, shift, even, odd);
    std::size_t b = 0, below = 0;
    for (;; ++b) {
      const std::size_t c = std::size_t{even[b]} + odd[b];
      if (below + c > r) break;
      below += c;
    }
    // The kept keys move to the front in their order; a key is written at or below where it
    // was read, after it was read. Blocks of four with none in the bucket are passed over.
    std::size_t kept = 0, i = 0;
#if defined(__SSE2__)
    const BucketLanes lanes(range.low, shift, b);
    for (; i + 4 <= n; i += 4) {
      const __m128i keys = load_keys(k + i);
      const int in = lanes.in_bucket(keys);
      if (in == 0) continue;
      alignas(16) std::array<std::int32_t, 4> block;
      _mm_store_si128(reinterpret_cast<__m128i*>(block.data()), keys);
      for (std::size_t j = 0; j < 4; ++j) {
        k[kept] = block[j];
        kept += static_cast<std::size_t>((in >> j) & 1);
      }
    }
#endif
    for (; i < n; ++i) {
      const std::int32_t key = k[i];
      k[kept] = key;
      kept += bucket_of(key, range.low, shift) == b;
    }
    n = kept;
    r -= below;
  }
}

}  // namespace

std::expected<ImageView, Error> ImageView::create(const std::uint8_t* data, std::uint64_t length,
                                                  std::uint64_t width, std::uint64_t height,
                                                  std::uint64_t channels, std::uint64_t stride) {
  if (width == 0 || height == 0) return std::unexpected(Error::Dimensions);
  if (channels != 1 && channels != 3 && channels != 4) return std::unexpected(Error::Channels);
  std::uint64_t row = 0;
  if (__builtin_mul_overflow(width, channels, &row)) return std::unexpected(Error::Dimensions);
  if (stride < row) return std::unexpected(Error::Stride);
  std::uint64_t rows = 0;
  if (__builtin_mul_overflow(height - 1, stride, &rows)) return std::unexpected(Error::Dimensions);
  std::uint64_t footprint = 0;
  if (__builtin_add_overflow(row, rows, &footprint) || footprint > max_footprint)
    return std::unexpected(Error::Dimensions);
  if (length < footprint) return std::unexpected(Error::BufferLength);
  return ImageView{data, length, width, height, channels, stride};
}

std::expected<ImageView, Error> ImageView::create_equal_colour(const std::uint8_t* data, std::uint64_t length,
                                                               std::uint64_t width, std::uint64_t height,
                                                               std::uint64_t stride) {
  auto view = create(data, length, width, height, 1, stride);
  if (view) view->equal_colour = true;
  return view;
}


std::expected<Transform, Error> Transform::create(const std::array<double, 9>& m) {
  for (double v : m)
    if (!std::isfinite(v)) return std::unexpected(Error::Geometry);
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  if (!std::isfinite(det) || std::fabs(det) < min_determinant)
    return std::unexpected(Error::Geometry);
  return Transform{m};
}

std::pair<float, float> contrast_bounds(std::span<float> values) {
  const std::size_t n = values.size();
  assert(n >= 64 && "contrast_bounds needs at least 64 values");
  if (n == 0) return {0.0f, 0.0f};
  const std::size_t hi_rank = 95 * n / 100;
  const std::size_t lo_rank = 5 * n / 100;
  // The selection runs on the keys themselves, plain integer comparisons, in buffers on the
  // stack for the usual lengths. One counting pass over the whole key range finds the bucket
  // of each rank; only those buckets' keys go on to the selection. The key is one to one, so
  // the values of the two ranks come back bit for bit, and the values keep their order.
  constexpr std::size_t on_stack = 2048;
  if (n <= on_stack) {
    std::array<std::int32_t, on_stack> keys, upper;
    std::int32_t* const k = keys.data();
    KeyRange range{order_key(values[0]), order_key(values[0])};
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t key = order_key(values[i]);
      k[i] = key;
      range.low = std::min(range.low, key);
      range.high = std::max(range.high, key);
    }
    if (range.low == range.high) {
      const float v = from_order_key(range.low);
      return {v, v};
    }
    const unsigned shift = bucket_shift(range);
    std::array<std::uint16_t, select_buckets> even, odd;
    count_buckets(k, n, range.low, shift, even, odd);
    const auto count = [&](std::size_t b) { return std::size_t{even[b]} + odd[b]; };
    // The low rank's bucket counted from the bottom, the high rank's from the top (both are
    // near their ends of the range).
    std::size_t low_bucket = 0, below_low = 0;
    for (; below_low + count(low_bucket) <= lo_rank; ++low_bucket) below_low += count(low_bucket);
    const std::size_t above_wanted = n - 1 - hi_rank;
    std::size_t high_bucket = select_buckets - 1, above_high = 0;
    for (; above_high + count(high_bucket) <= above_wanted; --high_bucket) above_high += count(high_bucket);
    const std::size_t below_high = n - above_high - count(high_bucket);
    // The low bucket's keys move to the front of keys (never past the one being read), the
    // high bucket's to their own buffer; one key may go to both. Both buckets hold few of the
    // keys, so most blocks of four hold neither and are passed over whole.
    std::size_t low_kept = 0, high_kept = 0, i = 0;
#if defined(__SSE2__)
    const BucketLanes low_lanes(range.low, shift, low_bucket), high_lanes(range.low, shift, high_bucket);
    for (; i + 4 <= n; i += 4) {
      const __m128i block_keys = load_keys(k + i);
      const int in_low = low_lanes.in_bucket(block_keys), in_high = high_lanes.in_bucket(block_keys);
      if ((in_low | in_high) == 0) continue;
      alignas(16) std::array<std::int32_t, 4> block;
      _mm_store_si128(reinterpret_cast<__m128i*>(block.data()), block_keys);
      for (std::size_t j = 0; j < 4; ++j) {
        k[low_kept] = block[j];
        low_kept += static_cast<std::size_t>((in_low >> j) & 1);
        upper[high_kept] = block[j];
        high_kept += static_cast<std::size_t>((in_high >> j) & 1);
      }
    }
#endif
    for (; i < n; ++i) {
      const std::int32_t key = k[i];
      const std::size_t b = bucket_of(key, range.low, shift);
      k[low_kept] = key;
      low_kept += b == low_bucket;
      upper[high_kept] = key;
      high_kept += b == high_bucket;
    }
    const std::int32_t low_key = select_key(k, low_kept, lo_rank - below_low);
    const std::int32_t high_key = select_key(upper.data(), high_kept, hi_rank - below_high);
    return {from_order_key(low_key), from_order_key(high_key)};
  }
  const auto less = [](float a, float b) { return order_key(a) < order_key(b); };
  std::nth_element(values.begin(), values.begin() + hi_rank, values.end(), less);
  std::nth_element(values.begin(), values.begin() + lo_rank, values.begin() + hi_rank, less);
  return {values[lo_rank], values[hi_rank]};
}

std::expected<std::optional<Profile>, Error> Sampler::sample(const ImageView& image,
                                                             const Transform& transform,
                                                             const Path& path) {
  if (path.axis > 1) return std::unexpected(Error::Path);
  if (!std::isfinite(path.offset) || !(path.offset >= 0.0) || !(path.offset <= 1.0))
    return std::unexpected(Error::Path);
  if (!std::isfinite(path.bow) || !(std::fabs(path.bow) <= 1.0)) return std::unexpected(Error::Path);
  if (!std::isfinite(path.margin) || !(path.margin >= 0.0) || !(path.margin <= 1.0))
    return std::unexpected(Error::Path);

  const auto& m = transform.m;
  const double offset = path.offset, bow = path.bow, margin = path.margin;
  const auto cross = [&](double t) {
    const double e = 2.0 * t - 1.0;
    return offset + bow * (1.0 - e * e);
  };

  // The whole path, margins included, must stay on one side of the horizon W = 0.
  {
    const double a = path.axis == 0 ? m[6] : m[7];
    const double c = path.axis == 0 ? m[7] : m[6];
    const auto w_at = [&](double t) { return c * cross(t) + a * t + m[8]; };
    const double t0 = -margin, t1 = 1.0 + margin;
    const double w0 = w_at(t0), w1 = w_at(t1);
    double w2 = w0;
    if (bow * c != 0.0) {
      const double ts = (a + 4.0 * bow * c) / (8.0 * bow * c);
      if (ts > t0 && ts < t1) w2 = w_at(ts);
    }
    for (double w : {w0, w1, w2})
      if (!std::isfinite(w) || std::fabs(w) < 1e-9) return std::unexpected(Error::Geometry);
    const bool all_pos = w0 >= 0 && w1 >= 0 && w2 >= 0;
    const bool all_neg = w0 <= 0 && w1 <= 0 && w2 <= 0;
    if (!all_pos && !all_neg) return std::unexpected(Error::Geometry);
  }

  const double span = 1.0 + 2.0 * margin;
  const packed::Projection projection(m);
  const segment_read::Reader reader(image);
#if defined(__SSE2__)
  const auto map = [&](std::uint64_t i, __m128d& p) {
    const double t = (static_cast<double>(i) + 0.5) * span / 512.0 - margin;
    const double s = cross(t);
    const double u = path.axis == 0 ? t : s;
    const double v = path.axis == 0 ? s : t;
    const double W = m[6] * u + m[7] * v + m[8];
    p = projection.lanes(u, v, W);  // (X / W - 0.5, Y / W - 0.5)
    return packed::Projection::finite(p);
  };
  const auto read = [&](__m128d p) { return reader.bilinear(p); };
  if (segment_read::read_ahead(reader, profile_length, map, read, profile_.data()) != profile_length)
    return std::unexpected(Error::Geometry);
#else
  for (std::size_t i = 0; i < profile_length; ++i) {
    const double t = (static_cast<double>(i) + 0.5) * span / 512.0 - margin;
    const double s = cross(t);
    const double u = path.axis == 0 ? t : s;
    const double v = path.axis == 0 ? s : t;
    const double W = m[6] * u + m[7] * v + m[8];
    const auto [x, y] = projection.at(u, v, W);  // (X / W - 0.5, Y / W - 0.5)
    if (!std::isfinite(x) || !std::isfinite(y)) return std::unexpected(Error::Geometry);
    profile_[i] = static_cast<float>(reader.bilinear(x, y));
  }
#endif

  scratch_ = profile_;
  const auto [low, high] = contrast_bounds(scratch_);
  const double lo = low, hi = high;
  const double spread = hi - lo;
  if (!(spread >= min_spread)) return std::optional<Profile>{};
  packed::normalise_dark_high(profile_.data(), profile_.data(), profile_.size(), lo, hi);
  return std::optional<Profile>{Profile(profile_)};
}

}  // namespace QUORVEL_NATIVE_NS::sampling
