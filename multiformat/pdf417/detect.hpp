#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/pdf417/column.hpp"
#include "multiformat/pdf417/localize.hpp"
#include "multiformat/pdf417/rows.hpp"
#include "multiformat/records.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat::pdf417 {

// Reads "PDF417" symbols directly from the gray image (at least width * height bytes),
// not through the binarisation cache. May add "PDF417" regions; the flag is set when one
// of its searches stopped at its cap.
DetectorOutput detect(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                      regions::Regions& regions);
// The same with the scan's line cache (null: none).
DetectorOutput detect(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                      regions::Regions& regions, binarization::LineCache* cache);

// Reads the rows along `lines` horizontal and then `lines` vertical scan lines of an
// upright image, groups, votes, corrects and decodes them; adds a "PDF417" region for
// every group that looks like a symbol.
std::vector<Detection> detect_axes(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                                   regions::Regions& regions, std::size_t lines);
// The same with the caller's line buffers, the scan's line cache (null: none) and the column
// comparisons made on this image (null: none kept).
std::vector<Detection> detect_axes(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                                   regions::Regions& regions, std::size_t lines, pdf_localize::LineScratch& scratch,
                                   binarization::LineCache* cache, ColumnComparisons* columns = nullptr);

struct Metadata {
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::size_t ec_count = 0;
};

// (kind, value) → votes; kind 0 the row-count indicator, 1 the level, 2 the columns.
using MetadataVotes = std::map<std::pair<std::size_t, std::size_t>, std::size_t>;

std::optional<std::size_t> metadata_vote_winner(const MetadataVotes& votes, bool strict, std::size_t kind);
std::optional<Metadata> group_metadata(std::span<const Row> rows, bool strict);

// Per cell the codeword with the most votes (the highest among equal counts); a cell
// without votes gives 0 and is listed as an erasure.
using CellVotes = std::vector<std::map<Codeword, std::size_t>>;
std::pair<std::vector<Codeword>, std::vector<std::size_t>> majority_codewords(const CellVotes& cells);

// Whether a block that the correction accepted can be trusted: `voted` as read, `corrected`
// after the correction, `erasures` the cells without votes, `checks` the number of check
// codewords. A correction that left a check codeword unused is; one that spent all of them
// only when it filled in erasures alone and the symbol has more than two check codewords.
bool trusted_correction(std::span<const Codeword> voted, std::span<const Codeword> corrected,
                        std::span<const std::size_t> erasures, std::size_t checks);

}  // namespace barcode_multiformat::pdf417
