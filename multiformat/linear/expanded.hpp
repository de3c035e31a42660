#pragma once
// DataBar Expanded: one-row symbols from one run list, stacked symbols assembled from the
// segments (finder with its two characters) seen over a scan, and the payload decoding
// into a GS1 element string.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "multiformat/linear/databar.hpp"
#include "multiformat/linear/decode.hpp"
#include "multiformat/records.hpp"

namespace barcode_multiformat::expanded {

namespace table {
// The 4,096 characters of 17 modules, sorted by key; built once on first access and never
// destroyed.
const std::vector<databar::CharacterEntry>& built_table();
struct LazyTable {
  const std::vector<databar::CharacterEntry>& get() const { return built_table(); }
  const std::vector<databar::CharacterEntry>* operator->() const { return &built_table(); }
};
inline constexpr LazyTable TABLE{};
// The table's index (see databar::CharacterIndex), built once on first access and never
// destroyed.
const databar::CharacterIndex& built_index();
}  // namespace table

// Finder ids 1-12 (row = id - 1): the odd ids are the six finder patterns A-F, each even
// id the mirror of the id before it.
extern const std::array<databar::FinderRow, 12> finder_rows;

// Expected finder ids, pair by pair, for a symbol of t = 2..11 finders (index t - 2).
extern const std::array<std::array<std::uint8_t, 11>, 10> finder_sequences;

// A whole one-row symbol whose left guard is run `start`.
std::optional<linear::Read> decode(std::span<const float> runs, std::size_t start);
// As decode, given the sum of the first finder's runs (start + 9 .. start + 13, added from
// zero in order), which the run decoder shares with the one-row DataBar decoder.
std::optional<linear::Read> decode(std::span<const float> runs, std::size_t start, float finder_sum);

struct ExpandedSegment {
  std::optional<databar::CharacterMatch> right;  // after the finder, read backward
  std::size_t finder = 0;                        // id 1-12
  databar::CharacterMatch left;                  // before the finder, read forward
  std::size_t count = 0;
  std::size_t line = 0;
  float module = 0.0f;
  float a = 0.0f, b = 0.0f;
  float first = 0.0f, last = 0.0f;
  float angle = 0.0f;
  std::uint8_t reversed = 0;
};

class Stacked {
 public:
  static constexpr std::size_t capacity = 2048;
  static constexpr std::size_t step_budget = 9999;

  void observe(const databar::LineObservation& obs);
  // Assembles the stacked symbols; the flag tells that the accumulator was full or the
  // search budget ran out.
  std::pair<std::vector<Detection>, bool> finish(float spacing);
  // The recursive assembly behind finish.
  void search(std::span<const std::uint8_t> sequence, std::size_t symbols, std::vector<std::size_t>& path,
              std::size_t& steps, float spacing, std::vector<Detection>& detections) const;

  const std::vector<ExpandedSegment>& segments() const { return segments_; }

 private:
  static std::uint64_t key_of(std::size_t finder, std::uint64_t left) { return left * 16 + finder; }
  std::vector<ExpandedSegment> segments_;
  databar::KeyChains chains_;  // segments_ by finder and left character
};

// Weight of element e of a data character in the pair with finder id `finder`.
std::uint32_t checksum_weight(std::size_t finder, bool right, std::size_t element);

// The bit string of the data characters, one byte per bit, and a read position.
struct Bits {
  std::vector<std::uint8_t> bits;
  std::size_t position = 0;
  // The next n bits, most significant first; nothing (position unchanged) when fewer remain.
  std::optional<std::uint32_t> take(std::size_t n);
  std::size_t left() const { return position < bits.size() ? bits.size() - position : 0; }
};

std::optional<std::string> payload(std::span<const std::uint16_t> values);
std::optional<std::string> payload_mode(std::span<const std::uint16_t> values, bool fnc1_resets);
std::optional<std::string> gtin(Bits& bits, std::uint32_t first_digit);
std::optional<std::string> general(Bits& bits, bool fnc1_resets);
bool known_gs1(std::string_view text);

}  // namespace barcode_multiformat::expanded
