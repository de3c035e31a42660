#pragma once
// EAN-13 / UPC-A digits from the 59 element widths of one symbol (bars and spaces between
// its outer edges, first bar first), and the correction of a systematic bar/space width
// bias measured on the guards.
#include "native-core/native.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "native-core/decoders/ean.hpp"

namespace QUORVEL_NATIVE_NS::run_ean {

inline constexpr std::size_t element_count = 59;
using Widths = std::array<float, element_count>;

// Squared differences of a digit's four normalised element widths from 1-4 modules:
// entry 4 j + (m - 1) for element j and width m.
using ErrorMatrix = std::array<float, 16>;

struct DigitFit {
  std::uint8_t digit = 0;
  float error = 0.0f;
  float margin = 0.0f;  // second-lowest minus lowest error (0 on a tie)
};

struct VisualRead {
  float error = 0.0f;   // mean digit error of the chosen leading-digit candidate
  float margin = 0.0f;  // smallest of its twelve digit margins
  ean::Digits digits{};
};

// Best digit of a set for one digit's error matrix; 'L' and 'G' name their sets, any
// other letter the R set.
DigitFit digit_from_errors(const ErrorMatrix& errors, char set);

// The error matrix of the first four widths, each normalised to seven modules by the sum
// of all the widths given (every caller gives exactly one digit's four). Fewer than four
// widths give a matrix that no digit fits (every entry infinite).
ErrorMatrix digit_errors(std::span<const float> widths);

// Digit fits of one digit's four widths, for the short-symbol decoders (only in the
// configurations that take the form native-core/decoders/run_ean_digit=short_symbols): the best digit
// of a set, and the L and G fits of one digit (the L fit first).
DigitFit digit(std::span<const float> widths, char set);
std::array<DigitFit, 2> digit_pair(std::span<const float> widths);

// The digits the widths show; the check digit is left to the caller.
std::optional<VisualRead> decode_visual_evidence(std::span<const float> widths);

// The digits the widths show when they pass the EAN-13 check digit test, else nothing (also
// for any width list the visual-evidence decode refuses). Only in the configurations that
// take the form native-core/decoders/run_ean_decode=check_digit, whose row scanner tests its
// windows through it (config::row_scan_checked_decode); elsewhere the row scanner tests the
// check digit itself.
std::optional<ean::Digits> decode(std::span<const float> widths);

// The first 59 widths with one bias taken out: bars (even index) narrowed by `bias`, spaces
// widened. Elements missing from a shorter list stay 0 (no decoder takes them).
Widths bias_adjusted_widths(std::span<const float> widths, float bias);

// Widths with the guards' bar/space bias taken out (bars narrowed, spaces widened by a
// positive bias), or none when the guards show no clear, consistent bias.
std::optional<Widths> guard_bias_widths(std::span<const float> widths);

}  // namespace QUORVEL_NATIVE_NS::run_ean
