#pragma once
// The library's root module: the standalone adaptive-threshold kernel a host drives over a
// gray image of fixed size.
#include "native-core/native.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS {

class Kernel {
 public:
  // A kernel for width x height gray pixels, input and output zero. Nothing when the size
  // overflows, is 0 or exceeds max_pixels, or when its buffers cannot be allocated.
  static std::optional<Kernel> create(std::uint64_t width, std::uint64_t height);

  static constexpr std::uint64_t max_pixels = 8'000'000;

  // Mean threshold over a size x size window with replicated edges, by running sums:
  // output 255 where p > mean - offset, else 0. The cost grows with the pixels alone,
  // whatever the image's shape. False, with the output untouched, unless
  // size is odd, 3 ... 101, and the offset finite.
  bool box_threshold(std::uint64_t size, double offset);
  // The Gaussian variant (the crop threshold's window); same validation.
  bool process(std::uint64_t size, double offset);

  std::uint64_t width() const { return width_; }
  std::uint64_t height() const { return height_; }
  // width x height bytes the host writes, row-major without padding.
  std::span<std::uint8_t> input() { return input_; }
  std::span<const std::uint8_t> input() const { return input_; }
  // width x height bytes, each 255 or 0 after a run.
  std::span<const std::uint8_t> output() const { return output_; }

 private:
  Kernel() = default;

  std::uint64_t width_ = 0;
  std::uint64_t height_ = 0;
  std::vector<std::uint8_t> input_;
  std::vector<std::uint8_t> output_;
  std::vector<double> scratch_;
  std::vector<double> line_;
  std::vector<double> weights_;
  std::vector<double> table_;  // the box threshold's column sums by window total
  std::vector<std::uint8_t> unsure_;  // the box threshold's columns to sum again exactly
  std::vector<double> row_table_;     // the Gaussian's row sums by gray, one or two pixels across
};

}  // namespace QUORVEL_NATIVE_NS
