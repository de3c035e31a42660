#include "native-core/stripes.hpp"

namespace QUORVEL_NATIVE_NS::stripes {

// The detector proposes nothing yet; the region scanner still scans the full frame.
std::expected<Result, sampling::Error> detect(const sampling::ImageView&) { return Result{}; }

}  // namespace QUORVEL_NATIVE_NS::stripes
