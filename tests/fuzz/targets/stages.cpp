// The single-stage exports (kernel_, ean_, sampler_): a sampler session driven by a
// fuzzer-chosen sequence of operations (resizes with any geometry, raw matrices, quads,
// association records and profile values straight from the input, every stage in any order),
// each result checked against what quorvel_stages.h promises and every area a stage reports
// read in full; then kernel and EAN states with fuzzer-chosen sizes, thresholds and module
// values, and every call on a null handle.
//
// Input: width u16, height u16, channels u8, stride padding u8; a length u16 and that many
// bytes of operations (at most 48), each an opcode byte followed by its own fields (see
// step()); a length u16 and the kernel and EAN rounds' fields; then the pixel bytes, which
// fill every image (repeated as needed).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvel_stages.h"
#include "testkit/render.hpp"
#include <zint.h>
#include "tests/fuzz/fuzz.hpp"
#include "tests/fuzz/seeds.hpp"

namespace {

using quorvel_fuzz::Reader;

// Larger images only make a run slow; so would larger crops, kernels and tensors.
constexpr std::uint64_t max_bytes = std::uint64_t{1} << 18;
// A 256 x 256 warp just passes this cap. It also sets the budget of the doubling stage below,
// which writes four pixels for each crop pixel.
constexpr std::uint64_t max_crop_pixels = std::uint64_t{1} << 16;
// Sizes from 161 to 2048 are skipped; larger ones are still passed on, because they must be
// refused. At 160 the tensor is 3 * 160 * 160 floats, or 307200 bytes.
constexpr std::uint64_t max_neural_size = 160;
constexpr int max_operations = 48;
// Output pixels the doubling stage may produce per input: one call at the crop cap. Each
// call is linear in its output (about 20 ms at the cap in release, many times that under
// the sanitizers and coverage), so more of them would only repeat slow work.
constexpr std::uint64_t max_enhanced_pixels = 4 * max_crop_pixels;

// The position of each name is its encoding in the input: run() takes the opcode byte modulo
// count, here 24, so byte 25 means matrix. Reordering or inserting names changes what existing
// inputs do, and count must stay last.
enum class Op : std::uint8_t {
  resize, matrix, sample, profile_write, profile_decode, localize, oriented, stripes, bands,
  scan_quads, scan, row_scan, associate_records, associate, association_points, continuity,
  run_continuity, overlap, half, rgba, warp, crop_threshold, up2_sharpen, neural, count
};

// Sums bytes so a sanitizer sees every byte of an area read.
std::uint64_t touch(const void* p, std::size_t n) {
  // A null area is accepted when nothing is to be read from it, so callers need no special case
  // for empty results.
  FUZZ_CHECK(n == 0 || p != nullptr);
  const auto* b = static_cast<const std::uint8_t*>(p);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += b[i];
  return sum;
}

// Shared by the profile decoder, the run continuity stage and the EAN decoder, which each report
// 13 digits as numeric values 0 to 9, not as characters.
bool digits_valid(const std::uint8_t* d) {
  for (int i = 0; i < 13; ++i)
    if (d[i] > 9) return false;
  return true;
}

// Describes both the input image and the current crop of a Session. Width 0 marks "none", which is
// why a default-constructed value serves as the reset.
struct Geometry {
  std::uint64_t width = 0, height = 0, channels = 0;
};

// Paddings 0 to 249 are added to the row. From 250 on, half the row is taken away and padding -
// 250 added: a row of 8 bytes gives stride 4 for 250, but 9 for 255, which is valid again. The
// unsigned result cannot wrap, as the amount subtracted is at most the row plus the padding.
std::uint64_t take_stride(Reader& in, std::uint64_t width, std::uint64_t channels) {
  const std::uint64_t padding = in.take<std::uint8_t>();
  // A stride below width x channels is the fuzzer's to choose too (an invalid geometry).
  return width * channels + padding - (padding >= 250 ? 250 + width * channels / 2 : 0);
}

// Owns one sampler handle and keeps its own model of the sampler's state (image geometry, crop,
// doubling budget) to predict which calls must be refused. The pixel span is borrowed and has to
// outlive the session. Copies are deleted because two owners would destroy the same handle twice.
class Session {
 public:
  explicit Session(std::span<const std::uint8_t> pixels) : pixels_(pixels), s_(sampler_new()) {
    FUZZ_CHECK(s_ != nullptr);
    // The fixed areas exist from the start, whatever happens later.
    FUZZ_CHECK(sampler_matrix(s_) && sampler_output(s_) && sampler_profile_meta(s_) &&
               sampler_profile_digits(s_) && sampler_proposal_output(s_) && sampler_scan_input(s_) &&
               sampler_scan_output(s_) && sampler_association_input(s_) &&
               sampler_band_association_input(s_) && sampler_association_output(s_));
  }
  ~Session() { sampler_destroy(s_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Predicts from the arguments whether the resize must succeed and demands exactly that answer. A
  // geometry skipped for its size, or refused, leaves geometry_ and crop_ as they were, so later
  // steps are still checked against the previous image.
  void do_resize(std::uint64_t width, std::uint64_t height, std::uint64_t channels, std::uint64_t stride) {
    const bool shape = width > 0 && height > 0 && (channels == 1 || channels == 3 || channels == 4) &&
                       stride >= width * channels;
    // The last row needs no padding: 5 x 1 with 3 channels and stride 18 takes 15 bytes, not 18.
    // An invalid shape gets footprint 0, so it passes the size cap and still reaches
    // sampler_resize, which has to refuse it.
    const std::uint64_t footprint = shape ? width * channels + stride * (height - 1) : 0;
    if (footprint > max_bytes) return;
    const std::uint8_t r = sampler_resize(s_, width, height, channels, stride);
    FUZZ_CHECK(r == (shape ? 1 : 0));
    if (r != 1) return;
    geometry_ = {width, height, channels};
    // A new image invalidates the old crop, so until the next successful warp the crop threshold
    // and doubling stages are expected to return 0.
    crop_ = {};
    const std::vector<std::uint8_t> bytes = quorvel_fuzz::fill(pixels_, footprint);
    // The input pointer is fetched after the resize, and exactly the footprint is written, so an
    // input area that is too small shows up here under a sanitizer.
    std::memcpy(sampler_input(s_), bytes.data(), footprint);
  }

  // Runs until the operations are used up or the limit is reached. A step that is skipped for its
  // size counts as well. Since each step consumes its own fields, a change in what one step takes
  // shifts the meaning of everything after it.
  void run(Reader& in) {
    for (int n = 0; n < max_operations && in.left() > 0; ++n) {
      const auto op = static_cast<Op>(in.take<std::uint8_t>() % static_cast<std::uint8_t>(Op::count));
      step(op, in);
    }
  }

 private:
  // True from the first successful resize on, since nothing sets geometry_ back to zero.
  bool resized() const { return geometry_.width != 0; }

  // The checks that depend on state mostly run one way: a call without an image must fail, but a
  // call with one may also fail, because matrices and records hold arbitrary values. Results are
  // inspected further when the stage reports success.
  void step(Op op, Reader& in) {
    switch (op) {
      case Op::resize: {
        const std::uint64_t w = in.take<std::uint16_t>(), h = in.take<std::uint16_t>();
        const std::uint64_t ch = in.take<std::uint8_t>();
        do_resize(w, h, ch, take_stride(in, w, ch));
        break;
      }
      case Op::matrix:
        // The nine values are raw doubles, so singular matrices, NaN and infinities all reach the
        // stages that use the matrix.
        for (int i = 0; i < 9; ++i) sampler_matrix(s_)[i] = in.take<double>();
        break;
      case Op::sample: {
        const std::uint64_t axis = in.take<std::uint8_t>();
        const double offset = in.take<double>(), bow = in.take<double>(), margin = in.take<double>();
        const std::int32_t r = sampler_sample(s_, axis, offset, bow, margin);
        FUZZ_CHECK(r >= -1 && r <= 1);
        if (!resized()) FUZZ_CHECK(r == -1);
        if (r == 1)
          for (int i = 0; i < 512; ++i) {
            const float v = sampler_output(s_)[i];
            // Written so that NaN fails too, since both comparisons are false for it.
            FUZZ_CHECK(v >= 0.0f && v <= 1.0f);
          }
        break;
      }
      case Op::profile_write: {
        // The start lies in 0 to 511 and the loop stops at the end of the area: start 500 with 63
        // values writes 12. The values cut off are not consumed, so their bytes are read as the
        // next operations.
        const std::uint16_t at = in.take<std::uint16_t>() % 512;
        const std::uint8_t n = in.take<std::uint8_t>() % 64;
        for (std::uint16_t i = 0; i < n && at + i < 512; ++i) sampler_output(s_)[at + i] = in.take<float>();
        break;
      }
      case Op::profile_decode: {
        // There is no check for a missing image here, because profile_write can fill the profile
        // without one.
        const std::int32_t r = sampler_profile_decode(s_);
        FUZZ_CHECK(r >= -1 && r <= 1);
        if (r == 1) {
          FUZZ_CHECK(digits_valid(sampler_profile_digits(s_)));
          const float* meta = sampler_profile_meta(s_);
          FUZZ_CHECK(meta[4] == 0.0f || meta[4] == 1.0f);
        }
        break;
      }
      case Op::localize: {
        const std::int32_t r = sampler_localize(s_);
        FUZZ_CHECK(r >= -1 && r <= 12);
        if (!resized()) FUZZ_CHECK(r == -1);
        // Read whatever the result was: the area exists from construction, so all 60 doubles must
        // be readable even after a refusal.
        touch(sampler_proposal_output(s_), 12 * 5 * sizeof(double));
        break;
      }
      case Op::oriented: {
        const std::int32_t r = sampler_oriented(s_);
        FUZZ_CHECK(r >= -1 && r <= 12);
        if (!resized()) FUZZ_CHECK(r == -1);
        break;
      }
      case Op::stripes: {
        const std::int32_t r = sampler_stripes(s_);
        FUZZ_CHECK(r >= -1);
        if (!resized() || geometry_.width < 3 || geometry_.height < 3) FUZZ_CHECK(r == -1);
        break;
      }
      case Op::bands: {
        const std::int32_t r = sampler_bands(s_);
        FUZZ_CHECK(r >= -1 && r <= 8);
        if (!resized()) FUZZ_CHECK(r == -1);
        break;
      }
      case Op::scan_quads: {
        // A quad is eight doubles, four x, y corners, so the 512 slots hold 64 quads. That is the
        // count above which the scan step expects a refusal. A start that is not a multiple of
        // eight changes parts of neighbouring quads.
        const std::uint16_t at = in.take<std::uint16_t>() % 512;
        const std::uint8_t n = in.take<std::uint8_t>() % 64;
        for (std::uint16_t i = 0; i < n && at + i < 512; ++i) sampler_scan_input(s_)[at + i] = in.take<double>();
        break;
      }
      case Op::scan: {
        const std::uint64_t count = in.take<std::uint8_t>();
        // Modulo 5 lets the invalid modes 3 and 4 through along with 0 to 2, so the refusal is
        // exercised as well. The count is likewise left free up to 255.
        const std::uint32_t mode = in.take<std::uint8_t>() % 5;
        const std::int32_t r = sampler_scan_mode(s_, count, mode);
        FUZZ_CHECK(r == -1 || static_cast<std::uint64_t>(r) == count);
        if (mode > 2 || count > 64 || !resized()) FUZZ_CHECK(r == -1);
        if (r > 0)
          for (std::int32_t k = 0; k < r; ++k) {
            // Each quad's result takes 32 doubles and begins with its kind, so the record of quad
            // 2 starts at index 64.
            const double kind = sampler_scan_output(s_)[32 * k];
            FUZZ_CHECK(kind == -1.0 || kind == 0.0 || kind == 1.0 || kind == 2.0 || kind == 3.0);
          }
        break;
      }
      case Op::row_scan: {
        const std::uint8_t kind = in.take<std::uint8_t>() % 3;
        const std::int64_t r = kind == 0 ? sampler_row_scan(s_)
                               : kind == 1 ? sampler_row_scan_grouped(s_)
                                           : sampler_row_scan_soft(s_);
        // A successful scan returns the number of doubles written: a header of 4 plus 24 for each
        // record. A return of 52 therefore means two records, and out[0] must hold 2.
        FUZZ_CHECK(r == -1 || (r >= 4 && (r - 4) % 24 == 0));
        if (!resized()) FUZZ_CHECK(r == -1);
        if (r >= 4) {
          const double* out = sampler_row_output(s_);
          FUZZ_CHECK(out[0] == static_cast<double>((r - 4) / 24));
          touch(out, static_cast<std::size_t>(r) * sizeof(double));
        }
        break;
      }
      case Op::associate_records: {
        // The area holds 128 records of 10 fields, which matches the highest count that associate
        // accepts.
        const std::uint16_t at = in.take<std::uint16_t>() % 1280;
        const std::uint8_t n = in.take<std::uint8_t>() % 64;
        double* records = sampler_band_association_input(s_);
        for (std::uint16_t i = 0; i < n && at + i < 1280; ++i) {
          // Keys and anchor flags as a host writes them most of the time, raw otherwise.
          const std::uint8_t how = in.take<std::uint8_t>();
          // Field 0 is the key and field 1 the anchor flag. Keys are cut to 0 to 3 so that records
          // often share one: a leading byte of 6 gives key 2. For the other fields, or a leading
          // byte of 200 or more, a raw double follows that byte.
          const std::size_t field = (at + i) % 10;
          records[at + i] = how < 200 && field == 0   ? static_cast<double>(how % 4)
                            : how < 200 && field == 1 ? static_cast<double>(how & 1)
                                                      : in.take<double>();
        }
        break;
      }
      case Op::associate: {
        const std::uint64_t count = in.take<std::uint8_t>();
        const std::int32_t r = sampler_associate(s_, count);
        FUZZ_CHECK(r >= -1 && r <= 128);
        if (count > 128 || !resized()) FUZZ_CHECK(r == -1);
        // There is one output per input record, and each has to be an index below count. With
        // count 0 there is nothing to check.
        if (r >= 0)
          for (std::uint64_t i = 0; i < count; ++i) FUZZ_CHECK(sampler_association_output(s_)[i] < count);
        break;
      }
      case Op::association_points: {
        // The area is two halves of 128 doubles, the first point set from 0 and the second from
        // 128. Each half has room for 64 points, the upper limit in the overlap step.
        const std::uint16_t at = in.take<std::uint16_t>() % 256;
        const std::uint8_t n = in.take<std::uint8_t>() % 64;
        for (std::uint16_t i = 0; i < n && at + i < 256; ++i)
          sampler_association_input(s_)[at + i] = in.take<double>();
        break;
      }
      case Op::continuity: {
        const double r = sampler_continuity(s_);
        FUZZ_CHECK(r == -1.0 || (std::isfinite(r) && r >= 0.0));
        if (!resized()) FUZZ_CHECK(r == -1.0);
        break;
      }
      case Op::run_continuity: {
        const std::int32_t r = sampler_run_continuity(s_);
        FUZZ_CHECK(r >= -1 && r <= 1);
        if (!resized()) FUZZ_CHECK(r == -1);
        // On success this stage reports its digits through the same area as profile_decode.
        if (r == 1) FUZZ_CHECK(digits_valid(sampler_profile_digits(s_)));
        break;
      }
      case Op::overlap: {
        const std::uint64_t a = in.take<std::uint8_t>(), b = in.take<std::uint8_t>();
        const double r = sampler_overlap(s_, a, b);
        FUZZ_CHECK(r == -1.0 || (r >= 0.0 && r <= 1.0));
        if (a < 2 || a > 64 || b < 2 || b > 64) FUZZ_CHECK(r == -1.0);
        break;
      }
      case Op::half: {
        const std::uint8_t r = sampler_half(s_);
        FUZZ_CHECK(r <= 1);
        if (!resized()) FUZZ_CHECK(r == 0);
        if (r == 1) {
          const std::uint64_t w = sampler_half_width(s_), h = sampler_half_height(s_);
          // Odd sides round up: a 5 x 1 image halves to 3 x 1, so the last column and row are not
          // lost.
          FUZZ_CHECK(w == (geometry_.width + 1) / 2 && h == (geometry_.height + 1) / 2);
          touch(sampler_half_output(s_), w * h);
        }
        break;
      }
      case Op::rgba: {
        const std::uint8_t r = sampler_rgba(s_);
        FUZZ_CHECK(r <= 1);
        if (!resized()) FUZZ_CHECK(r == 0);
        if (r == 1) {
          FUZZ_CHECK(sampler_rgba_width(s_) == geometry_.width && sampler_rgba_height(s_) == geometry_.height);
          touch(sampler_rgba_output(s_), geometry_.width * geometry_.height * 4);
        }
        break;
      }
      case Op::warp: {
        const bool luminance = (in.take<std::uint8_t>() & 1) != 0;
        const std::uint64_t w = in.take<std::uint16_t>(), h = in.take<std::uint16_t>();
        // Leaves before crop_ is touched, because the sampler was not called and still holds its
        // earlier crop. The product of two 16-bit sides cannot overflow here.
        if (w * h > max_crop_pixels) break;
        const std::uint8_t r = luminance ? sampler_warp_luminance(s_, w, h) : sampler_warp(s_, w, h);
        FUZZ_CHECK(r <= 1);
        if (!resized() || w == 0 || h == 0) FUZZ_CHECK(r == 0);
        // Cleared before the result is looked at: after a failed warp the sampler must not go on
        // offering the old crop, and the later steps check this.
        crop_ = {};
        if (r == 1) {
          crop_ = {w, h, luminance ? 1 : geometry_.channels};
          touch(sampler_crop_output(s_), w * h * crop_.channels);
        }
        break;
      }
      case Op::crop_threshold: {
        const std::uint64_t block = in.take<std::uint8_t>();
        const double offset = in.take<double>();
        const std::uint8_t r = sampler_crop_threshold(s_, block, offset);
        FUZZ_CHECK(r <= 1);
        if (crop_.width == 0 || block < 3 || block > 101 || block % 2 == 0 || !std::isfinite(offset)) FUZZ_CHECK(r == 0);
        if (r == 1) {
          const std::uint8_t* out = sampler_threshold_output(s_);
          // The threshold has one byte per pixel even when the crop has several channels.
          for (std::uint64_t i = 0; i < crop_.width * crop_.height; ++i) FUZZ_CHECK(out[i] == 0 || out[i] == 255);
        }
        break;
      }
      case Op::up2_sharpen: {
        // Without a crop this is 0, so the call is still made and has to be refused. The budget is
        // charged before the call and lasts for the whole session; a resize does not restore it.
        const std::uint64_t pixels = 4 * crop_.width * crop_.height;
        if (enhanced_ + pixels > max_enhanced_pixels) break;
        enhanced_ += pixels;
        const std::uint8_t r = sampler_crop_up2_sharpen(s_);
        FUZZ_CHECK(r <= 1);
        if (crop_.width == 0) FUZZ_CHECK(r == 0);
        if (r == 1) touch(sampler_enhance_output(s_), 4 * crop_.width * crop_.height * crop_.channels);
        break;
      }
      case Op::neural: {
        const std::uint64_t size = in.take<std::uint16_t>();
        if (size > max_neural_size && size <= 2048) break;
        const std::uint8_t r = sampler_neural_input(s_, size);
        FUZZ_CHECK(r <= 1);
        if (!resized() || size == 0 || size > 2048 || geometry_.channels == 1) FUZZ_CHECK(r == 0);
        if (r == 1) touch(sampler_neural_output(s_), 3 * size * size * sizeof(float));
        break;
      }
      // Cannot be reached, as the opcode is reduced modulo count; the case completes the switch.
      case Op::count:
        break;
    }
  }

  std::span<const std::uint8_t> pixels_;
  QuorvelSampler* s_;
  Geometry geometry_;
  Geometry crop_;  // width 0: no crop
  std::uint64_t enhanced_ = 0;
};

// Checks a kernel of up to 255 x 255, where a zero side must give a null handle. Two thresholds
// run on the same state, so the second also shows that the first left the handle usable and its
// input unchanged.
void kernel_round(Reader& in, std::span<const std::uint8_t> pixels) {
  const std::uint64_t w = in.take<std::uint8_t>(), h = in.take<std::uint8_t>();
  QuorvelKernel* k = kernel_new(w, h);
  FUZZ_CHECK((k == nullptr) == (w * h == 0));
  if (k == nullptr) return;
  const std::vector<std::uint8_t> bytes = quorvel_fuzz::fill(pixels, w * h);
  std::memcpy(kernel_input(k), bytes.data(), w * h);
  for (int round = 0; round < 2; ++round) {
    const bool gaussian = (in.take<std::uint8_t>() & 1) != 0;
    const std::uint64_t size = in.take<std::uint8_t>();
    const double offset = in.take<double>();
    const std::uint8_t r = gaussian ? kernel_process(k, size, offset) : kernel_box(k, size, offset);
    const bool valid = size >= 3 && size <= 101 && size % 2 == 1 && std::isfinite(offset);
    // Unlike most sampler checks this one holds both ways: valid arguments must succeed and all
    // others must be refused.
    FUZZ_CHECK(r == (valid ? 1 : 0));
    const std::uint8_t* out = kernel_output(k);
    if (r == 1)
      for (std::uint64_t i = 0; i < w * h; ++i) FUZZ_CHECK(out[i] == 0 || out[i] == 255);
    // The input is never changed.
    FUZZ_CHECK(std::memcmp(kernel_input(k), bytes.data(), w * h) == 0);
  }
  kernel_destroy(k);
}

// Consumes a selector, 95 modules and two limits, in the order in which seed() writes them.
// Decoding may fail on any modules, but a success has to give valid digits.
void ean_round(Reader& in) {
  QuorvelEanState* s = ean_new();
  FUZZ_CHECK(s != nullptr);
  const std::uint8_t how = in.take<std::uint8_t>();
  float* modules = ean_input(s);
  for (int i = 0; i < 95; ++i) {
    // Mostly clean modules from the bits of the input, raw values sometimes.
    const std::uint8_t b = in.take<std::uint8_t>();
    // The selector holds for all modules of the round: below 128 the lowest bit counts, below 224
    // the byte is scaled, so 51 becomes 0.2, and above that a raw float follows. The byte b is
    // consumed even then, making five bytes per module.
    modules[i] = how < 128 ? static_cast<float>(b & 1) : how < 224 ? static_cast<float>(b) / 255.0f : in.take<float>();
  }
  const float max_error = in.take<float>(), min_margin = in.take<float>();
  const std::uint32_t r = ean_decode(s, max_error, min_margin);
  FUZZ_CHECK(r <= 1);
  if (!std::isfinite(max_error) || max_error < 0.0f || !std::isfinite(min_margin) || min_margin < 0.0f)
    FUZZ_CHECK(r == 0);
  if (r == 1) FUZZ_CHECK(digits_valid(ean_output(s)));
  ean_destroy(s);
}

// Every call on a null handle gives its family's failure value.
void null_handles() {
  // Pointer getters give null, calls returning a flag or size give 0, and calls returning a signed
  // count or a measure give -1. The destroy calls at the end have to accept null without effect.
  FUZZ_CHECK(kernel_input(nullptr) == nullptr && kernel_output(nullptr) == nullptr);
  FUZZ_CHECK(kernel_box(nullptr, 3, 0.0) == 0 && kernel_process(nullptr, 3, 0.0) == 0);
  FUZZ_CHECK(ean_input(nullptr) == nullptr && ean_output(nullptr) == nullptr && ean_decode(nullptr, 0.1f, 0.02f) == 0);
  FUZZ_CHECK(sampler_resize(nullptr, 4, 4, 1, 4) == 0 && sampler_input(nullptr) == nullptr);
  FUZZ_CHECK(sampler_sample(nullptr, 0, 0.5, 0.0, 0.0) == -1 && sampler_profile_decode(nullptr) == -1);
  FUZZ_CHECK(sampler_localize(nullptr) == -1 && sampler_oriented(nullptr) == -1 && sampler_stripes(nullptr) == -1);
  FUZZ_CHECK(sampler_bands(nullptr) == -1 && sampler_scan(nullptr, 1) == -1 && sampler_row_scan(nullptr) == -1);
  FUZZ_CHECK(sampler_associate(nullptr, 1) == -1 && sampler_continuity(nullptr) == -1.0);
  FUZZ_CHECK(sampler_run_continuity(nullptr) == -1 && sampler_overlap(nullptr, 4, 4) == -1.0);
  FUZZ_CHECK(sampler_half(nullptr) == 0 && sampler_rgba(nullptr) == 0 && sampler_warp(nullptr, 4, 4) == 0);
  FUZZ_CHECK(sampler_crop_threshold(nullptr, 3, 0.0) == 0 && sampler_crop_up2_sharpen(nullptr) == 0);
  FUZZ_CHECK(sampler_neural_input(nullptr, 4) == 0 && sampler_half_width(nullptr) == 0);
  FUZZ_CHECK(sampler_localize_omitted(nullptr) == 0 && sampler_row_group_checks(nullptr) == 0);
  kernel_destroy(nullptr);
  ean_destroy(nullptr);
  sampler_destroy(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::uint64_t width = in.take<std::uint16_t>(), height = in.take<std::uint16_t>();
  const std::uint64_t channels = in.take<std::uint8_t>();
  const std::uint64_t stride = take_stride(in, width, channels);
  // Operations and rounds get spans of their own, so a sequence that runs out of fields cannot eat
  // into the pixels, and a mutation in one section leaves the others in place.
  const std::span<const std::uint8_t> ops = in.bytes(in.take<std::uint16_t>());
  const std::span<const std::uint8_t> rounds = in.bytes(in.take<std::uint16_t>());
  const std::span<const std::uint8_t> pixels = in.rest();
  {
    Session session(pixels);
    // This resize may be refused or skipped; the operations then run on a session without an
    // image, which is a case worth reaching.
    session.do_resize(width, height, channels, stride);
    Reader operations(ops.data(), ops.size());
    session.run(operations);
  }
  Reader extra(rounds.data(), rounds.size());
  kernel_round(extra, pixels);
  ean_round(extra);
  null_handles();
  return 0;
}

namespace {

namespace tk = quorvel::testkit;

// Builds the operation bytes that Session::step() reads back. Nothing checks the fields against
// the opcode, so each seed must put them in the order and width that its case takes.
struct Ops {
  quorvel_fuzz::Writer w;
  Ops& op(Op o) {
    w.put<std::uint8_t>(static_cast<std::uint8_t>(o));
    return *this;
  }
  // The type decides how many bytes are written: put(0.5) writes a double, while a plain integer
  // literal would write an int where a step expects one byte. That is why the seeds name the type
  // for integers.
  template <typename T>
  Ops& put(T v) {
    w.put(v);
    return *this;
  }
};

// An image, the operations, then the kernel and EAN fields (a clean EAN-13 for the decoder)
// and the pixels.
std::vector<std::uint8_t> seed(const tk::Image& img, std::uint8_t channels, Ops ops) {
  quorvel_fuzz::Writer w;
  // The header follows the order in LLVMFuzzerTestOneInput. Padding 0 gives rows without gaps,
  // matching the pixel loop at the end.
  w.put<std::uint16_t>(static_cast<std::uint16_t>(img.width))
      .put<std::uint16_t>(static_cast<std::uint16_t>(img.height))
      .put<std::uint8_t>(channels)
      .put<std::uint8_t>(0)
      .put<std::uint16_t>(static_cast<std::uint16_t>(ops.w.bytes().size()))
      .append(ops.w.bytes());
  quorvel_fuzz::Writer rounds;
  // Kernel: 32 x 16, a Gaussian then a box threshold.
  rounds.put<std::uint8_t>(32).put<std::uint8_t>(16);
  rounds.put<std::uint8_t>(1).put<std::uint8_t>(15).put<double>(2.0);
  rounds.put<std::uint8_t>(0).put<std::uint8_t>(7).put<double>(-1.5);
  // EAN: modules from bits.
  rounds.put<std::uint8_t>(0);
  tk::RenderOptions o{BARCODE_EANX, "590123412345"};
  // If rendering fails or the width is not 95, zeros take the place of the modules, so that the
  // two limits after them keep their position.
  if (auto rows = tk::render_modules(o); rows && rows->front().size() == 95)
    for (std::uint8_t m : rows->front()) rounds.put<std::uint8_t>(m ? 1 : 0);
  else
    for (int i = 0; i < 95; ++i) rounds.put<std::uint8_t>(0);
  rounds.put<float>(0.1f).put<float>(0.02f);
  w.put<std::uint16_t>(static_cast<std::uint16_t>(rounds.bytes().size())).append(rounds.bytes());
  // The image is read as one byte per pixel, and that value is repeated for each channel, so a
  // three-channel seed is a grey picture in colour layout.
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x)
      for (std::uint8_t c = 0; c < channels; ++c) w.put<std::uint8_t>(img.pixels[y * img.stride + x]);
  return std::move(w.bytes());
}

}  // namespace

QUORVEL_FUZZ_SEEDS(sink) {
  const quorvel_fuzz::SeedSymbol symbols[] = {{"ean13", BARCODE_EANX, "400638133393"},
                                               {"ean8", BARCODE_EANX, "9638507"},
                                               {"upca", BARCODE_UPCA, "72527273070"}};
  for (const quorvel_fuzz::SeedSymbol& s : symbols) {
    std::optional<tk::Image> img = quorvel_fuzz::render_seed(s, 8);
    // The factor 3 is for the colour seed. A larger image would be skipped by do_resize, and its
    // seed would exercise hardly more than refusals.
    if (!img || img->width * img->height * 3 > max_bytes) continue;
    // The symbol's own axis-aligned quad.
    const double x0 = img->quad[0].x, y0 = img->quad[0].y, x1 = img->quad[1].x, y1 = img->quad[3].y;
    const double ym = (y0 + y1) / 2;
    // Row by row, the matrix takes the unit square to the symbol: (0, 0) goes to (x0, y0) and (1,
    // 1) to (x1, y1), so offset 0.5 in the sample below is the middle of the bars.
    auto matrix = [&](Ops& ops) {
      ops.op(Op::matrix);
      for (double v : {x1 - x0, 0.0, x0, 0.0, y1 - y0, y0, 0.0, 0.0, 1.0}) ops.put(v);
    };
    auto quad = [](Ops& ops, double l, double t, double r, double b) {
      for (double v : {l, t, r, t, r, b, l, b}) ops.put(v);
    };
    Ops read;  // sample a line across the symbol, decode it, then the detectors and scanners
    matrix(read);
    read.op(Op::sample).put<std::uint8_t>(0).put(0.5).put(0.0).put(0.05).op(Op::profile_decode);
    read.op(Op::localize).op(Op::oriented).op(Op::stripes);
    // Sixteen doubles make two quads: the symbol widened by 6 pixels on each side, and a small box
    // near the image corner. The scan below asks for both in mode 2.
    read.op(Op::scan_quads).put<std::uint16_t>(0).put<std::uint8_t>(16);
    quad(read, x0 - 6, y0, x1 + 6, y1);
    quad(read, 1, 1, 20, 20);
    read.op(Op::bands).op(Op::scan).put<std::uint8_t>(2).put<std::uint8_t>(2);
    read.op(Op::row_scan).put<std::uint8_t>(0).op(Op::row_scan).put<std::uint8_t>(1).op(Op::row_scan).put<std::uint8_t>(2);
    sink.add(std::string(s.name) + "_read", seed(*img, 1, std::move(read)));

    Ops images;  // the image operations on a colour copy
    matrix(images);
    images.op(Op::half).op(Op::rgba).op(Op::warp).put<std::uint8_t>(0).put<std::uint16_t>(64).put<std::uint16_t>(32);
    images.op(Op::crop_threshold).put<std::uint8_t>(15).put(2.0).op(Op::up2_sharpen);
    images.op(Op::neural).put<std::uint16_t>(64);
    // The second warp replaces the three-channel crop with a luminance one, so doubling runs on
    // both layouts. Together they use 8192 + 4608 of the 262144 budgeted pixels.
    images.op(Op::warp).put<std::uint8_t>(1).put<std::uint16_t>(48).put<std::uint16_t>(24).op(Op::up2_sharpen);
    sink.add(std::string(s.name) + "_images", seed(*img, 3, std::move(images)));

    Ops pairs;  // continuity, correspondence, overlap and association of the symbol's halves
    pairs.op(Op::association_points).put<std::uint16_t>(0).put<std::uint8_t>(8);
    quad(pairs, x0, y0 + 2, x1, ym - 2);
    pairs.op(Op::association_points).put<std::uint16_t>(128).put<std::uint8_t>(8);
    quad(pairs, x0, ym + 2, x1, y1 - 2);
    pairs.op(Op::continuity).op(Op::run_continuity).op(Op::overlap).put<std::uint8_t>(4).put<std::uint8_t>(4);
    // Twenty fields are two records of ten. Both get key 0, and the first is the anchor. The
    // leading byte 255 before each coordinate selects the raw double in associate_records.
    pairs.op(Op::associate_records).put<std::uint16_t>(0).put<std::uint8_t>(20);
    for (int r = 0; r < 2; ++r) {
      pairs.put<std::uint8_t>(0).put<std::uint8_t>(static_cast<std::uint8_t>(r == 0 ? 1 : 0));
      const double top = r == 0 ? y0 + 2 : ym + 2, bottom = r == 0 ? ym - 2 : y1 - 2;
      for (double v : {x0, top, x1, top, x1, bottom, x0, bottom}) pairs.put<std::uint8_t>(255).put(v);
    }
    pairs.op(Op::associate).put<std::uint8_t>(2);
    sink.add(std::string(s.name) + "_pairs", seed(*img, 1, std::move(pairs)));
  }
  // Resizes to odd geometries and stages on a session never sized.
  const tk::Image blank = tk::Image::blank(24, 16, 200);
  Ops odd;
  // The seed is added with 2 channels, which sampler_resize must refuse, so these first stages
  // meet a session without an image.
  odd.op(Op::localize).op(Op::sample).put<std::uint8_t>(3).put(std::nan("")).put(HUGE_VAL).put(-1e308);
  // Padding 255 on a row of 8 bytes gives stride 9, so this resize is valid despite the high
  // padding value.
  odd.op(Op::resize).put<std::uint16_t>(2).put<std::uint16_t>(2).put<std::uint8_t>(4).put<std::uint8_t>(255);
  odd.op(Op::resize).put<std::uint16_t>(5).put<std::uint16_t>(1).put<std::uint8_t>(3).put<std::uint8_t>(3);
  // The image is now 5 x 1: stripes must fail for the height, half gives 3 x 1, and a scan of 65
  // quads is one over the limit.
  odd.op(Op::stripes).op(Op::half).op(Op::scan).put<std::uint8_t>(65).put<std::uint8_t>(0);
  sink.add("blank_odd", seed(blank, 2, std::move(odd)));
}
