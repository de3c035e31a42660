#pragma once
// The short retail reads (EAN-8 and UPC-E) of one scan line, as the short-symbol decoders
// hand them to the retail collector: the element-width decoder of one candidate symbol, the
// set that collects a line's reads, and the run scanners that look for candidate symbols in
// a line's runs.
#include "native-core/native.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "native-core/decoders/local_signal.hpp"
#include "native-core/decoders/multi_profile.hpp"

namespace QUORVEL_NATIVE_NS::multi_profile::retail_short {

// Format-mask values of the two short symbologies; a read's `kind` is one of them.
inline constexpr std::uint32_t ean8 = 4;
inline constexpr std::uint32_t upce = 8;

// Element counts of the symbols from the first bar of the start guard to the last bar of
// the end guard.
inline constexpr std::size_t ean8_elements = 43;
inline constexpr std::size_t upce_elements = 33;

// The cap on the reads of one set that every caller passes.
inline constexpr std::uint64_t read_limit = 64;

using ShortDigits = std::array<std::uint8_t, 8>;

// One EAN-8 or UPC-E read. Two reads are the same read when their digits and kind are
// equal.
struct ShortRead {
  ShortDigits digits{};  // EAN-8: eight digits; UPC-E: system, six data, check
  double start = 0.0;    // profile coordinates, like multi_profile::Read
  double end = 0.0;
  std::uint32_t kind = 0;  // 4 EAN-8, 8 UPC-E: the format-mask bits
  float error = 0.0f;
  float margin = 0.0f;
  bool external = false;  // found by another decoder
};

// A fresh set is empty with zero counters; its owner hands it to the collector by value.
struct ShortReads {
  std::vector<ShortRead> reads;    // no two overlap
  std::vector<Interval> blocked;   // where two different reads conflicted
  std::uint64_t starts = 0;        // dark runs considered as a symbol start
  std::uint64_t windows = 0;       // candidate windows handed to the width decoder
  std::uint64_t digit_calls = 0;   // width sets decoded digit by digit ("digitCalls")
  bool capped = false;             // a read was refused because the set was full
};

// What the width decoder makes of one symbol.
struct WidthRead {
  ShortDigits digits{};
  float error = 0.0f;   // mean digit cost
  float margin = 0.0f;  // smallest digit margin
  friend bool operator==(const WidthRead&, const WidthRead&) = default;
};

// The digits of one EAN-8 (kind 4, 43 widths) or UPC-E (kind 8, 33 widths) symbol from its
// element widths, first bar of the start guard first: module and guard checks, whole-module
// fits of every digit, quality thresholds and the check digit (for UPC-E the number system
// and check digit come from the parity pattern). `digit_calls` counts the width sets that
// pass the geometric checks. Another kind, or fewer widths than the symbol has, gives
// nothing; only the symbol's own widths are read.
std::optional<WidthRead> decode_widths_base(std::span<const float> widths, std::uint32_t kind,
                                            std::uint64_t& digit_calls);

// decode_widths_base; a failed EAN-8 is tried once more with its widths corrected for the
// ink spread that the three guards show.
std::optional<WidthRead> decode_widths(std::span<const float> widths, std::uint32_t kind,
                                       std::uint64_t& digit_calls);

// Whether the multi-format linear decoder, given the 33 widths of a UPC-E symbol between
// quiet zones of eight modules, reads text that agrees with the digits.
bool confirms_upce(std::span<const float> widths, const ShortDigits& digits);

// Adds a read to the set: dropped inside a blocked interval; an overlapping read with the
// same digits and kind is replaced only by a strictly lower error; an overlapping read with
// other digits blocks the union of both intervals and goes, with r; a new read beyond
// `limit` sets capped.
void insert(ShortReads& set, const ShortRead& read, std::uint64_t limit);

// Every dark run of the list (from the second run on) tried as the first bar of an EAN-8 or
// UPC-E symbol (the shapes the formats mask selects with its values 4 and 8), in both
// reading directions, each success inserted into the set. Nothing is tried when the line's
// EAN-13 reads already cover the list's bars; no symbol is read on top of a line read or a
// conflict interval of `line`.
template <class Position>
void decode_runs(std::span<const Run<Position>> runs, std::uint32_t formats, std::uint64_t limit,
                 const Reads& line, ShortReads& set);
extern template void decode_runs<std::uint64_t>(std::span<const IntegerRun>, std::uint32_t, std::uint64_t,
                                                const Reads&, ShortReads&);
extern template void decode_runs<double>(std::span<const RealRun>, std::uint32_t, std::uint64_t, const Reads&,
                                         ShortReads&);

// As decode_runs for the listed start indices, in list order, without the coverage test.
// An index without a run before it, or outside the list, is no start.
template <class Position>
void decode_indices(std::span<const Run<Position>> runs, std::span<const std::uint64_t> starts,
                    std::uint32_t formats, std::uint64_t limit, const Reads& line, ShortReads& set);
extern template void decode_indices<std::uint64_t>(std::span<const IntegerRun>, std::span<const std::uint64_t>,
                                                   std::uint32_t, std::uint64_t, const Reads&, ShortReads&);
extern template void decode_indices<double>(std::span<const RealRun>, std::span<const std::uint64_t>,
                                            std::uint32_t, std::uint64_t, const Reads&, ShortReads&);

// The whole width list handed to the multi-format linear decoder for EAN-8 and UPC-E (the
// other mask bits are cleared), forward and reversed; its reads of eight digits with error
// at most 0.14 that lie off the line's reads and conflict intervals are inserted as
// external reads (error 0.12, margin 0). Nothing is done for an empty or covered list.
template <class Position>
void legacy_runs(std::span<const Run<Position>> runs, std::uint32_t formats, std::uint64_t limit,
                 const Reads& line, ShortReads& set);
extern template void legacy_runs<std::uint64_t>(std::span<const IntegerRun>, std::uint32_t, std::uint64_t,
                                                const Reads&, ShortReads&);
extern template void legacy_runs<double>(std::span<const RealRun>, std::uint32_t, std::uint64_t, const Reads&,
                                         ShortReads&);

}  // namespace QUORVEL_NATIVE_NS::multi_profile::retail_short

namespace QUORVEL_NATIVE_NS::multi_profile {

// Short reads from the runs the local-threshold variants left in the scratch (real runs,
// and the integer runs when they differ), started at every dark integer run after a run of
// non-zero width. `index_scratch` is cleared and refilled with those start indices, so its
// storage serves line after line.
retail_short::ShortReads short_from_existing(const local_signal::Scratch& scratch, std::uint32_t formats,
                                             std::uint64_t limit, const Reads& line,
                                             std::vector<std::uint64_t>& index_scratch);

}  // namespace QUORVEL_NATIVE_NS::multi_profile
