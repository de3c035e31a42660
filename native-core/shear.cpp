/*
 * Yields no sheared quad for any input; image and quad stay unread.
 */
#include "native-core/shear.hpp"

namespace QUORVEL_NATIVE_NS::shear {

std::optional<stripes::Proposal> refine(const sampling::ImageView&, const Quad&) {
  return std::nullopt;
}

}  // namespace QUORVEL_NATIVE_NS::shear
