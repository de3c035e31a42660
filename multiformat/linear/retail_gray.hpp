#pragma once
// Gray-level tools for short retail symbols (EAN-8) on single scan lines: a sharpened
// row, runs found from local extrema, template matching of EAN-8 digits, and a
// self-contained EAN-8 recovery on one gray row.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace barcode_multiformat {

namespace retail_profile {

// Runs of a gray row. `bits` is 1 for samples of dark runs; `widths` are sub-pixel run
// widths summing to the row length; `edges` are 0, each integer run start, then n;
// `first_dark` and `last_dark` the classes of the first and last runs (the first and last
// bits).
struct ProfileRuns {
  std::vector<std::uint8_t> bits;
  std::vector<float> widths;
  std::vector<std::size_t> edges;
  bool first_dark = false;
  bool last_dark = false;
};

std::vector<std::uint8_t> sharpen_row(std::span<const std::uint8_t> row);
void sharpen_row_into(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out);

// Runs between local extrema that differ by at least 8 gray levels.
ProfileRuns runs(std::span<const std::uint8_t> row);
// With_bits false leaves out.bits empty (a reader of the runs alone, on a row of millions of
// samples, then holds no byte per sample).
void runs_into(std::span<const std::uint8_t> row, ProfileRuns& out, bool with_bits = true);

}  // namespace retail_profile

namespace retail_gray {

// One blurred digit: 7 modules at 6 samples per module, zero mean, unit norm.
struct DigitTemplate {
  std::array<float, 42> samples{};
  std::uint8_t digit = 0;
};

namespace templates {
using Bank = std::array<DigitTemplate, 150>;

// The process-wide bank, built once under a one-time guard on first access and never
// destroyed.
const Bank& built_bank();

// 150 templates: blur 0.3, 0.45, 0.6, 0.8, 1.0 modules (outermost), shift -0.2, 0, +0.2
// modules, digits 0-9 (innermost). Every access goes through the guarded build.
struct LazyBank {
  const Bank& get() const { return built_bank(); }
  static constexpr std::size_t size() { return 150; }
  const DigitTemplate& operator[](std::size_t i) const { return get()[i]; }
  Bank::const_iterator begin() const { return get().begin(); }
  Bank::const_iterator end() const { return get().end(); }
};
inline constexpr LazyBank BANK{};
}  // namespace templates

// Scales 42 samples to zero mean and unit norm in place; returns their energy (sum of
// squared deviations from the mean) before scaling.
float normalize(std::span<float, 42> samples);

struct GrayRead {
  std::string text;  // eight ASCII digits
  float error = 0.0f;
};

// Reads the eight digits of an EAN-8 whose start guard begins at run `start` of `runs`
// (the run widths of `row` in the orientation being decoded; reversed = the runs describe
// the row read from its last sample backwards).
std::optional<GrayRead> decode(std::span<const std::uint8_t> row, std::span<const float> runs,
                               std::size_t start, bool reversed);

}  // namespace retail_gray

struct RecoveryRead {
  std::string text;  // eight ASCII digits
  double start = 0.0;
  double end = 0.0;
  float error = 0.0f;
};

struct RecoveryResult {
  std::vector<RecoveryRead> reads;  // at most 64
  std::size_t rechecks = 0;
};

// EAN-8 recovery on one gray row (64 to 4,096 samples): the run decoder restricted to
// EAN-8, with at most `budget` template re-checks of reads whose check failed.
RecoveryResult recovery_gray(std::span<const std::uint8_t> row, std::size_t budget);

}  // namespace barcode_multiformat
