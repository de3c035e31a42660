#pragma once
// Bands of equal reads across one quad: 32 scan lines in each of the quad's two directions
// are grid-decoded, and consecutive lines that read the same digits over the same stretch,
// with the bar pattern running on from one to the next, join into a band.
#include "native-core/native.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "native-core/line_scanners/continuity.hpp"
#include "native-core/decoders/ean.hpp"
#include "native-core/decoders/profile.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::bands {

struct Band {
  // 0 = first line at the first read's start, 1 = at its end, 2 = last line at the last
  // read's end, 3 = at its start.
  Quad quad{};
  double first_offset = 0.0;  // region coordinate across the lines
  double first_start = 0.0;   // sample positions 0 ... 511 along the line
  double first_end = 0.0;
  double last_offset = 0.0;
  double last_start = 0.0;
  double last_end = 0.0;
  std::uint64_t axis = 0;  // 0: lines along u, 1: along v
  float error = 0.0f;      // of the band's last read
  float margin = 0.0f;
  ean::Digits digits{};
};

class BandScanner {
 public:
  // The bands of the quad, in the order they closed; valid until the next scan.
  std::expected<std::span<const Band>, sampling::Error> scan(const sampling::ImageView& image, const Quad& quad);

  std::span<const Band> bands() const { return bands_; }
  std::uint64_t paths() const { return paths_; }
  bool limited() const { return limited_; }

  static constexpr std::size_t max_bands = 8;
  static constexpr std::uint64_t lines_per_axis = 32;

  // A band being built: its first and last read.
  struct Open {
    std::uint64_t lines = 0;
    double first_offset = 0.0, first_start = 0.0, first_end = 0.0;
    double last_offset = 0.0, last_start = 0.0, last_end = 0.0;
    float error = 0.0f, margin = 0.0f;
    ean::Digits digits{};
  };

  // Closes an open band: records it, drops it (fewer than two lines, or eight bands
  // already), or fails with the error of its corners.
  std::expected<void, sampling::Error> finish(const sampling::Transform& transform, std::uint64_t axis,
                                              const Open& band);

 private:
  std::expected<bool, sampling::Error> extends(const sampling::ImageView& image,
                                               const sampling::Transform& transform, std::uint64_t axis,
                                               const Open& band, double offset, double start, double end);

  std::vector<Band> bands_;
  sampling::Sampler sampler_;
  continuity::Continuity continuity_;
  profile::DecodeStats stats_;
  std::uint64_t paths_ = 0;
  bool limited_ = false;
};

// The session's band output (2048 values, cleared first): 32 values per band (1, 0, the
// digits, the quad, error, margin, axis, first offset, start, end, last offset, start,
// end), then [256] paths and [257] limited. Returns the band count, or -1 when the output
// is shorter than 2048 values or more than eight bands are given.
inline constexpr std::size_t output_length = 2048;
std::int64_t write_band_output(std::span<double> out, std::span<const Band> bands, std::uint64_t paths,
                               bool limited);

}  // namespace QUORVEL_NATIVE_NS::bands
