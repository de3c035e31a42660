#pragma once
// Read assembly: the observations of one candidate become detections, one per symbol. Reads
// with equal digits on successive lines that overlap along the line and are joined by bar
// texture in the image form a group; a group that is well supported and spans enough lines
// becomes a detection. All pairwise work is paid from a budget of checks and image samples
// that the caller owns.
#include "native-core/native.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <utility>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "native-core/region/records.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::experiment {

// One comparison paid from the budget's checks (counted in association_checks); false, with
// the assembly marked truncated, when the checks have run out.
inline bool take_check(ConnectionBudget& budget, WorkCounters& counters) {
  if (budget.checks == 0) {
    counters.association_truncated = 1;
    return false;
  }
  --budget.checks;
  ++counters.association_checks;
  return true;
}

// Dark and light sample counts of one line sampled between two reads.
struct Density {
  std::uint64_t dark = 0;
  std::uint64_t light = 0;
  friend bool operator==(const Density&, const Density&) = default;
};

// The outcomes of the lines sampled during one assembly, keyed bit for bit by the line
// (axis, offset, start, end) and its sample count. Lines shared by neighbouring links and
// the end lines of each link are sampled once. Holds at most 4,096 entries; further lines
// are sampled again. Clearing is constant-time, so one cache can serve call after call.
class ConnectionCache {
 public:
  static constexpr std::size_t max_entries = 4096;

  struct Key {
    std::uint64_t axis = 0;
    double offset = 0.0;
    double start = 0.0;
    double end = 0.0;
    std::uint64_t n = 0;
  };
  // A line without contrast is cached as not usable.
  struct Outcome {
    bool usable = false;
    Density density;
  };

  ConnectionCache();
  ~ConnectionCache();
  ConnectionCache(ConnectionCache&&) noexcept;
  ConnectionCache& operator=(ConnectionCache&&) noexcept;

  void clear();
  std::size_t size() const { return size_; }
  const Outcome* find(const Key& key) const;
  // Adds the outcome unless the key is present or the cache is full.
  void insert(const Key& key, const Outcome& outcome);

 private:
  struct Slot;
  std::size_t locate(const Key& key) const;
  void grow();

  std::unique_ptr<Slot[]> slots_;
  std::size_t capacity_ = 0;  // a power of two, at most twice max_entries
  std::size_t size_ = 0;
  std::uint32_t generation_ = 1;  // slots of other generations are empty
};

// Samples the line at t between the earlier read E (t = 0) and the later read L (t = 1) on n
// points (32 or 192) and counts its dark and light samples. Nothing when the line has less
// than 8 grey levels of contrast, when the budget (optional; only its samples are spent)
// cannot pay n samples (association_truncated is set, nothing is cached), or when a point of
// the line cannot be projected.
std::optional<Density> connected_density(const Observation& earlier, const Observation& later,
                                         double t, std::uint64_t n,
                                         const sampling::ImageView& image,
                                         const sampling::Transform& transform,
                                         WorkCounters& counters, ConnectionBudget* budget,
                                         ConnectionCache& cache);

// Whether the earlier read (the last of a group) and a later read of the same axis are parts
// of one symbol: every line between them, about half a pixel apart in the image, has
// contrast and none looks much thinner in dark than the two reads' own lines. A link of more
// than 4,096 half-pixel steps is refused and marks the assembly truncated; one whose ends
// cannot be projected is not connected.
bool connected_budget(const sampling::ImageView& image, const sampling::Transform& transform,
                      const Observation& earlier, const Observation& later, WorkCounters& counters,
                      ConnectionBudget* budget, ConnectionCache& cache);

// What an assembly keeps between calls so that a scan reuses its storage.
class AssemblyScratch {
 public:
  AssemblyScratch();
  ~AssemblyScratch();
  AssemblyScratch(AssemblyScratch&&) noexcept;
  AssemblyScratch& operator=(AssemblyScratch&&) noexcept;

  const ConnectionCache& cache() const;  // as the last assembly left it

  struct Lists;

 private:
  friend std::vector<Detection> assemble_many_budget_options(const sampling::ImageView&,
                                                             const sampling::Transform&,
                                                             std::span<const Observation>,
                                                             WorkCounters&, bool, ConnectionBudget&,
                                                             bool, AssemblyScratch&);
  std::unique_ptr<Lists> lists_;
};

// The detections of the observations (any order, both axes): the axis-0 lines first, then
// the axis-1 lines. Checks and samples are taken from the budget; when one runs out the
// assembly stops early, sets association_truncated and returns what it has. `scaled_spread`
// measures the lines a group must span in pixels of its module size instead of a fixed
// 0.15 of the region; `single_read_fallback` lets a group too weak or too short for a
// detection give a one-pixel-tall detection around its best confident read. Never fails.
std::vector<Detection> assemble_many_budget_options(
    const sampling::ImageView& image, const sampling::Transform& transform,
    std::span<const Observation> observations, WorkCounters& counters, bool scaled_spread,
    ConnectionBudget& budget, bool single_read_fallback, AssemblyScratch& scratch);

// The same with storage of its own.
std::vector<Detection> assemble_many_budget_options(const sampling::ImageView& image,
                                                    const sampling::Transform& transform,
                                                    std::span<const Observation> observations,
                                                    WorkCounters& counters, bool scaled_spread,
                                                    ConnectionBudget& budget,
                                                    bool single_read_fallback);

// The pixel point of the region point `along` a line of `axis` at `across` ((u, v) =
// (along, across) on axis 0, (across, along) on axis 1), shifted by half a pixel; Geometry
// when it does not map. Configurations with consensus evidence only.
std::expected<Point, sampling::Error> point(const sampling::Transform& transform, std::uint64_t axis,
                                            double along, double across);

// Where the observation lies inside the detection: both ends mapped to pixels when it has
// the detection's axis and digits and both ends lie inside (or on) the detection's polygon.
// Configurations with consensus evidence only.
std::optional<std::pair<Point, Point>> invalid_interval(const sampling::Transform& transform,
                                                        const Detection& detection,
                                                        const Observation& observation);

// Whether at least three observations inside the detection lie on lines a pixel or more
// apart: every observation tested (one check each), the hits sorted by position and each
// compared with those kept (one check each). False for a support below 3 or when the checks
// run out (association_truncated set). Configurations with consensus evidence only.
bool invalid_track_spaced(const sampling::Transform& transform, const Detection& detection,
                          std::span<const Observation> observations, ConnectionBudget& budget,
                          WorkCounters& counters);

// Keeps, in order, the detections for which invalid_track_spaced holds.
void spaced_tracks(const sampling::Transform& transform, std::vector<Detection>& detections,
                   std::span<const Observation> observations, ConnectionBudget& budget,
                   WorkCounters& counters);

// assemble_many_budget_options where the veto keeps consensus entries: those entries are
// assembled alone first, and the tracks they form on three or more spaced lines stay, as
// blockers, among the other observations (invalid_consensus_blocks counts them) for the main
// assembly; consensus entries that no such track holds are dropped. Without consensus entries
// the main assembly alone. Configurations with consensus evidence only.
std::vector<Detection> assemble_many_budget_inner(const sampling::ImageView& image,
                                                  const sampling::Transform& transform,
                                                  std::span<const Observation> observations,
                                                  WorkCounters& counters, bool scaled_spread,
                                                  ConnectionBudget& budget,
                                                  bool single_read_fallback, AssemblyScratch& scratch);

// A candidate's assembly in the configuration's form: with consensus blockers where the veto
// keeps consensus entries, else assemble_many_budget_options. (A template, so that a
// configuration never names the form it does not have.)
template <class Scratch = AssemblyScratch>
std::vector<Detection> assemble_candidate(const sampling::ImageView& image,
                                          const sampling::Transform& transform,
                                          std::span<const Observation> observations,
                                          WorkCounters& counters, bool scaled_spread,
                                          ConnectionBudget& budget, bool single_read_fallback,
                                          Scratch& scratch) {
  if constexpr (config::consensus_evidence)
    return assemble_many_budget_inner(image, transform, observations, counters, scaled_spread,
                                      budget, single_read_fallback, scratch);
  else
    return assemble_many_budget_options(image, transform, observations, counters, scaled_spread,
                                        budget, single_read_fallback, scratch);
}

}  // namespace QUORVEL_NATIVE_NS::experiment
