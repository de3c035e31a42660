#pragma once
// Low-level image services of the multi-format reader: row thresholds (gray row to bit
// row, 1 = dark), transition offsets and sub-pixel run widths, the gradient test, and the
// per-scan cache of whole-image binarisations with per-row transition tables.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace barcode_multiformat {

// Sizes v to n elements, all of which the caller then overwrites. A vector that has to grow
// lets its block go first and takes one of exactly n: growing in place would, for a long
// line, allocate up to twice what it needs and hold the old block beside the new one while
// it copied values that are about to be overwritten.
template <class T>
void size_for_overwrite(std::vector<T>& v, std::size_t n) {
  if (n > v.capacity()) {
    std::vector<T>().swap(v);
    v.reserve(n);
  }
  v.resize(n);
}

// Clears out and writes one 0/1 per sample. Mode 0: Otsu threshold of the row (dark at or
// below the level; 128 when no split scores); mode 1: adaptive with radius 24; any other
// mode: adaptive with radius 64.
void threshold_into(std::span<const std::uint8_t> row, std::size_t mode, std::vector<std::uint8_t>& out);

// threshold_into for a row that is `window` plus `padding` samples of 255 beyond it, the
// bits of the window alone (the padding's are all 0). Wherever the window is cut from such a
// row, it keeps at least padded_margin samples of 255 on that side, so that every adaptive
// window that reaches the row's content lies inside it.
inline constexpr std::size_t padded_margin = 130;
void threshold_padded_into(std::span<const std::uint8_t> window, std::size_t padding, std::size_t mode,
                           std::vector<std::uint8_t>& out);

// Appends one 0/1 per sample: dark when the sample lies more than 3 below the mean of the
// window [x - radius, x + radius] clipped to the row.
void adaptive_threshold_into(std::span<const std::uint8_t> row, std::size_t radius,
                             std::vector<std::uint8_t>& out);

// The adaptive bits of `row` (as adaptive_threshold_into gives them) written over `bits`, a
// bit row of the same length (another threshold's of the row): whether they were the same.
// A pass that compares two thresholds of a long line then holds one bit row, not two.
bool adaptive_threshold_over(std::span<const std::uint8_t> row, std::size_t radius, std::span<std::uint8_t> bits);
// The same for threshold mode 1 or 2 (threshold_into's adaptive modes).
bool threshold_over(std::span<const std::uint8_t> row, std::size_t mode, std::span<std::uint8_t> bits);

// Otsu level of the samples at or below limit (128 when no split scores); every sample of
// the row at or below that level is dark. Clears out first.
void nested_threshold_into(std::span<const std::uint8_t> row, std::uint8_t limit,
                           std::vector<std::uint8_t>& out);

// 0, every index where the bit row changes value, and the row length. An empty row
// gives [0].
void transition_offsets_into(std::span<const std::uint8_t> bits, std::vector<std::size_t>& out);

// Run widths from transition offsets, each interior edge refined on the gray row; the
// widths sum to the row length. With reversed set the bit row was taken from the gray row
// read backwards.
void refine_run_offsets_into(std::span<const std::size_t> offsets, std::span<const std::uint8_t> gray_row,
                             bool reversed, std::vector<float>& out);
// The same widths written to `out`, which holds one width per run already (a pass that lent
// its widths' block to other widths of the same runs makes them again in place).
void refine_run_offsets_to(std::span<const std::size_t> offsets, std::span<const std::uint8_t> gray_row,
                           bool reversed, std::span<float> out);

// The allocating form: hands the offsets back unchanged beside the widths.
std::pair<std::vector<float>, std::vector<std::size_t>> refine_run_offsets(
    std::vector<std::size_t> offsets, std::span<const std::uint8_t> gray_row, bool reversed);

// Sub-pixel position of the transition at offset (0..n for a row of n samples; the row
// ends come back unchanged).
float refined_edge(std::size_t offset, std::span<const std::uint8_t> gray_row, bool reversed);

// Otsu level of a 256-bin histogram over the levels 0..last: the level with the strictly
// greatest between-class score, nothing when no split scores above 0.
std::optional<std::uint8_t> otsu_level(const std::array<std::uint64_t, 256>& histogram,
                                       std::size_t last = 255);

namespace binarization {

// True unless the gradients in the window around (cx, cy) all point along one direction.
bool has_two_directions(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                        float cx, float cy, float radius);

struct RunRow {
  std::size_t row = 0;
  std::vector<std::uint32_t> offsets;
};

// Transition offsets of selected rows of one pair of binarisations (an image and its
// inverse have the same transitions), bounded by a byte budget and a row count.
struct RunTable {
  static constexpr std::size_t default_budget = 8'126'464;
  static constexpr std::size_t max_rows = 1'400;

  std::vector<RunRow> rows;  // ascending row index
  std::vector<std::size_t> scratch;
  std::size_t scratch_entries = 0;
  std::size_t used_bytes = 0;
  std::size_t budget = default_budget;
  bool limited = false;

  // The stored offsets of a row, or null when the row is not in the table (the reader
  // then computes them itself with transition_offsets_into).
  const std::vector<std::uint32_t>* find(std::size_t row) const;
};

// The per-image cache of six binarisations, built on first use:
//   0 whole-image Otsu, 1 local mean over 33 x 33, 2 and 3 their inverses,
//   4 the dark class (gray at most the dark threshold), 5 its inverse.
// The gray image is borrowed; the caller keeps it alive and unchanged.
class Images {
 public:
  struct WithRuns {
    const std::vector<std::uint8_t>& image;
    const RunTable& runs;
  };

  // gray must hold at least width * height bytes.
  Images(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height);

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  std::span<const std::uint8_t> gray() const { return gray_; }

  // Index 0..5. Images 4 and 5 exist only after has_qr_contrast() answered true.
  const std::vector<std::uint8_t>& get(std::size_t index);
  // Builds the image, then adds the rows 0, row_step, 2 row_step, ... to its run table.
  WithRuns get_with_runs(std::size_t index, std::size_t row_step);
  // Whether the image has a dark class of its own (a second Otsu split below the first);
  // tested once.
  bool has_qr_contrast();

  // 0 untested, 1 no dark-class contrast, 2 contrast present.
  std::uint8_t qr_contrast() const { return qr_contrast_; }
  std::uint8_t dark_threshold() const { return dark_threshold_; }
  // 2 unknown, 1 images 0 and 1 are identical, 0 they differ.
  std::uint8_t local_equals_global() const { return local_equals_global_; }
  // Fills local_equals_global() on first use (building images 0 and 1) and answers it.
  bool local_is_global();

  // Whether the image has been built (since the cache was made or last released). A
  // reference to an image is valid until the next get of another one. Every reader reads one
  // image at a time, and the cache holds them in one of two ways:
  //  - up to whole_pixels pixels, the bases 0, 1 and 4 whole and the inverse last asked for
  //    in one shared buffer (a get of another inverts its base into it again, alike);
  //  - above, one image whole at a time, in one buffer, and each base kept at a bit a pixel
  //    once built: a get of another image unpacks it from its base's bits (an inverse is
  //    its base's bits read the other way) or inverts the held one in place. Unpacking is a
  //    single pass, far cheaper than megapixel images held for the whole scan.
  bool built(std::size_t index) const { return index < made_.size() && made_[index]; }

  // The most pixels an image has whose bases are held whole.
  static constexpr std::size_t whole_pixels = 524'288;

  // Frees the images (and their run table) of the dark class, 4 and 5, for a scan whose
  // readers after this point read only 0 to 3; the image held whole stays when it is one of
  // those. A later get builds them again, alike.
  void release_dark_class();
  // Frees every image and run table (the tests' answers stay); a later get builds them again.
  void release();

 private:
  static constexpr std::size_t none_held = 6;
  static std::size_t slot_of(std::size_t base) { return base == 4 ? 2 : base; }
  // Builds base 0, 1 or 4: into its own buffer when whole, else into the held image's
  // buffer, keeping its bits.
  void build(std::size_t base);

  std::span<const std::uint8_t> gray_;
  std::size_t width_ = 0;
  std::size_t height_ = 0;
  // Whether the bases are kept as bits (the image has more than whole_pixels pixels).
  bool bits_ = false;
  // Whole: the bases of slots 0, 1, 2 (images 0, 1, 4), and in held_ the inverse last asked
  // for. As bits: the bases' bits (bit i % 64 of word i / 64 for pixel i, 1 dark), and in
  // held_ the one image held whole. held_index_ names held_'s image (none_held when none).
  std::array<std::vector<std::uint8_t>, 3> whole_;
  std::array<std::vector<std::uint64_t>, 3> packed_;
  std::array<bool, 3> based_{};
  std::vector<std::uint8_t> held_;
  std::size_t held_index_ = none_held;
  std::array<bool, 6> made_{};
  std::array<std::optional<RunTable>, 3> tables_;
  std::uint8_t qr_contrast_ = 0;
  std::uint8_t dark_threshold_ = 0;
  std::uint8_t local_equals_global_ = 2;
};

// The row thresholds of threshold modes 0 and 1 of one line each, with the line's transition
// offsets and its forward refined run widths, kept for one scan: the PDF417 row reader, the
// PDF417 localiser's upright frame and the sweep's first two passes threshold the same rows
// and columns, and the rows (or columns) of a thin image are often equal to each other, so an
// 11-million sample line is thresholded once instead of once per reader. A line is looked up
// by its samples (the cache keeps a copy of them, or reads them in place when they lie in the
// cache's own image), so equal lines share one entry and a caller may hand in a buffer it
// refills later. Not shared between threads: each scan holds
// its own.
// Line buffers of one scan, lent to its readers in turn (the PDF417 row reader and localiser,
// then the sweep) so that every line, angle, pass and reader of the scan reuses them: long
// lines (thin images have lines of millions of samples) are then allocated, and their pages
// first touched, once per scan and not once per angle, pass or reader. Their contents carry
// nothing from one use to the next: every user overwrites what it reads. One scan (one
// thread) uses them at a time.
struct LineBuffers {
  struct Mode {
    std::vector<std::uint8_t> bits;
    std::vector<std::size_t> bounds;
    std::vector<float> widths;
  };
  std::vector<std::uint8_t> line, previous, row;
  std::array<Mode, 2> modes;
  // The sweep's gray-profile widths, its per-run finder marks and a second bit row.
  std::vector<float> profile_widths;
  std::vector<std::uint8_t> run_marks, second_bits;
};

// A line this long is one of very few in its image (a thin image's length): its readers
// hold its scratch only while they use it, and let the line cache forget what they are done
// with, instead of keeping everything for lines that do not come.
inline constexpr std::size_t long_line = std::size_t{1} << 20;

// Where a line lies in the image a LineCache is made for: its row or column `index`, taken
// whole. A place whose image is not the cache's (or null) says nothing.
struct LinePlace {
  const std::uint8_t* image = nullptr;
  bool column = false;
  std::size_t index = 0;
};

class LineCache {
 public:
  LineCache() = default;
  // A cache that also keeps the threshold mode 0 level of each row and column of this image
  // once computed (the image is borrowed and stays unchanged while the cache lives): the
  // PDF417 row reader, the localiser's upright frame and the sweep's first pass threshold
  // the same rows and columns of the scan's image in turn, each line once per reader, and
  // one Otsu level serves them all.
  LineCache(std::span<const std::uint8_t> image, std::size_t width, std::size_t height);

  // Whether this cache keeps the levels of exactly this image (the same bytes, not a copy).
  bool of(std::span<const std::uint8_t> image, std::size_t width, std::size_t height) const {
    return image_ != nullptr && image_ == image.data() && width_ == width && height_ == height &&
           image.size() == width * height;
  }

  // The scan's line buffers, kept beside the cache so that its readers find them.
  LineBuffers& buffers() { return buffers_; }

  // threshold_into(line, mode, out), with mode 0's level taken from (or left in) the levels
  // kept for the line's place.
  void threshold_into(std::span<const std::uint8_t> line, std::size_t mode, const LinePlace& place,
                      std::vector<std::uint8_t>& out);

  struct Line {
    // A copy of the line this entry is of, unless the other mode's entry holds the same line
    // (that entry's samples then stand for both, and a long line is copied once) or the line
    // lies in the cache's image (its samples there are read in place: the image stays
    // unchanged while the cache lives, and a thin image's one row is as long as the image).
    std::vector<std::uint8_t> samples;
    std::vector<std::uint8_t> bits;     // threshold_into(samples, mode)
    std::vector<std::size_t> offsets;   // transition_offsets_into(bits), once split
    std::vector<float> widths;          // refine_run_offsets_into(offsets, samples, false), once refined
    bool split = false;
    bool refined = false;
  };

  // The bits of `line` in mode 0 or 1, computed unless the line held for that mode has the
  // same samples (a look-up compares the samples).
  // `place` says where the line lies in the cache's image, if it does.
  const Line& bits(std::span<const std::uint8_t> line, std::size_t mode, const LinePlace& place = {});
  // An entry of this cache with its transition offsets filled in; no look-up.
  const Line& runs(const Line& entry);
  // runs() with the refined widths filled in; no look-up.
  const Line& refined(const Line& entry);
  const Line& runs(std::span<const std::uint8_t> line, std::size_t mode, const LinePlace& place = {}) {
    return runs(bits(line, mode, place));
  }
  const Line& refined(std::span<const std::uint8_t> line, std::size_t mode, const LinePlace& place = {}) {
    return refined(bits(line, mode, place));
  }
  // An entry of this cache, writable, for a reader that turns its runs round in place for
  // the reversed reading of its line and back again before anything else reads them: a long
  // line's reversed reading then needs no copy of its runs.
  Line& lend(const Line& entry) { return own(entry); }
  // Lets go of the transition offsets and refined widths of mode 0's or 1's entry (computed
  // again when asked for); its bits stay. Spans of them handed out before are invalid after
  // this. Their blocks are kept as the spare (below).
  void forget_runs(std::size_t mode);
  // The same for the refined widths alone; the offsets stay.
  void forget_widths(std::size_t mode);
  // Forgets mode 0's or 1's entry (computed again when asked for): its runs go to the spare,
  // its bits are freed. Entries of it handed out before are invalid after this; the other
  // mode's entry stays as it is.
  void forget(std::size_t mode);
  // Forgets both lines and frees their memory (a later look-up computes them again, alike):
  // for a reader done with a line so long that holding it would cost more than the image.
  // Every entry handed out before is invalid after this; the line buffers stay, and so does
  // the spare, which takes the blocks of the lines' runs.
  void release();
  // release(), the blocks of the lines' bits handed to `first` and `second` where they are
  // larger than theirs (their contents lost; callers overwrite them), the block they had
  // freed instead: for a reader whose next byte rows are as long as the line, which then
  // makes them in pages touched already instead of fresh ones.
  void release(std::vector<std::uint8_t>& first, std::vector<std::uint8_t>& second);
  // The spare: the largest blocks of offsets and of widths that the cache let go of, kept
  // for the next runs of a long line, the cache's own or a reader's. The runs of a long line
  // are made many times in a scan (both threshold modes of each reader, then the sweep's
  // passes), one set at a time; made in the same blocks, their pages are touched once per
  // scan instead of once per set. take_spare hands the spare's blocks to v when they are
  // larger than v's (v's contents are lost; callers overwrite them); keep_spare takes v's
  // blocks when they are larger than the spare's and frees v's otherwise, leaving v empty.
  void take_spare(std::vector<std::size_t>& v) { take(v, spare_offsets_); }
  void take_spare(std::vector<float>& v) { take(v, spare_widths_); }
  void keep_spare(std::vector<std::size_t>& v) { keep(v, spare_offsets_); }
  void keep_spare(std::vector<float>& v) { keep(v, spare_widths_); }

 private:
  Line& own(const Line& entry);
  // The samples of the line that mode's entry is of: its own copy, the other mode's, or the
  // image's.
  std::span<const std::uint8_t> samples_of(std::size_t mode) const {
    if (in_image(mode)) return in_image_line_[mode];
    return borrowed_[mode] ? lines_[1 - mode].samples : lines_[mode].samples;
  }
  // Whether mode's entry is of a line of the cache's image, read in place.
  bool in_image(std::size_t mode) const { return !in_image_line_[mode].empty(); }
  // Whether `line` is a stretch of the cache's own image, in place.
  bool lies_in_image(std::span<const std::uint8_t> line) const;

  // The kept level of the line at `place`, or null when the place is not one of the image's
  // rows or columns (or the image has too many of them to keep).
  std::uint8_t* level_slot(std::span<const std::uint8_t> line, const LinePlace& place);

  // The image whose levels are kept, and the levels of its rows and columns (unknown_level
  // until computed; the vectors are made on first use). No split scores at the top level (it
  // leaves nothing above it), and the level of a row without one is 128: 255 is never a level.
  static constexpr std::uint8_t unknown_level = 255;
  const std::uint8_t* image_ = nullptr;
  std::size_t width_ = 0, height_ = 0;
  std::vector<std::uint8_t> row_levels_, column_levels_;
  template <class T>
  static void take(std::vector<T>& v, std::vector<T>& spare) {
    if (spare.capacity() <= v.capacity()) return;
    v.swap(spare);
    std::vector<T>().swap(spare);
  }
  template <class T>
  static void keep(std::vector<T>& v, std::vector<T>& spare) {
    if (v.capacity() > spare.capacity()) v.swap(spare);
    std::vector<T>().swap(v);
  }

  std::array<Line, 2> lines_;
  std::vector<std::size_t> spare_offsets_;
  std::vector<float> spare_widths_;
  std::array<bool, 2> held_{};
  // borrowed_[m]: entry m is of the line whose samples entry 1 - m holds (its own are unused).
  std::array<bool, 2> borrowed_{};
  // in_image_line_[m], when not empty: the stretch of the cache's image that entry m is of
  // (its own samples are unused). A line in the image is never empty.
  std::array<std::span<const std::uint8_t>, 2> in_image_line_{};
  LineBuffers buffers_;
};

}  // namespace binarization
}  // namespace barcode_multiformat
