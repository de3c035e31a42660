#pragma once
// The immutable result of one scan and the two fixed records a host reads it through.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel.h"

namespace quorvel_c {

// Status codes of every call of the C interface.
namespace status {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t invalid_argument = 1;
inline constexpr std::int32_t unknown_handle = 2;
inline constexpr std::int32_t buffer_too_small = 3;
inline constexpr std::int32_t internal_failure = 4;
inline constexpr std::int32_t limit_reached = 5;
}  // namespace status

using ResultInfo = QuorvelResultInfo;
using BarcodeRecord = QuorvelBarcodeRecord;

// Hosts read these records by offset; the layout is part of the interface.
static_assert(sizeof(ResultInfo) == 24 && alignof(ResultInfo) == 8);
static_assert(offsetof(ResultInfo, json_length) == 0);
static_assert(offsetof(ResultInfo, barcode_count) == 8);
static_assert(offsetof(ResultInfo, unfinished) == 16);
static_assert(offsetof(ResultInfo, localization_limited) == 20);

static_assert(sizeof(BarcodeRecord) == 104 && alignof(BarcodeRecord) == 8);
static_assert(offsetof(BarcodeRecord, x0) == 0 && offsetof(BarcodeRecord, y0) == 8);
static_assert(offsetof(BarcodeRecord, x1) == 16 && offsetof(BarcodeRecord, y1) == 24);
static_assert(offsetof(BarcodeRecord, x2) == 32 && offsetof(BarcodeRecord, y2) == 40);
static_assert(offsetof(BarcodeRecord, x3) == 48 && offsetof(BarcodeRecord, y3) == 56);
static_assert(offsetof(BarcodeRecord, support) == 64);
static_assert(offsetof(BarcodeRecord, padding) == 68);
static_assert(offsetof(BarcodeRecord, text_length) == 72);
static_assert(offsetof(BarcodeRecord, format) == 80 && sizeof(BarcodeRecord::format) == 24);

// Longest format name a record holds; the field always keeps a terminating NUL.
inline constexpr std::size_t max_format_name = sizeof(BarcodeRecord::format) - 1;

// One scan's result. Built complete before it is published and never changed after,
// so any number of threads read it without locking.
struct Output {
  std::string json;                    // the compact JSON report, UTF-8, no NUL
  std::vector<BarcodeRecord> records;  // one per reported barcode, in report order
  std::vector<std::string> texts;      // the text of each record, same order
  bool unfinished = false;
  bool localization_limited = false;
};

}  // namespace quorvel_c
