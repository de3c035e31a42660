#pragma once
// The IEEE total order of floating values as integer keys: -NaN < -inf < ... < -0 < +0 < ...
// < +inf < +NaN. Compared as signed integers, the keys give a strict weak order on every
// value, which a plain float comparison is not once NaN shows up; sorting or selecting keys
// is also cheaper than a comparator that branches on NaN. The key keeps a value's bits and
// flips all but the sign bit of a negative one, which undoes itself: `from_order_key` is the
// same mask.
#include <bit>
#include <cstdint>

namespace quorvel::total_order {

inline std::int32_t order_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

inline std::int64_t order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

inline float from_order_key(std::int32_t key) {
  return std::bit_cast<float>(key ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 31) >> 1));
}

inline double from_order_key(std::int64_t key) {
  return std::bit_cast<double>(key ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(key >> 63) >> 1));
}

// a before b in the total order.
template <class F>
inline bool before(F a, F b) {
  return order_key(a) < order_key(b);
}

}  // namespace quorvel::total_order
