// Lines across a clean symbol at other offsets often read the very samples of a line a few
// segments before; their batteries take the kept decoder results. Observations, work
// counters and the retail collector's state must be those of every battery decoded afresh.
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

namespace experiment_line_memo_across_test {

namespace {

namespace native = ::QUORVEL_NATIVE_NS;
namespace experiment = native::experiment;
namespace tk = quorvel::testkit;
using battery_checks::expect_same_observations;
using battery_checks::configure;

bool same_samples(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(LineMemo, BatteriesOnSamplesOfEarlierSegmentsMatchFreshDecoding) {
  bool repeat_seen = false;
  for (const char* data : {"400638133393", "9638507"}) {
    tk::RenderOptions opt;
    opt.symbology = BARCODE_EANX;
    opt.data = data;
    opt.scale = 2;
    const auto img = tk::render(opt);
    ASSERT_TRUE(img);
    const auto view = native_test::view_of(*img);
    const auto quad = native_test::quad_of(img->quad);
    const auto t = native::scan::transform(quad);
    ASSERT_TRUE(t);

    // Lengths and axes interleaved: the line before a repeated one read other samples.
    std::vector<native::multi_scan::Segment> segments;
    for (const double offset : {0.1, 0.3, 0.5, 0.7, 0.9})
      for (const std::uint64_t n : {150u, 371u, 512u})
        for (const std::uint64_t axis : {0u, 1u})
          segments.push_back({axis, offset, -0.15, 1.15, n, false, false});

    for (const std::uint32_t mode : {1u, 0b1101u})
      for (const bool local_signal_pass : {false, true})
        for (const bool bias_pass : {false, true}) {
          experiment::Experiment kept, fresh;
          experiment::ScanCollector ca, cb;
          configure(ca, mode);
          configure(cb, mode);
          experiment::Candidate a, b;
          a.quad = b.quad = quad;
          std::vector<std::vector<float>> decoded;  // the samples of every battery, in order
          for (const auto& segment : segments) {
            kept.retry_segment(ca, view, *t, segment, a, local_signal_pass, true, bias_pass);

            // The same steps one by one, every battery decoded afresh.
            cb.coverage(b.quad);
            b.work.paths += 1;
            b.work.retry_paths += 1;
            const auto battery = [&] {
              for (std::size_t k = 0; k + 1 < decoded.size(); ++k)
                repeat_seen = repeat_seen || same_samples(decoded[k], fresh.profile);
              decoded.push_back(fresh.profile);
              fresh.forget_lines();
              fresh.collect_policy(cb, segment.axis, b.work, b, local_signal_pass, bias_pass,
                                   segment.offset, segment.start, segment.end);
            };
            const auto sampled = fresh.sample_segment(view, *t, segment.axis, segment.samples, true, segment.offset,
                                                      segment.start, segment.end, b.work);
            ASSERT_TRUE(sampled);
            if (*sampled) battery();
            else b.work.low_contrast += 1;
            if (fresh.normalize_interior(b.work, segment.start, segment.end)) battery();
          }

          EXPECT_FALSE(a.error);
          expect_same_observations(a.observations, b.observations);
          for (const auto& key : experiment::work_keys)
            EXPECT_EQ(a.work.*key.field, b.work.*key.field) << key.key << " " << data << " " << mode;
          ASSERT_EQ(ca.regions.size(), cb.regions.size());
          for (std::size_t r = 0; r < ca.regions.size(); ++r)
            expect_same_observations(ca.regions[r].observations, cb.regions[r].observations);
          EXPECT_EQ(ca.region_digit_calls, cb.region_digit_calls);
          EXPECT_EQ(ca.region_peaks, cb.region_peaks);
          EXPECT_EQ(ca.paths, cb.paths);
          EXPECT_EQ(ca.digit_calls, cb.digit_calls);
          EXPECT_EQ(ca.peak_requests, cb.peak_requests);
          EXPECT_EQ(ca.unfinished, cb.unfinished);
        }
  }
  // Some battery read the samples of one before the one just before it.
  EXPECT_TRUE(repeat_seen);
}

}  // namespace

}  // namespace experiment_line_memo_across_test
