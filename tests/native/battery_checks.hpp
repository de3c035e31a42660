#pragma once
// Checks shared by the tests of kept battery results: a collector set up in a retail mode
// the way a scan sets it, and two observation lists compared field by field.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "native-core/region/experiment.hpp"

namespace battery_checks {

namespace experiment = ::QUORVEL_NATIVE_NS::experiment;

// Mode 4 and above turn on the level passes (short runs, peak passes, extended peaks).
inline void configure(experiment::Experiment& e, std::uint32_t mode) {
  e.collector.mode = mode;
  const bool levels = mode >= 4;
  e.collector.short_runs = levels;
  e.collector.peak_passes = levels;
  e.collector.extended_peaks = levels;
  e.collector.reset();
}

inline void expect_same_observations(const std::vector<experiment::Observation>& a,
                                     const std::vector<experiment::Observation>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].axis, b[i].axis) << i;
    EXPECT_EQ(a[i].offset, b[i].offset) << i;
    EXPECT_EQ(a[i].start, b[i].start) << i;
    EXPECT_EQ(a[i].end, b[i].end) << i;
    EXPECT_EQ(a[i].error, b[i].error) << i;
    EXPECT_EQ(a[i].margin, b[i].margin) << i;
    EXPECT_EQ(a[i].digits, b[i].digits) << i;
    EXPECT_EQ(a[i].secondary, b[i].secondary) << i;
    EXPECT_EQ(a[i].conflict, b[i].conflict) << i;
  }
}

}  // namespace battery_checks
