#include "native-core/native.hpp"

#include "native-core/region/experiment_steps.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "native-core/region/multi_scan.hpp"

namespace QUORVEL_NATIVE_NS::experiment {

void Experiment::retry_segment(ScanCollector& collector, const sampling::ImageView& image,
                               const sampling::Transform& transform,
                               const multi_scan::Segment& segment, Candidate& candidate, bool local_signal_pass,
                               bool interior_retry, bool bias_pass) {
  // The retail collector records which regions its lines covered.
  retail_pipeline::with_collector(collector, [&](auto& c) { c.coverage(candidate.quad); });
  WorkCounters& work = candidate.work;
  work.paths += 1;
  work.retry_paths += 1;
  if (segment.capped) work.capped_paths += 1;
  if (segment.unresolved_probe) work.unresolved_probe_paths += 1;
  const auto sampled = sample_segment(image, transform, segment.axis, segment.samples, interior_retry,
                                      segment.offset, segment.start, segment.end, work);
  if (!sampled) {
    candidate.error = true;
    return;
  }
  // The interior re-normalisation often gives the very samples decoded already: that second
  // battery then takes the first one's decoder results (see LineMemo).
  const auto decode = [&] {
    collect_policy(collector, segment.axis, work, candidate, local_signal_pass, bias_pass, segment.offset, segment.start,
                   segment.end);
  };
  if (*sampled) {
    decode();
  } else if (segment.unresolved_probe) {
    // A probe over bare paper beside a read may still hold a faint symbol: stretch what
    // little contrast the gray levels have.
    float lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
    for (const float v : profile) {
      if (!std::isfinite(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    if (std::isfinite(lo) && std::isfinite(hi) && static_cast<double>(hi) - static_cast<double>(lo) >= 8.0) {
      const double spread = static_cast<double>(hi) - static_cast<double>(lo);
      for (float& v : profile)
        v = static_cast<float>(std::min(1.0, std::max(0.0, (static_cast<double>(hi) - v) / spread)));
      work.sparse_normalizations += 1;
      decode();
    } else {
      work.low_contrast += 1;
    }
  } else {
    work.low_contrast += 1;
  }
  if (interior_retry && !candidate.error && normalize_interior(work, segment.start, segment.end)) decode();
}

}  // namespace QUORVEL_NATIVE_NS::experiment
