#include "scanner/evidence.hpp"

namespace quorvel::detail {

std::uint64_t retry_mask(const ImageRef&, std::span<const geom::Quad> proposals) {
  const std::size_t n = proposals.size();
  return n < 64 ? std::uint64_t{1} << n : 0;
}

}  // namespace quorvel::detail
