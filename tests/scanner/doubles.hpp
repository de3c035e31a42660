/*
 * The callbacks built here record what the scanner hands them and answer from a Script the test
 * fills in beforehand, so a test can check which stages ran, how often and on which buffer.
 * seams_for binds all of them to one Script by reference, so the Script must outlive the returned
 * Seams, and its counters keep growing when it serves several scans. No answer depends on pixel
 * values; Image only supplies a buffer and the ImageRef that describes it. The small builders make
 * quads, digit arrays and barcodes for scripts and expectations alike.
 */
#pragma once
// Scripted recognisers for driving the scanner's routing without real images.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scanner/scanner.hpp"

namespace quorvel::test {

// Corners run from (x0, y0) along the top edge and back along the bottom; tests index and reverse
// them by that order.
inline geom::Quad rect(double x0, double y0, double x1, double y1) {
  return {{geom::Point{x0, y0}, geom::Point{x1, y0}, geom::Point{x1, y1}, geom::Point{x0, y1}}};
}

// Stores digit values, not characters: "4006" starts the array with 4, 0, 0, 6. Short text leaves
// zeros at the end and anything past 13 characters is dropped. Other characters are not rejected,
// so pass digits only.
inline std::array<std::uint8_t, 13> digits(const std::string& text) {
  std::array<std::uint8_t, 13> d{};
  for (std::size_t i = 0; i < 13 && i < text.size(); ++i)
    d[i] = static_cast<std::uint8_t>(text[i] - '0');
  return d;
}

// The barcode claims candidate 0, which the scripted region scan creates only when it is given at
// least one region.
inline native::frame::Barcode frame_barcode(const std::string& text, std::uint64_t support,
                                            geom::Quad polygon = rect(10, 10, 110, 60)) {
  native::frame::Barcode b;
  b.candidate_indices = {0};
  b.polygon = polygon;
  b.support = support;
  b.axis = 1;
  b.digits = digits(text);
  return b;
}

// What the scripted recognisers saw, and what they answer.
struct Script {
  // Stripe detector.
  std::vector<native::stripes::Proposal> proposals;
  std::uint64_t omitted = 0;
  bool work_limited = false;
  std::optional<native::stripes::Proposal> refined;
  // Region scanner.
  std::vector<native::frame::Barcode> barcodes;
  std::optional<std::string> retail_json;
  // Multi-format reader: one answer per call, in call order (empty scans after that).
  std::vector<barcode_multiformat::Scan> multiformat_answers;

  // Observations.
  int detect_calls = 0;
  int refine_calls = 0;
  int region_scan_calls = 0;
  std::vector<geom::Quad> regions;
  native::region_scan::ScanOptions options;
  // The image the region scanner reads (the pass's image).
  std::uint64_t view_channels = 0;
  std::uint64_t view_stride = 0;
  // An address for identity checks, not a copy; the buffer behind it must still be alive before
  // anything reads through it.
  const std::uint8_t* view_data = nullptr;
  bool view_equal_colour = false;
  // The image the stripe detector reads.
  const std::uint8_t* detect_data = nullptr;
  std::uint64_t detect_channels = 0;
  struct MultiCall {
    std::uint32_t formats;
    std::size_t effort;
    std::vector<std::uint8_t> gray;
  };
  std::vector<MultiCall> multiformat_calls;
};

inline Seams seams_for(Script& s) {
  Seams seams;
  seams.detect = [&s](const native::sampling::ImageView& view)
      -> std::expected<native::stripes::Result, Error> {
    ++s.detect_calls;
    s.detect_data = view.data;
    s.detect_channels = view.channels;
    native::stripes::Result r;
    r.proposals = s.proposals;
    r.omitted = s.omitted;
    r.work_limited = s.work_limited;
    return r;
  };
  seams.refine = [&s](const native::sampling::ImageView&, const geom::Quad&) {
    ++s.refine_calls;
    return s.refined;
  };
  seams.region_scan = [&s](const native::sampling::ImageView& view, std::span<const geom::Quad> regions,
                           const native::region_scan::ScanOptions& options)
      -> std::expected<native::region_scan::ScanResult, Error> {
    ++s.region_scan_calls;
    s.view_channels = view.channels;
    s.view_stride = view.stride;
    s.view_data = view.data;
    s.view_equal_colour = view.equal_colour;
    s.regions.assign(regions.begin(), regions.end());
    s.options = options;
    native::region_scan::ScanResult r;
    // One candidate per region, with its position as index, so the candidate_indices of scripted
    // barcodes point at the region of the same number.
    for (std::size_t i = 0; i < regions.size(); ++i) {
      native::experiment::Candidate c;
      c.index = i;
      c.quad = regions[i];
      r.frame.candidates.push_back(std::move(c));
    }
    r.frame.barcodes = s.barcodes;
    return r;
  };
  seams.retail_finish = [&s](const native::sampling::ImageView&,
                             const native::region_scan::ScanResult&) { return s.retail_json; };
  seams.multiformat = [&s](std::span<const std::uint8_t> gray, std::size_t, std::size_t,
                           std::uint32_t formats, std::size_t effort) {
    // Taken before the push, so the first call gets answer 0; with two answers scripted, the third
    // call has i = 2 and gets an empty scan.
    const std::size_t i = s.multiformat_calls.size();
    // The gray bytes are copied because the span is only a view of the caller's memory.
    s.multiformat_calls.push_back({formats, effort, {gray.begin(), gray.end()}});
    return i < s.multiformat_answers.size() ? s.multiformat_answers[i] : barcode_multiformat::Scan{};
  };
  return seams;
}

// A blank gray image.
struct Image {
  std::vector<std::uint8_t> bytes;
  ImageRef ref;
  Image(std::size_t w, std::size_t h, std::uint32_t channels = 1, std::uint8_t value = 255,
        std::size_t stride = 0) {
    if (stride == 0) stride = w * channels;
    bytes.assign(stride * h, value);
    ref = {bytes.data(), bytes.size(), w, h, channels, stride};
  }
  // The copied vector has its own storage, so ref.data must be pointed at it; otherwise the copy
  // would describe the other image's pixels.
  Image(const Image& other) : bytes(other.bytes), ref(other.ref) { ref.data = bytes.data(); }
  Image(Image&& other) noexcept : bytes(std::move(other.bytes)), ref(other.ref) {
    ref.data = bytes.data();
  }
  Image& operator=(const Image&) = delete;
  void set(std::size_t x, std::size_t y, std::uint8_t v) {
    for (std::uint32_t c = 0; c < ref.channels; ++c) bytes[y * ref.stride + x * ref.channels + c] = v;
  }
};

}  // namespace quorvel::test
