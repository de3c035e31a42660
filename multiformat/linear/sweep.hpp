#pragma once
// The scan-line sweep: reads the linear symbologies of one gray image along families of
// parallel scan lines, groups the reads of neighbouring lines into candidates and accepts
// the confident ones.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/numeric.hpp"
#include "multiformat/binarization.hpp"
#include "multiformat/records.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat::linear {

struct SweepResult {
  // Accepted linear detections, in acceptance order.
  std::vector<Detection> accepted;
  // Stacked accumulators' results and their limit flags.
  std::vector<Detection> databar;
  bool databar_limited = false;
  std::vector<Detection> expanded;
  bool expanded_limited = false;
  // Number of scan-line positions visited over the whole sweep.
  std::size_t lines = 0;
};

// One diagonal scan line: step k samples the pixel nearest to (t c - d s, t s + d c) at
// t = tmin + k.
struct ScanLine {
  double tmin = 0.0, c = 1.0, s = 0.0, d = 0.0;
  long long x(std::size_t k) const {
    const double t = tmin + static_cast<double>(k);
    return quorvel::numeric::round_saturate<long long>(t * c - d * s);
  }
  long long y(std::size_t k) const {
    const double t = tmin + static_cast<double>(k);
    return quorvel::numeric::round_saturate<long long>(t * s + d * c);
  }
};

// The first and last of the steps 0 .. steps whose pixel lies inside a width x height image,
// or nothing when none does. Both coordinates are monotone along the line, so the inside
// steps form one run, found from the line-rectangle intersection at a cost that does not grow
// with the line's length.
std::optional<std::pair<std::size_t, std::size_t>> inside_steps(const ScanLine& line, std::size_t steps,
                                                                std::size_t width, std::size_t height);

// The pixels of steps first .. last of a line (the steps inside_steps found), each
// coordinate clamped to the image, into out (resized to last - first + 1). gray holds
// width * height bytes.
void sample_steps(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height, const ScanLine& line,
                  std::size_t first, std::size_t last, std::vector<std::uint8_t>& out);

// The number of iterations of `for (double d = first; d <= last; d += spacing)`, each d the
// rounded sum of the one before and spacing, as that loop counts them (a whole spacing of 1
// to 2^20; other spacings are counted by the loop itself). Only the additions that enter a
// new binade (or leave the negatives) can round, so the loop is walked a binade at a time:
// the cost grows with the number of binades crossed, not with the count.
std::size_t line_count(double first, double last, double spacing);

// gray holds at least width * height bytes (validated by the scan driver); formats is
// the scan's format mask. Incomplete candidates become regions; the run decoder's length
// caps set the list's limited flag.
SweepResult sweep(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                  std::uint32_t formats, std::size_t effort, regions::Regions& regions);
// The same with the scan's line cache (null: none).
SweepResult sweep(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                  std::uint32_t formats, std::size_t effort, regions::Regions& regions,
                  binarization::LineCache* cache);

}  // namespace barcode_multiformat::linear
