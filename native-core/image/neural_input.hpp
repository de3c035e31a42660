#pragma once
// The input tensor of the host's neural localiser: the image letterboxed into a square,
// planar, floating-point tensor.
#include "native-core/native.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::neural_input {

// Where the scaled image lies in the tensor.
struct Placement {
  std::uint64_t size = 0;
  double scale = 0.0;
  std::uint64_t left = 0;  // pad columns before the image
  std::uint64_t top = 0;   // pad rows before the image
  std::uint64_t scaled_width = 0;
  std::uint64_t scaled_height = 0;
};

class Input {
 public:
  // Fills the tensor: 3 x size x size 32-bit floats, planes of the source's third, second
  // and first byte, each row-major, v / 255 of the bilinear scaling by size / max(width,
  // height), centred, the rest pad_value. Parameters for a size outside 1 ... max_size or a
  // gray view, Dimensions when a scaled side rounds to 0 or beyond size, Allocation when
  // the tensor cannot grow; on any error the tensor is empty.
  std::expected<Placement, sampling::Error> prepare(const sampling::ImageView& image,
                                                    std::uint64_t size);

  static constexpr std::uint64_t max_size = 2048;
  static constexpr float pad_value = static_cast<float>(114.0 / 255.0);

  std::span<const float> tensor() const { return tensor_; }

 private:
  struct Column {
    std::uint64_t x0 = 0;  // byte offsets in a row: pixel index times channels
    std::uint64_t x1 = 0;
    double fraction = 0.0;
  };
  std::vector<float> tensor_;
  std::vector<Column> columns_;
};

}  // namespace QUORVEL_NATIVE_NS::neural_input
