#pragma once
// Whether a linear read stands between quiet zones of its own, or is a stretch of a larger
// pattern whose bars go on past its ends on the lines beside the ones that read it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "multiformat/records.hpp"

namespace barcode_multiformat::linear {

struct BarExtent {
  std::size_t crossing = 0;   // parallel lines that cross the read's bars
  std::size_t continued = 0;  // of those, lines with a bar in a quiet zone beside them
  std::size_t aligned = 0;    // the most of those with a bar at one place of one zone
};

// Samples lines parallel to the polygon's first edge (P0 -> P1, across the bars), at every
// module of offset up to one symbol length either side of its centre line, each moved
// along by the polygon's shear (its sides run along the bars). A line crosses the read's
// bars when its profile between the ends matches the centre line's (best over shifts of up
// to three modules). The symbol's own ends are its first and last bar on the centre line
// (the polygon of a turned symbol reaches past them); on each crossing line the stretches
// from 1.5 to `quiet` modules beyond both ends are looked at for samples darker than the
// middle of that line's own bar contrast. `modules` is the read's length in modules.
// With `clear` above 0, where bars go on beyond the centre line's first or last bar with no
// stretch of paper of 1.6 modules between, the end moves out onto them (at most four
// modules on): a polygon refined on a small or blurred symbol may stop short of its own end
// bars. A side where no sample from 1.5 to `clear` modules beyond the end is dark on three
// in four of the crossing lines then ends there (a stretch of paper wider than any space
// of the symbol), whatever print stands beyond it, and does not count in `aligned`.
// Samples inside one of `others` (the polygons of other reads of the scan) are never dark:
// that print is a symbol of its own.
BarExtent bar_extent(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                     const Polygon& polygon, float modules, float quiet, float clear = 0.0f,
                     std::span<const Polygon> others = {});

// The read stands alone unless bars go on past its ends at the same place on three in four
// of the lines that cross it, as the bars of a larger pattern do: a short symbol read
// inside a longer one on lines where the longer one's bars stop (at their ends, or under
// glare), or a stretch of another symbology's bars between two of its wide spaces. Print
// beside a symbol (words, rules, the edge of a label) stands on some of its lines or at
// other places on each; the add-on of a retail symbol starts seven modules or more past its
// end guard, beyond the stretch looked at.
bool stands_alone(const BarExtent& extent);

// Whether p lies inside the convex quadrilateral q (either orientation; its edges count).
bool inside(const Polygon& q, PointF p);

}  // namespace barcode_multiformat::linear
