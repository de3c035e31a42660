#pragma once
// The footprint of one printed EAN/UPC symbol. Glare, a crease or a fold across the bars
// leaves strips of one symbol that are read apart, each with the symbol's full extent across
// the bars and a part of its height. Two reads of one text are one symbol when they stand
// on one footprint: their bars agree within a few degrees, their guards lie within about a
// guard's width of each other, their module widths agree, and they share bars or together,
// gap included, are no taller than such a symbol's bars can stand. Whatever the gap holds (glare, a fold, the
// printed digits) does not matter then; two labels are told apart by their outer edges.
#include <cstdint>

#include "common/geom.hpp"

namespace quorvel::footprint {

// Widest turn between the bars of two reads of one symbol, as their sides give them (a read's
// sides follow the bars more closely than its axis, one scan line that may cross them aslant;
// a strip a few pixels high gives them less well, and is allowed the turn that moves its
// corners by a module over its height).
inline constexpr double max_turn_degrees = 4.0;
// Farthest a corner of one read may lie from the other read's start or end side, across the
// bars: about a guard's width, as two reads of one symbol may end at different bars of a
// guard (a strip that glare cuts may lose a guard's outer bar, and readers place a read's
// ends differently).
inline constexpr double guard_modules = 3.0;
// Largest difference of the two reads' module widths, as a share of the wider one.
inline constexpr double module_width_share = 0.05;
// The tallest EAN/UPC bars stand about 0.8 of an EAN-13's width: 76 of its 95 modules. The
// short symbols' bars are no taller in print, so the limit is counted in modules for all.
inline constexpr double tallest_bars_modules = 76.0;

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
// one printed symbol's footprint (either read may run from the other end): their guards line
// up, and together they stand no taller than such bars can, or they share bars.
bool one_symbol(const geom::Quad& a, const geom::Quad& b, std::uint32_t modules);

// The polygon of two reads of one symbol that lie one beside the other along the bars: the
// outer long side of each, the top side of the one higher up across keep's axis and the
// bottom side of the one lower down, in keep's corner order (other may run from the other
// end).
geom::Quad joined(const geom::Quad& keep, const geom::Quad& other);

}  // namespace quorvel::footprint
