#pragma once
// The steps of the stripe detector, shared by every form of stripes::detect_grid: the
// reduced gray plane a form's image source fills, the gradient and cell tensors on it, the
// components and hypotheses, their measurement into proposals, and the assembly of the
// result. A form is its image source and the order in which it runs these. Internal to
// native-core/.
#include "native-core/native.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "native-core/image/sampling.hpp"
#include "native-core/localizers/stripes.hpp"

namespace QUORVEL_NATIVE_NS::stripes::steps {

// A plane of floats that is not cleared when made: its owner writes every element before
// any is read (a cleared plane of the reduced image's size costs as much as writing it).
struct Plane {
  std::unique_ptr<float[]> values;
  std::size_t size = 0;

  void allocate(std::size_t n) {
    values.reset(new float[n]);
    size = n;
  }
  float* data() { return values.get(); }
  const float* data() const { return values.get(); }
  operator std::span<const float>() const { return {values.get(), size}; }
};

// Four partial 256-level histograms, taken in turn by grid column: a run of equal levels (a
// flat background) then adds to four counters, not one whose every increment waits for the
// one before. They are summed before use, so the split changes no result.
using Banks = std::array<std::array<std::uint64_t, 256>, 4>;

// The reduced gray plane an image source fills, dw x dh values in 0..255, row-major, with
// the histogram of their integer levels.
struct Reduced {
  std::size_t dw = 0, dh = 0;
  double scale = 1.0;  // reduced over full-resolution pixels
  Plane values;
  Banks banks{};
};

// The reduced size of an image whose longer side becomes at most max_side: scale
// min(max_side / longer side, 1), each side rounded half away from zero, at least 3. The
// plane is allocated (not filled), the banks are zero.
Reduced reduced_size(const sampling::ImageView& image, double max_side);

// The primary image source: the nearest source pixel of every reduced pixel, as the byte
// or (77 R + 150 G + 29 B) / 256.
void nearest_gray(const sampling::ImageView& image, Reduced& reduced);

struct Cell {
  double sxx = 0, sxy = 0, syy = 0;
  double energy = 0, k = 0, angle = 0;
  bool coherent = false;
};

// The reduced image's gradient and everything derived from it.
struct Grid {
  std::size_t dw = 0, dh = 0, cols = 0, rows = 0;
  double scale = 1.0;
  double sx = 1.0, sy = 1.0;  // reduced to full-resolution pixels
  double weight = 1.0;        // how many pixels one gradient sample stands for
  // The (stretched) reduced plane, taken over from the image source. The gradient is
  // evaluated from it where it is read: two gradient planes of the reduced size would more
  // than double the detector's memory, and only the pixels of the measured hypotheses are
  // read again.
  Plane values;
  bool in_double = false;  // the gradient is evaluated in double precision
  bool sparse = false;     // two columns of every 8 are sampled, the rest is 0
  std::vector<Cell> cells;

  // The gradient sample (x, y) as gradient_grid takes it, rounded to float: 0 on the border
  // and, in a sparse grid, off the sampled columns.
  std::pair<float, float> gradient(std::size_t x, std::size_t y) const;
};

// The edge test (edge_pixel) of the pixels x0 <= x < x1 of row y, x1 - x0 at most 8, as the
// measurement takes it in a dense grid: bit x - x0 for an edge pixel. Nothing for pixels on
// or outside the plane's border.
unsigned edge_row(const Grid& g, std::size_t y, std::size_t x0, std::size_t x1, double ct, double st);
// The gradients edge_row tests, into a[0 .. x1 - x0) and b[...]: false (and nothing written)
// where edge_row tests nothing or the lists are short.
bool row_gradients(const Grid& g, std::size_t y, std::size_t x0, std::size_t x1, std::span<float> a,
                   std::span<float> b);

// How the gradient of an unstretched plane is evaluated (a stretched one always takes
// double precision).
enum class Gradient : std::uint8_t { single_when_unstretched, always_double };

// Contrast stretch (in place, on the filled plane), gradient (3-10-3 over 16) and the 8 x 8
// cell tensors. The grid takes the plane over from reduced.
Grid gradient_grid(const sampling::ImageView& image, Reduced& reduced, Gradient precision);

// Components, merged groups and grown components: the hypotheses in measurement order.
struct Hypotheses {
  std::vector<std::vector<std::uint32_t>> cells;
  std::size_t originals = 0;           // the original components, first in the list
  std::size_t original_or_merged = 0;  // the original and merged ones, before the grown
  bool limit_reached = false;          // a grown component reached its cell cap
};
Hypotheses hypotheses(const Grid& g, Result& result);

// The proposals of the measured hypotheses, in the lists the assembly takes them from.
struct Measured {
  std::vector<Proposal> main_list, bands, b_bands, grown_whole, grown_bands, refined_bands;
};
Measured measure(const sampling::ImageView& image, const Grid& g, const Hypotheses& hyps,
                 Result& result);

// Extents, refined bands, joins and source refinements, the cap of 24, the omitted count
// and the work-limited flag.
void assemble(const sampling::ImageView& image, const Grid& g, const Hypotheses& hyps,
              Measured& measured, Result& result);

// Refines the orientation of a band found at angle phi between along-bar coordinates vlo
// and vhi, from the hypothesis's edge points and the grid's gradient.
std::optional<Proposal> refine_band_angle(double phi, std::span<const EdgePoint> points,
                                          const Grid& g, double vlo, double vhi);

// The same refinement over the edge points in the form the measurement keeps them: each
// point's pixel packed as x | y << 16 (the point is the pixel's centre) beside its magnitude,
// two lists of one length (nothing otherwise).
std::optional<Proposal> refine_band_angle(double phi, std::span<const std::uint32_t> pixels,
                                          std::span<const double> magnitudes, const Grid& g,
                                          double vlo, double vhi);

// The projection search's coarse-to-fine and full (all 21 offsets on every point) best angles
// over edge points, as EdgePoints or in the measurement's packed form, in a reduced image of
// the given size.
struct BandAngles {
  BandAngle coarse, full;
};
BandAngles band_angles(double theta, std::span<const EdgePoint> points, std::size_t reduced_width,
                       std::size_t reduced_height);
BandAngles band_angles(double theta, std::span<const std::uint32_t> pixels,
                       std::span<const double> magnitudes, std::size_t reduced_width,
                       std::size_t reduced_height);

// Every step after the image source, on a filled plane.
Result detect_reduced(const sampling::ImageView& image, Reduced& reduced, Gradient precision);

}  // namespace QUORVEL_NATIVE_NS::stripes::steps
