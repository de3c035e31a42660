#include "multiformat/linear/sweep.hpp"

#include <algorithm>
#include <climits>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.hpp"
#include "multiformat/binarization.hpp"
#include "multiformat/linear/candidates.hpp"
#include "multiformat/linear/databar.hpp"
#include "multiformat/linear/decode.hpp"
#include "multiformat/linear/expanded.hpp"
#include "multiformat/linear/retail_gray.hpp"

namespace barcode_multiformat::linear {

namespace {

using quorvel::numeric::round_saturate;

constexpr std::uint32_t decodable = format::linear_group;
// Shorter lines are not decoded.
constexpr std::size_t min_samples = 40;
// The buffers of a pass over a long line (binarization::long_line) are released as soon as the
// pass is done, so that the passes of such a line do not all hold their scratch at once.
using binarization::long_line;

template <class... Vectors>
void release(Vectors&... v) {
  ((std::remove_reference_t<decltype(v)>{}.swap(v)), ...);
}

// The runs of one pass in one direction.
struct Pass {
  std::vector<float> widths;
  std::vector<std::size_t> offsets;
  bool first_dark = false;
};

// Everything the sweep keeps from line to line, so that lines allocate nothing new once
// the buffers have grown.
struct Buffers {
  // A sampled line goes to one of rows, the line before it stays in the other (an image row
  // is read in place, as a view).
  std::array<std::vector<std::uint8_t>, 2> rows;
  std::vector<std::uint8_t> sharpened;
  std::vector<std::uint8_t> bits, bits0;
  Pass forward;
  std::vector<float> integer_widths;
  retail_profile::ProfileRuns profile;
  std::vector<Read> reads;
  std::vector<LineEntry> entries;
  // A long line's reversed reading's entries, held while its forward reading's Codabar
  // reads are appended before them (see decode_codabar_in_place).
  std::vector<LineEntry> reversed_entries;
  std::vector<std::uint8_t> finder_places;
};

// The runs of one pass in one direction as the decoders read them: the pass's own buffers,
// or the scan's line cache for the widths and offsets of a row or column. decode_pass turns
// them round in place for the reversed reading and back again (see flip).
struct PassView {
  std::span<float> widths;
  std::span<std::size_t> offsets;
  bool first_dark = false;
};

PassView view_of(Pass& pass) { return {pass.widths, pass.offsets, pass.first_dark}; }

// Whether a bit row's last sample is dark: the class of the first run its reversed reading
// meets.
bool last_dark(std::span<const std::uint8_t> bits) { return !bits.empty() && bits.back() == 1; }

// The whole-pixel widths of runs (the differences of consecutive offsets), written to `out`
// as far as both reach.
void integer_widths_to(std::span<const std::size_t> offsets, std::span<float> out) {
  for (std::size_t k = 0; k < out.size() && k + 1 < offsets.size(); ++k)
    out[k] = static_cast<float>(offsets[k + 1] - offsets[k]);
}

void fill_integer_widths(std::span<const std::size_t> offsets, std::vector<float>& out) {
  size_for_overwrite(out, offsets.empty() ? 0 : offsets.size() - 1);
  integer_widths_to(offsets, out);
}

// Runs of a bit row: its transition offsets and the widths refined on `gray`.
void runs_of_bits(const std::vector<std::uint8_t>& bits, std::span<const std::uint8_t> gray, Pass& pass) {
  transition_offsets_into(bits, pass.offsets);
  refine_run_offsets_into(pass.offsets, gray, false, pass.widths);
  pass.first_dark = !bits.empty() && bits.front() == 1;
}

// The forward runs of a cache entry that has its refined widths, lent for decode_pass to
// turn round and back.
PassView cached_runs(binarization::LineCache::Line& line) {
  return {line.widths, line.offsets, !line.bits.empty() && line.bits.front() == 1};
}

// The runs of a line of n samples read from its far end, made in place from those read from
// its start: the widths in reverse order, the offsets in reverse order, each o as n - o. The
// same again gives the forward runs back. A long line's reversed reading then needs no
// copies of its runs beside them (twelve bytes a run, and a run at nearly every sample of a
// noisy line of millions).
// The offsets are reversed and mirrored in one walk from both ends, not two passes over them.
void flip(const PassView& pass, std::size_t n) {
  std::reverse(pass.widths.begin(), pass.widths.end());
  std::size_t* const offsets = pass.offsets.data();
  std::size_t i = 0, j = pass.offsets.size();
  for (; i + 1 < j; ++i) {
    --j;
    const std::size_t o = offsets[i];
    offsets[i] = n - offsets[j];
    offsets[j] = n - o;
  }
  if (i + 1 == j) offsets[i] = n - offsets[i];
}

// Lends the scan's line buffers to the sweep's for the lifetime of this object: the buffers
// are swapped in, and swapped back on the way out.
class Borrowed {
 public:
  Borrowed(Buffers& buf, binarization::LineBuffers* lines) : buf_(buf), lines_(lines) { exchange(); }
  ~Borrowed() { exchange(); }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;

 private:
  void exchange() {
    if (lines_ == nullptr) return;
    binarization::LineBuffers& l = *lines_;
    buf_.rows[0].swap(l.line);
    buf_.rows[1].swap(l.previous);
    buf_.sharpened.swap(l.modes[0].bits);
    buf_.bits.swap(l.modes[1].bits);
    buf_.profile.bits.swap(l.row);
    buf_.forward.offsets.swap(l.modes[0].bounds);
    buf_.profile.edges.swap(l.modes[1].bounds);
    buf_.forward.widths.swap(l.modes[0].widths);
    buf_.integer_widths.swap(l.modes[1].widths);
    buf_.profile.widths.swap(l.profile_widths);
    buf_.finder_places.swap(l.run_marks);
    buf_.bits0.swap(l.second_bits);
  }

  Buffers& buf_;
  binarization::LineBuffers* lines_;
};

struct SweepState {
  std::span<const std::uint8_t> gray;
  std::size_t width = 0, height = 0;
  std::uint32_t formats = 0;
  std::size_t effort = 0;
  std::size_t spacing = 2;
  bool five_pass = false;
  bool upce_only = false;
  bool extra_pass = false;
  bool& cap;
  databar::Stacked databar_stacked{};
  expanded::Stacked expanded_stacked{};
  // The line being decoded, for the stacked accumulators.
  std::size_t line = 0;
  float t0 = 0.0f, d = 0.0f, angle = 0.0f;
};

// The line entries of one direction's reads of a pass (its runs in that direction),
// appended to `out`.
void append_entries(std::vector<Read>& reads, std::span<const std::uint8_t> raw, const PassView& pass,
                    std::size_t pass_index, std::size_t entry_pass, bool reversed, std::vector<LineEntry>& out) {
  const std::size_t n = raw.size();
  for (Read& read : reads) {
    if (pass_index == 2 && !read.complete && read.format == format::name_of<format::ean8>) {
      if (auto gray = retail_gray::decode(raw, pass.widths, read.start, reversed)) {
        read.text = std::move(gray->text);
        read.error = gray->error;
        read.complete = true;
      }
    }
    if (read.end >= pass.offsets.size()) continue;  // not a run boundary of this row
    LineEntry entry;
    entry.text = std::move(read.text);
    entry.add_on = std::move(read.add_on);
    entry.format = read.format;
    entry.start = read.start;
    entry.end = read.end;
    entry.error = read.error;
    entry.complete = read.complete;
    entry.gs1 = read.gs1;
    entry.pass = entry_pass;
    if (reversed) {
      entry.from = n - pass.offsets[read.end];
      entry.to = n - pass.offsets[read.start];
    } else {
      entry.from = pass.offsets[read.start];
      entry.to = pass.offsets[read.end];
    }
    out.push_back(std::move(entry));
  }
}

// Codabar's reads of a long line's pass in both directions from its whole-pixel widths,
// made in the block of its refined widths once every other reader of the pass is done with
// them: `pass` is the reversed reading, whose other reads are in buf.reads. The reversed
// reading's Codabar reads come first, the runs are turned forward again (the widths made
// whole-pixel from the forward offsets) for the forward reading's, and the entries are
// appended as the directions read them one after the other would: the forward reading's
// (in buf.entries already, but for Codabar's) before the reversed reading's. The refined
// widths are then made once per pass, not again for the reversed reading; the pass's runs
// are left forward, their widths whole-pixel (a long line's runs are let go of after its
// pass: see decode_line).
void decode_codabar_in_place(SweepState& st, Buffers& buf, std::span<const std::uint8_t> raw, PassView& pass,
                             bool forward_first_dark, std::size_t pass_index, std::size_t entry_pass) {
  integer_widths_to(pass.offsets, pass.widths);
  decode_into(pass.widths, pass.first_dark, format::codabar, true, st.cap, buf.reads);
  buf.reversed_entries.clear();
  append_entries(buf.reads, raw, pass, pass_index, entry_pass, true, buf.reversed_entries);
  flip(pass, raw.size());
  pass.first_dark = forward_first_dark;
  integer_widths_to(pass.offsets, pass.widths);
  buf.reads.clear();
  decode_into(pass.widths, pass.first_dark, format::codabar, true, st.cap, buf.reads);
  append_entries(buf.reads, raw, pass, pass_index, entry_pass, false, buf.entries);
  for (LineEntry& entry : buf.reversed_entries) buf.entries.push_back(std::move(entry));
  buf.reversed_entries.clear();
}

// Decodes one pass of one line in both directions and appends its line entries. With `again`
// set the line is the one decoded before it (see decode_line): only the stacked accumulators
// observe it.
void decode_pass(SweepState& st, Buffers& buf, std::span<const std::uint8_t> raw, std::size_t pass_index,
                 std::size_t entry_pass, std::uint32_t mask, bool last_dark,
                 const PassView& forward, bool again = false) {
  if ((mask & decodable) == 0) return;
  const std::size_t n = raw.size();
  // The whole-pixel widths (differences of consecutive offsets), which only Codabar reads. A
  // long line's are made in its refined widths' block when Codabar reads them (see
  // decode_codabar_in_place): a line of millions of runs holds one width per run, not two.
  const bool codabar = (mask & format::codabar) && !again;
  const bool codabar_in_place = codabar && n >= long_line && pass_index != 2;
  if (codabar && !codabar_in_place) fill_integer_widths(forward.offsets, buf.integer_widths);
  PassView pass = forward;
  // Whether the runs are turned forward again at the end (decode_codabar_in_place does that).
  bool turn_back = true;
  for (const bool reversed : {false, true}) {
    if (reversed) {
      flip(pass, n);
      pass.first_dark = last_dark;
      if (codabar && !codabar_in_place) std::reverse(buf.integer_widths.begin(), buf.integer_widths.end());
    }
    if (mask & (format::databar | format::databar_expanded)) {
      databar::LineObservation obs;
      obs.runs = pass.widths;
      obs.edges = pass.offsets;
      obs.length = n;
      obs.line = st.line;
      obs.origin = st.t0;
      obs.offset = st.d;
      obs.angle = st.angle;
      obs.spacing = static_cast<float>(st.spacing);
      obs.first_dark = pass.first_dark ? 1 : 0;
      obs.reversed = reversed ? 1 : 0;
      databar::finder_places_into(pass.widths, buf.finder_places);
      obs.finder_places = buf.finder_places;
      if (mask & format::databar) st.databar_stacked.observe(obs);
      if (mask & format::databar_expanded) st.expanded_stacked.observe(obs);
    }
    if (again) continue;
    buf.reads.clear();
    decode_into(pass.widths, pass.first_dark, mask, true, st.cap, buf.reads);
    if (codabar_in_place && reversed) {
      decode_codabar_in_place(st, buf, raw, pass, forward.first_dark, pass_index, entry_pass);
      turn_back = false;
      continue;
    }
    if (codabar && !codabar_in_place)
      decode_into(buf.integer_widths, pass.first_dark, format::codabar, true, st.cap, buf.reads);
    append_entries(buf.reads, raw, pass, pass_index, entry_pass, reversed, buf.entries);
  }
  // The forward runs again, for the next pass or reader of the line (a long line's widths
  // then hold Codabar's whole-pixel widths when it read them: see decode_codabar_in_place).
  if (turn_back) flip(pass, n);
  // A long line's whole-pixel widths and finder places are not held into its next pass,
  // whose runs take their place.
  if (n >= long_line) release(buf.integer_widths, buf.finder_places);
}

// The runs of the passes past the first two on a long line go into the blocks the cache
// keeps from the runs it let go of.
void take_spare(binarization::LineCache* cache, std::span<const std::uint8_t> raw, Pass& pass) {
  if (cache == nullptr || raw.size() < long_line) return;
  cache->take_spare(pass.offsets);
  cache->take_spare(pass.widths);
}

// All passes of one sampled line. `cache` is the scan's line cache for a row or column (the
// first two passes threshold it as the PDF417 reader does), else null; `place` says which.
// With `again` set the line has the samples of the line decoded just before it, whose entries
// (and length-cap flag) it would give again: only the passes the stacked accumulators observe,
// the first two, are run, and only for them.
void decode_line(SweepState& st, Buffers& buf, std::span<const std::uint8_t> raw, bool axis_aligned,
                 binarization::LineCache* cache, const binarization::LinePlace& place, bool again = false) {
  std::size_t base = 1;
  if (st.effort >= 1) base = (axis_aligned && st.five_pass) ? 5 : 2;
  const std::size_t count = again ? std::min<std::size_t>(base, 2) : base + (st.extra_pass ? 1 : 0);
  bool nested = false;
  std::uint8_t nested_level = 0;
  bool sharpened = false;
  std::span<const std::uint8_t> bits0;
  // The entries pass 3 appended, once it ran.
  std::optional<std::pair<std::size_t, std::size_t>> sharp_entries;

  for (std::size_t p = 0; p < count; ++p) {
    if (p == base) {
      if (!nested) continue;
      take_spare(cache, raw, buf.forward);
      nested_threshold_into(raw, nested_level, buf.bits);
      runs_of_bits(buf.bits, raw, buf.forward);
      decode_pass(st, buf, raw, p, 0, st.formats & format::retail_and_simple, last_dark(buf.bits),
                  view_of(buf.forward));
      continue;
    }
    switch (p) {
      case 0: {
        PassView forward;
        // A long line's runs are held for one pass at a time: those of pass 1's bits, which
        // the PDF417 reader may have left, are made again when pass 1 needs them.
        const bool one_at_a_time = cache != nullptr && raw.size() >= long_line;
        if (one_at_a_time) cache->forget_runs(1);
        if (cache != nullptr) {
          const binarization::LineCache::Line& line = cache->refined(raw, 0, place);
          forward = cached_runs(cache->lend(line));
          bits0 = line.bits;
        } else {
          threshold_into(raw, 0, buf.bits0);
          runs_of_bits(buf.bits0, raw, buf.forward);
          forward = view_of(buf.forward);
          bits0 = buf.bits0;
        }
        if (forward.widths.size() < 16) {
          int lo = 256, hi = -1;
          for (std::size_t i = 0; i < raw.size(); ++i) {
            if (bits0[i] != 1) continue;
            lo = std::min<int>(lo, raw[i]);
            hi = std::max<int>(hi, raw[i]);
          }
          if (hi >= 0 && hi - lo > 5) {
            nested = true;
            nested_level = static_cast<std::uint8_t>(hi);
          }
        }
        decode_pass(st, buf, raw, p, p, st.formats, last_dark(bits0), forward, again);
        if (one_at_a_time) cache->forget_runs(0);  // pass 1 compares only the bits
        break;
      }
      case 1: {
        if (cache != nullptr) {
          const binarization::LineCache::Line& entry = cache->bits(raw, 1);
          if (std::equal(entry.bits.begin(), entry.bits.end(), bits0.begin(), bits0.end())) break;
          // Pass 0's bits of a long line are not read past this comparison.
          if (raw.size() >= long_line) {
            cache->forget(0);
            bits0 = {};
          }
          const binarization::LineCache::Line& line = cache->refined(entry);
          decode_pass(st, buf, raw, p, p, st.formats, last_dark(line.bits), cached_runs(cache->lend(line)), again);
          break;
        }
        // Written over pass 0's bits, which are not read past this comparison: one bit row of
        // the line is held, not two.
        if (threshold_over(raw, 1, buf.bits0)) break;
        bits0 = {};
        runs_of_bits(buf.bits0, raw, buf.forward);
        decode_pass(st, buf, raw, p, p, st.formats, last_dark(buf.bits0), view_of(buf.forward), again);
        break;
      }
      case 2: {
        if (axis_aligned && st.upce_only) break;
        // A long line's runs go into the blocks its first passes' runs left in the cache.
        const bool spared = cache != nullptr && raw.size() >= long_line;
        if (spared) {
          cache->take_spare(buf.profile.edges);
          cache->take_spare(buf.profile.widths);
        }
        // The passes read a line's runs and its end runs' classes, not its bits: none are made.
        retail_profile::runs_into(raw, buf.profile, false);
        const PassView forward{buf.profile.widths, buf.profile.edges, buf.profile.first_dark};
        decode_pass(st, buf, raw, p, p, st.formats & format::ean8_with_addons, buf.profile.last_dark, forward);
        if (spared) {
          cache->keep_spare(buf.profile.edges);
          cache->keep_spare(buf.profile.widths);
        } else if (raw.size() >= long_line) {
          release(buf.profile.widths, buf.profile.edges);
        }
        break;
      }
      default: {  // 3 and 4: the sharpened row
        if (!sharpened) {
          retail_profile::sharpen_row_into(raw, buf.sharpened);
          sharpened = true;
          take_spare(cache, raw, buf.forward);
        }
        const std::span<const std::uint8_t> sharp(buf.sharpened);
        // Pass 4's bits are written over pass 3's, and compared with them as they are written:
        // one bit row of the line is held, not two.
        std::vector<std::uint8_t>& bits = buf.bits;
        bool as_pass_3 = false;
        if (p == 4 && sharp_entries) as_pass_3 = threshold_over(sharp, 1, bits);
        else threshold_into(sharp, p - 3, bits);
        if (as_pass_3) {
          // The same bits of the same row as pass 3: the same runs and reads, so pass 3's
          // entries again under this pass.
          const auto [from, to] = *sharp_entries;
          for (std::size_t e = from; e < to; ++e) {
            LineEntry entry = buf.entries[e];
            entry.pass = p;
            buf.entries.push_back(std::move(entry));
          }
          break;
        }
        runs_of_bits(bits, sharp, buf.forward);
        const std::uint32_t mask =
            st.formats & (st.effort >= 2 ? format::ean8_upce_with_addons : format::ean8_with_addons);
        const std::size_t before = buf.entries.size();
        decode_pass(st, buf, sharp, p, p, mask, last_dark(bits), view_of(buf.forward));
        if (p == 3) sharp_entries = std::pair{before, buf.entries.size()};
        break;
      }
    }
    // Past the first two passes the cached line is not read again (bits0 included). Where
    // the sharpened passes follow, its bit rows' blocks become their sharpened row and bits.
    if (cache != nullptr && p == std::min<std::size_t>(1, base - 1) && raw.size() >= long_line) {
      if (base > 3) cache->release(buf.sharpened, buf.bits);
      else cache->release();
      bits0 = {};
    }
  }
}

struct Angles {
  const double* degrees;
  std::size_t count;
};

Angles angles_for(std::size_t effort) {
  static constexpr double all[] = {0.0, 90.0, 45.0, -45.0, 22.5, -22.5, 67.5, -67.5};
  if (effort == 0) return {all, 2};
  if (effort == 1) return {all, 4};
  return {all, 8};
}

// The first k in [0, n) where pred holds, or n when it holds nowhere, for a predicate that
// is false up to some k and true from there on. Gallops from the guess, then bisects, so a
// good guess costs a few evaluations and a bad one a few dozen.
template <class Pred>
std::size_t first_true(std::size_t n, std::size_t guess, Pred pred) {
  if (n == 0) return 0;
  guess = std::min(guess, n - 1);
  // The answer lies in (below, above]: pred(below) is false or below = -1, pred(above) is
  // true or above = n.
  long long below = 0, above = 0;
  const auto last = static_cast<long long>(n);
  long long step = 1;
  if (pred(guess)) {
    above = static_cast<long long>(guess);
    below = above - step;
    while (below >= 0 && pred(static_cast<std::size_t>(below))) {
      above = below;
      step *= 2;
      below = above - step;
    }
    below = std::max(below, -1LL);
  } else {
    below = static_cast<long long>(guess);
    above = below + step;
    while (above < last && !pred(static_cast<std::size_t>(above))) {
      below = above;
      step *= 2;
      above = below + step;
    }
    above = std::min(above, last);
  }
  while (above - below > 1) {
    const long long mid = below + (above - below) / 2;
    if (pred(static_cast<std::size_t>(mid))) above = mid;
    else below = mid;
  }
  return static_cast<std::size_t>(above);
}

// The steps in [0, n) at which one coordinate of the line lies in [0, size), as [first, end).
// at(k) is monotone in k: non-decreasing for a positive slope, non-increasing for a negative
// one, constant for zero. origin + k * slope is that coordinate before rounding; it only
// guides the search.
template <class At>
std::pair<std::size_t, std::size_t> inside_run(std::size_t n, double origin, double slope, long long size, At at) {
  if (slope == 0.0) {
    const long long v = at(0);
    return v >= 0 && v < size ? std::pair<std::size_t, std::size_t>{0, n} : std::pair<std::size_t, std::size_t>{0, 0};
  }
  // The step where the unrounded coordinate crosses v.
  auto guess = [&](double v) {
    return quorvel::numeric::saturate<std::size_t>(std::max(0.0, std::ceil((v - origin) / slope)));
  };
  const long long top = size - 1;
  if (slope > 0.0) {
    const std::size_t first = first_true(n, guess(-0.5), [&](std::size_t k) { return at(k) >= 0; });
    const std::size_t end = first_true(n, guess(static_cast<double>(top) + 0.5), [&](std::size_t k) { return at(k) > top; });
    return {first, end};
  }
  const std::size_t first = first_true(n, guess(static_cast<double>(top) + 0.5), [&](std::size_t k) { return at(k) <= top; });
  const std::size_t end = first_true(n, guess(-0.5), [&](std::size_t k) { return at(k) < 0; });
  return {first, end};
}

}  // namespace

void sample_steps(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height, const ScanLine& line,
                  std::size_t first, std::size_t last, std::vector<std::uint8_t>& out) {
  out.clear();
  if (width == 0 || height == 0 || last < first || gray.size() / width < height) return;
  out.resize(last - first + 1);
  std::uint8_t* to = out.data();
  const auto iw = static_cast<long long>(std::min<std::size_t>(width, LLONG_MAX / 2));
  const auto ih = static_cast<long long>(std::min<std::size_t>(height, LLONG_MAX / 2));
  std::size_t k = first;
#if defined(__SSE2__)
  // Two steps at a time in double lanes: the same products, sums and rounding (truncation,
  // the exact fraction, a step at a half either way) as ScanLine::x and y, for lines whose
  // coordinates and steps stay far inside 32 bits (truncation through 32-bit lanes is then
  // that of the 64-bit cast).
  // Every term below 2^28 in magnitude keeps each coordinate below 2^30.
  constexpr double small = 268435456.0;  // 2^28
  const double ds = line.d * line.s, dc = line.d * line.c;
  const bool fits = width < (std::size_t{1} << 28) && height < (std::size_t{1} << 28) && last < (std::size_t{1} << 28) &&
                    std::fabs(line.tmin) < small && std::fabs(ds) < small && std::fabs(dc) < small &&
                    std::fabs(line.c) <= 1.0 && std::fabs(line.s) <= 1.0;
  if (fits) {
    const __m128d cosine = _mm_set1_pd(line.c), sine = _mm_set1_pd(line.s);
    const __m128d along_x = _mm_set1_pd(ds), along_y = _mm_set1_pd(dc), origin = _mm_set1_pd(line.tmin);
    const __m128d half = _mm_set1_pd(0.5), minus_half = _mm_set1_pd(-0.5), one = _mm_set1_pd(1.0);
    const auto nearest = [&](__m128d v) {
      const __m128d whole = _mm_cvtepi32_pd(_mm_cvttpd_epi32(v));
      const __m128d fraction = _mm_sub_pd(v, whole);
      const __m128d up = _mm_and_pd(_mm_cmpge_pd(fraction, half), one);
      const __m128d down = _mm_and_pd(_mm_cmple_pd(fraction, minus_half), one);
      return _mm_cvttpd_epi32(_mm_add_pd(whole, _mm_sub_pd(up, down)));
    };
    const std::uint8_t* pixels = gray.data();
    // Both coordinates are monotone along the line: with the first and last step inside the
    // image every step is, and no coordinate needs its clamp. The pixel index y * width + x
    // is then below 2^31, exact in a double lane, and truncates exactly through 32 bits.
    const auto inside = [&](long long v, long long size) { return v >= 0 && v < size; };
    const bool unclamped = static_cast<std::uint64_t>(width) * height <= (std::uint64_t{1} << 31) &&
                           inside(line.x(first), iw) && inside(line.x(last), iw) && inside(line.y(first), ih) &&
                           inside(line.y(last), ih);
    if (unclamped) {
      // Every coordinate rounds to 0 or more, so it lies above -0.5: its fraction does too,
      // and no step rounds down (the step nearest's `down` takes).
      const auto rounded = [&](__m128d v) {
        const __m128d whole = _mm_cvtepi32_pd(_mm_cvttpd_epi32(v));
        const __m128d fraction = _mm_sub_pd(v, whole);
        return _mm_add_pd(whole, _mm_and_pd(_mm_cmpge_pd(fraction, half), one));
      };
      const __m128d row = _mm_set1_pd(static_cast<double>(width));
      for (; k < last; k += 2) {
        const __m128d t =
            _mm_add_pd(origin, _mm_cvtepi32_pd(_mm_set_epi32(0, 0, static_cast<int>(k + 1), static_cast<int>(k))));
        const __m128d xs = rounded(_mm_sub_pd(_mm_mul_pd(t, cosine), along_x));
        const __m128d ys = rounded(_mm_add_pd(_mm_mul_pd(t, sine), along_y));
        const __m128i at = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(ys, row), xs));
        to[k - first] = pixels[static_cast<std::uint32_t>(_mm_cvtsi128_si32(at))];
        to[k + 1 - first] = pixels[static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(at, 4)))];
      }
    }
    for (; k < last; k += 2) {
      const __m128d t =
          _mm_add_pd(origin, _mm_cvtepi32_pd(_mm_set_epi32(0, 0, static_cast<int>(k + 1), static_cast<int>(k))));
      const __m128i xs = nearest(_mm_sub_pd(_mm_mul_pd(t, cosine), along_x));
      const __m128i ys = nearest(_mm_add_pd(_mm_mul_pd(t, sine), along_y));
      const long long x0 = std::clamp<long long>(_mm_cvtsi128_si32(xs), 0, iw - 1);
      const long long x1 = std::clamp<long long>(_mm_cvtsi128_si32(_mm_srli_si128(xs, 4)), 0, iw - 1);
      const long long y0 = std::clamp<long long>(_mm_cvtsi128_si32(ys), 0, ih - 1);
      const long long y1 = std::clamp<long long>(_mm_cvtsi128_si32(_mm_srli_si128(ys, 4)), 0, ih - 1);
      to[k - first] = pixels[static_cast<std::size_t>(y0) * width + static_cast<std::size_t>(x0)];
      to[k + 1 - first] = pixels[static_cast<std::size_t>(y1) * width + static_cast<std::size_t>(x1)];
    }
  }
#endif
  for (; k <= last; ++k) {
    const auto x = std::clamp<long long>(line.x(k), 0, iw - 1);
    const auto y = std::clamp<long long>(line.y(k), 0, ih - 1);
    to[k - first] = gray[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
  }
}

std::size_t line_count(double first, double last, double spacing) {
  std::size_t count = 0;
  double d = first;
  const bool whole = spacing >= 1.0 && spacing <= 1048576.0 && spacing == std::floor(spacing);
  if (!whole || !std::isfinite(first) || !std::isfinite(last)) {
    for (; d <= last; d += spacing) ++count;
    return count;
  }
  constexpr double exact_limit = 9007199254740992.0;  // 2^53: below it a whole spacing is a multiple of the ulp
  // d + j spacing for a whole j, computed exactly wherever the sum is representable (j
  // spacing is a whole number below 2^53), else rounded as any sum: its comparisons with a
  // representable bound are exact either way.
  const auto at = [&](std::size_t j) { return d + static_cast<double>(j) * spacing; };
  while (d <= last) {
    // The bound below which every d + j spacing is exact: 0 for a negative d (the
    // magnitudes shrink, the ulp is a divisor of spacing), the next power of two for a
    // positive one.
    double bound = 0.0;
    if (d > 0.0) {
      int exponent = 0;
      std::frexp(d, &exponent);  // d in [2^(exponent - 1), 2^exponent)
      bound = std::ldexp(1.0, exponent);
    }
    if (d == 0.0 || -d >= exact_limit || d >= exact_limit / 2.0 || bound > exact_limit) {
      ++count;  // a single step, exactly as the loop takes it
      d += spacing;
      continue;
    }
    // j_cross: the first j with d + j spacing at or beyond the bound; the first estimate
    // (bound - d is exact: both lie within a factor of two, or d is negative and small
    // against 2^53) is corrected by exact comparisons.
    std::size_t cross = quorvel::numeric::saturate<std::size_t>(std::ceil((bound - d) / spacing));
    while (cross > 0 && at(cross - 1) >= bound) --cross;
    while (at(cross) < bound) ++cross;
    // j_end: the first j with d + j spacing beyond last, looked for below j_cross only.
    std::size_t end = cross;
    if (at(cross - 1) > last) {
      end = quorvel::numeric::saturate<std::size_t>(std::max(0.0, std::floor((last - d) / spacing) + 1.0));
      end = std::min(end, cross);
      while (end > 0 && at(end - 1) > last) --end;
      while (end < cross && at(end) <= last) ++end;
    }
    count += end;
    if (end < cross) return count;
    // The last exact value, then the step that crosses the bound as the loop rounds it.
    d = at(cross - 1) + spacing;
  }
  return count;
}

std::optional<std::pair<std::size_t, std::size_t>> inside_steps(const ScanLine& line, std::size_t steps,
                                                                std::size_t width, std::size_t height) {
  if (width == 0 || height == 0 || steps == std::numeric_limits<std::size_t>::max()) return std::nullopt;
  const std::size_t n = steps + 1;
  const auto iw = static_cast<long long>(width), ih = static_cast<long long>(height);
  const auto [x_first, x_end] = inside_run(n, line.tmin * line.c - line.d * line.s, line.c, iw,
                                           [&](std::size_t k) { return line.x(k); });
  const auto [y_first, y_end] = inside_run(n, line.tmin * line.s + line.d * line.c, line.s, ih,
                                           [&](std::size_t k) { return line.y(k); });
  const std::size_t first = std::max(x_first, y_first), end = std::min(x_end, y_end);
  if (first >= end) return std::nullopt;
  return std::pair{first, end - 1};
}

SweepResult sweep(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                  std::uint32_t formats, std::size_t effort, regions::Regions& regions) {
  return sweep(gray, width, height, formats, effort, regions, nullptr);
}

SweepResult sweep(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                  std::uint32_t formats, std::size_t effort, regions::Regions& regions,
                  binarization::LineCache* cache) {
  SweepResult result;
  if (width == 0 || height == 0 || gray.size() / width < height) return result;

  const std::size_t q = std::min(width, height) / (effort == 0 ? 64 : 120);
  const std::size_t spacing = q < 3 ? 2 : std::min<std::size_t>(q, 16);
  SweepState st{gray, width, height, formats, effort, spacing, false, false, false, regions.limited_flag()};
  st.five_pass = (formats & format::ean8) || ((formats & format::upce) && effort >= 2);
  st.upce_only = (formats & format::upce) && effort >= 2 && !(formats & format::ean8);
  st.extra_pass = effort >= 1 && (formats & format::extra_pass_group);
  const bool stacked = (formats & (format::databar | format::databar_expanded)) != 0;

  // The box holding every pixel that differs from the top-left one.
  const std::uint8_t background = gray[0];
  std::size_t bx0 = width, by0 = height, bx1 = 0, by1 = 0;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* line = gray.data() + y * width;
    std::size_t x = 0;
    while (x < width && line[x] == background) ++x;
    if (x == width) continue;
    std::size_t last = width - 1;
    while (line[last] == background) --last;
    bx0 = std::min(bx0, x);
    bx1 = std::max(bx1, last);
    by0 = std::min(by0, y);
    by1 = std::max(by1, y);
    if (bx0 == 0 && bx1 == width - 1) {
      // The box spans the width: only its last row can still move, to the row of the last
      // pixel that differs (found from the end; this row has one). Saves a walk over every
      // row of tall images.
      std::size_t at = height * width - 1;
      while (gray[at] == background) --at;
      by1 = std::max(by1, at / width);
      break;
    }
  }
  const bool empty_box = bx0 > bx1;

  Candidates candidates(static_cast<float>(spacing), width, height, formats);
  Buffers buf;
  // The scan's line buffers, borrowed for the sweep and handed back (grown) when it ends.
  const Borrowed borrowed(buf, cache != nullptr ? &cache->buffers() : nullptr);
  // On a thin image the line buffers the readers before the sweep grew are as long as the
  // image: they are let go, and grow again only as far as the sweep's own passes need.
  if (std::max(width, height) >= long_line) buf = Buffers{};
  const Angles angles = angles_for(effort);
  const double w1 = static_cast<double>(width - 1), h1 = static_cast<double>(height - 1);
  const auto iw = static_cast<long long>(width), ih = static_cast<long long>(height);

  for (std::size_t ai = 0; ai < angles.count; ++ai) {
    const double degrees = angles.degrees[ai];
    const double theta = degrees * std::numbers::pi / 180.0;
    double c = std::cos(theta), s = std::sin(theta);
    if (degrees == 0.0) c = 1.0, s = 0.0;
    if (degrees == 90.0) c = 0.0, s = 1.0;
    const bool axis_aligned = std::fabs(degrees) < 0.01 || std::fabs(std::fabs(degrees) - 90.0) < 0.01;

    auto t_of = [&](double x, double y) { return x * c + y * s; };
    auto d_of = [&](double x, double y) { return -x * s + y * c; };
    const double cx[4] = {0.0, w1, 0.0, w1}, cy[4] = {0.0, 0.0, h1, h1};
    double tmin = t_of(0, 0), tmax = tmin, dmin = d_of(0, 0), dmax = dmin;
    for (int k = 1; k < 4; ++k) {
      tmin = std::min(tmin, t_of(cx[k], cy[k]));
      tmax = std::max(tmax, t_of(cx[k], cy[k]));
      dmin = std::min(dmin, d_of(cx[k], cy[k]));
      dmax = std::max(dmax, d_of(cx[k], cy[k]));
    }
    double cmin = 1.0, cmax = 0.0;  // empty
    if (!empty_box) {
      const double bx[4] = {double(bx0), double(bx1), double(bx0), double(bx1)};
      const double by[4] = {double(by0), double(by0), double(by1), double(by1)};
      cmin = cmax = d_of(bx[0], by[0]);
      for (int k = 1; k < 4; ++k) {
        cmin = std::min(cmin, d_of(bx[k], by[k]));
        cmax = std::max(cmax, d_of(bx[k], by[k]));
      }
      cmin -= 2.0;
      cmax += 2.0;
    }

    buf.entries.clear();
    std::span<const std::uint8_t> previous_row;
    std::size_t spare = 0;  // the index of the row buffer the next sampled line goes to
    bool have_previous = false;
    const auto steps = quorvel::numeric::saturate<std::size_t>(std::ceil(tmax - tmin));
    const double half = std::min((dmax - dmin) / 2.0, static_cast<double>(spacing) / 2.0);
    // No line of this angle holds more samples than this: consecutive inside steps move x by
    // |c| and y by |s|, and both stay within the image (one sample more for the rounding).
    // Where even that is below min_samples, as on thin images, the lines are only counted.
    double longest = static_cast<double>(width);
    if (degrees == 90.0) longest = static_cast<double>(height);
    else if (degrees != 0.0)
      longest = std::min(static_cast<double>(width) / std::fabs(c), static_cast<double>(height) / std::fabs(s)) + 2.0;
    const bool too_short = longest < static_cast<double>(min_samples);
    if (too_short || empty_box) {
      // Every line of this angle is only counted: the same additions as the loop below, in a
      // loop that keeps d in a register (thin images have millions of such lines).
      result.lines += line_count(dmin + half, dmax, static_cast<double>(spacing));
      continue;
    }
    for (double d = dmin + half; d <= dmax; d += static_cast<double>(spacing)) {
      const std::size_t line = ++result.lines;
      if (too_short || empty_box || d < cmin || d > cmax) continue;

      // Sample the line.
      std::vector<std::uint8_t>& sampled = buf.rows[spare];
      std::span<const std::uint8_t> raw;
      binarization::LinePlace place;
      double t0 = tmin;
      if (degrees == 0.0) {
        const auto y = static_cast<std::size_t>(std::clamp<long long>(round_saturate<long long>(d), 0, ih - 1));
        raw = gray.subspan(y * width, width);
        place = {gray.data(), false, y};
      } else if (degrees == 90.0) {
        const auto x = static_cast<std::size_t>(std::clamp<long long>(round_saturate<long long>(-d), 0, iw - 1));
        place = {gray.data(), true, x};
        if (width == 1) {
          raw = gray.first(height);  // the one column lies in order already
        } else {
          sampled.resize(height);
          // Through plain pointers: a byte store through the vector would make the compiler
          // reload its data pointer for every sample.
          const std::uint8_t* column = gray.data() + x;
          std::uint8_t* to = sampled.data();
          for (std::size_t y = 0; y < height; ++y) to[y] = column[y * width];
          raw = sampled;
        }
      } else {
        sampled.clear();
        const ScanLine scan_line{tmin, c, s, d};
        const auto inside = inside_steps(scan_line, steps, width, height);
        if (!inside) continue;
        const auto [first, last] = *inside;
        t0 = tmin + static_cast<double>(first);
        sample_steps(gray, width, height, scan_line, first, last, sampled);
        raw = sampled;
      }
      if (raw.size() < min_samples) continue;
      if (std::all_of(raw.begin(), raw.end(), [&](std::uint8_t v) { return v == raw.front(); })) continue;

      const float angle = static_cast<float>(theta);
      // A line with the samples of the one before it has that line's entries again; only the
      // stacked accumulators, which place what they see by line, look at it anew.
      const bool again =
          have_previous && std::equal(raw.begin(), raw.end(), previous_row.begin(), previous_row.end());
      if (again && !stacked) {
        candidates.add_line(line, static_cast<float>(d), static_cast<float>(t0), angle, buf.entries);
        continue;
      }
      if (!again) buf.entries.clear();
      st.line = line;
      st.t0 = static_cast<float>(t0);
      st.d = static_cast<float>(d);
      st.angle = angle;
      // The rows and columns go through the line cache (the PDF417 reader thresholds them too).
      decode_line(st, buf, raw, axis_aligned, degrees == 0.0 || degrees == 90.0 ? cache : nullptr, place, again);
      candidates.add_line(line, static_cast<float>(d), static_cast<float>(t0), angle, buf.entries);
      previous_row = raw;
      if (degrees != 0.0) spare = 1 - spare;
      have_previous = true;
    }
  }

  // On a thin image the sweep's buffers are as long as the image: they are let go before
  // whatever reads the image after the sweep (the other pass of a scan keeps the line
  // cache), the blocks of its runs to the cache's spare.
  if (cache != nullptr && std::max(width, height) >= long_line) {
    for (std::vector<std::size_t>* v : {&buf.forward.offsets, &buf.profile.edges}) cache->keep_spare(*v);
    for (std::vector<float>* v : {&buf.forward.widths, &buf.profile.widths, &buf.integer_widths}) cache->keep_spare(*v);
    buf = Buffers{};
  }
  result.accepted = candidates.accept(gray, regions);
  if (formats & format::databar) {
    std::tie(result.databar, result.databar_limited) = st.databar_stacked.finish(static_cast<float>(spacing));
  }
  if (formats & format::databar_expanded) {
    std::tie(result.expanded, result.expanded_limited) = st.expanded_stacked.finish(static_cast<float>(spacing));
  }
  return result;
}

}  // namespace barcode_multiformat::linear
