#pragma once
// Image evidence of bars, shared by the retail pass (its retry mask) and the recovery stage.
// Works on the plain image record so that the recovery stage, compiled against the recovery
// core, can use it too. Images are 1, 3 or 4 channels with any stride, already validated.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/geom.hpp"
#include "scanner/image.hpp"

namespace quorvel::detail {

// Gray value of one pixel: (77 R + 150 G + 29 B) / 256, unrounded.
double gray(const ImageRef& image, std::size_t x, std::size_t y);

// Bilinear gray value at a real position, clamped to the image (a non-finite coordinate
// reads as 0).
double sample(const ImageRef& image, double x, double y);

// Light-dark transitions along eight lines across the quad: the best line's count, or the
// first count that reaches `needed`. Mode 1 also counts against a local mean and needs less
// contrast. A quad with a non-finite corner shows no bars.
std::uint32_t evidence(const ImageRef& image, const geom::Quad& quad, int mode,
                       std::uint32_t needed);

// Bit i for every proposal with full bar evidence, and the bit of the full-frame window
// (index = number of proposals) when it fits.
std::uint64_t retry_mask(const ImageRef& image, std::span<const geom::Quad> proposals);

// A profile of `count` samples (at most 256) along a read's axis, shifted along its normal.
struct Profile {
  static constexpr std::size_t capacity = 256;
  double values[capacity];
  std::size_t count = 0;
  double mean = 0.0;
  double deviation = 0.0;
};

// Samples at l + (0.02 + 0.96 i / (count - 1)) m + offset u, with m the axis from l to r and
// u its unit normal.
void continuous(const ImageRef& image, geom::Point l, geom::Point r, double offset,
                std::size_t count, Profile& out);

// Whether the point is explained by the read with this polygon: inside it, or reached from
// its axis by bars that run on unchanged.
bool covered(const ImageRef& image, const geom::Quad& polygon, geom::Point point);

}  // namespace quorvel::detail
