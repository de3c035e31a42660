#pragma once
// Whether a second quad or line segment carries the same EAN-13 symbol as a reference quad,
// by decoding: the reference midline and every line of sweeps towards three lines of the
// other must decode, by their runs, to the same 13 digits.
#include "native-core/native.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "native-core/decoders/ean.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::run_continuity {

inline constexpr std::size_t line_samples = 512;

// Why a check did not correspond; the numbers reach the session interface.
enum class Failure : std::uint8_t {
  None = 0,
  Geometry = 1,    // reference midline below 95 pixels, or no matching midline
  Steps = 2,       // a sweep would need more than 512 lines
  Extent = 3,      // a line extended by 15 % beyond its ends leaves the image
  Contrast = 4,    // interior spread below the floor, or a range below 8 grey levels
  NoRead = 5,      // the run decoder found nothing
  Mismatch = 6,    // a swept line decoded to other digits
  Misaligned = 7,  // the read lies more than 16 samples from the line's ends
};

struct Outcome {
  std::uint64_t decodes = 0;  // line decodes attempted, the reference included
  Failure failure = Failure::None;
  std::optional<ean::Digits> digits;  // the reference's digits, only when corresponding
  bool corresponds = false;
};

// One line's decode: a failure (Extent, Contrast, NoRead or Misaligned) or its digits with
// the line's interior spread.
struct LineDecode {
  Failure failure = Failure::None;
  ean::Digits digits{};
  double spread = 0.0;
};

// The scratch of the test; its owner keeps it so that no check allocates.
class Correspondence {
 public:
  std::expected<Outcome, sampling::Error> check(const sampling::ImageView& image, const Quad& a, const Quad& b);

  // Samples the line s -> e over -15 % ... 115 % of its length and decodes it; the
  // reference spread is 0 for the reference line and the reference's spread for swept lines.
  LineDecode decode(const sampling::ImageView& image, Point s, Point e, double reference_spread);

  static constexpr double min_length = 95.0;
  static constexpr std::uint64_t max_steps = 512;

 private:
  std::array<double, line_samples> raw_{};
  std::array<float, line_samples> profile_{};
};

// What the session export reports: -1 for an error (nothing written), otherwise meta[0] =
// decodes and meta[1] = the failure code as floats (the rest of meta kept), the digits
// copied only when present, and 1 or 0 for corresponds. -1 as well when meta holds fewer
// than 2 values or the digit area fewer than 13.
std::int32_t write_result(const std::expected<Outcome, sampling::Error>& outcome, std::span<float> meta,
                          std::span<std::uint8_t> digits);

}  // namespace QUORVEL_NATIVE_NS::run_continuity
