#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "native-core/sampling.hpp"

namespace QUORVEL_NATIVE_NS::stripes {

// One candidate region of parallel bars.
struct Proposal {
  Quad quad;
  double score = 0.0;
};

struct Result {
  std::vector<Proposal> proposals;  // at most 24, in the detector's order
  std::uint64_t omitted = 0;
  std::array<std::uint64_t, 13> trace{};
  bool work_limited = false;
};

// Finds candidate bar regions in the image.
std::expected<Result, sampling::Error> detect(const sampling::ImageView& image);

}  // namespace QUORVEL_NATIVE_NS::stripes
