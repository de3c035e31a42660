#pragma once
// Deterministic generators of the tests and tools: the same sequence on every machine and
// standard library, so a randomised case is the same case everywhere.
#include <cstddef>
#include <cstdint>

namespace quorvel::testkit {

// One splitmix64 step: advances the state and returns the next output.
constexpr std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() { return splitmix64(state); }
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }
};

// The 64-bit linear congruential step (Knuth's MMIX constants): the next state.
constexpr std::uint64_t lcg_next(std::uint64_t state) {
  return state * 6364136223846793005ull + 1442695040888963407ull;
}

// The LCG with its high 31 bits as output.
struct Lcg {
  std::uint64_t state;
  std::uint64_t next() {
    state = lcg_next(state);
    return state >> 33;
  }
  // The output reduced below bound (> 0).
  std::uint64_t next(std::uint64_t bound) { return next() % bound; }
};

}  // namespace quorvel::testkit
