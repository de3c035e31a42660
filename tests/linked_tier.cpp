/*
 * Serves the constants of whichever header QUORVEL_TIER_HEADER names through one function.
 */
#include "tests/linked_tier.hpp"

#include QUORVEL_TIER_HEADER

namespace quorvel::test {

const LinkedTier& linked_tier() {
  // Static, so the returned reference outlives the call.
  static constexpr LinkedTier values{tier::code, tier::name, tier::has_recovery_stage,
                                     tier::linear_effort, tier::native_retail_pass};
  return values;
}

}  // namespace quorvel::test
