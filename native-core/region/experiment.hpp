#pragma once
// The battery: the region scanner's line operations on their kept storage (class
// Experiment) and the first lines of a candidate. The records they fill are in records.hpp.
#include "native-core/native.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "native-core/decoders/local_signal.hpp"
#include "native-core/decoders/multi_profile.hpp"
#include "native-core/decoders/profile.hpp"
#include "native-core/region/records.hpp"
#include "native-core/region/retail_pipeline.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::multi_scan {
struct Segment;
}

namespace QUORVEL_NATIVE_NS::experiment {

class AssemblyScratch;
using retail_pipeline::ScanCollector;

// The region scanner's working state and its line operations. The lists keep their storage
// from line to line and scan to scan; every operation clears and refills what it uses. One
// experiment serves one scan at a time. The retail collector is the scanner's: the line
// operations that feed it take it from their caller.
class Experiment {
 public:
  Experiment();
  ~Experiment();
  Experiment(Experiment&&) noexcept;
  Experiment& operator=(Experiment&&) noexcept;

  // Conflict intervals of the last profile_decode, in profile sample positions.
  std::vector<multi_profile::Interval> conflict_intervals;
  // The current line, normalised to [0, 1] with dark high (gray levels after a segment
  // without contrast).
  std::vector<float> profile;
  // Gray levels of the last segment before normalisation, kept when asked for.
  std::vector<float> raw_profile;
  std::vector<float> values;  // scratch for percentiles
  std::vector<multi_profile::IntegerRun> runs;  // runs of `profile` at 0.5
  QUORVEL_NATIVE_NS::local_signal::Scratch local_signal;
  sampling::Sampler sampler;

  // The full line (-0.15 ... 1.15) at `position` across the region, sampled at its own pixel
  // length (64 ... 4,096 samples). True when `profile` holds a normalised line, false for too
  // little contrast; Geometry for a line the transform cannot map.
  std::expected<bool, sampling::Error> native_sample(const sampling::ImageView& image,
                                                     const sampling::Transform& transform,
                                                     std::uint64_t axis, WorkCounters& work,
                                                     double position);

  // The grid decoder on a 512-sample `profile`; the read is in forward orientation.
  std::optional<multi_profile::Read> profile_decode(WorkCounters& work);

  // A copy of one line's profile: the 512-sample grid line, or the line at pixel resolution
  // when `native` is set. Absent for too little contrast.
  std::expected<std::optional<std::vector<float>>, sampling::Error> diagnostic_profile(
      const sampling::ImageView& image, const Quad& quad, std::uint64_t axis, bool native,
      double position);

  // Re-normalises the last segment (from `raw_profile`) by the contrast of its samples that
  // lie inside the region. True when `profile` was replaced.
  bool normalize_interior(WorkCounters& work, double start, double end);

  // Samples n points from `start` to `end` along the line at `offset`: nearest pixel for 76 ...
  // 384 samples, bilinear otherwise. True when `profile` holds the normalised segment, false
  // (gray levels in `profile`) for too little contrast.
  std::expected<bool, sampling::Error> sample_segment(const sampling::ImageView& image,
                                                      const sampling::Transform& transform,
                                                      std::uint64_t axis, std::uint64_t n, bool keep_raw,
                                                      double offset, double start, double end,
                                                      WorkCounters& work);

  // The decoder battery on the current `profile` (the line at `offset` from `start` to `end`):
  // appends its reads and conflict intervals to the candidate's observations, and hands the
  // collector its short reads and peak passes.
  void collect_policy(ScanCollector& collector, std::uint64_t axis, WorkCounters& work,
                      Candidate& candidate, bool local_signal_pass, bool bias_pass, double offset,
                      double start, double end);

  // The scan policy over the quads: one candidate per quad, in input order, after its first
  // lines, discovery, planned retries, cleanup lines and the final assembly. Parameters
  // when the quad count or an option is out of its bound.
  std::expected<std::vector<Candidate>, sampling::Error> scan_policy(
      ScanCollector& collector, const sampling::ImageView& image, std::span<const Quad> quads,
      const region_scan::ScanOptions& options);

  // One discovery, planned or cleanup segment of a candidate: sampled, decoded, and decoded
  // again over the region's interior when asked; the collector is told the region.
  void retry_segment(ScanCollector& collector, const sampling::ImageView& image,
                     const sampling::Transform& transform,
                     const multi_scan::Segment& segment, Candidate& candidate,
                     bool local_signal_pass, bool interior_retry, bool bias_pass);

  // Storage of read assembly, kept from assembly to assembly.
  AssemblyScratch& assembly() { return *assembly_; }

  // The decoders' results of one collect_policy call, kept so that a later call on the same
  // samples (with the same passes and retail mode) takes them instead of decoding again:
  // the interior re-normalisation often leaves a line's samples as they were, and lines
  // across a clean symbol at different offsets often read the very same pixels. Every
  // decoder of the battery is a function of the samples, the passes and the mode (and of
  // the scratch the one before it left), so only the battery's own bookkeeping
  // (observations, counters, collector calls, veto) runs again.
  struct LineMemo;
  struct LineMemos;

  // Drops every kept result with its storage, so that the next battery decodes afresh.
  void forget_lines();

  // The contrast bounds (sampling::contrast_bounds) of the last lines' gray levels, kept
  // because a line's samples often repeat an earlier line's exactly (the nearest-pixel reads
  // of lines a fraction of a pixel apart); the bounds are a function of the samples alone.
  struct BoundsMemos;

 private:
  // collect_policy's steps (experiment_steps.hpp).
  struct Battery;

  // The contrast bounds of a sampled line, and of its samples [a, b) (normalize_interior's),
  // through the kept ones; `values` is the selection's scratch when they are computed.
  std::pair<float, float> line_bounds(std::span<const float> line);
  std::pair<float, float> interior_bounds(std::span<const float> line, std::size_t a, std::size_t b);
  // A sampled line normalised in place by the contrast of its own samples. False, and the
  // line left raw, when that contrast is below min_spread.
  bool normalise_by_contrast(double min_spread);

  std::unique_ptr<AssemblyScratch> assembly_;
  std::unique_ptr<LineMemos> memos_;
  std::unique_ptr<BoundsMemos> bounds_;
  // Set during a collect_policy call: where its decoders' results go, or the kept ones it takes.
  LineMemo* record_ = nullptr;
  const LineMemo* replay_ = nullptr;
  profile::DecodeStats grid_stats_;    // reused by every grid decode
  multi_profile::Reads evidence_;      // the evidence pool of one battery call
  std::vector<float> shifted_;         // threshold-shifted copies of the profile
  std::vector<multi_profile::Read> profile_reads_;  // the grid read of one battery call
};

// The per-region first-lines step of the configurations that take the form
// experiment_first_lines=region (config::forms::experiment_first_lines_region): one
// candidate for the region, its first lines decoded and assembled. The lines run along
// axis 0 at 0.2, 0.5 and 0.8; a region whose corners lie within a pixel of the image's
// corners (in order) is the full frame and is scanned along axis 1 as well. The budget is
// the scan's and shrinks by what the assembly takes.
Candidate region_candidate(Experiment& experiment, ScanCollector& collector,
                           const sampling::ImageView& image, const Quad& region,
                           std::uint64_t index, const LinePolicy& policy, ConnectionBudget& budget);

// region_candidate for every region, in order (indices 0, 1, ...).
std::vector<Candidate> region_candidates(Experiment& experiment, ScanCollector& collector,
                                         const sampling::ImageView& image,
                                         std::span<const Quad> regions, const LinePolicy& policy,
                                         ConnectionBudget& budget);

// The first lines of one input region (index `index` of the scan): the collector is told
// the region, three lines of each axis at 0.2, 0.5 and 0.8 across it (five, also at 0.35 and
// 0.65, where config::first_lines_per_axis says so) are sampled on the 512-point grid and
// decoded, and their reads are assembled under the scan's budget into the candidate's first
// detections. A quad that is not a valid region gives a candidate with its error flag set
// and no lines. Both this and region_candidate take steps::first_lines.
Candidate initial_candidate(Experiment& experiment, ScanCollector& collector,
                            const sampling::ImageView& image, const Quad& quad,
                            std::uint64_t index, ConnectionBudget& budget);

}  // namespace QUORVEL_NATIVE_NS::experiment
