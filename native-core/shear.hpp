#pragma once
#include <optional>

#include "native-core/stripes.hpp"

namespace QUORVEL_NATIVE_NS::shear {

// Refines one proposal's quad into a sheared quad that follows the bars, or nothing.
std::optional<stripes::Proposal> refine(const sampling::ImageView& image, const Quad& quad);

}  // namespace QUORVEL_NATIVE_NS::shear
