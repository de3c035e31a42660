#pragma once
// Row reads of one barcode joined into groups: confirmed reads with the same digits on the
// same axis, near each other across the lines, over nearly the same stretch along them, and
// with the bar pattern running on from one to the other (the continuity test).
#include "native-core/native.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "native-core/line_scanners/continuity.hpp"
#include "native-core/line_scanners/row_read.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::row_group {

class Assembler {
 public:
  // Groups the first `count` of `reads` (row reads of one scan) on the scanner's
  // one-channel gray image. The groups stay valid until the next call. Parameters when
  // count exceeds the reads given or 4096, a read is malformed (line count 0 or above the
  // larger image side, an axis other than 0 or 1, confirmed digits that are not a valid
  // EAN-13) or a group's line count overflows; Geometry when a read quad lies more than half
  // a pixel outside the image or has no transform.
  std::expected<std::span<const row_scan::RowRead>, sampling::Error> assemble(
      const sampling::ImageView& image, std::span<const row_scan::RowRead> reads, std::size_t count);

  std::span<const row_scan::RowRead> groups() const { return groups_; }
  std::uint64_t checks() const { return checks_; }
  std::uint64_t merged() const { return merged_; }
  bool exhausted() const { return exhausted_; }

  static constexpr std::size_t max_reads = 4096;
  static constexpr std::uint64_t max_checks = 512;
  static constexpr std::uint64_t max_tests_per_read = 4;
  static constexpr double max_centre_distance = 512.0;
  static constexpr double min_overlap = 0.9;

 private:
  struct Item {
    bool valid = false;
    Quad quad{};  // the read's quad clamped into the image
  };

  std::size_t root(std::size_t i);
  std::expected<void, sampling::Error> compare(const sampling::ImageView& image,
                                               std::span<const row_scan::RowRead> reads);
  std::expected<void, sampling::Error> build_groups(std::span<const row_scan::RowRead> reads);

  std::vector<row_scan::RowRead> groups_;
  std::vector<std::size_t> parents_;
  std::vector<std::size_t> order_;
  std::vector<Item> items_;
  std::vector<double> centres_;
  std::vector<std::size_t> group_of_;
  continuity::Continuity continuity_;
  std::uint64_t checks_ = 0;
  std::uint64_t merged_ = 0;
  bool exhausted_ = false;
};

}  // namespace QUORVEL_NATIVE_NS::row_group
