#include "multiformat/linear/sweep.hpp"

namespace barcode_multiformat::linear {

// The linear decoders are not wired in yet: the sweep reads nothing.
SweepResult sweep(std::span<const std::uint8_t>, std::size_t, std::size_t, std::uint32_t,
                  std::size_t, regions::Regions&) {
  return SweepResult{};
}

}  // namespace barcode_multiformat::linear
