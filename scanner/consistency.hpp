#pragma once
// The last check on a scan's merged reads before the report is written: two reads that
// claim one place of the image cannot both be right. A linear read lying inside a decoded
// two-dimensional symbol is the linear decoders reading the symbol's modules; a read of a
// symbology without a check character (ITF, Codabar, Code 39) lying inside a read of a
// checked one that has at least its support is its decoder reading the checked symbol's
// bars; a short retail read (EAN-8, UPC-E) lying inside a read EAN-13 or UPC-A is the short
// decoder reading the long symbol's half; of two retail reads at one place that agree on
// one half and differ in the other, the one with the weaker evidence misread the other
// half; of two different reads at one place, one with clearly less support is the wrong
// one. When neither read dominates, both stay and the conflict is reported, so a host can
// see it.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "scanner/image.hpp"

namespace quorvel::formats {

// Share of a linear read's area inside a two-dimensional symbol above which it is dropped.
inline constexpr double inside_two_d_share = 0.5;
// Share of an unchecked read's area inside a checked linear read above which it is dropped.
inline constexpr double inside_checked_share = 0.5;
// Share of a short retail read's area inside an EAN-13 or UPC-A read above which it is dropped.
inline constexpr double inside_long_retail_share = 0.5;
// An EAN-13 or UPC-A from the first bar of its start guard to the last of its end guard.
inline constexpr double long_retail_modules = 95.0;
// An EAN-8 from the first bar of its start guard to the last of its end guard.
inline constexpr double ean8_modules = 67.0;
// How far a short retail read's corners may stand beyond a long read's sides and still lie
// on its bars, and how close one of its sides must come to one of the long read's: a
// guard's width, as readers end a read at different bars of a guard.
inline constexpr double guard_modules = 3.0;
// The tallest EAN/UPC bars stand about 0.8 of an EAN-13's width: 76 of its 95 modules.
inline constexpr double tallest_bars_modules = 76.0;
// Digits of a long symbol's left half that a UPC-E read on it may misread and still count as
// its reading of the half, when it also takes the long symbol's guard for its own: glare over
// a few bars changes a digit or two, while a UPC-E printed apart agrees with four or more of
// the half's six digits at about one chance in eight hundred.
inline constexpr std::size_t nearly_spelled_digits = 2;
// A short retail read beside a long one lies on bars of its own when the image shows the long
// symbol's bars ending between them and paper beyond the short read's ends: of at least this
// many dark samples at the long read's band over the short read's stretch, this share meets paper
// on the way to the short read's centre line; and beyond its ends, over at least this many
// modules of the long symbol's length, its centre line deviates at most this share of the
// deviation along the long read's band (which must reach this many gray levels to compare with).
inline constexpr std::size_t ended_bars_needed = 6;
inline constexpr double ended_share = 0.8;
inline constexpr double beyond_short_modules = 10.0;
inline constexpr double paper_share = 0.2;
inline constexpr double own_bars_contrast = 10.0;
// Share of the smaller of two reads' areas above which they stand at one place.
inline constexpr double same_place_share = 0.5;
// Of two retail reads on one symbol that agree on one half, one with at most 1 / this of the
// other's support is dropped when its fit error or the regions that read it show it to be the
// misread too.
inline constexpr std::uint64_t shares_half_ratio = 2;
// Strips of one linear symbol read at different heights: first edges within about 8
// degrees, sharing this much of the shorter extent along them, centres at most this share
// of the longer length apart across them.
inline constexpr double one_axis_cosine = 0.99;
inline constexpr double one_axis_extent = 0.8;
inline constexpr double one_symbol_height = 0.5;
// A read at one place with a different one whose support is at least this many times its
// own is dropped; so is one with at most half the other's support and the larger fit error.
inline constexpr std::uint64_t dominance_ratio = 3;

// "QRCode", "DataMatrix", "PDF417", "Aztec" or "MaxiCode".
bool is_two_dimensional(const nlohmann::json& barcode);
// "ITF", "Codabar" or "Code39": read without any check character.
bool is_unchecked_linear(const nlohmann::json& barcode);
// The linear symbologies read with a check character or checksum: EAN/UPC, Code 128,
// Code 93, DataBar and DataBar Expanded.
bool is_checked_linear(const nlohmann::json& barcode);
// "EAN8" or "UPCE".
bool is_short_retail(const nlohmann::json& barcode);
// "EAN13" or "UPCA".
bool is_long_retail(const nlohmann::json& barcode);

// The largest fit error of a multi-format EAN-13 or UPC-A read that stands on its own: the
// limit of a multi-format retail read sure enough to steer the retail pass.
inline constexpr double unconfirmed_long_retail_error = 0.08;
// A module an EAN-13 or UPC-A text leaves paper falls on ink when its sample lies within this
// share of the range from the darkest to the brightest module sample above the darkest.
inline constexpr double spelled_ink_share = 0.25;

// With add-ons looked for (not required: a read without one leaves the report then anyway),
// the multi-format reader reads EAN-13 and UPC-A for their add-ons beside the retail pass,
// which reads the symbols themselves (and alone, in a plain scan). Of the multi-format reads,
// barcodes[first] onwards, an EAN-13 or UPC-A read without an add-on whose text no other read
// of the scan has (the retail pass's, or a multi-format read with an add-on) leaves the list
// unless its fit error is at most the limit above, or, with the image scanned, no read of
// another text stands on its symbol and the bars its text spells are seen there (no module
// the text leaves paper lies on ink as dark as its bars): a symbol the retail pass cannot read
// is not read by a looser decoder for asking for add-ons, but a blurred symbol whose bars
// are its text's is.
void drop_unconfirmed_long_retail(std::vector<nlohmann::json>& barcodes, std::size_t first,
                                  const ImageRef* image = nullptr);

struct Consistency {
  enum class Reason : std::uint8_t {
    inside_two_d,        // a linear read inside a decoded two-dimensional symbol
    inside_checked,      // an unchecked linear read inside a checked one of at least its support
    outsupported,        // outsupported by a different read at its place
    inside_long_retail,  // an EAN-8 or UPC-E read inside a read EAN-13 or UPC-A
    shares_half,         // a retail read agreeing on one half with a better-evidenced one
  };
  struct Dropped {
    nlohmann::json read;
    std::size_t kept = 0;  // position, in the kept list, of the read that outweighed it
    Reason reason = Reason::outsupported;
  };
  std::vector<Dropped> dropped;
  // Positions in the kept list of the pairs of different reads at one place that both stay.
  std::vector<std::pair<std::size_t, std::size_t>> conflicts;
  bool empty() const { return dropped.empty() && conflicts.empty(); }
};

// Removes the inconsistent reads from a list ordered by support (highest first), keeping the
// order of the others, and tells what it removed and which conflicts it left. With the image
// scanned, a short retail read beside a long one is kept where the image shows it on bars of its
// own; without it, the reads' places alone decide. `folded` are the reads the duplicate merge
// folded into kept ones (strips of one symbol read at other heights): they take no part but as
// lines that read their text.
Consistency consistent_reads(std::vector<nlohmann::json>& barcodes,
                             const ImageRef* image = nullptr,
                             const std::vector<nlohmann::json>& folded = {});

// The detailed report's "readConsistency" block, once the kept reads are ranked by their
// position (rank = position + 1): {"conflictingRanks": [[a, b], ...], "droppedCount": n,
// "droppedReads": [read + "droppedBecause" + "keptRank", ...]}.
nlohmann::json consistency_json(const Consistency& consistency);

}  // namespace quorvel::formats
