#pragma once
// Image evidence of bars, shared by the retail pass (its retry mask) and the recovery stage.
// Works on the plain image record so that the recovery stage, compiled against the recovery
// core, can use it too.
#include <cstdint>
#include <span>

#include "native-core/geom.hpp"
#include "scanner/image.hpp"

namespace quorvel::detail {

// Bit i for every proposal with full bar evidence, and the bit of the full-frame window
// (index = number of proposals) when it fits.
std::uint64_t retry_mask(const ImageRef& image, std::span<const geom::Quad> proposals);

}  // namespace quorvel::detail
