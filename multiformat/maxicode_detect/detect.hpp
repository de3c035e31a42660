#pragma once
// MaxiCode detection: bullseye candidates from the row runs of the cached binarisations, a
// pose search over rotation and scale against the orientation modules, sampling of the
// hexagonal grid and decoding.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/records.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat::maxicode_detect {

// A module without data whose colour is fixed: (x, y) is its place in module units from the
// bullseye centre (y grows downward).
struct PatternPoint {
  float x = 0.0f;
  float y = 0.0f;
  bool expected = false;  // true: dark
};

inline constexpr std::size_t pattern_point_count = 25;

// The orientation modules in grid order (the modules without data outside the bullseye and
// the unused column 29 of odd rows).
const std::array<PatternPoint, pattern_point_count>& pattern_points();

// A bullseye candidate: the number of scanned rows that found it, its centre in pixels, and
// the ring unit measured along the row and along the column (the module pitch).
struct Center {
  std::size_t count = 0;
  float x = 0.0f;
  float y = 0.0f;
  float unit_x = 0.0f;
  float unit_y = 0.0f;
};

// The rings read through one light pixel: the midpoint of the central light run, the ring unit
// and the central run's width in units.
struct RingRead {
  float centre = 0.0f;
  float unit = 0.0f;
  float ratio = 0.0f;
};

// Module coordinates (u, v) to pixels: x = a u + b v + c, y = d u + e v + f.
struct Pose {
  std::size_t mismatches = 0;
  float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f, e = 0.0f, f = 0.0f;
};

// The ring unit of eleven run widths (outermost first) when they look like a cut through the
// bullseye; absent otherwise.
std::optional<float> ring_unit(std::span<const float, 11> runs);

// Reads the rings through the light pixel (x, y) of a binary image (1 = the module colour)
// along its row, or its column when vertical is set.
std::optional<RingRead> cross(std::span<const std::uint8_t> bits, std::size_t width, std::size_t height,
                              std::size_t x, std::size_t y, bool vertical);

// The bullseye candidates of a binary image on every max(1, height / 700)-th row, most rows
// first; `runs` supplies the transitions of the rows it holds.
std::vector<Center> centers_with_rows(std::span<const std::uint8_t> bits, std::size_t width, std::size_t height,
                                      const binarization::RunTable* runs);

// How well a projective frame k (x = (k0 u + k1 v + k2) / w, y = (k3 u + k4 v + k5) / w,
// w = k6 u + k7 v + 1) sits on the module grid: over the modules whose centre lies inside,
// the points a third of a module to the four sides that read the centre's colour. The frame
// refinement climbs this score.
std::size_t frame_alignment(std::span<const std::uint8_t> bits, std::size_t width, std::size_t height,
                            const std::array<float, 8>& k);

// The pixel under every module centre of that frame in grid order (33 rows of 30, the hexagon
// rows alternating half a module), 0 for one outside the image.
std::array<std::uint8_t, 33 * 30> frame_grid(std::span<const std::uint8_t> bits, std::size_t width,
                                            std::size_t height, const std::array<float, 8>& k);

// Reads "MaxiCode" symbols from the cached binarisations (and their inverses); the flag is set
// when a binarisation yields more than 32 centre candidates or a candidate more than 32 poses.
// May add "MaxiCode" regions and build images in the cache.
DetectorOutput detect(std::size_t width, std::size_t height, regions::Regions& regions,
                      binarization::Images& images);

}  // namespace barcode_multiformat::maxicode_detect
