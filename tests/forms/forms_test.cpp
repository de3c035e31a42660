// The native configurations linked side by side: each routine gives the same results in
// every configuration that takes its base form, and the configurations keep their own
// switches.
#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "tests/forms/probe/forms.hpp"

namespace quorvel_forms {
Outcome probe_medium(std::span<const ViewInput>);
Outcome probe_high(std::span<const ViewInput>);
Outcome probe_very_high(std::span<const ViewInput>);
Outcome probe_low(std::span<const ViewInput>);
Outcome probe_recovery(std::span<const ViewInput>);
}  // namespace quorvel_forms

namespace {

using namespace quorvel_forms;

constexpr ViewInput inputs[] = {
    {4096, 64, 64, 1, 64},  // fits
    {4096, 0, 64, 1, 64},   // no width
    {4096, 16, 16, 2, 32},  // two channels
    {4096, 16, 16, 3, 47},  // stride below a row
    {100, 16, 16, 1, 16},   // buffer too short
    {4096, 32, 32, 4, 128}, // four channels, exact
    {4096, 1ull << 40, 1ull << 40, 4, 1ull << 42},  // footprint too large
};

TEST(Forms, EveryConfigurationGivesTheBaseResults) {
  const Outcome medium = probe_medium(inputs);
  EXPECT_EQ(medium.configuration, "medium");
  EXPECT_EQ(medium.views, (std::vector<int>{-1, 0, 1, 2, 3, -1, 0}));
  EXPECT_EQ(medium.scans, (std::vector<int>{-1, -1, -1, 8}));
  for (const Outcome& other : {probe_high(inputs), probe_very_high(inputs), probe_low(inputs),
                               probe_recovery(inputs)}) {
    SCOPED_TRACE(std::string(other.configuration));
    EXPECT_EQ(other.views, medium.views);
    EXPECT_EQ(other.scans, medium.scans);
    EXPECT_EQ(other.retail, medium.retail);
    EXPECT_EQ(other.frame_json, medium.frame_json);
  }
}

TEST(Forms, ConfigurationsKeepTheirOwnSwitches) {
  struct Case {
    Outcome (*probe)(std::span<const ViewInput>);
    std::string_view name;
    bool window_retries;
  };
  for (const Case& c : {Case{probe_medium, "medium", true}, Case{probe_high, "high", true},
                        Case{probe_very_high, "very_high", true}, Case{probe_low, "low", false},
                        Case{probe_recovery, "recovery", false}}) {
    const Outcome o = c.probe(std::span<const ViewInput>(inputs));
    EXPECT_EQ(o.configuration, c.name);
    EXPECT_EQ(o.window_retries, c.window_retries) << c.name;
  }
}

}  // namespace
