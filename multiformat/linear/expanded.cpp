/*
 * Reads DataBar Expanded symbols from run widths. The one-row path, decode, takes the symbol
 * length from the check character, then tests the finders and data characters at fixed run offsets
 * and passes the values to payload. The stacked path gathers segments over many scan lines with
 * observe. Then finish starts at each usable finder 1 segment, and search extends the path in the
 * order finder_sequences gives. Both paths share the character table, the finder rows and the
 * weights modulo 211. All observe calls must come before finish, which reads only the collected
 * segments.
 */
#include "multiformat/linear/expanded.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace barcode_multiformat::expanded {

namespace {

using databar::CharacterEntry;
using databar::CharacterMatch;
using databar::backward;
using databar::place;

// One range of character values whose odd-place and even-place widths have fixed totals. A value
// splits into g_sum + i * t_even + j, where i picks the odd widths and j the even ones.
struct Group {
  // First value of the group; the next group's g_sum ends its range.
  std::uint64_t g_sum;
  // Number of even-width patterns for each odd pattern, and so the stride between odd patterns.
  std::uint64_t t_even;
  // Modules in the four odd places; the even places get the other 17 - odd_total.
  std::size_t odd_total;
  // Largest odd width allowed; the even limit is 9 minus this.
  std::size_t odd_widest;
};

// The order matters, because build_table takes the end of a group from the start of its successor.
// Group 0 holds 348 values, which is 87 odd patterns times 4 even ones.
constexpr Group groups[] = {{0, 4, 12, 7}, {348, 20, 10, 5}, {1388, 52, 8, 4}, {2948, 104, 6, 3}, {3988, 204, 4, 1}};
constexpr std::uint64_t table_end = 4096;

// Generates every value with its eight widths, then sorts by the packed widths instead of by
// value, so the position in the table is not the character value.
std::vector<CharacterEntry> build_table() {
  std::vector<CharacterEntry> out;
  for (std::size_t g = 0; g < std::size(groups); ++g) {
    const Group& group = groups[g];
    const std::uint64_t next = g + 1 < std::size(groups) ? groups[g + 1].g_sum : table_end;
    const auto odd = databar::compositions(group.odd_total, group.odd_widest, true);
    const auto even = databar::compositions(17 - group.odd_total, 9 - group.odd_widest, false);
    for (std::size_t i = 0; i < odd.size(); ++i) {
      for (std::size_t j = 0; j < even.size() && j < group.t_even; ++j) {
        const std::uint64_t value = group.g_sum + i * group.t_even + j;
        // The last group has 204 even patterns but only 4096 - 3988 = 108 values, so the rest of
        // its patterns are cut off here.
        if (value >= next) continue;
        CharacterEntry e;
        e.value = value;
        // Odd and even widths interleave: widths 0, 2, 4, 6 come from the odd pattern and 1, 3, 5,
        // 7 from the even one.
        for (std::size_t k = 0; k < 4; ++k) {
          e.widths[2 * k] = odd[i][k];
          e.widths[2 * k + 1] = even[j][k];
        }
        // Four bits per width with the first width highest, so sorting by key orders the entries
        // by their widths from left to right. No width is above 8, so each fits its four bits.
        for (const auto w : e.widths) e.key = (e.key << 4) | w;
        out.push_back(e);
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const CharacterEntry& a, const CharacterEntry& b) { return a.key < b.key; });
  return out;
}

// 3^k mod 211.
constexpr auto powers = databar::powers_of_three<200, 211>();

// The sum is left unreduced. Eight widths total 17 and a weight is at most 210, so a character
// adds at most 3570 and 21 characters stay far inside 32 bits. Callers reduce modulo 211 at the
// end.
std::uint32_t weighted(const CharacterEntry& e, std::size_t finder, bool right) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 8; ++i) sum += e.widths[i] * checksum_weight(finder, right, i);
  return sum;
}

// Needs t in 2..11. Both callers get t from a check value below 4009, which gives 4 to 22
// characters and so 2 to 11 finders. The cut to t drops the zero padding of the row.
std::span<const std::uint8_t> sequence_for(std::size_t t) {
  return std::span(finder_sequences[t - 2]).first(t);
}

// Two reads agree when both lack the right character or both have the same value. A read with a
// right character never matches one without.
bool same_right(const std::optional<CharacterMatch>& a, const std::optional<CharacterMatch>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || a->entry.value == b->entry.value;
}

}  // namespace

namespace {
// A constexpr copy local to this file, so that the finder set below can be computed at compile
// time. The row index is the finder id minus one.
constexpr std::array<databar::FinderRow, 12> finder_table = {{{1, 8, 4, 1, 1},
                                                         {1, 1, 4, 8, 1},
                                                         {3, 6, 4, 1, 1},
                                                         {1, 1, 4, 6, 3},
                                                         {3, 4, 6, 1, 1},
                                                         {1, 1, 6, 4, 3},
                                                         {3, 2, 8, 1, 1},
                                                         {1, 1, 8, 2, 3},
                                                         {2, 6, 5, 1, 1},
                                                         {1, 1, 5, 6, 2},
                                                         {2, 2, 9, 1, 1},
                                                         {1, 1, 9, 2, 2}}};
constexpr databar::FinderSet finder_set_forward = databar::finder_set(finder_table, false);
}  // namespace

const std::array<databar::FinderRow, 12> finder_rows = finder_table;

// Entries are ids starting at 1, so subtract one before indexing finder_rows. Rows shorter than 11
// are filled with zeros, which are not ids.
const std::array<std::array<std::uint8_t, 11>, 10> finder_sequences = {{
    {1, 2},
    {1, 4, 3},
    {1, 6, 3, 8},
    {1, 10, 3, 8, 5},
    {1, 10, 3, 8, 7, 12},
    {1, 10, 3, 8, 9, 12, 11},
    {1, 2, 3, 4, 5, 6, 7, 8},
    {1, 2, 3, 4, 5, 6, 7, 10, 9},
    {1, 2, 3, 4, 5, 6, 7, 10, 11, 12},
    {1, 2, 3, 4, 5, 8, 7, 10, 9, 12, 11},
}};

const std::vector<CharacterEntry>& table::built_table() {
  // Built once on first use and never destroyed: a scan on another thread may still read
  // the table while the process runs its exit handlers.
  static const std::vector<CharacterEntry>* const built = new std::vector<CharacterEntry>(build_table());
  return *built;
}

const databar::CharacterIndex& table::built_index() {
  // Static storage, filled once under the index's one-time guard (see databar::tables).
  static std::array<std::uint16_t, databar::rank_count(17)> at_rank;
  static const databar::CharacterIndex built = databar::index_of(built_table(), 17, at_rank);
  return built;
}

// Consecutive characters take consecutive blocks of eight exponents. Finder 1 right uses 0..7,
// finder 2 left 8..15, finder 2 right 16..23, and finder 12 right ends at 183, inside the 200
// powers.
std::uint32_t checksum_weight(std::size_t finder, bool right, std::size_t element) {
  const long exponent = 16 * static_cast<long>(finder) - (right ? 16 : 24) + static_cast<long>(element);
  // The check character's own pair never weighs a left character.
  if (exponent < 0 || exponent >= static_cast<long>(powers.size())) return 0;
  return powers[static_cast<std::size_t>(exponent)];
}

// Adds the five finder runs from zero in order, as the other overload expects of its callers, so
// both entries give the same float sum.
std::optional<linear::Read> decode(std::span<const float> runs, std::size_t s) {
  if (runs.size() <= s + 14) return std::nullopt;
  float sum = 0.0f;
  for (std::size_t i = 0; i < 5; ++i) sum += runs[s + 9 + i];
  return decode(runs, s, sum);
}

// Run layout from s: one guard run, the check character at s + 1, the first finder at s + 9, its
// right character at s + 14, the next left character at s + 22. A finder with its two characters
// takes 21 runs, so this pattern repeats every 21.
std::optional<linear::Read> decode(std::span<const float> runs, std::size_t s, float sum) {
  const std::size_t n = runs.size();
  if (n <= s + 14) return std::nullopt;
  // The first finder must be A as written.
  {
    static constexpr std::array<float, 5> a = {1, 8, 4, 1, 1};
    // A finder is 15 modules wide, so this is the module width. Requiring at least 0.65 also keeps
    // the later division by sum away from zero, and the negated comparisons reject NaN too.
    const float m = sum / 15.0f;
    if (!(m >= 0.65f)) return std::nullopt;
    float deviation = 0.0f;
    for (std::size_t i = 0; i < 5; ++i) {
      const float d = std::fabs(runs[s + 9 + i] - a[i] * m);
      if (!(d <= m)) return std::nullopt;
      deviation += d;
    }
    // Stricter than the 0.18 allowed in the finder loop below, which tests this finder again to
    // add its score to the error. Failing here avoids the table lookup for most starts that are
    // not a symbol.
    if (!(deviation / sum <= 0.15f)) return std::nullopt;
  }
  const databar::CharacterIndex& tab = table::built_index();
  const auto check = databar::lookup_character(runs.subspan(s + 1), tab);
  // The check value is 211 * (characters - 4) + checksum. The limit 4008 is 19 * 211 - 1, which
  // keeps the count at 22 or less. For example, 500 gives 500 / 211 + 4 = 6 characters, 3 finders
  // and checksum 78.
  if (!check || check->entry.value > 4008) return std::nullopt;
  const std::size_t symbols = check->entry.value / 211 + 4;
  const std::size_t t = (symbols + 1) / 2;
  const auto sequence = sequence_for(t);
  // One past the last run: the opening guard run, 8 runs per character, 5 per finder, then one
  // closing run for odd t or two for even t. Four characters with two finders give 32 + 10 + 3 =
  // 45 runs. The last run is thus always an even distance from s and has the same colour.
  const std::size_t end = s + 8 * symbols + 5 * t + 3 - (t % 2);
  if (n < end) return std::nullopt;

  float error_sum = check->error;
  for (std::size_t j = 0; j < t; ++j) {
    const std::size_t at = s + 9 + 21 * j;
    if (n < at + 5) return std::nullopt;
    const auto& row = finder_rows[sequence[j] - 1];
    float sum = 0.0f;
    for (std::size_t i = 0; i < 5; ++i) sum += runs[at + i];
    const float m = sum / 15.0f;
    if (!(m >= 0.65f)) return std::nullopt;
    float deviation = 0.0f;
    for (std::size_t i = 0; i < 5; ++i) {
      const float d = std::fabs(runs[at + i] - static_cast<float>(row[i]) * m);
      if (!(d <= m)) return std::nullopt;
      deviation += d;
    }
    const float score = deviation / sum;
    if (!(score <= 0.18f)) return std::nullopt;
    error_sum += score;
  }

  // At most 22 characters less the check character, so 21 places are enough.
  std::array<std::uint16_t, 21> values{};
  std::uint32_t checksum = 0;
  // Data character 0 is right of the first finder, 1 is left of the second, 2 right of the second,
  // and so on. The check character is left of the first finder and is not in this loop.
  for (std::size_t c = 0; c + 1 < symbols; ++c) {
    const bool right = c % 2 == 0;
    const std::size_t pair = right ? c / 2 : (c + 1) / 2;
    const std::size_t at = right ? s + 14 + 21 * (c / 2) : s + 22 + 21 * (c / 2);
    if (n < at + 8) return std::nullopt;
    std::optional<CharacterMatch> ch;
    // Right characters are mirrored: reading back from their last run makes both sides run from
    // the outer edge towards the finder, so one table serves both.
    if (right) ch = databar::lookup_character(backward(runs, at + 7), tab);
    else ch = databar::lookup_character(runs.subspan(at), tab);
    if (!ch) return std::nullopt;
    values[c] = static_cast<std::uint16_t>(ch->entry.value);
    error_sum += ch->error;
    checksum += weighted(ch->entry, sequence[pair], right);
  }
  // Only the remainder of the check value is the checksum; its quotient was the length.
  if (checksum % 211 != check->entry.value % 211) return std::nullopt;
  auto text = payload(std::span(values.data(), symbols - 1));
  if (!text) return std::nullopt;

  linear::Read read;
  read.text = std::move(*text);
  read.format = format::name_of<format::databar_expanded>;
  read.start = s;
  read.end = end;
  // The mean over t finder scores and the errors of all characters, the check character included.
  read.error = error_sum / static_cast<float>(t + symbols);
  read.complete = true;
  read.gs1 = true;
  return read;
}

// Merges each finder seen on this line, with its neighbouring characters, into a segment followed
// across lines. A left character is required, while the right one may be missing.
void Stacked::observe(const databar::LineObservation& obs) {
  const std::span<const float> r = obs.runs;
  const std::size_t n = r.size();
  if (n <= 12 || obs.edges.size() < n + 1) return;
  const databar::CharacterIndex& tab = table::built_index();
  // With finder places given, only those whose middle run is wide enough for an Expanded
  // finder are tried.
  const std::span<const std::uint8_t> places = obs.finder_places;
  // The read of a finder starting at run i + 8, merged into the segments.
  const auto try_place = [&](std::size_t i) {
    const auto finder = databar::match_finder(r.subspan(i + 8), finder_set_forward);
    if (!finder || !(finder->score <= 0.15f)) return;
    const std::size_t id = finder->row + 1;
    const auto left = databar::lookup_character(r.subspan(i), tab);
    if (!left) return;
    std::optional<CharacterMatch> right;
    // A finder near the end of the line has no room for eight more runs. It is still kept, because
    // the last finder of a symbol with an odd character count has no right character.
    if (i + 21 <= n) right = databar::lookup_character(backward(r, i + 20), tab);
    const std::size_t end = right ? i + 21 : i + 13;
    const auto [a, b] = databar::extent(obs, i, end);

    bool absorbed = false;
    const std::uint64_t key = key_of(id, left->entry.value);
    // The first segment that takes the read, in the order the segments were opened; only
    // segments of the same finder and left character can.
    for (std::int32_t k = chains_.first(key); k >= 0; k = chains_.next(k)) {
      ExpandedSegment& seg = segments_[static_cast<std::size_t>(k)];
      if (seg.finder != id || seg.left.entry.value != left->entry.value || !same_right(seg.right, right)) continue;
      if (seg.reversed != obs.reversed) continue;
      if (databar::absorb_into_track(seg, obs, a, b)) {
        absorbed = true;
        break;
      }
    }
    // At capacity existing segments still grow, but no new one is opened; finish reports this
    // state through its flag.
    if (absorbed || segments_.size() >= capacity) return;
    float fs = 0.0f;
    for (std::size_t k = 0; k < 5; ++k) fs += r[i + 8 + k];
    ExpandedSegment seg;
    seg.right = right;
    seg.finder = id;
    seg.left = *left;
    seg.module = fs / 15.0f;
    databar::open_track(seg, obs, a, b);
    seg.reversed = obs.reversed;
    segments_.push_back(std::move(seg));
    // Must follow every push_back, since the chain entries are used as indices into segments_.
    chains_.add(key);
  };
  if (places.empty()) {
    // The last place tried still has 13 runs: eight of the left character and five of the finder.
    for (std::size_t i = 0; i + 13 <= n; ++i) try_place(i);
    return;
  }
  // The places that pass are taken from a bit mask of 64 of them at a time, made without a
  // branch per place, in line order: about one place in eight passes, at random, and a
  // branch per place mispredicted on most that did.
  const std::size_t count = n - 12;  // the places i with i + 13 <= n
  const std::uint8_t* const marks = places.data();
  const std::size_t marked = places.size();
  for (std::size_t i0 = 0; i0 < count; i0 += 64) {
    const std::size_t block = std::min<std::size_t>(64, count - i0);
    std::uint64_t passed = 0;
    for (std::size_t b = 0; b < block; ++b) {
      const std::size_t at = i0 + b + 8;
      // Past the end of the marks the read falls back to index 0, which exists as places is not
      // empty, and the first condition then makes the result false.
      const bool wide = at < marked && (marks[at < marked ? at : 0] & databar::wide_middle) != 0;
      passed |= static_cast<std::uint64_t>(wide) << b;
    }
    while (passed != 0) {
      const auto b = static_cast<std::size_t>(std::countr_zero(passed));
      // Clears the lowest set bit, so a mask of 1010 in binary gives place 1, then place 3.
      passed &= passed - 1;
      try_place(i0 + b);
    }
  }
}

// A start must have finder 1, two or more sightings, a right character and a check value that
// yields a valid length. The step count is shared by all starts, so one costly start can use up
// the budget; the symbols found until then are still returned.
std::pair<std::vector<Detection>, bool> Stacked::finish(float spacing) {
  std::vector<Detection> detections;
  std::size_t steps = 0;
  std::vector<std::size_t> path;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const ExpandedSegment& seg = segments_[i];
    if (seg.finder != 1 || seg.count < 2 || !seg.right || seg.left.entry.value >= 4009) continue;
    const std::size_t symbols = seg.left.entry.value / 211 + 4;
    path.assign(1, i);
    search(sequence_for((symbols + 1) / 2), symbols, path, steps, spacing, detections);
    if (steps > step_budget) return {std::move(detections), true};
  }
  return {std::move(detections), segments_.size() >= capacity};
}

// Depth-first search over segment indices. A path of length top looks for the segment with finder
// sequence[top], and a full path is checked and may be added to detections. The path is restored
// after each call, and the depth is at most t.
void Stacked::search(std::span<const std::uint8_t> sequence, std::size_t symbols, std::vector<std::size_t>& path,
                     std::size_t& steps, float spacing, std::vector<Detection>& detections) const {
  if (++steps > step_budget) return;
  const ExpandedSegment& first = segments_[path.front()];
  const ExpandedSegment& last = segments_[path.back()];
  const std::size_t top = path.size();
  const std::size_t t = sequence.size();

  if (top < t) {
    for (std::size_t k = 0; k < segments_.size(); ++k) {
      const ExpandedSegment& seg = segments_[k];
      if (seg.finder != sequence[top] || seg.count < 2) continue;
      if (std::find(path.begin(), path.end(), k) != path.end()) continue;
      // Angle and module width are compared with the first segment, not the previous one, so small
      // differences cannot add up along the path.
      if (!(std::fabs(seg.angle - first.angle) <= 0.01f)) continue;
      const float ratio = seg.module / first.module;
      if (!(ratio >= 0.65f && ratio <= 1.5f)) continue;
      if (std::max(seg.first, last.first) <= std::min(seg.last, last.last) + spacing) {
        // The same band of lines: the segment continues the row.
        if (seg.reversed != last.reversed) continue;
        // The gap along the line between neighbours, with the sides swapped for reversed reading.
        // With a module of 2, an end at 200 and a start at 210 give 10, within the limit of 12.
        const float gap = seg.reversed ? last.a - seg.b : seg.a - last.b;
        if (!(std::fabs(gap) <= 6.0f * seg.module)) continue;
      } else {
        // The next row of a stacked symbol.
        float w = ((seg.first + seg.last) - (last.first + last.last)) / 2.0f;
        if (first.reversed) w = -w;
        if (!(w > 0.0f)) continue;
        if (!(w <= 25.0f * seg.module + std::max(last.last - last.first, seg.last - seg.first))) continue;
        // Compares sums of both ends, which are twice the centres, so the centres may differ by
        // 27.5 modules per character.
        if (!(std::fabs((seg.a + seg.b) - (first.a + first.b)) <= first.module * static_cast<float>(symbols) * 55.0f))
          continue;
      }
      path.push_back(k);
      search(sequence, symbols, path, steps, spacing, detections);
      path.pop_back();
      if (steps > step_budget) return;
    }
    return;
  }

  // A complete path: its data characters, pair by pair.
  std::array<std::uint16_t, 21> values{};
  std::size_t count = 0;
  std::uint32_t checksum = 0;
  for (std::size_t h = 0; h < path.size(); ++h) {
    const ExpandedSegment& seg = segments_[path[h]];
    // The left character of the first segment is the check character and carries no data.
    if (h > 0 && 2 * h < symbols && count < values.size()) {
      values[count++] = static_cast<std::uint16_t>(seg.left.entry.value);
      checksum += weighted(seg.left.entry, seg.finder, false);
    }
    // With an odd character count the last finder has no right character, so anything read there
    // is ignored. For 7 characters and h = 3, 2 * h + 1 is 7 and the test fails.
    if (seg.right && 2 * h + 1 < symbols && count < values.size()) {
      values[count++] = static_cast<std::uint16_t>(seg.right->entry.value);
      checksum += weighted(seg.right->entry, seg.finder, true);
    }
  }
  // A segment whose right character was not seen leaves a hole in the symbol: the
  // characters left may still meet the checksum by chance, but they are not the symbol.
  if (count + 1 != symbols) return;
  if (checksum % 211 != first.left.entry.value % 211) return;
  auto text = payload(std::span(values.data(), count));
  if (!text) return;

  // The box around all segments, in coordinates along the lines (t) and across them (d).
  float t0 = first.a, t1 = first.b, d0 = first.first, d1 = first.last;
  for (const std::size_t index : path) {
    const ExpandedSegment& seg = segments_[index];
    t0 = std::min(t0, seg.a);
    t1 = std::max(t1, seg.b);
    d0 = std::min(d0, seg.first);
    d1 = std::max(d1, seg.last);
  }
  if (std::max(last.first, first.first) <= spacing + std::min(last.last, first.last)) return;  // one row only
  // Widened by half a line spacing on both sides, since a band only records the lines that hit it.
  const double dd0 = static_cast<double>(d0) - spacing / 2.0, dd1 = static_cast<double>(d1) + spacing / 2.0;
  const double c = std::cos(static_cast<double>(first.angle)), s = std::sin(static_cast<double>(first.angle));
  const Polygon polygon = {place(t0, dd0, c, s), place(t1, dd0, c, s), place(t1, dd1, c, s), place(t0, dd1, c, s)};
  const PointF centre = place((static_cast<double>(t0) + t1) / 2.0, (dd0 + dd1) / 2.0, c, s);
  // Different paths can yield the same symbol, for example when one printed segment was tracked as
  // two, so a repeat is dropped here.
  if (databar::found_already(detections, *text, centre)) return;
  Detection det;
  det.format = format::name_of<format::databar_expanded>;
  det.text = std::move(*text);
  det.polygon = polygon;
  // Support adds up the sightings of all segments, while the error is the mean over the left
  // characters only.
  std::size_t support = 0;
  float error = 0.0f;
  for (const std::size_t index : path) {
    support += segments_[index].count;
    error += segments_[index].left.error;
  }
  det.support = support;
  det.error = error / static_cast<float>(path.size());
  det.gs1 = true;
  detections.push_back(std::move(det));
}

}  // namespace barcode_multiformat::expanded
