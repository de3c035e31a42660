#pragma once
// The retail collector: gathers evidence of short retail symbols (EAN-8, UPC-E) while the
// region scanner decodes its lines, keeps it per candidate region until the end of the scan
// and then turns it into short-symbol barcodes and the retail JSON. Every hook does nothing
// unless the retail mode asks for a short symbol (bit 2 or bit 3).
//
// The region scanner holds the collector where the configuration has one and hands it to the
// battery's line calls (retail_pipeline::ScanCollector); the records it keeps are the region
// scan's own (records.hpp).
#include "native-core/native.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "native-core/decoders/local_signal.hpp"
#include "native-core/decoders/multi_profile.hpp"
#include "native-core/decoders/retail_short.hpp"
#include "native-core/image/sampling.hpp"
#include "native-core/region/records.hpp"

namespace QUORVEL_NATIVE_NS::retail_pipeline {

namespace peak_scratch {

struct Extremum {
  std::uint64_t index = 0;
  std::uint8_t value = 0;
};

// Work lists of the byte-profile run finder; they keep their storage from call to call.
struct Scratch {
  std::vector<Extremum> extrema;
  std::vector<float> edges;
  std::vector<multi_profile::RealRun> runs;

  // The runs of a byte profile (grey levels, dark low): extrema with a hysteresis of 8
  // levels, an edge between each pair of neighbouring extrema where the profile crosses
  // their mid level (interpolated), and the runs between the edges, from 0 to the length.
  // Lent from the scratch until the next call.
  std::span<const multi_profile::RealRun> runs_of(std::span<const std::uint8_t> bytes);
};

}  // namespace peak_scratch

// One candidate region as the collector knows it.
struct RetailRegion {
  Quad quad;                                      // exactly as the scanner gave it
  std::vector<experiment::Observation> observations;  // at most max_observations
};

class Collector {
 public:
  static constexpr std::size_t max_observations = 512;  // per region
  static constexpr std::uint64_t read_cap = 64;         // reads of one short read set
  static constexpr std::uint64_t gray_budget = 64;      // gray template checks per scan
  static constexpr std::uint64_t peak_cap = 6;          // peak passes per region
  static constexpr std::uint64_t extended_peak_cap = 32;

  Collector();
  ~Collector();
  Collector(const Collector&);
  Collector(Collector&&) noexcept;
  Collector& operator=(const Collector&);
  Collector& operator=(Collector&&) noexcept;

  std::vector<std::uint64_t> region_digit_calls;  // per region: short digit calls spent on it
  std::vector<Quad> known_barcodes;            // barcodes the main scan read (support >= 3)
  peak_scratch::Scratch peak_scratch;
  std::vector<std::uint8_t> peak_bytes;           // byte profile of the current peak pass
  std::vector<std::uint64_t> region_peaks;        // per region: peak passes run on it
  std::vector<RetailRegion> regions;              // in order of first coverage
  std::vector<std::uint64_t> index_scratch;       // lent to short_from_existing
  std::uint64_t protection_skips = 0;             // "protectionSkips"
  std::uint64_t recovery_profile_calls = 0;       // "recoveryProfileCalls"
  std::uint64_t gray_calls = 0;                   // "grayCalls"
  std::uint64_t protection_rejects = 0;           // "protectionRejects"
  std::uint64_t recovery_boxes = 0;               // "recoveryBoxes"
  std::uint64_t recovery_paths = 0;               // "recoveryPaths"
  std::uint64_t recovery_samples = 0;             // "recoverySamples"
  std::uint64_t peak_requests = 0;                // "peakRequests"
  std::uint64_t peak_unique = 0;                  // "peakUnique": equals peak_requests
  std::uint64_t peak_cached = 0;                  // "peakCached": always 0
  std::uint64_t current = 0;                      // index into regions of the current region
  std::uint64_t paths = 0;                        // append calls; "paths"
  std::uint64_t digit_calls = 0;                  // "digitCalls"
  std::uint32_t mode = 0;       // retail mode word: bit 2 EAN-8, bit 3 UPC-E
  bool short_runs = false;      // decode the line's own runs for short symbols
  bool peak_passes = false;     // peak passes on the lines
  bool extended_peaks = false;  // more peak passes per region; asked for even without peaks
  bool unfinished = false;      // a cap or budget of the collector was reached

  // Bit 2 (EAN-8) or bit 3 (UPC-E) of the mode.
  bool wants_short() const { return (mode & 0b1100u) != 0; }

  // Empties the per-scan state; keeps the mode, the level flags and the scratch storage.
  void reset();
  // Takes a retail mode word as a region scan does: from mode 4 on every level pass (short
  // runs, peak passes, extended peaks) is on; then resets. The caller checks the word.
  void configure(std::uint32_t retail_mode);
  // Makes the region current, adding it when no region has exactly this quad.
  void coverage(const Quad& quad);
  // Counts the set and stores its reads and blocked intervals as observations of the
  // current region. Read positions are profile samples of an n-sample line at `offset`
  // running from `start` to `end` in region units.
  void append(multi_profile::retail_short::ShortReads&& reads, std::uint64_t axis, std::uint64_t n,
              double offset, double start, double end);
  // A peak pass over the line's profile: runs of its byte profile at the extrema, the short
  // decoders on them, then append.
  void peaks(std::span<const float> profile, std::uint64_t n, const multi_profile::Reads& line,
             std::uint64_t axis, double offset, double start, double end);
  // Short reads from the runs the local-signal decoder already found on the line.
  void local(const local_signal::Scratch& scratch, const multi_profile::Reads& line,
             std::uint64_t axis, std::uint64_t n, double offset, double start, double end);
  // The set local appends (wants_short() being true): a function of the scratch, the line's
  // reads and the mode alone, so that a line decoded before may keep it.
  multi_profile::retail_short::ShortReads local_reads(const local_signal::Scratch& scratch,
                                                      const multi_profile::Reads& line);
  // EAN-8 gray recovery on the line's byte profile under the scan's gray budget.
  void recovery_profile(std::span<const float> profile, std::uint64_t n,
                        const multi_profile::Reads& line, std::uint64_t axis, double offset,
                        double start, double end);

  // Whether the segment p -> q (pixels) lies on one of the quads as a barcode of `modules`
  // modules would: its module size within 0.8 ... 1.25 of the quad's (95 modules across),
  // along the quad's direction, and its points at 10 %, 50 % and 90 % inside the quad.
  static bool protected_segment(std::span<const Quad> quads, Point p, Point q, double modules);

  // One line across a region at pixel resolution, normalised with dark high; absent for too
  // little contrast.
  using Line = std::expected<std::optional<std::vector<float>>, sampling::Error>;
  // How the finish samples its anchor lines: the line across `quad` along `axis` at
  // `position`. The region scanner answers it with its battery's line sampling, so the
  // collector keeps no line storage of its own and needs no battery.
  using LineSampler = std::function<Line(const Quad& quad, std::uint64_t axis, double position)>;

  // Turns what was gathered into short-symbol barcodes and returns the retail JSON. Adds box
  // regions and recovery observations; the next reset clears them. `anchor_line` samples
  // the anchor lines (the form without recovery passes samples none).
  std::string finish(const sampling::ImageView& image, const LineSampler& anchor_line);

  // Observations of all regions.
  std::uint64_t observation_count() const;

 private:
  // One line of box or anchor recovery through the short decoders of the current region.
  void decode_recovery_line(std::span<const float> line, std::uint64_t axis, double offset,
                            double start, double end);

  std::vector<multi_profile::IntegerRun> line_runs_;  // runs of a recovery line
  std::vector<float> recovery_line_;                   // samples of a box line
};

// What a configuration without a collector holds in its place: nothing, in no space
// ([[no_unique_address]]), and no hook reaches it.
struct NoCollector {};

// The collector of a region scan: Collector where the configuration has one.
using ScanCollector = std::conditional_t<config::retail_collector, Collector, NoCollector>;

// Runs `f` on the collector in configurations that have one; nothing elsewhere. `f` takes
// `auto&`, so shared code calls the collector's hooks without a configuration test of its own.
template <class C, class F>
constexpr void with_collector(C& collector, F&& f) {
  if constexpr (!std::is_same_v<std::remove_const_t<C>, NoCollector>) f(collector);
}

// Removes the detections whose middle line lies on a known barcode of the collector.
void retain_unprotected(std::vector<experiment::Detection>& detections, const Collector& collector);
// The same step under the name the collector without recovery passes knows it by (its known
// barcodes are the polygons it protects): one routine, two names.
inline void retain_segments(std::vector<experiment::Detection>& detections, const Collector& collector) {
  retain_unprotected(detections, collector);
}

// The retail JSON: the detections as {"format", "text", "polygon", "support"} objects, then
// the collector's counts and the assembly counters of the finish call, keys in fixed order.
// Polygons are nested, [[x0, y0], [x1, y1], [x2, y2], [x3, y3]], each coordinate as the
// shortest decimal that reads back to it, with ".0" on integral values and in exponent form
// below 1e-4 (not 0) and from 1e16 on.
std::string retail_json(const Collector& collector, std::span<const experiment::Detection> detections,
                        const experiment::WorkCounters& work);

// The byte of a profile value (dark high): round((1 - v) * 255) clamped to 0 ... 255, dark low.
std::uint8_t profile_byte(float v);
// profile_byte of each of the first out.size() values (in.size() at least), four at a time.
void profile_bytes(std::span<const float> in, std::span<std::uint8_t> out);

}  // namespace QUORVEL_NATIVE_NS::retail_pipeline
