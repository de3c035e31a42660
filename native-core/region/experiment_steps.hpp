#pragma once
// What the line operations of the experiment share: the line constants and mapping, the
// battery's kept results (LineMemo) and the battery's steps. Each member of the experiment
// lives in a file of its own (experiment_<member>.cpp) so that a configuration can give one
// of them another form; a form takes these steps and holds only what differs. Internal to
// native-core/region.
#include "native-core/native.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "native-core/decoders/multi_profile.hpp"
#include "native-core/decoders/profile.hpp"
#include "native-core/decoders/retail_short.hpp"
#include "native-core/decoders/transition.hpp"
#include "native-core/image/packed.hpp"
#include "native-core/image/sampling.hpp"
#include "native-core/region/experiment.hpp"

namespace QUORVEL_NATIVE_NS::experiment {

namespace steps {

using Reads = multi_profile::Reads;

inline constexpr double min_projective = 1e-9;
inline constexpr double full_start = -0.15;
inline constexpr double full_span = 1.3;
inline constexpr std::uint64_t min_samples = 64;
inline constexpr std::uint64_t max_samples = 4096;
inline constexpr std::uint64_t read_limit = 64;
inline constexpr double min_spread = 8.0;

struct Mapped {
  double x, y, d;
};

// A region point through the transform, shifted by half a pixel so that integers fall on
// pixel centres; the denominator is summed in the same order as the scan lines' mapping.
// Both coordinates share one division (packed::Projection).
inline std::optional<Mapped> map_point(const sampling::Transform& transform,
                                       const packed::Projection& projection, double u, double v) {
  const auto& m = transform.m;
  const double d = m[7] * v + m[6] * u + m[8];
  if (!std::isfinite(d) || std::fabs(d) < min_projective) return std::nullopt;
  const auto [x, y] = projection.at(u, v, d);
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return Mapped{x, y, d};
}

inline double denominator(const sampling::Transform& transform, double u, double v) {
  const auto& m = transform.m;
  return m[7] * v + m[6] * u + m[8];
}

// Dark high: v becomes min(1, max(0, (hi - v) / (hi - lo))).
inline void normalise(std::span<const float> from, std::vector<float>& to, double lo, double hi) {
  to.resize(from.size());
  packed::normalise_dark_high(from.data(), to.data(), from.size(), lo, hi);
}

// One decoded line: its place in the region and its sample count.
struct Line {
  std::uint64_t axis;
  double offset, start, end;
  std::uint64_t n;
  double region(double p) const {
    return start + (p + 0.5) * (end - start) / static_cast<double>(n);
  }
};

// A read set's decoder counters into the work record.
void record(const Reads& r, WorkCounters& work);

// A read set as observations: conflict intervals first, then reads.
void emit(const Reads& r, const Line& line, bool secondary, std::vector<Observation>& out);

// Whether the battery's grid decoder takes a line of n samples: 512, and 76 ... the
// configuration's longest where lines of several lengths are decoded.
constexpr bool profile_decodable(std::uint64_t n) {
  if (n == profile::profile_length) return true;
  if constexpr (config::variable_profile_max != 0)
    return n >= profile::variable_profile_min && n <= config::variable_profile_max;
  else
    return false;
}

inline Reads merge(Reads a, Reads b) {
  return transition::merge_reads(std::move(a), std::move(b), read_limit);
}

template <class Pred>
void remove_reads(Reads& r, Pred overlaps) {
  r.reads.erase(std::remove_if(r.reads.begin(), r.reads.end(), overlaps), r.reads.end());
}

// The first lines of a candidate, the step every form of them takes: the collector is told
// the region, the candidate takes `index` and `quad`, and one 512-sample line across the
// region at each of `positions` on each of the first `axes` axes is sampled and handed to the
// battery (collect_policy). A sampling fault marks the candidate as an error and the lines go
// on; a flat line counts as low contrast. A quad that is not a valid region marks the
// candidate and samples nothing (no transform). The region's transform, for the assembly
// that follows.
std::optional<sampling::Transform> first_lines(Experiment& experiment, ScanCollector& collector,
                                               const sampling::ImageView& image, const Quad& quad,
                                               std::uint64_t index, std::uint64_t axes,
                                               std::span<const double> positions,
                                               Candidate& candidate);

}  // namespace steps

struct Experiment::LineMemo {
  using Reads = multi_profile::Reads;
  // What the results belong to: the samples, the retail mode and the passes (bit 0 local
  // signal, bit 1 ink spread, bit 2 the collector's short runs). Only a battery that ran to
  // its end is kept.
  std::vector<float> samples;
  std::uint32_t mode = 0;
  std::uint8_t passes = 0;
  bool complete = false;
  std::vector<multi_profile::IntegerRun> runs;  // sample_runs' runs
  std::optional<bool> runs_valid;               // and its result
  std::optional<Reads> relaxed, relaxed_bias, strict, strict_bias, prepared;
  std::optional<multi_profile::retail_short::ShortReads> shorts, local_shorts;
  std::optional<transition::ClusteredReads> clustered;
  std::optional<std::expected<Reads, profile::Error>> local;
  // What the local-signal decode left in the scratch for the work counters.
  struct LocalCounts {
    std::uint64_t extrema_examined, extrema_decoder_calls, redundant_decode_calls_avoided;
    bool extrema_calls, extrema_capped, extrema_ambiguous;
  };
  std::optional<LocalCounts> local_counts;
  std::array<std::optional<std::expected<Reads, profile::Error>>, 4>
      shifted;  // per shift: plain, biased
  // profile_decode's grid decode and its statistics.
  std::optional<std::expected<std::optional<profile::GridRead>, profile::Error>> grid;
  profile::DecodeStats grid_stats;

  bool belongs_to(std::span<const float> line, std::uint32_t m, std::uint8_t p) const {
    return complete && mode == m && passes == p && samples.size() == line.size() &&
           std::memcmp(samples.data(), line.data(), line.size() * sizeof(float)) == 0;
  }

  // Ready for the results of a battery on `line`; the sample and run lists keep their storage.
  void start(std::span<const float> line, std::uint32_t m, std::uint8_t p) {
    samples.assign(line.begin(), line.end());
    mode = m;
    passes = p;
    complete = false;
    runs.clear();
    runs_valid.reset();
    for (auto* slot : {&relaxed, &relaxed_bias, &strict, &strict_bias, &prepared}) slot->reset();
    shorts.reset();
    local_shorts.reset();
    clustered.reset();
    local.reset();
    local_counts.reset();
    for (auto& slot : shifted) slot.reset();
    grid.reset();
  }
};

// The last batteries' results, the oldest replaced first. Lines with the same samples come
// a few segments apart (the other axis and other lengths in between); a lookup compares
// lengths first, so most entries cost one comparison.
struct Experiment::LineMemos {
  static constexpr std::size_t capacity = 16;
  std::array<LineMemo, capacity> entries;
  std::size_t next = 0;

  const LineMemo* find(std::span<const float> line, std::uint32_t mode, std::uint8_t passes) const {
    for (const LineMemo& e : entries)
      if (e.belongs_to(line, mode, passes)) return &e;
    return nullptr;
  }
  LineMemo& start(std::span<const float> line, std::uint32_t mode, std::uint8_t passes) {
    LineMemo& e = entries[next];
    next = (next + 1) % capacity;
    e.start(line, mode, passes);
    return e;
  }
  // Drops every entry with its storage: the samples and reads of an image's lines.
  void clear() {
    for (LineMemo& e : entries) e = LineMemo{};
    next = 0;
  }
};

// The last lines' gray levels and their contrast bounds, the oldest replaced first. Lines with
// the same samples come a few segments apart, like the batteries' (LineMemos); a lookup
// compares lengths first. Lines longer than `longest` samples are not kept (they are few, and
// would make the entries large).
struct Experiment::BoundsMemos {
  static constexpr std::size_t capacity = 16;
  static constexpr std::size_t longest = 1024;
  struct Entry {
    std::vector<float> samples;
    std::pair<float, float> bounds;
    // The bounds of samples [interior_start, interior_end) (none while interior_end is 0).
    std::size_t interior_start = 0, interior_end = 0;
    std::pair<float, float> interior;
  };
  std::array<Entry, capacity> entries;
  std::size_t next = 0;

  Entry* find(std::span<const float> line) {
    const std::size_t n = line.size();
    // An empty line has no samples to compare (and the empty entries no storage to read).
    if (n == 0 || n > longest) return nullptr;
    // Lines of one sweep share their length and often their quiet zones, so a comparison
    // from the start would run far into most entries; eight samples spread over the line
    // tell most of them apart first (the bits of the samples, as the full comparison).
    const auto same_at = [&](const Entry& e, std::size_t i) {
      return std::memcmp(e.samples.data() + i, line.data() + i, sizeof(float)) == 0;
    };
    for (Entry& e : entries) {
      if (e.samples.size() != n) continue;
      bool spread_same = true;
      for (std::size_t k = 0; k < 8 && spread_same; ++k) spread_same = same_at(e, (2 * k + 1) * n / 16);
      if (spread_same && std::memcmp(e.samples.data(), line.data(), n * sizeof(float)) == 0) return &e;
    }
    return nullptr;
  }
  // Keeps the bounds of a line that find did not know.
  void add(std::span<const float> line, std::pair<float, float> bounds) {
    if (line.size() > longest) return;
    Entry& e = entries[next];
    next = (next + 1) % capacity;
    e.samples.assign(line.begin(), line.end());
    e.bounds = bounds;
    e.interior_start = e.interior_end = 0;
  }
  // Drops every entry with its storage.
  void clear() {
    for (Entry& e : entries) e = Entry{};
    next = 0;
  }
};

// The decoder battery of one line, step by step (Experiment::collect_policy runs them in
// order). Made for one call: it looks up the kept results of an earlier battery on the same
// samples, or starts a place for this one's, and lets them go when it ends.
struct Experiment::Battery {
  using Reads = multi_profile::Reads;

  Experiment& e;
  ScanCollector& collector;
  WorkCounters& work;
  std::vector<Observation>& observations;
  const bool local_signal_pass;
  const bool bias_pass;
  const std::span<const float> profile;  // the line's samples (the experiment's profile)
  const steps::Line line;
  const std::size_t first;  // this line's first observation

  Battery(Experiment& experiment, ScanCollector& collector, std::uint64_t axis, WorkCounters& work,
          Candidate& candidate, bool local_signal_pass, bool bias_pass, double offset, double start,
          double end);
  ~Battery();
  Battery(const Battery&) = delete;
  Battery& operator=(const Battery&) = delete;

  std::uint64_t n() const { return line.n; }

  // A decoder's result: the kept one on a replay, else computed (and kept when recording).
  // `slot` names where a LineMemo keeps it.
  template <class Slot, class Compute>
  auto take(Slot&& slot, Compute&& compute) {
    if (e.replay_ != nullptr && slot(*e.replay_)) return *slot(*e.replay_);
    auto value = compute();
    if (e.record_ != nullptr) slot(*e.record_) = value;
    return value;
  }
  template <class T, class Compute>
  T take(std::optional<T> LineMemo::*slot, Compute&& compute) {
    return take([slot](auto& m) -> auto& { return m.*slot; }, std::forward<Compute>(compute));
  }

  // The line's runs at 0.5 (the kept ones on a replay), and the discovery lines' longest run
  // list. False for a profile the samplers should never give: the line is skipped.
  bool runs();

  // The pass that accepts short quiet zones (and its ink-spread twin): secondary observations.
  void relaxed_pass();

  // The strict pass: the battery set.
  Reads strict_pass();

  // The retail collector's short reads from the line's runs and its peak pass (nothing
  // without a collector).
  void retail_runs(const Reads& strict);

  // Clustered runs repaired (local-signal pass) and the ink-spread pass merged in.
  Reads repaired(Reads strict);

  // The local-signal decode and its short reads (secondary observations), its counters, the
  // collector's local reads and, on short native lines whose runs fall just short of a whole
  // symbol, the shifted thresholds; all merged into `total`. False for a profile the samplers
  // should never give: the line is skipped.
  bool local_signal_stage(Reads& total);

  // The grid decoder cross-checks a conflict-free battery set.
  void profile_stage(Reads& total);

  // The battery set as observations, the veto on this line's observations, the line counted
  // when it left a read; the kept results are complete.
  void finish(const Reads& total);
};

}  // namespace QUORVEL_NATIVE_NS::experiment
