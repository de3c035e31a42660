#pragma once
// Reading a QR symbol whose third finder pattern is missing, from the other two.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/qr_detect/finder.hpp"
#include "multiformat/qr_detect/transform.hpp"
#include "multiformat/records.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat::qr_detect::partial {

// Transform candidates examined per call at most.
inline constexpr std::size_t max_candidates = 128;
// Finders taking part in the pairing at most (the cleanest ones).
inline constexpr std::size_t max_pair_finders = 12;

// Tries pairs of the pass's unused finders; appends what it reads to detections and the
// finders of those symbols to used, and QR-like hypotheses that do not decode to regions.
// Answers whether its budget stopped work.
bool recover(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
             std::span<const Finder> finders, std::vector<Detection>& detections, std::vector<Finder>& used,
             regions::Regions& regions);

// Modules of the finder's 7 x 7 pattern (placed through its centre-stone quad) that read
// wrong, 0 .. 49; 49 without a quad or transform.
std::size_t finder_errors(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                          const Finder& finder);

// Mean module size of the centre stone from its quad's four sides; 0 without a quad.
float pitch(const Finder& finder);

// The n x n module grid under the transform; a module whose centre falls outside the
// image (or is not finite) reads light.
std::vector<std::uint8_t> sample_grid(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                      std::size_t n, const Homography& coefficients);

}  // namespace barcode_multiformat::qr_detect::partial
