// The grid decoder's pair search (two pairs measured side by side) against the plain loop that
// measures one pair at a time and gives it up when its partial sum reaches the worst kept error:
// the same four slots, bit for bit, on random and on structured profiles, with every count of
// starts and ends (odd counts end in the one-pair form), ties and positions at both ends.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "native-core/decoders/profile_steps.hpp"

namespace profile_steps_kernel_test {

namespace {

namespace native = ::QUORVEL_NATIVE_NS;
namespace steps = native::profile::steps;
namespace ean = native::ean;

std::array<steps::Slot, steps::slot_count> plain_pairs(const steps::Oriented<512>& v, const steps::Edges& starts,
                                                       const steps::Edges& ends) {
  std::array<steps::Slot, steps::slot_count> slots{};
  for (std::size_t a = 0; a < starts.count; ++a) {
    for (std::size_t b = 0; b < ends.count; ++b) {
      const steps::Grid grid{starts.at[a], (ends.at[b] - starts.at[a]) / 95.0};
      float sum = 0.0f;
      bool abandoned = false;
      for (std::size_t i = 0; i < ean::guard_modules.size(); ++i) {
        const float diff = steps::three_point(v, grid, ean::guard_modules[i]) - ean::guard_ideal[i];
        sum += diff * diff / 11.0f;
        if (sum >= slots.back().error) {
          abandoned = true;
          break;
        }
      }
      if (abandoned) continue;
      std::size_t at = 0;
      while (at < steps::slot_count && !(slots[at].error > sum)) ++at;
      if (at == steps::slot_count) continue;
      for (std::size_t s = steps::slot_count - 1; s > at; --s) slots[s] = slots[s - 1];
      slots[at] = steps::Slot{sum, starts.at[a], ends.at[b]};
    }
  }
  return slots;
}

TEST(ProfilePairsKernel, SideBySideAsOneAtATime) {
  std::mt19937_64 rng(29);
  std::vector<float> profile(512);
  for (int round = 0; round < 3000; ++round) {
    const int kind = round % 5;
    const float level = static_cast<float>(rng() % 1000) / 999.0f;
    for (std::size_t i = 0; i < profile.size(); ++i) {
      if (kind == 4) {  // one level: every pair has the same error
        profile[i] = level;
      } else if (kind == 0) {
        profile[i] = static_cast<float>(rng() % 1000) / 999.0f;
      } else if (kind == 1) {  // two levels only: many equal errors
        profile[i] = (rng() & 1) ? 1.0f : 0.0f;
      } else {  // bars of random widths with some noise
        const std::size_t width = 2 + (i / 37) % 5;
        profile[i] = ((i / width) % 2 == 0 ? 0.9f : 0.1f) + static_cast<float>(rng() % 100) / 1000.0f;
      }
    }
    const bool reversed = round % 3 == 0;
    const steps::Oriented<512> v(profile, reversed);
    steps::Edges starts, ends;
    starts.count = rng() % (steps::max_edges + 1);
    ends.count = rng() % (steps::max_edges + 1);
    for (std::size_t i = 0; i < starts.count; ++i)
      starts.at[i] = static_cast<double>(1 + rng() % 179) - 0.5;
    for (std::size_t i = 0; i < ends.count; ++i)
      ends.at[i] = static_cast<double>(333 + rng() % 179) - 0.5;
    if (round % 7 == 0 && starts.count > 1) starts.at[1] = starts.at[0];  // a repeated pair
    if (round % 11 == 0 && ends.count > 0) ends.at[0] = 511.0;            // at the last sample
    if (round % 13 == 0 && starts.count > 0) starts.at[0] = 0.0;
    const auto expected = plain_pairs(v, starts, ends);
    const auto got = steps::best_pairs(v, starts, ends);
    for (std::size_t s = 0; s < steps::slot_count; ++s) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got[s].error), std::bit_cast<std::uint32_t>(expected[s].error))
          << round << " " << s;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[s].start), std::bit_cast<std::uint64_t>(expected[s].start))
          << round << " " << s;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[s].end), std::bit_cast<std::uint64_t>(expected[s].end))
          << round << " " << s;
    }
  }
}

}  // namespace

}  // namespace profile_steps_kernel_test
