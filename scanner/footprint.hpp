#pragma once
// The footprint of one printed EAN/UPC symbol. Glare, a crease or a fold across the bars
// leaves strips of one symbol that are read apart, each with the symbol's full extent across
// the bars and a part of its height. Two reads of one text are one symbol when they stand
// on one footprint and the image shows no end of the symbol between them: their bars agree
// within a few degrees, their guards line up as one symbol's edges do (a keystone moves
// them steadily along the bars), their module widths agree, and they share bars or, walked
// along the bars from one to the other, no line across the gap shows the symbol's bottom.
// A label's bottom (its guard bars reaching on past the data bars, its printed digits
// between them, then paper) stands between any two labels one above the other, however
// short the two stand; every other line between the reads belongs to the symbol, whatever
// it shows (glare of any profile, a crease, a specular streak). A line partly outside the
// image is judged on its part inside, and where the image holds no quiet zone the paper's
// brightness is taken from the reads' own lines and the flat lines between them.
#include <cstdint>

#include "common/geom.hpp"
#include "scanner/image.hpp"

namespace quorvel::footprint {

// Widest turn between the bars of two reads of one symbol, as their sides give them (a read's
// sides follow the bars more closely than its axis, one scan line that may cross them aslant;
// a strip a few pixels high gives them less well, and is allowed the turn that moves its
// corners by a module over its height). A label bowed over a crinkled pack turns its bars
// gradually by about as much between two strips.
inline constexpr double max_turn_degrees = 7.0;
// Farthest a corner of one read may lie from the other read's start or end side, across the
// bars: about a guard's width, as two reads of one symbol may end at different bars of a
// guard (a strip that glare cuts may lose a guard's outer bar, and readers place a read's
// ends differently).
inline constexpr double guard_modules = 3.0;
// Beyond the taller read's own height its sides are drawn on as far as the bars' direction
// is known: to about a module over its height, and a keystone moves a guard by up to this
// share of the distance along the bars (a few modules over a symbol's height). Two labels
// side by side stand a symbol's width apart, far beyond either.
inline constexpr double keystone_slope = 0.12;
// Largest difference of the two reads' module widths, as a share of the wider one: a
// keystone narrows a symbol by a few modules over its height, and a reader may place a
// strip's ends a module or two off the guards.
inline constexpr double module_width_share = 0.08;

// A read's axis: from the middle of its start side (corners 0 and 3) to the middle of its
// end side (corners 1 and 2).
struct Axis {
  geom::Point left, right;
  geom::Point vector() const { return {right.x - left.x, right.y - left.y}; }
  geom::Point centre() const {
    return {left.x * 0.5 + right.x * 0.5, left.y * 0.5 + right.y * 0.5};
  }
};
Axis axis_of(const geom::Quad& q);

// Modules from the start guard's first bar to the end guard's last of an EAN/UPC format
// (one bit of the multi-format reader's format table); 0 for any other format.
std::uint32_t modules_of(std::uint32_t format_bit);

// Whether two reads of one text, each spanning `modules` modules along its axis, stand on
// one printed symbol's footprint in this image (either read may run from the other end):
// their guards line up, and they share bars or the gap between them lies inside one symbol.
bool one_symbol(const ImageRef& image, const geom::Quad& a, const geom::Quad& b,
                std::uint32_t modules);

// The polygon of two reads of one symbol that lie one beside the other along the bars: the
// outer long side of each, the top side of the one higher up across keep's axis and the
// bottom side of the one lower down, in keep's corner order (other may run from the other
// end).
geom::Quad joined(const geom::Quad& keep, const geom::Quad& other);

}  // namespace quorvel::footprint
