#pragma once
// Checks shared by the tests of kept battery results: a collector set up in a retail mode
// the way a scan sets it, and two observation lists compared field by field.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "native-core/region/records.hpp"
#include "native-core/region/retail_pipeline.hpp"

namespace battery_checks {

namespace experiment = ::QUORVEL_NATIVE_NS::experiment;
namespace retail_pipeline = ::QUORVEL_NATIVE_NS::retail_pipeline;

// The collector in a retail mode as a scan sets it; nothing in configurations without one.
inline void configure(retail_pipeline::ScanCollector& collector, std::uint32_t mode) {
  retail_pipeline::with_collector(collector, [&](auto& c) { c.configure(mode); });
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
