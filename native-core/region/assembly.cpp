/*
 * Joins reads of the same digits on successive scan lines into quadrilateral detections.
 * assemble_many_budget_options runs one Pass per axis: reads are sorted by line, conflicting and
 * repeated ones dropped, the others chained into groups, and a group gives a quad, a single-read
 * fallback or nothing. A link between lines needs connected_budget, which samples the image
 * between them through connected_density and its cache. Both axes share budget, counters and
 * cache, so work spent on axis 0 leaves less for axis 1. The steps of Pass::run depend on their
 * order, as they read lists that earlier ones fill.
 */
#include "native-core/region/assembly.hpp"
#include "native-core/native.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <compare>
#include <limits>

#include "common/numeric.hpp"
#include "native-core/image/scan.hpp"

namespace QUORVEL_NATIVE_NS::experiment {

namespace {

namespace numeric = quorvel::numeric;

constexpr std::uint64_t coarse_samples = 32;
// Also sizes the sample buffer of connected_density, so no larger n can be taken.
constexpr std::uint64_t fine_samples = 192;
// With two steps per pixel this admits links of up to 2048 pixels.
constexpr std::uint64_t max_link_steps = 4096;
constexpr double min_range = 8.0;
constexpr std::uint64_t min_end_tone = 6;    // dark or light samples of a clear end line
constexpr std::uint64_t min_fine_tone = 36;  // the same at the finer resolution
constexpr double duplicate_overlap = 0.8;
// Just below 0.15, so a spread of 0.15 that rounds slightly low still passes.
constexpr double fixed_spread = 0.149999;

// Cache keys compare by bit pattern: 0 and -0 are different keys, and a NaN matches the same NaN.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }


// Offsets compare exactly, so nearly equal ones are separate lines.
bool same_line(const Observation& a, const Observation& b) {
  return a.axis == b.axis && a.offset == b.offset;
}

// Overlap along the line; positive when the intervals share more than a point.
double overlap(const Observation& a, const Observation& b) {
  return std::min(a.end, b.end) - std::max(a.start, b.start);
}

// Reads of one place: more than 0.8 of the longer read in common.
bool mostly_overlap(const Observation& a, const Observation& b) {
  const double longer = std::max(a.end - a.start, b.end - b.start);
  // Measured against the longer read, so a short read inside a long one does not match. [0, 10]
  // and [1, 10] share 9 and match; [0, 10] and [2, 10] share 8, which is not more than 8.
  return overlap(a, b) > duplicate_overlap * longer;
}

// The pixel of position p along the observation's line at cross position c.
std::optional<Point> point_on(const sampling::Transform& transform, std::uint64_t axis, double p,
                              double c) {
  // Axis 0 lines run along the region's first coordinate and axis 1 lines along its second, so the
  // arguments swap.
  auto r = axis == 0 ? scan::project_point(transform, p, c) : scan::project_point(transform, c, p);
  if (!r) return std::nullopt;
  return *r;
}

// A missing end and a length that is not finite both give nothing, so callers need a single test.
std::optional<double> distance(std::optional<Point> a, std::optional<Point> b) {
  if (!a || !b) return std::nullopt;
  const double d = std::hypot(a->x - b->x, a->y - b->y);
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// The region's size across its lines in pixels.
std::optional<double> extent_across(const sampling::Transform& transform, std::uint64_t axis) {
  // Taken at the middle of the lines; under perspective the size can differ towards their ends.
  return axis == 0 ? distance(point_on(transform, 0, 0.5, 0.0), point_on(transform, 0, 0.5, 1.0))
                   : distance(point_on(transform, 1, 0.5, 0.0), point_on(transform, 1, 0.5, 1.0));
}

// Whether error a ranks strictly before error b. Configurations that rank by the IEEE total
// order put -0 before +0; the others keep the first of numerically equal errors.
bool lower_error(float a, float b) {
  if constexpr (config::assembly_fallback_total_order)
    return std::strong_order(a, b) < 0;
  else
    return a < b;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

// Carries the high bits down into the low ones, the only bits locate keeps.
std::uint64_t finish(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Connection cache: open addressing with linear probing, at most half full.

struct ConnectionCache::Slot {
  std::uint64_t axis = 0, offset = 0, start = 0, end = 0, n = 0;
  Outcome outcome;
  // A slot is occupied only while this equals the cache's generation_.
  std::uint32_t generation = 0;
};

// Defined here, where Slot is complete, because destroying the slot array needs the full type.
ConnectionCache::ConnectionCache() = default;
ConnectionCache::~ConnectionCache() = default;
ConnectionCache::ConnectionCache(ConnectionCache&&) noexcept = default;
ConnectionCache& ConnectionCache::operator=(ConnectionCache&&) noexcept = default;

// Raising the generation makes the stored slots stale at once and keeps the table's memory for the
// next use.
void ConnectionCache::clear() {
  size_ = 0;
  if (++generation_ == 0) {  // after 2^32 clears: wipe once, start over
    // Without the wipe, slots left from an earlier generation 1 would look current again.
    for (std::size_t i = 0; i < capacity_; ++i) slots_[i].generation = 0;
    generation_ = 1;
  }
}

// Needs an allocated table. Its capacity is a power of two, 64 and then doubled, so the mask gives
// a valid index.
std::size_t ConnectionCache::locate(const Key& key) const {
  std::uint64_t h =
      mix(mix(mix(mix(finish(key.axis), bits(key.offset)), bits(key.start)), bits(key.end)), key.n);
  return static_cast<std::size_t>(finish(h)) & (capacity_ - 1);
}

const ConnectionCache::Outcome* ConnectionCache::find(const Key& key) const {
  // An empty cache may have no table yet, and locate would then mask with a meaningless capacity.
  if (size_ == 0) return nullptr;
  for (std::size_t i = locate(key);; i = (i + 1) & (capacity_ - 1)) {
    const Slot& s = slots_[i];
    // Entries are not removed singly, so the first stale slot ends the probe; a table at most half
    // full has one.
    if (s.generation != generation_) return nullptr;
    if (s.axis == key.axis && s.offset == bits(key.offset) && s.start == bits(key.start) &&
        s.end == bits(key.end) && s.n == key.n)
      return &s.outcome;
  }
}

void ConnectionCache::grow() {
  const std::size_t old_capacity = capacity_;
  auto old = std::move(slots_);
  capacity_ = old_capacity == 0 ? 64 : old_capacity * 2;
  slots_ = std::make_unique<Slot[]>(capacity_);
  for (std::size_t i = 0; i < old_capacity; ++i) {
    const Slot& s = old[i];
    // Stale entries are left behind. The others need a new place because the mask has changed, but
    // no equality test, as the old table held no duplicates.
    if (s.generation != generation_) continue;
    const Key k{s.axis, std::bit_cast<double>(s.offset), std::bit_cast<double>(s.start),
                std::bit_cast<double>(s.end), s.n};
    std::size_t j = locate(k);
    while (slots_[j].generation == generation_) j = (j + 1) & (capacity_ - 1);
    slots_[j] = s;
  }
}

void ConnectionCache::insert(const Key& key, const Outcome& outcome) {
  // A full cache stops learning: lines it lacks are sampled, and paid for, again each time.
  if (size_ >= max_entries) return;
  // Must precede locate, since growing moves the slots. The 33rd entry takes a table of 64 to 128.
  if ((size_ + 1) * 2 > capacity_) grow();
  std::size_t i = locate(key);
  for (;; i = (i + 1) & (capacity_ - 1)) {
    Slot& s = slots_[i];
    if (s.generation != generation_) break;
    // A key already present keeps its first outcome.
    if (s.axis == key.axis && s.offset == bits(key.offset) && s.start == bits(key.start) &&
        s.end == bits(key.end) && s.n == key.n)
      return;
  }
  slots_[i] =
      Slot{key.axis, bits(key.offset), bits(key.start), bits(key.end), key.n, outcome, generation_};
  ++size_;
}

// ---------------------------------------------------------------------------------------
// Connection tests.

std::optional<Density> connected_density(const Observation& earlier, const Observation& later,
                                         double t, std::uint64_t n,
                                         const sampling::ImageView& image,
                                         const sampling::Transform& transform,
                                         WorkCounters& counters, ConnectionBudget* budget,
                                         ConnectionCache& cache) {
  assert(n == coarse_samples || n == fine_samples);
  // The assert is gone when NDEBUG is defined; this still keeps the loop inside the buffer.
  if (n == 0 || n > fine_samples) return std::nullopt;
  // The tested line is interpolated between the reads: offsets 0.2 and 0.4 with t = 0.5 give the
  // line at 0.3, its ends found the same way. t = 0 is the earlier read's line and t = 1 the
  // later's.
  const ConnectionCache::Key key{earlier.axis, earlier.offset + t * (later.offset - earlier.offset),
                                 earlier.start + t * (later.start - earlier.start),
                                 earlier.end + t * (later.end - earlier.end), n};
  // A hit costs no budget, and a line known to be flat is refused without counting another reject.
  if (const auto* hit = cache.find(key)) {
    ++counters.continuity_cache_hits;
    if (!hit->usable) return std::nullopt;
    return hit->density;
  }
  // Without a budget the sampling is unlimited.
  if (budget) {
    // A line is paid in full beforehand: 20 samples left buy no part of a line of 32. The flag set
    // here also ends the grouping in line_groups.
    if (budget->samples < n) {
      counters.association_truncated = 1;
      return std::nullopt;
    }
    budget->samples -= n;
  }

  std::array<double, fine_samples> values;
  double smallest = 255.0, largest = 0.0;
  const double length = key.end - key.start;
  const double count = static_cast<double>(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    // Samples lie at the centres of n equal parts, so with 32 the first is 1/64 of the length in
    // from the start.
    const double p = key.start + (static_cast<double>(i) + 0.5) * length / count;
    const auto pixel = point_on(transform, key.axis, p, key.offset);
    // A line that leaves the projectable plane shows nothing to connect; not cached, so a
    // caller never learns more from it than from a refused link.
    if (!pixel) return std::nullopt;
    const double g = image.gray(numeric::round_whole(pixel->x), numeric::round_whole(pixel->y));
    ++counters.continuity_samples;
    values[i] = g;
    smallest = std::min(smallest, g);
    largest = std::max(largest, g);
  }

  const double range = largest - smallest;
  if (range < min_range) {
    ++counters.continuity_rejects;
    // Flatness belongs to the line and is remembered, while a refusal for lack of budget says
    // nothing about the image and is not.
    cache.insert(key, {false, {}});
    return std::nullopt;
  }
  // The middle 30 percent of the range counts as neither tone. Levels from 40 to 240 have range
  // 200, so dark is below 110 and light above 170.
  const double dark_below = smallest + 0.35 * range;
  const double light_above = smallest + 0.65 * range;
  Density d;
  for (std::uint64_t i = 0; i < n; ++i) {
    d.dark += values[i] < dark_below;
    d.light += values[i] > light_above;
  }
  cache.insert(key, {true, d});
  return d;
}

// Walks the lines between two reads in steps of at most half a pixel and refuses at the first that
// loses the pattern. Both ends are sampled first, because their tone counts decide what is asked
// of the lines between.
bool connected_budget(const sampling::ImageView& image, const sampling::Transform& transform,
                      const Observation& earlier, const Observation& later, WorkCounters& counters,
                      ConnectionBudget* budget, ConnectionCache& cache) {
  const Observation& e = earlier;
  const Observation& l = later;
  const double c = (e.start + e.end + l.start + l.end) / 4.0;
  const auto span =
      distance(point_on(transform, e.axis, c, e.offset), point_on(transform, e.axis, c, l.offset));
  if (!span) return false;  // ends that cannot be placed in the image are not joined
  // Reads 3.2 pixels apart give 7 steps, so 6 lines are tested between the ends. At distance 0 one
  // line suffices, and up to half a pixel the two ends do.
  const std::uint64_t count = numeric::saturate<std::uint64_t>(std::ceil(2.0 * *span));
  // The truncation flag makes line_groups return, so one overlong link ends the grouping of the
  // axis and not just this join.
  if (count > max_link_steps) {
    ++counters.continuity_capped_links;
    counters.association_truncated = 1;
    return false;
  }

  const auto density = [&](double t, std::uint64_t n) {
    return connected_density(e, l, t, n, image, transform, counters, budget, cache);
  };
  const auto d0 = density(0.0, coarse_samples);
  if (!d0) return false;
  if (count == 0) return true;
  const auto d1 = density(1.0, coarse_samples);
  if (!d1) return false;
  if (count == 1) return true;

  // The weaker end sets the standard, so a link from a dense line to a thinner one is not refused
  // for that difference.
  const std::uint64_t min_dark = std::min(d0->dark, d1->dark);
  const std::uint64_t min_light = std::min(d0->light, d1->light);
  const double steps = static_cast<double>(count);
  if (min_dark < min_end_tone || min_light < min_end_tone) {
    // End lines without a clear two-tone pattern: only contrast is asked of the middle.
    for (std::uint64_t i = 1; i < count; ++i)
      if (!density(static_cast<double>(i) / steps, coarse_samples)) return false;
    return true;
  }
  for (std::uint64_t i = 1; i < count; ++i) {
    const double t = static_cast<double>(i) / steps;
    const auto m = density(t, coarse_samples);
    if (!m) return false;
    // A middle line may fall to half the weaker end's dark count: with min_dark 11, 6 samples pass
    // and 5 do not.
    if (2 * m->dark >= min_dark) continue;
    // Thin in dark at 32 samples: look again at 192 before refusing.
    const auto f0 = density(0.0, fine_samples);
    // After the first thin step the cache holds both fine end lines, unless it is full, so later
    // ones pay only for their own middle line.
    const auto f1 = density(1.0, fine_samples);
    const auto fm = density(t, fine_samples);
    if (!f0 || !f1 || !fm) return false;
    const std::uint64_t fine_dark = std::min(f0->dark, f1->dark);
    const std::uint64_t fine_light = std::min(f0->light, f1->light);
    // With 40 dark samples at the weaker end, 19 in the middle refuse the link and 20 do not. If
    // the fine end lines lack either tone, the step passes.
    if (fine_dark >= min_fine_tone && fine_light >= min_fine_tone && 2 * fm->dark < fine_dark) {
      ++counters.continuity_rejects;
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Assembly.

struct AssemblyScratch::Lists {
  // The lists keep their capacity from call to call, while their contents are rebuilt for a pass.
  ConnectionCache cache;
  std::vector<std::size_t> sorted;    // observation indices of the pass's axis
  std::vector<std::uint8_t> active;   // per sorted entry
  std::vector<std::size_t> inactive;  // observation indices, sorted order
  std::vector<std::size_t> kept;      // observation indices, sorted order
  std::vector<std::size_t> next;      // per kept entry: the next member of its group, or none
  struct Group {
    // Positions in kept, not observation indices, so kept must not change once groups exist.
    std::size_t first = 0, last = 0;  // kept entries
    std::uint64_t size = 0;
    std::uint64_t primary = 0;  // members without the secondary flag
    std::uint64_t on_line = 0;  // reads of the current line that could join it
    bool open = true;
  };
  std::vector<Group> groups;
  struct Choice {
    std::uint64_t count = 0;  // groups this read could join
    std::size_t group = 0;    // the first of them
  };
  std::vector<Choice> choices;  // per read of the current line
};

AssemblyScratch::AssemblyScratch() : lists_(std::make_unique<Lists>()) {}
AssemblyScratch::~AssemblyScratch() = default;
AssemblyScratch::AssemblyScratch(AssemblyScratch&&) noexcept = default;
AssemblyScratch& AssemblyScratch::operator=(AssemblyScratch&&) noexcept = default;
const ConnectionCache& AssemblyScratch::cache() const { return lists_->cache; }

namespace {

// Ends a group's chain in next; it is no valid position in kept.
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

// Holds references to the caller's budget, counters and lists, so what one axis spends is already
// gone when the next begins.
struct Pass {
  const sampling::ImageView& image;
  const sampling::Transform& transform;
  std::span<const Observation> observations;
  WorkCounters& counters;
  ConnectionBudget& budget;
  AssemblyScratch::Lists& lists;
  std::vector<Detection>& detections;
  std::uint64_t axis;
  bool scaled_spread;
  bool single_read_fallback;

  // One comparison paid from the budget; false when the checks have run out.
  bool take_check() { return experiment::take_check(budget, counters); }

  const Observation& obs(std::size_t index) const { return observations[index]; }

  // False when the checks ran out before the groups were built: the call ends.
  bool run();
  void collect();
  bool same_line_conflicts();
  bool near_duplicates();
  void line_groups();
  void detect();
  void detect_group(const AssemblyScratch::Lists::Group& g);
  void single_read(const AssemblyScratch::Lists::Group& g);
  bool quad_of(const std::array<std::optional<Point>, 4>& corners, Quad& quad) const;
};

bool Pass::run() {
  collect();
  if (lists.sorted.empty()) return true;
  // Running out of checks here or in near_duplicates gives up the axis, as reads not yet compared
  // might still be in conflict. line_groups instead returns early, and detect uses the groups
  // built so far.
  if (!same_line_conflicts()) return false;
  if (!near_duplicates()) return false;
  line_groups();
  detect();
  return true;
}

void Pass::collect() {
  auto& sorted = lists.sorted;
  sorted.clear();
  for (std::size_t i = 0; i < observations.size(); ++i)
    if (observations[i].axis == axis) sorted.push_back(i);
  // Later steps rely on reads of one line being neighbours and on lines coming in rising offset.
  // strong_order gives NaN a place too, and reads that tie keep their input order.
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
    const Observation& x = obs(a);
    const Observation& y = obs(b);
    if (const auto o = std::strong_order(x.offset, y.offset); o != 0) return o < 0;
    return std::strong_order(x.start, y.start) < 0;
  });
  lists.active.assign(sorted.size(), 0);
  // Reads flagged as conflicts stay in sorted though inactive: they can still strike out others on
  // their line and later bar groups.
  for (std::size_t i = 0; i < sorted.size(); ++i) lists.active[i] = !obs(sorted[i]).conflict;
}

// Compares the reads of a line pair by pair. If three overlap and the middle one alone has other
// digits, its two pairs drop all three.
bool Pass::same_line_conflicts() {
  const auto& sorted = lists.sorted;
  // Entries of one line are neighbours in sorted order.
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const Observation& a = obs(sorted[i]);
    for (std::size_t j = i + 1; j < sorted.size() && same_line(a, obs(sorted[j])); ++j) {
      if (!take_check()) return false;
      const Observation& b = obs(sorted[j]);
      // Tests the reads' own conflict flags, not active, so a read dropped here does not by that
      // alone drop others. Reads that only touch have overlap 0 and do not conflict.
      if (overlap(a, b) > 0 && (a.conflict || b.conflict || a.digits != b.digits)) {
        lists.active[i] = 0;
        lists.active[j] = 0;
        ++counters.conflicts;
      }
    }
  }
  return true;
}

// Splits the sorted reads into inactive and kept, merging repeated reads of one place on a line.
// Both lists stay in line order, which line_groups needs.
bool Pass::near_duplicates() {
  auto& kept = lists.kept;
  lists.inactive.clear();
  kept.clear();
  for (std::size_t i = 0; i < lists.sorted.size(); ++i) {
    const std::size_t index = lists.sorted[i];
    if (!lists.active[i]) {
      lists.inactive.push_back(index);
      continue;
    }
    const Observation& o = obs(index);
    bool duplicate = false;
    // Searches backwards because the reads of this line are the last ones in kept; the first of
    // another line ends the search.
    for (std::size_t k = kept.size(); k-- > 0 && same_line(obs(kept[k]), o);) {
      if (!take_check()) return false;
      const Observation& entry = obs(kept[k]);
      if (entry.digits != o.digits || !mostly_overlap(entry, o)) continue;
      // A primary read beats a secondary one whatever their errors. Between two of a kind the
      // lower error wins, and a tie keeps the earlier.
      const bool better = o.secondary != entry.secondary ? !o.secondary : o.error < entry.error;
      if (better) kept[k] = index;
      duplicate = true;
      break;
    }
    if (!duplicate) kept.push_back(index);
  }
  return true;
}

// Takes the lines in rising offset, each in three steps: close groups, find the possible joins,
// then join or start groups. The last step spends no checks, so a return from the first two leaves
// the chains whole for detect.
void Pass::line_groups() {
  using Group = AssemblyScratch::Lists::Group;
  auto& groups = lists.groups;
  auto& next = lists.next;
  const auto& kept = lists.kept;
  groups.clear();
  next.assign(kept.size(), none);

  for (std::size_t begin = 0; begin < kept.size();) {
    const double line_offset = obs(kept[begin]).offset;
    std::size_t end = begin + 1;
    while (end < kept.size() && obs(kept[end]).offset == line_offset) ++end;

    // Close the groups whose continuation is barred: a dropped read or conflict between
    // their last line and this one, or a different read at their place on this line.
    for (Group& g : groups) {
      // Closed groups cost a check as well, so the spending grows with lines times groups.
      if (!take_check()) return;
      if (!g.open) continue;
      const Observation& last = obs(kept[g.last]);
      for (std::size_t x : lists.inactive) {
        if (!take_check()) return;
        const Observation& bar = obs(x);
        // The group's own last line is excluded and the current one included. With lines at 0.2
        // and 0.4, a dropped read at 0.3 or 0.4 closes the group, one at 0.2 does not.
        if (last.offset < bar.offset && bar.offset <= line_offset && overlap(bar, last) > 0) {
          g.open = false;
          break;
        }
      }
      // Configurations that compare the line's reads in any case spend those checks also on
      // a group a dropped read has just closed; the outcome is the same closed group.
      if constexpr (!config::assembly_close_compares_every_read) {
        if (!g.open) continue;
      }
      for (std::size_t k = begin; k < end; ++k) {
        if (!take_check()) return;
        const Observation& o = obs(kept[k]);
        if (o.digits != last.digits && mostly_overlap(o, last)) {
          g.open = false;
          break;
        }
      }
    }

    // Which groups each read of the line could continue.
    for (Group& g : groups) g.on_line = 0;
    lists.choices.assign(end - begin, {});
    for (std::size_t k = begin; k < end; ++k) {
      const Observation& o = obs(kept[k]);
      // Does not stop at the first match, because a join needs to know that there is no second.
      for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        if (!take_check()) return;
        Group& g = groups[gi];
        if (g.open) {
          const Observation& last = obs(kept[g.last]);
          // The cheap tests come first; connected_budget may sample the image and spend the
          // budget.
          if (last.digits == o.digits && mostly_overlap(last, o) &&
              connected_budget(image, transform, last, o, counters, &budget, lists.cache)) {
            auto& choice = lists.choices[k - begin];
            if (choice.count++ == 0) choice.group = gi;
            ++g.on_line;
          }
        }
        // A link refused for lack of budget looks like a real gap, so grouping stops rather than
        // splitting a symbol on it.
        if (counters.association_truncated != 0) return;
      }
    }

    // A read joins only an unambiguous continuation; otherwise it starts a group.
    for (std::size_t k = begin; k < end; ++k) {
      const auto& choice = lists.choices[k - begin];
      const bool secondary = obs(kept[k]).secondary;
      // The match must be unique both ways. Two reads of this line that fit the same group give it
      // on_line 2, so neither joins and each starts its own.
      if (choice.count == 1 && groups[choice.group].on_line == 1) {
        Group& g = groups[choice.group];
        // The old last entry is linked before last moves on, which keeps the chain unbroken.
        next[g.last] = k;
        g.last = k;
        ++g.size;
        g.primary += !secondary;
      } else {
        // Groups this read could have continued stay open for later lines.
        groups.push_back(Group{k, k, 1, secondary ? 0u : 1u, 0, true});
      }
    }
    begin = end;
  }
}

// Also refuses corners that give no transform. On false, quad may be partly written and must not
// be used.
bool Pass::quad_of(const std::array<std::optional<Point>, 4>& corners, Quad& quad) const {
  for (std::size_t i = 0; i < 4; ++i) {
    if (!corners[i]) return false;
    quad.corners[i] = *corners[i];
  }
  return scan::transform(quad).has_value();
}

void Pass::detect() {
  for (const auto& g : lists.groups) detect_group(g);
}

void Pass::detect_group(const AssemblyScratch::Lists::Group& g) {
  const Observation& first = obs(lists.kept[g.first]);
  const Observation& last = obs(lists.kept[g.last]);
  // Two primary reads are enough, and so are four reads of either kind.
  const bool weak = g.size < 4 && g.primary <= 1;

  bool spans = false;
  if (!weak) {
    double min_spread = fixed_spread;
    if (scaled_spread) {
      const auto extent = extent_across(transform, axis);
      if (!extent) return;  // a region without a measurable size gives nothing
      bool confident = false;
      for (std::size_t k = g.first; k != none; k = lists.next[k]) {
        const Observation& o = obs(lists.kept[k]);
        // One clear read leaves module at 1, so the group needs a spread of only about one pixel.
        if (o.error <= 0.08f && o.margin >= 0.08f) {
          confident = true;
          break;
        }
      }
      double module = 1.0;
      if (!confident) {
        const auto length = distance(point_on(transform, axis, first.start, first.offset),
                                     point_on(transform, axis, first.end, first.offset));
        if (!length) return;
        const double modules = first.digits[0] == 14 ? 67.0 : first.digits[0] == 18 ? 51.0 : 95.0;
        // With 95 modules a read 380 pixels long has modules of 4 pixels; across an extent of 200
        // the outer lines must then lie about 0.02 apart.
        module = std::clamp(*length / modules, 2.0, 12.0);
      }
      // The 1e-6 lets a spread equal to the bound pass despite rounding, and the floor of 1 keeps
      // a tiny extent from inflating the bound.
      min_spread = module / std::max(*extent, 1.0) - 1e-6;
    }
    spans = last.offset - first.offset >= min_spread;
  }

  if (spans) {
    Quad quad;
    // Corners go out along the first line and back along the last; both in the same direction
    // would make the sides cross.
    if (quad_of({point_on(transform, axis, first.start, first.offset),
                 point_on(transform, axis, first.end, first.offset),
                 point_on(transform, axis, last.end, last.offset),
                 point_on(transform, axis, last.start, last.offset)},
                quad))
      detections.push_back({quad, g.size, axis, first.digits});
    // A group that spans enough never falls back to a single read, even when its quad was refused.
    return;
  }
  if (single_read_fallback) single_read(g);
}

void Pass::single_read(const AssemblyScratch::Lists::Group& g) {
  const Observation* chosen = nullptr;
  for (std::size_t k = g.first; k != none; k = lists.next[k]) {
    const Observation& o = obs(lists.kept[k]);
    // The negated comparisons also reject a NaN error or margin.
    if (o.secondary || !(o.error <= 0.06f) || !(o.margin >= 0.1f)) continue;
    if (!chosen || lower_error(o.error, chosen->error)) chosen = &o;
  }
  if (!chosen) return;
  const auto extent = extent_across(transform, axis);
  if (!extent) return;

  // Any other evidence at the read's place, within two pixels across the lines, vetoes it.
  for (const Observation& o : observations) {
    // Walks the observations as given rather than kept, so reads dropped earlier still count
    // against the chosen one. Agreeing reads without a conflict flag do not.
    if (o.axis != axis || (!o.conflict && o.digits == chosen->digits)) continue;
    if (std::fabs(o.offset - chosen->offset) * *extent <= 2.0 && mostly_overlap(o, *chosen)) {
      ++counters.conflicts;
      return;
    }
  }

  // Half a pixel to either side makes a quad about one pixel high: with an extent of 100, h is
  // 0.005.
  const double h = 0.5 / std::max(*extent, 1.0);
  const Observation& c = *chosen;
  Quad quad;
  if (quad_of({point_on(transform, axis, c.start, c.offset - h),
               point_on(transform, axis, c.end, c.offset - h),
               point_on(transform, axis, c.end, c.offset + h),
               point_on(transform, axis, c.start, c.offset + h)},
              quad))
    detections.push_back({quad, 1, axis, c.digits});
}

}  // namespace

std::vector<Detection> assemble_many_budget_options(
    const sampling::ImageView& image, const sampling::Transform& transform,
    std::span<const Observation> observations, WorkCounters& counters, bool scaled_spread,
    ConnectionBudget& budget, bool single_read_fallback, AssemblyScratch& scratch) {
  std::vector<Detection> detections;
  AssemblyScratch::Lists& lists = *scratch.lists_;
  // Cache keys hold the line's geometry but neither image nor transform, so outcomes of an earlier
  // call must not be found in this one.
  lists.cache.clear();
  for (std::uint64_t axis = 0; axis < 2; ++axis) {
    Pass pass{image, transform,  observations, counters,      budget,
              lists, detections, axis,         scaled_spread, single_read_fallback};
    // Detections of axis 0 are kept when the checks run out on axis 1.
    if (!pass.run()) break;
  }
  return detections;
}

// Allocates a scratch for this one call; the other overload lets repeated calls reuse its memory.
std::vector<Detection> assemble_many_budget_options(const sampling::ImageView& image,
                                                    const sampling::Transform& transform,
                                                    std::span<const Observation> observations,
                                                    WorkCounters& counters, bool scaled_spread,
                                                    ConnectionBudget& budget,
                                                    bool single_read_fallback) {
  AssemblyScratch scratch;
  return assemble_many_budget_options(image, transform, observations, counters, scaled_spread,
                                      budget, single_read_fallback, scratch);
}

}  // namespace QUORVEL_NATIVE_NS::experiment
