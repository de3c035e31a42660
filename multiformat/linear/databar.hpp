#pragma once
// DataBar (the 96-module 14-digit symbol) read from one run list or assembled from the
// half-symbols of a stacked symbol seen on several scan lines, and the character-table
// machinery DataBar Expanded shares.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "multiformat/linear/decode.hpp"
#include "multiformat/records.hpp"

namespace barcode_multiformat::databar {

struct CharacterEntry {
  std::uint64_t value = 0;
  std::array<std::uint8_t, 8> widths{};  // modules; 0, 2, 4, 6 odd elements, 1, 3, 5, 7 even
  std::uint32_t key = 0;                 // widths packed four bits each, element 0 highest
};

using Composition = std::array<std::uint8_t, 4>;

// Every (w0, w1, w2, w3) with each wi in 1..widest summing to total, lexicographic (w0
// slowest); with `narrow` only those with an element equal to 1.
std::vector<Composition> compositions(std::size_t total, std::size_t widest, bool narrow);

namespace tables {
struct Tables {
  std::vector<CharacterEntry> outside;  // 16 modules, 2,841 entries, sorted by key
  std::vector<CharacterEntry> inside;   // 15 modules, 1,597 entries, sorted by key
};
// The process-wide tables, built once under a one-time guard on first access and never
// destroyed.
const Tables& built_tables();
struct LazyTables {
  const Tables& get() const { return built_tables(); }
  const Tables* operator->() const { return &built_tables(); }
};
inline constexpr LazyTables TABLES{};
}  // namespace tables

// 3^k mod m for k = 0 .. N - 1: the check weights of the DataBar family.
template <std::size_t N, std::uint32_t Mod>
constexpr std::array<std::uint32_t, N> powers_of_three() {
  std::array<std::uint32_t, N> p{};
  std::uint32_t v = 1;
  for (auto& x : p) {
    x = v;
    v = v * 3 % Mod;
  }
  return p;
}

using FinderRow = std::array<std::uint8_t, 5>;

// The nine DataBar finder patterns, in value order.
inline constexpr std::array<FinderRow, 9> finder_rows = {{{3, 8, 2, 1, 1},
                                                          {3, 5, 5, 1, 1},
                                                          {3, 3, 7, 1, 1},
                                                          {3, 1, 9, 1, 1},
                                                          {2, 7, 4, 1, 1},
                                                          {2, 5, 6, 1, 1},
                                                          {2, 3, 8, 1, 1},
                                                          {1, 5, 7, 1, 1},
                                                          {1, 3, 9, 1, 1}}};

struct FinderMatch {
  std::size_t row = 0;
  float score = 0.0f;
};

// The finder row that fits the first five widths best (each row reversed when mirrored).
std::optional<FinderMatch> match_finder(std::span<const float> widths, std::span<const FinderRow> rows,
                                        bool mirrored);

// A set of finder rows, each possibly mirrored, laid out element by element so that every
// row of the set is fitted side by side.
struct FinderSet {
  static constexpr std::size_t capacity = 12;
  std::size_t count = 0;
  // modules[i][row]: module count of element i of the row (as read, mirroring applied);
  // rows past `count` are never chosen.
  alignas(16) std::array<std::array<float, capacity>, 5> modules{};
  std::uint32_t first_narrow_rows = 0;  // bit per row whose first two elements are one module
  std::uint32_t last_narrow_rows = 0;   // bit per row whose last two elements are one module
};

constexpr FinderSet finder_set(std::span<const FinderRow> rows, bool mirrored) {
  FinderSet set;
  set.count = rows.size() < FinderSet::capacity ? rows.size() : FinderSet::capacity;
  for (std::size_t row = 0; row < set.count; ++row) {
    FinderRow r = rows[row];
    if (mirrored) r = {r[4], r[3], r[2], r[1], r[0]};
    for (std::size_t i = 0; i < 5; ++i) set.modules[i][row] = static_cast<float>(r[i]);
    if (r[0] == 1 && r[1] == 1) set.first_narrow_rows |= std::uint32_t{1} << row;
    if (r[3] == 1 && r[4] == 1) set.last_narrow_rows |= std::uint32_t{1} << row;
  }
  return set;
}

// match_finder over a prepared set: the same result, the same fits, every row's sum taken
// in the same order, only without a branch per element.
std::optional<FinderMatch> match_finder(std::span<const float> widths, const FinderSet& set);

inline constexpr FinderSet finder_set_forward = finder_set(finder_rows, false);
inline constexpr FinderSet finder_set_mirrored = finder_set(finder_rows, true);

// Whether match_finder can find anything in the five widths from run `at` with any rows:
// the tests it makes before it tries a row (the module size, and two narrow elements at one
// end). Most places on a line fail them.
bool finder_possible(std::span<const float> widths, std::size_t at);

// finder_possible for every run of a run list (0 where fewer than five runs are left), for
// the callers that try finders at most places of one list: each place is tested once.
// Where it holds, the byte has bit finder_place set, and also
// - left_half_guards when the guard runs of a one-row or stacked DataBar left half whose
//   finder starts there fit (runs at - 9 and at + 13 within 0.65 of the finder's module,
//   the half's 23 runs inside the list),
// - right_half_guards likewise for a right half (runs at - 10, at - 9 and at + 14, its 25
//   runs inside the list),
// - wide_middle when the middle run is at least 2.99 modules wide: every DataBar Expanded
//   finder has a middle element of four modules or more, which no narrower run fits
//   within a module (the margin covers the rounding of the fit).
inline constexpr std::uint8_t finder_place = 1, left_half_guards = 2, right_half_guards = 4, wide_middle = 8;
void finder_places_into(std::span<const float> widths, std::vector<std::uint8_t>& out);

struct CharacterMatch {
  CharacterEntry entry;
  float error = 0.0f;
};

// The character of `modules` modules whose widths the first eight widths round to.
std::optional<CharacterMatch> lookup_character(std::span<const float> widths, std::size_t modules,
                                               std::span<const CharacterEntry> table);

// A table of characters of `modules` modules with each entry placed by the rank of its
// widths among all eight widths of 1 to 8 modules that sum to `modules` (in the order of
// their keys): a look-up's rounded widths are always such widths, so their entry is one load
// away instead of a search of the table. at_rank holds the position of the first entry of
// each key (none where the table has no such key); entries whose key is no such widths are
// never found by a look-up and are left out. Every indexed entry's widths are those of its
// key (as the tables are built).
struct CharacterIndex {
  static constexpr std::uint16_t none = 0xFFFF;
  // The ranks are counted for up to this many modules (eight widths of at most 8).
  static constexpr std::size_t most_modules = 24;
  std::span<const CharacterEntry> table;
  std::size_t modules = 0;
  std::span<const std::uint16_t> at_rank;
};
// The number of eight widths of 1 to 8 modules that sum to `modules`: the ranks there are.
constexpr std::size_t rank_count(std::size_t modules) {
  std::array<std::size_t, CharacterIndex::most_modules + 1> count{};
  if (modules > CharacterIndex::most_modules) return 0;
  count[0] = 1;
  for (std::size_t p = 0; p < 8; ++p) {
    std::array<std::size_t, CharacterIndex::most_modules + 1> next{};
    for (std::size_t s = 0; s <= CharacterIndex::most_modules; ++s)
      for (std::size_t j = 1; j <= 8 && j <= s; ++j) next[s] += count[s - j];
    count = next;
  }
  return count[modules];
}
// The index of a table sorted by key (of fewer than 65,535 entries), for 8 to most_modules
// modules, kept in `at_rank` (rank_count(modules) elements, which the index views).
CharacterIndex index_of(std::span<const CharacterEntry> table, std::size_t modules, std::span<std::uint16_t> at_rank);
// The rank of the eight widths k (each 1 to 8, summing to `modules`, at most most_modules)
// among all such widths, in the order of their keys; std::invalid_argument for any other
// widths. Exposed for the index's test.
std::size_t widths_rank(const std::array<int, 8>& k, std::size_t modules);
// lookup_character(widths, index.modules, index.table), the entry taken from the index.
std::optional<CharacterMatch> lookup_character(std::span<const float> widths, const CharacterIndex& index);
namespace tables {
// The indexes of the process-wide tables, built once on first access and never destroyed.
const CharacterIndex& outside_index();
const CharacterIndex& inside_index();
}  // namespace tables
// An inside (15-module) character.
std::optional<CharacterMatch> character(std::span<const float> widths);

// A whole one-row symbol whose left guard is run `start`.
std::optional<linear::Read> decode(std::span<const float> runs, std::size_t start);
// As decode, given the sum of the left finder's runs (start + 9 .. start + 13, added from
// zero in order), which the run decoder shares with the Expanded decoder.
std::optional<linear::Read> decode(std::span<const float> runs, std::size_t start, float finder_sum);

// GS1 modulo-10 check digit of a digit string (weights 3, 1, 3 ... from the right).
char gs1_check_digit(std::string_view digits);

// "01", the item value as 13 digits and their check digit; a value of 10^13 or more
// has the linkage flag set, which is not part of the text; nothing from 2 x 10^13 on.
std::optional<std::string> item_text(std::uint64_t value);

// What the sweep hands to the stacked accumulators for one line in one direction.
struct LineObservation {
  std::span<const float> runs;
  std::span<const std::size_t> edges;  // runs.size() + 1 sample offsets (from the far end when reversed)
  std::size_t length = 0;              // samples on the line
  std::size_t line = 0;                // identifier of the line
  float origin = 0.0f;                 // added to every edge: position along the line axis
  float offset = 0.0f;                 // the line's perpendicular offset
  float angle = 0.0f;                  // radians
  float spacing = 0.0f;
  std::uint8_t first_dark = 0;
  std::uint8_t reversed = 0;
  // finder_places_into of runs, or empty; where it is 0 no finder is tried.
  std::span<const std::uint8_t> finder_places;

  // Whether a finder can start at run `at`.
  bool may_hold_finder(std::size_t at) const {
    return finder_places.empty() ? true : at < finder_places.size() && finder_places[at] != 0;
  }
};

// Axis extent of runs [start, end) of an observation.
std::pair<float, float> extent(const LineObservation& obs, std::size_t start, std::size_t end);

// The eight widths ending at `last`, read backward (the caller has checked last >= 7): a
// character after a finder, in its own reading order.
inline std::array<float, 8> backward(std::span<const float> runs, std::size_t last) {
  std::array<float, 8> out{};
  for (std::size_t i = 0; i < 8; ++i) out[i] = runs[last - i];
  return out;
}

// The image point at position t along and d across scan lines at angle (c, s) = (cos, sin).
inline PointF place(double t, double d, double c, double s) {
  return {static_cast<float>(t * c - d * s), static_cast<float>(t * s + d * c)};
}

// Whether a detection of the same text already holds `centre` in its bounding box: the same
// stacked symbol assembled again from other tracks, which is reported once.
inline bool found_already(std::span<const Detection> detections, std::string_view text, PointF centre) {
  for (const Detection& d : detections) {
    if (d.text != text) continue;
    float x0 = d.polygon[0].x, x1 = x0, y0 = d.polygon[0].y, y1 = y0;
    for (const PointF& p : d.polygon) {
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
    if (centre.x >= x0 && centre.x <= x1 && centre.y >= y0 && centre.y <= y1) return true;
  }
  return false;
}

// The track rule of the stacked readers (halves of stacked DataBar, segments of stacked
// Expanded): a track, which has the fields count, line, a, b, first, last and angle, holds
// one read seen on neighbouring scan lines. The caller has matched what the read is; the
// track takes a read spanning [a, b] of observation `obs` when the angle is the same, both
// ends lie within a fifth of the read's length of the track's, and the line is at most three
// line spacings past the track's last. A read from a line the track has not seen counts once
// and widens the track to both extents; another read from the same line only is taken.
template <class Track>
bool absorb_into_track(Track& track, const LineObservation& obs, float a, float b) {
  const float tol = 0.2f * (b - a);
  if (!(std::fabs(track.angle - obs.angle) < 0.01f)) return false;
  if (!(std::fabs(track.a - a) < tol) || !(std::fabs(track.b - b) < tol)) return false;
  if (!(obs.offset - track.last <= 3.0f * obs.spacing)) return false;
  if (track.line != obs.line) {
    ++track.count;
    track.line = obs.line;
    track.last = obs.offset;
    track.a = std::isnan(track.a) ? a : std::min(track.a, a);
    track.b = std::isnan(track.b) ? b : std::max(track.b, b);
  }
  return true;
}

// A new track of the rule above from its first read, spanning [a, b] of `obs`.
template <class Track>
void open_track(Track& track, const LineObservation& obs, float a, float b) {
  track.count = 1;
  track.line = obs.line;
  track.a = a;
  track.b = b;
  track.first = track.last = obs.offset;
  track.angle = obs.angle;
}

struct DataBarHalf {
  std::size_t side = 0;  // 0 left, 1 right
  std::size_t finder = 0;
  std::uint64_t value = 0;  // outer x 1,597 + inner
  std::uint64_t checksum = 0;
  std::size_t start = 0, end = 0;
  float error = 0.0f;
};

struct HalfTrack {
  std::size_t side = 0;
  std::size_t finder = 0;
  std::uint64_t value = 0;
  std::uint64_t checksum = 0;
  std::size_t start = 0, end = 0;
  float error = 0.0f;
  std::size_t count = 0;
  std::size_t line = 0;
  float a = 0.0f, b = 0.0f;
  float first = 0.0f, last = 0.0f;
  float angle = 0.0f;
};

// The indices of a growing list grouped by a key, each group in insertion (ascending)
// order, so that the first element with a given key and further properties is found
// without walking the elements of every other key.
class KeyChains {
 public:
  // Index -1 ends a chain.
  std::int32_t first(std::uint64_t key) const {
    return head_.empty() ? -1 : head_[bucket(key)];
  }
  std::int32_t next(std::int32_t index) const { return next_[static_cast<std::size_t>(index)]; }
  // Adds the element at index size(): indices come in order 0, 1, 2 ...
  void add(std::uint64_t key);
  std::size_t size() const { return next_.size(); }

 private:
  // Keys share a bucket by their hash; callers compare the key fields themselves.
  static constexpr unsigned bucket_bits = 12;
  static std::size_t bucket(std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - bucket_bits));
  }
  std::vector<std::int32_t> head_, tail_, next_;
};

// Half-symbols of stacked DataBar over one scan.
class Stacked {
 public:
  static constexpr std::size_t capacity = 4096;

  void observe(const LineObservation& obs);
  // Pairs left and right halves into detections; the flag tells the accumulator was full.
  std::pair<std::vector<Detection>, bool> finish(float spacing);

  const std::vector<HalfTrack>& tracks() const { return tracks_; }

 private:
  void merge(const DataBarHalf& half, const LineObservation& obs);
  static std::uint64_t key_of(std::size_t side, std::size_t finder, std::uint64_t value) {
    return (value * 16 + finder) * 2 + side;
  }
  std::vector<HalfTrack> tracks_;
  KeyChains chains_;  // tracks_ by side, finder and value
};

}  // namespace barcode_multiformat::databar
