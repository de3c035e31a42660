#pragma once
// EAN-13 / UPC-A in a whole image without localisation: every pixel row and column is
// binarised at a threshold of its own and cut into runs; windows of 61 runs (quiet zone,
// 59 elements, quiet zone) that have the symbol's shape are decoded, and windows on
// neighbouring lines that decode alike over almost the same stretch merge into one read.
#include "native-core/native.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "native-core/line_scanners/row_group.hpp"
#include "native-core/line_scanners/row_read.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::row_scan {

// How a window is decoded: plain renders 95 binary modules for the module decoder, soft
// hands the 59 element widths to the element-width decoder.
enum class Mode : std::uint32_t { Plain = 0, Soft = 1 };

class Scanner {
 public:
  // Scans every row, then every column. mode 0 plain, 1 soft (any other mode is
  // Parameters). Dimensions for an image larger than 16,384 pixels on a side or than
  // 33,554,432 pixels. The reads stay valid until the next scan.
  std::expected<std::span<const RowRead>, sampling::Error> scan_mode(const sampling::ImageView& image,
                                                                     std::uint32_t mode);

  // A plain (soft) scan whose reads are then grouped; returns the groups.
  std::expected<std::span<const RowRead>, sampling::Error> scan_grouped(const sampling::ImageView& image);
  std::expected<std::span<const RowRead>, sampling::Error> scan_soft_grouped(
      const sampling::ImageView& image);

  std::span<const RowRead> reads() const { return reads_; }
  std::uint64_t lines_examined() const { return lines_examined_; }
  std::uint64_t windows_decoded() const { return windows_decoded_; }
  bool reads_full() const { return reads_full_; }
  const row_group::Assembler& assembler() const { return assembler_; }

  static constexpr std::uint64_t max_side = 16'384;
  static constexpr std::uint64_t max_pixels = 33'554'432;
  static constexpr std::size_t max_reads = 4096;
  static constexpr std::size_t window_runs = 61;
  static constexpr unsigned min_range = 40;

  struct Run {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // one past the last pixel
    bool dark = false;
  };

 private:
  std::expected<std::span<const RowRead>, sampling::Error> scan_and_group(const sampling::ImageView& image,
                                                                          std::uint32_t mode);
  void scan_line(const std::uint8_t* line, std::uint64_t length, std::uint64_t axis, std::uint64_t index,
                 Mode mode);
  void record(std::uint64_t axis, std::uint64_t line, std::uint64_t start, std::uint64_t end, bool decoded,
              const ean::Digits& digits);

  row_group::Assembler assembler_;
  std::vector<std::uint8_t> gray_;
  std::vector<std::uint8_t> transposed_;
  std::vector<Run> runs_;
  std::vector<RowRead> reads_;
  std::uint64_t lines_examined_ = 0;
  std::uint64_t windows_decoded_ = 0;
  bool reads_full_ = false;
};

// The flat row output of the session exports: [0] entry count n, [1] lines examined,
// [2] windows decoded, [3] reads full (1 or 0), then 24 values per entry: confirmed,
// 13 confirmed digits (0 unless confirmed), the quad's eight coordinates, lines, and the
// member count (grouped output) or 0 (plain output). `out` is rebuilt from zero; returns
// its length 4 + 24 n, or -1 (and an empty list) when it cannot grow.
std::int64_t write_row_output(std::vector<double>& out, std::span<const RowRead> entries,
                              std::uint64_t lines_examined, std::uint64_t windows_decoded, bool reads_full,
                              bool grouped);

}  // namespace QUORVEL_NATIVE_NS::row_scan
