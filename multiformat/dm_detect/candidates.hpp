#pragma once
// Candidate outlines of Data Matrix symbols in one binary image: the 8-connected dark
// components that are large, hollow and not a filled convex blob, each proposed as a few
// quadrilaterals, largest components first.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/dm_detect/geometry.hpp"

namespace barcode_multiformat::dm_detect {

struct CandidateList {
  std::vector<Quad> quads;  // at most max_quads, corners positively oriented
  bool limited = false;     // an outline cap was reached or an outline lost edges
};

inline constexpr std::size_t max_quads = 200;
// Components stop being proposed once this many outlines were counted.
inline constexpr std::size_t max_counted_proposals = 100;
// The smallest bounding box a proposed component has; an image narrower or lower than it
// holds no candidate.
inline constexpr std::size_t min_component_width = 9;
inline constexpr std::size_t min_component_height = 7;

// image: width x height bytes, 1 dark. A shorter slice or an empty size gives nothing.
CandidateList candidates(std::span<const std::uint8_t> image, std::size_t width, std::size_t height);

// The labelling passes, exposed for tests: the number of dark runs above which the run pass
// gives way to the flood fill, and the candidate search forced to one pass.
std::size_t run_budget(std::size_t pixels);
// The dark runs (maximal stretches of bytes other than 0) of one row.
std::size_t dark_runs(std::span<const std::uint8_t> row);
enum class Labelling { automatic, runs_only, flood_fill_only };
CandidateList candidates(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                         Labelling labelling);

}  // namespace barcode_multiformat::dm_detect
