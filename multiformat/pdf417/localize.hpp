#pragma once
// Finds PDF417 symbols from their start and stop patterns alone, at any of four scan
// angles, and resamples a found area into an upright gray image for the row reader.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/pdf417/column.hpp"
#include "multiformat/qr_detect/transform.hpp"
#include "multiformat/records.hpp"

namespace barcode_multiformat::pdf_localize {

struct Proposal {
  Polygon quad{};
  std::size_t support = 0;  // strip hits behind it
};

struct Proposals {
  std::vector<Proposal> list;
  bool limited = false;  // a cap cut the search short
};

struct Rectified {
  std::vector<std::uint8_t> pixels;
  std::size_t width = 0;
  std::size_t height = 0;
  qr_detect::Homography homography{};  // rectified (p, q) to image pixels
};

// One chain of pattern hits along successive scan lines of one frame.
struct Strip {
  std::vector<PointF> points;
  float module = 0.0f;
  std::uint8_t pattern = 0;  // 1 start, 0 stop
  std::uint8_t reversed = 0;
};

// The straight-line fit x = slope * y + intercept of one strip, in frame coordinates.
struct StripLine {
  std::size_t hits = 0;
  float module = 0.0f;  // across the bars
  float slope = 0.0f;
  float intercept = 0.0f;
  float first_row = 0.0f;
  float last_row = 0.0f;
  std::uint8_t pattern = 0;
  std::uint8_t reversed = 0;
};

// The scan's line buffers (see binarization::LineBuffers), lent to the localiser and the row
// reader in turn.
using LineScratch = binarization::LineBuffers;

// Whether lines `length` samples long, across an image `across` pixels the other way, are
// read through the scan's line cache. The cache holds one line per threshold mode, and the
// short lines of a thin image (a few samples each) would push out the long line the next
// reader asks for: they are thresholded directly, which gives the same bits and boundaries.
inline bool through_line_cache(std::size_t length, std::size_t across) { return length > across / 32; }

// At most 24 proposals, paired start/stop lines first. The gray image holds at least
// width * height bytes.
Proposals proposals(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height);
// The same with the caller's line buffers, the scan's line cache (null: none) and the column
// comparisons made on this image (null: none kept).
Proposals proposals(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                    LineScratch& scratch, binarization::LineCache* cache,
                    pdf417::ColumnComparisons* columns = nullptr);

// The quad resampled so that corner 0 → 1 runs along the rows; nothing when the quad is
// under 30 pixels along 0 → 1 or 8 along 0 → 3, above 2^23 output pixels, or degenerate.
std::optional<Rectified> rectify(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                                 const Polygon& quad);

std::optional<StripLine> fit_strip_line(const Strip& strip);

// One scan line of a rotated frame: sample i lies at u = i + u_min along it and v across,
// at (u cos - v sin, u sin + v cos).
struct LineFrame {
  float u_min = 0.0f;
  float cos = 1.0f;
  float sin = 0.0f;
  float v = 0.0f;
};

// Writes samples [from, to) of the line to out[0 .. to - from): the pixel nearest to each
// point (halves away from zero), 255 where that lies outside the width x height image.
void sample_stretch(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height, const LineFrame& line,
                    std::size_t from, std::size_t to, std::uint8_t* out);

// The samples [first, end) of samples [0, n) of the line whose nearest pixel (as sample_stretch
// finds it) lies in the width x height image; every other sample lies outside it.
std::pair<std::size_t, std::size_t> image_part(const LineFrame& line, std::size_t n, std::size_t width,
                                               std::size_t height);

// Whether run i of a line read in one direction is at least three times as wide as each of the
// two runs after it, their widths as floats. bounds: 0, every change, the line length (at most
// line_length); read backwards, run k is run n-1-k. Needs i + 3 <= n for n runs.
inline bool wide_run_before_two(std::span<const std::size_t> bounds, std::size_t line_length, bool reversed,
                                std::size_t i) {
  const std::size_t n = bounds.size() - 1;
  // Run k is boundary k + 1 less boundary k, forwards from at; backwards from at the other way.
  const std::size_t* at = bounds.data() + (reversed ? n - i : i);
  const std::size_t a = reversed ? at[0] - at[-1] : at[1] - at[0];
  const std::size_t b = reversed ? at[-1] - at[-2] : at[2] - at[1];
  const std::size_t c = reversed ? at[-2] - at[-3] : at[3] - at[2];
  // Below 2^24 every width converts exactly; three times one below 2^24 / 3 is exact too, and
  // three times any larger one rounds to at least 2^24, above every width. The float test is
  // then the integer test.
  if (line_length < (std::size_t{1} << 24)) return a >= 3 * std::max(b, c);
  return static_cast<float>(a) >= 3.0f * std::max(static_cast<float>(b), static_cast<float>(c));
}

}  // namespace barcode_multiformat::pdf_localize
