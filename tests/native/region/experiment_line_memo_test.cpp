// A retry line whose interior re-normalisation leaves the samples as they were takes the first
// battery's decoder results for the second battery: its observations and work counters must
// be those of the same steps run one by one, each decoder run afresh.
#include "native-core/native.hpp"

#include <gtest/gtest.h>
#include <zint.h>

#include <cstring>
#include <vector>

#include "native-core/region/experiment.hpp"
#include "native-core/region/multi_scan_segment.hpp"
#include "native-core/image/scan.hpp"
#include "tests/native/region/battery_checks.hpp"
#include "tests/native/fixtures.hpp"

namespace experiment_line_memo_test {

namespace {

namespace native = ::QUORVEL_NATIVE_NS;
namespace experiment = native::experiment;
namespace tk = quorvel::testkit;
using battery_checks::expect_same_observations;

// Runs each line twice, once through retry_segment and once as its separate steps written out
// here, and requires equal observations and counters over 48 combinations of length, offset and
// passes.
TEST(LineMemo, RepeatedBatteryMatchesFreshDecoding) {
  tk::RenderOptions opt;
  opt.symbology = BARCODE_EANX;
  opt.data = "400638133393";
  opt.scale = 3;
  const auto img = tk::render(opt);
  ASSERT_TRUE(img);
  const auto view = native_test::view_of(*img);
  const auto quad = native_test::quad_of(img->quad);
  const auto t = native::scan::transform(quad);
  ASSERT_TRUE(t);

  bool unchanged_seen = false;
  for (const std::uint64_t n : {150u, 371u, 512u, 900u})
    for (const double offset : {0.2, 0.5, 0.8})
      for (const bool local_signal_pass : {false, true})
        for (const bool bias_pass : {false, true}) {
          // The span -0.15 to 1.15 and axis 0 are repeated as literals in the calls below and must
          // stay equal to these.
          const native::multi_scan::Segment segment{0, offset, -0.15, 1.15, n, false, false};

          experiment::Experiment kept;
          experiment::ScanCollector kept_collector;
          experiment::Candidate a;
          a.quad = quad;
          kept.retry_segment(kept_collector, view, *t, segment, a, local_signal_pass, true, bias_pass);

          // The same steps one by one.
          experiment::Experiment fresh;
          experiment::ScanCollector collector;
          experiment::Candidate b;
          b.quad = quad;
          // retry_segment does this bookkeeping itself; without it here the path counters would
          // differ.
          collector.coverage(b.quad);
          b.work.paths += 1;
          b.work.retry_paths += 1;
          const auto sampled = fresh.sample_segment(view, *t, 0, n, true, offset, -0.15, 1.15, b.work);
          // Both an error and a line refused for low contrast stop the test, since the steps below
          // assume a usable profile.
          ASSERT_TRUE(sampled && *sampled) << n << " " << offset;
          fresh.collect_policy(collector, 0, b.work, b, local_signal_pass, bias_pass, offset, -0.15, 1.15);
          // A copy is needed because normalize_interior rewrites the profile in place.
          const std::vector<float> first = fresh.profile;
          // A false result means there is no second battery for this line.
          if (fresh.normalize_interior(b.work, -0.15, 1.15)) {
            // Bytes are compared, not values, so even 0.0 and -0.0 count as different; the size
            // check keeps memcmp within both buffers.
            unchanged_seen = unchanged_seen ||
                             (first.size() == fresh.profile.size() &&
                              std::memcmp(first.data(), fresh.profile.data(), first.size() * sizeof(float)) == 0);
            // Writes into the same candidate b, so its list holds both batteries in order.
            fresh.collect_policy(collector, 0, b.work, b, local_signal_pass, bias_pass, offset, -0.15, 1.15);
          }

          EXPECT_FALSE(a.error);
          expect_same_observations(a.observations, b.observations);
          for (const auto& key : experiment::work_keys)
            EXPECT_EQ(a.work.*key.field, b.work.*key.field) << key.key << " " << n << " " << offset;
        }
  // Without one line left unchanged by the re-normalisation, the comparisons could pass without
  // the repeated case ever occurring.
  EXPECT_TRUE(unchanged_seen);
}

}  // namespace

}  // namespace experiment_line_memo_test
