#pragma once
// Geometry of barcode objects and the rules that split a scan's formats between the
// recognisers. Pure functions, shared by the policies, the retail pass and the recovery
// stage.
#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "multiformat/records.hpp"
#include "common/geom.hpp"

namespace quorvel::formats {

using geom::Point;
using geom::Quad;

// Slack of every area and side test on quads.
inline constexpr double tolerance = 1e-6;

// Masks of the multi-format reader's two passes, from its one format table.
inline constexpr std::uint32_t linear_group = barcode_multiformat::format::linear_group;
inline constexpr std::uint32_t retail_short =
    barcode_multiformat::format::ean8 | barcode_multiformat::format::upce;
inline constexpr std::uint32_t retail_long =
    barcode_multiformat::format::ean13 | barcode_multiformat::format::upca;

// Twice the signed area of a quad (positive for counter-clockwise corners in a y-up frame).
double doubled_area(const Quad& q);

// A barcode's "polygon" as a quad; a missing or non-numeric value reads as 0.
Quad quad(const nlohmann::json& barcode);

struct Overlap {
  double of_smaller = 0.0;  // intersection over the smaller of the two areas
  double of_first = 0.0;    // intersection over the first quad's area
};

Overlap overlap(const Quad& a, const Quad& b);
Overlap overlap(const nlohmann::json& a, const nlohmann::json& b);

// Inside or on the border, for either winding; false for a degenerate quad or any
// non-finite coordinate.
bool contains_point(Point p, const Quad& q);

// "UPCA", "EAN8", "UPCE" or "EAN13".
bool is_retail(const nlohmann::json& barcode);

// Clears bit i (mod 64) of the mask for every candidate quad that lies wholly inside one of
// the windows.
std::uint64_t uncovered_mask(std::span<const Quad> candidates, std::span<const Quad> windows,
                             std::uint64_t mask);

// Whether a multi-format read is sure enough to steer the retail pass as a search window.
bool confident_read(const barcode_multiformat::Detection& detection);

// Relabels one 13-digit read of the retail pass as "EAN13" or "UPCA"; false when the
// requested formats do not want it.
bool label_retail_read(std::uint32_t formats, nlohmann::json& barcode);

// Whether a retail collector read (EAN-8 or UPC-E) was asked for.
bool requested_retail_reads(std::uint32_t formats, const nlohmann::json& read);

}  // namespace quorvel::formats
