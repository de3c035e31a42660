#pragma once
// Reading a QR symbol of version 7 or more from one finder pattern and its version block.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/qr_detect/finder.hpp"
#include "multiformat/qr_detect/transform.hpp"
#include "multiformat/records.hpp"

namespace barcode_multiformat::qr_detect::single {

// Grid decodes per detector run, and alignment refinements per detector run.
inline constexpr std::size_t max_attempts = 64;
inline constexpr std::size_t max_refinements = 8;

// Tries the pass's finders one by one; appends what it reads to detections and the
// finders of those symbols to used. attempts and refinements are the driver's budgets,
// shared by every pass. Answers whether a budget stopped work.
bool recover(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
             std::span<const Finder> finders, std::vector<Detection>& detections, std::vector<Finder>& used,
             std::size_t& attempts, std::size_t& refinements);

// A symbol read from one finder, with the image positions of its three finder centres.
struct Recovered {
  Detection detection;
  std::array<PointF, 3> finder_centres{};
};

// The 18-bit version-information word of versions 7 .. 40; 0 for other versions.
std::uint32_t version_word(std::size_t version);

// The eight orientations of one finder quad (side = modules per quad side, 3 for the
// centre stone, 7 for the whole pattern) taken as the top-right finder.
std::optional<Recovered> recover_geometry(std::span<const std::uint8_t> image, std::size_t width,
                                          std::size_t height, std::size_t support, float side,
                                          const Polygon& corners, std::size_t& attempts, bool& limited,
                                          std::size_t& refinements, bool refine);

// One budgeted grid decode (with the mirror retry) of an n x n symbol under the transform.
std::optional<Recovered> decode_transform(std::span<const std::uint8_t> image, std::size_t width,
                                          std::size_t height, std::size_t support, float offset, std::size_t n,
                                          const Homography& coefficients, std::size_t& attempts, bool& limited);

}  // namespace barcode_multiformat::qr_detect::single

namespace barcode_multiformat::qr_detect::ring {

// A square of 7 modules fitted to the dark outer ring of a finder around centre, u and v
// being one module along a row and down a column; absent when no seed on the ring gives a
// closed component of the ring's size near the centre.
std::optional<Polygon> ring_square_quad(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                        PointF centre, PointF u, PointF v);

}  // namespace barcode_multiformat::qr_detect::ring
