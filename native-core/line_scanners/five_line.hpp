#pragma once
// The five-line scanner: one EAN-13 / UPC-A symbol per region from five parallel lines at
// fixed positions on each axis, grid-decoded; two lines of one axis that agree on the
// digits over nearly the same stretch give the symbol and its polygon. Second chances: the
// same plan on contrast-normalised profiles, or a run-based decode of all ten lines that
// accepts only a consistent set of reads.
#include "native-core/native.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "native-core/decoders/contrast.hpp"
#include "native-core/decoders/ean.hpp"
#include "native-core/decoders/profile.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::scan {

inline constexpr std::array<double, 5> line_positions = {0.2, 0.35, 0.5, 0.65, 0.8};

enum class RegionStatus : std::uint8_t { Read = 0, NormalizedRead = 1, NoRead = 2 };

struct RegionResult {
  Quad quad{};
  std::uint64_t index = 0;
  std::uint64_t profiles = 0;  // lines that gave a profile, over all passes
  std::uint64_t rank = 0;      // 1-based; regions with a read first, each group in input order
  // The read fields, meaningful with status Read or NormalizedRead: the polygon runs from
  // the second line's start and end to the first line's end and start.
  Quad polygon{};
  double first_position = 0.0;
  double first_start = 0.0;
  double first_end = 0.0;
  double second_position = 0.0;
  double second_start = 0.0;
  double second_end = 0.0;
  std::uint64_t axis = 0;
  float error = 0.0f;
  float margin = 0.0f;
  ean::Digits digits{};
  bool run_profile_read = false;
  RegionStatus status = RegionStatus::NoRead;
  std::optional<sampling::Error> error_kind;  // what ended the region, when something did
};

class Scanner {
 public:
  // Scans the first `count` quads (at most 64, and no more than given). The results stay
  // valid until the next call.
  std::expected<std::span<const RegionResult>, sampling::Error> scan_regions_options(
      const sampling::ImageView& image, std::span<const Quad> quads, std::size_t count, bool normalize_retry,
      bool run_profile_retry);

  // One pass of the five-line plan over a region: fills the read fields and the status of
  // `out`, or its error_kind; adds the lines that gave a profile to `profiles`.
  void scan_one(RegionResult& out, const sampling::ImageView& image, const Quad& quad, std::uint64_t& profiles,
                bool normalize);

  std::span<const RegionResult> results() const { return results_; }

  static constexpr std::size_t max_regions = 64;

 private:
  void run_profile_chance(RegionResult& out, const sampling::ImageView& image);

  std::vector<RegionResult> results_;
  sampling::Sampler sampler_;
  contrast::Normalizer normalizer_;
  profile::DecodeStats stats_;
};

// The session's scan output (2048 values, cleared first): 32 values per region: [0] -1 for
// a failed region, 0 no read, 1 read, 2 read on normalised profiles, 3 read by the run-based
// second chance; [1] profiles; for a read [2..14] digits, [15..22] polygon, [23] error,
// [24] margin, [25] axis, [26..28] first line, [29..31] second line. Returns the region
// count, or -1 when the output is shorter than 2048 values or there are more than 64.
inline constexpr std::size_t output_length = 2048;
std::int64_t write_scan_output(std::span<double> out, std::span<const RegionResult> results);

}  // namespace QUORVEL_NATIVE_NS::scan
