// The kernel_, ean_ and sampler_ exports: host-owned handles over single native stages. Every
// call checks its handle and runs in the fault boundary, so a null handle, an exception or
// running out of memory gives the family's failure value and never reaches the host.
// Compiled per tier, against the tier's native configuration.
#include "quorvel_stages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "interface/boundary.hpp"
#include "native-core/native.hpp"
#include "native-core/region/association.hpp"
#include "native-core/line_scanners/band_association.hpp"
#include "native-core/line_scanners/bands.hpp"
#include "native-core/line_scanners/continuity.hpp"
#include "native-core/decoders/ean.hpp"
#include "native-core/image/enhance.hpp"
#include "native-core/line_scanners/five_line.hpp"
#include "native-core/image/lib.hpp"
#include "native-core/localizers/localize.hpp"
#include "native-core/image/neural_input.hpp"
#include "native-core/localizers/oriented.hpp"
#include "native-core/image/preprocess.hpp"
#include "native-core/decoders/profile.hpp"
#include "native-core/image/pyramid.hpp"
#include "native-core/image/rgba.hpp"
#include "native-core/line_scanners/row_scan.hpp"
#include "native-core/line_scanners/run_continuity.hpp"
#include "native-core/image/sampling.hpp"
#include "native-core/image/scan.hpp"
#include "native-core/localizers/stripes.hpp"
#include "native-core/image/warp.hpp"

namespace native = barcode_research_core;

// Owns one native kernel behind an opaque handle. kernel_new builds the kernel first and moves it
// in, so a handle exists only for a width and height that the kernel's create accepted.
struct QuorvelKernel {
  native::Kernel kernel;
};

// The host reads this block by byte position: keep the layout exactly as documented.
struct QuorvelEanState {
  // Kept as the first member so that the pointer from ean_input is also the block's base address,
  // from which the host counts bytes to the other fields.
  float modules[native::ean::module_count];
  float error;
  float margin;
  std::uint8_t digits[native::ean::digit_count];
};
// 95 floats of four bytes fill bytes 0 to 379, so this fails to compile if the module count or the
// element type changes.
static_assert(offsetof(QuorvelEanState, error) == 380);
static_assert(offsetof(QuorvelEanState, margin) == 384);
static_assert(offsetof(QuorvelEanState, digits) == 388);
// The size is rounded up to a multiple of four: 388 plus 13 digits is 401, padded to 404. A digit
// count from 13 to 16 gives the same size, so this check does not pin the exact count.
static_assert(sizeof(QuorvelEanState) == 404 && alignof(QuorvelEanState) == 4);

// One host session: an image, fixed exchange areas and the stage objects. The host writes input
// areas through the returned pointers, calls a stage, then reads its output area. Several stages
// share an area, so a result must be read before the next stage that writes there.
struct QuorvelSampler {
  static constexpr std::size_t scan_output_size = 2048;
  static constexpr std::size_t scan_input_quads = 64;
  static constexpr std::size_t association_size = 256;
  // Start of the second operand in association_input. The first has slots 0 to 127 and the second
  // 128 to 255, which is room for 64 points of two doubles each.
  static constexpr std::size_t association_b = 128;
  static constexpr std::size_t max_proposals = 12;
  static constexpr std::size_t trace_start = 256;

  // The session image.
  std::vector<std::uint8_t> input;
  // Geometry of the bytes in input, changed only by a successful sampler_resize. It stays zero
  // until then, and view() builds the image from these values.
  std::uint64_t width = 0, height = 0, channels = 0, stride = 0;
  // The crop image the warps leave in the warper (0 x 0: none).
  std::uint64_t crop_width = 0, crop_height = 0, crop_channels = 0;

  // Fixed areas.
  std::array<double, 9> matrix{};
  // Written by sampler_sample, or by the host through sampler_output, and read by
  // sampler_profile_decode. A profile can therefore be decoded without sampling an image first.
  std::array<float, native::sampling::profile_length> profile{};
  // Shared by sampler_profile_decode and sampler_run_continuity, as is digits, so the meaning of
  // the values depends on which of the two ran last.
  std::array<float, 5> meta{};
  std::array<std::uint8_t, native::ean::digit_count> digits{};
  std::array<double, max_proposals * 5> proposals{};
  std::array<double, scan_input_quads * 8> scan_input{};
  std::array<double, scan_output_size> scan_output{};
  std::array<double, association_size> association_input{};
  std::array<double, native::band_association::Associator::max_items * native::band_association::input_record>
      band_association_input{};
  std::array<std::uint32_t, native::band_association::Associator::max_items> association_output{};
  // Grows with the row scan's result, unlike the fixed areas. Growth can move the storage, so the
  // host has to fetch the pointer again after each row scan.
  std::vector<double> row_output;

  // Stage objects, kept so that repeated stages reuse their buffers.
  native::sampling::Sampler sampler;
  // Besides its own detection, this holds the omitted and limited counters that sampler_stripes
  // overwrites through set_counts.
  native::localize::Localizer localizer;
  native::oriented::Localizer oriented;
  native::rgba::RgbaImage rgba;
  native::pyramid::HalfImage half;
  native::warp::Warper warper;
  native::preprocess::AdaptiveThreshold threshold;
  native::enhance::UpscaleSharpen enhance;
  native::neural_input::Input neural;
  native::row_scan::Scanner rows;
  native::bands::BandScanner bands;
  native::band_association::Associator associator;
  native::continuity::Continuity continuity;
  native::run_continuity::Correspondence correspondence;
  native::scan::Scanner regions;
  // Scratch list that parse_items fills from the host's records and the associator reads in the
  // same call. It is a member so that its capacity is reused.
  std::vector<native::band_association::Item> items;

  // Built anew for each stage from the current buffer and geometry, because sampler_resize can
  // move the bytes. A view should not be kept beyond the call that made it.
  std::expected<native::sampling::ImageView, native::sampling::Error> view() const {
    return native::sampling::ImageView::create(input.data(), input.size(), width, height, channels, stride);
  }
  // Crop rows are packed without padding, so the stride is width times channels: a crop 100 pixels
  // wide with 3 channels has a stride of 300. The sizes must match the warper's bytes, which
  // warp_session ensures by setting them only after success.
  std::expected<native::sampling::ImageView, native::sampling::Error> crop_view() const {
    const auto bytes = warper.used();
    return native::sampling::ImageView::create(bytes.data(), bytes.size(), crop_width, crop_height, crop_channels,
                                               crop_width * crop_channels);
  }
  // Reads eight doubles as x, y pairs, so corner 2 comes from v[4] and v[5]. There is no bounds
  // check here; the caller must pass a position with eight values left in its area.
  native::Quad quad_at(const double* v) const {
    native::Quad q;
    for (std::size_t c = 0; c < 4; ++c) q.corners[c] = {v[2 * c], v[2 * c + 1]};
    return q;
  }
};

namespace {

using quorvel_c::OutOfMemory;

// Runs body for a non-null handle in the fault boundary; `fault` otherwise.
template <typename Handle, typename Fault, typename Body>
Fault guarded(Handle* handle, Fault fault, Body&& body) noexcept {
  // A null handle is answered before body is called, so a body can use its reference without a
  // check. The type of fault is also the return type, which is why callers write int32_t{-1} or
  // uint8_t{0}.
  if (handle == nullptr) return fault;
  return quorvel_c::boundary<OutOfMemory::is_fault>(fault, [&] { return body(*handle); });
}

// Makes a handle with T{}, so plain arrays and numbers without an initializer start at zero. The
// caller owns the result and must give it to the destroy function of the same family; null means
// that construction failed.
template <typename T>
T* created() noexcept {
  return quorvel_c::boundary<OutOfMemory::is_fault>(static_cast<T*>(nullptr), [] { return new T{}; });
}

}  // namespace

namespace {

// Selects the scanner call and the output form: grouped and soft both write the grouped form,
// plain does not.
enum class RowScan { plain, grouped, soft };

// Shared body of the three row scan exports. The old rows are cleared before the image is checked,
// so a rejected image or scan leaves the output empty instead of showing the previous result. A
// non-negative result, not a non-null row pointer, tells the host that there is something to read.
int64_t row_scan(QuorvelSampler* session, RowScan kind) {
  return guarded(session, int64_t{-1}, [&](QuorvelSampler& s) -> int64_t {
    s.row_output.clear();
    const auto image = s.view();
    if (!image) return -1;
    const auto entries = kind == RowScan::plain     ? s.rows.scan_mode(*image, 0)
                         : kind == RowScan::grouped ? s.rows.scan_grouped(*image)
                                                    : s.rows.scan_soft_grouped(*image);
    if (!entries) return -1;
    // The counters are taken from the scanner after the scan, since they describe the run that
    // produced these entries. The last argument is true for both grouped kinds.
    return native::row_scan::write_row_output(s.row_output, *entries, s.rows.lines_examined(),
                                              s.rows.windows_decoded(), s.rows.reads_full(),
                                              kind != RowScan::plain);
  });
}

}  // namespace

namespace {

// Warps the session image through the matrix (output pixel to image coordinates) into the
// crop image. The crop lasts until the next attempt, so it is dropped first.
uint8_t warp_session(QuorvelSampler* session, uint64_t out_w, uint64_t out_h, bool luminance) {
  return guarded(session, uint8_t{0}, [&](QuorvelSampler& s) -> uint8_t {
    // Dropped before the first check, so a bad image, a bad matrix or a failed warp all leave a 0
    // x 0 crop. Otherwise crop_view could pair old sizes with bytes the warper has already
    // overwritten.
    s.crop_width = s.crop_height = s.crop_channels = 0;
    const auto image = s.view();
    if (!image) return 0;
    const auto transform = native::sampling::Transform::create(s.matrix);
    if (!transform) return 0;
    const auto warped = luminance ? s.warper.warp_luminance(*image, *transform, out_w, out_h)
                                  : s.warper.warp_inner(*image, *transform, out_w, out_h);
    if (!warped) return 0;
    s.crop_width = out_w;
    s.crop_height = out_h;
    // The luminance warp writes one channel, while the other keeps the image's count. For a
    // 3-channel image the crop has 1 or 3 channels, and crop_view derives its stride from this.
    s.crop_channels = luminance ? 1 : image->channels;
    return 1;
  });
}

}  // namespace

extern "C" {

// ---- kernel_ ----

QuorvelKernel* kernel_new(uint64_t width, uint64_t height) {
  // Rejected dimensions, an exception and failed allocation all come back as null, so the host
  // cannot tell them apart.
  return quorvel_c::boundary<OutOfMemory::is_fault>(static_cast<QuorvelKernel*>(nullptr), [&]() -> QuorvelKernel* {
    auto kernel = native::Kernel::create(width, height);
    if (!kernel) return nullptr;
    return new QuorvelKernel{std::move(*kernel)};
  });
}

// Deleting null does nothing, so a failed kernel_new needs no special case in the host. Pointers
// obtained from the handle's buffers end with it.
void kernel_destroy(QuorvelKernel* kernel) { delete kernel; }

uint8_t* kernel_input(QuorvelKernel* kernel) { return kernel == nullptr ? nullptr : kernel->kernel.input().data(); }

const uint8_t* kernel_output(const QuorvelKernel* kernel) {
  return kernel == nullptr ? nullptr : kernel->kernel.output().data();
}

// The host fills the buffer from kernel_input first. A refused size or offset and a fault inside
// the stage both give 0, and the output should be read only after 1.
uint8_t kernel_box(QuorvelKernel* kernel, uint64_t size, double offset) {
  return guarded(kernel, uint8_t{0}, [&](QuorvelKernel& k) {
    return static_cast<uint8_t>(k.kernel.box_threshold(size, offset) ? 1 : 0);
  });
}

uint8_t kernel_process(QuorvelKernel* kernel, uint64_t size, double offset) {
  return guarded(kernel, uint8_t{0}, [&](QuorvelKernel& k) {
    return static_cast<uint8_t>(k.kernel.process(size, offset) ? 1 : 0);
  });
}

// ---- ean_ ----

QuorvelEanState* ean_new(void) {
  QuorvelEanState* state = created<QuorvelEanState>();
  if (state != nullptr) state->error = 1.0f;  // no read yet: the worst error
  return state;
}

void ean_destroy(QuorvelEanState* state) { delete state; }

float* ean_input(QuorvelEanState* state) { return state == nullptr ? nullptr : state->modules; }

// Decodes the modules the host wrote through ean_input and returns 1 for an accepted read.
uint32_t ean_decode(QuorvelEanState* state, float max_error, float min_margin) {
  return guarded(state, uint32_t{0}, [&](QuorvelEanState& s) {
    const auto read = native::ean::decode(s.modules, max_error, min_margin);
    // Leaves before error, margin and digits are touched, so after a 0 they still hold the last
    // accepted read, or the starting values. The host must go by the return value.
    if (read.status != 1) return 0u;
    s.error = read.error;
    s.margin = read.margin;
    std::copy(read.digits.begin(), read.digits.end(), s.digits);
    return 1u;
  });
}

const uint8_t* ean_output(const QuorvelEanState* state) { return state == nullptr ? nullptr : state->digits; }

// ---- sampler_ ----

QuorvelSampler* sampler_new(void) { return created<QuorvelSampler>(); }

void sampler_destroy(QuorvelSampler* session) { delete session; }

// Sets the geometry and sizes the input buffer. All checks come before the first change, so a
// refused geometry keeps the old image and crop. On success the buffer may have moved, and the
// host must call sampler_input again before writing pixels.
uint8_t sampler_resize(QuorvelSampler* session, uint64_t width, uint64_t height, uint64_t channels,
                       uint64_t stride) {
  return guarded(session, uint8_t{0}, [&](QuorvelSampler& s) -> uint8_t {
    if (width == 0 || height == 0 || (channels != 1 && channels != 3 && channels != 4)) return 0;
    // The last row needs only its pixels, not its padding. Width 100, 3 channels, stride 320 and
    // height 50 give a row of 300 and 49 * 320 = 15680 before it, so the footprint is 15980 bytes.
    std::uint64_t row = 0, rows = 0, footprint = 0;
    if (__builtin_mul_overflow(width, channels, &row) || stride < row) return 0;
    // height - 1 cannot wrap because a zero height was refused above. Both steps check for
    // overflow, as a wrapped footprint would look small and pass the limit below.
    if (__builtin_mul_overflow(height - 1, stride, &rows) || __builtin_add_overflow(row, rows, &footprint))
      return 0;
    if (footprint > native::sampling::ImageView::max_footprint) return 0;
    s.crop_width = 0;
    s.crop_height = 0;
    s.crop_channels = 0;
    // This can throw when memory runs out, so it precedes the geometry: the old sizes then still
    // describe the old bytes, although the crop is already dropped.
    s.input.resize(footprint);  // keeps the leading bytes, zeroes the new ones
    s.width = width;
    s.height = height;
    s.channels = channels;
    s.stride = stride;
    return 1;
  });
}

// Null until a resize has succeeded, because the buffer is empty before that.
uint8_t* sampler_input(QuorvelSampler* session) {
  return session == nullptr || session->input.empty() ? nullptr : session->input.data();
}
// Nine doubles that map output pixels to image coordinates. They start at zero, so the host must
// fill them before sampler_sample or a warp.
double* sampler_matrix(QuorvelSampler* session) { return session == nullptr ? nullptr : session->matrix.data(); }
float* sampler_output(QuorvelSampler* session) { return session == nullptr ? nullptr : session->profile.data(); }
const float* sampler_profile_meta(const QuorvelSampler* session) {
  return session == nullptr ? nullptr : session->meta.data();
}
const uint8_t* sampler_profile_digits(const QuorvelSampler* session) {
  return session == nullptr ? nullptr : session->digits.data();
}
double* sampler_association_input(QuorvelSampler* session) {
  return session == nullptr ? nullptr : session->association_input.data();
}
const double* sampler_scan_output(const QuorvelSampler* session) {
  return session == nullptr ? nullptr : session->scan_output.data();
}
double* sampler_scan_input(QuorvelSampler* session) {
  return session == nullptr ? nullptr : session->scan_input.data();
}
double* sampler_band_association_input(QuorvelSampler* session) {
  return session == nullptr ? nullptr : session->band_association_input.data();
}
const uint32_t* sampler_association_output(const QuorvelSampler* session) {
  return session == nullptr ? nullptr : session->association_output.data();
}
const double* sampler_proposal_output(const QuorvelSampler* session) {
  return session == nullptr ? nullptr : session->proposals.data();
}
// Reports on the last sampler_localize or sampler_stripes run, whichever came later, since both
// keep their counts in the localizer.
uint64_t sampler_localize_omitted(const QuorvelSampler* session) {
  return session == nullptr ? 0 : session->localizer.omitted();
}
uint8_t sampler_localize_limited(const QuorvelSampler* session) {
  return session == nullptr ? 0 : static_cast<uint8_t>(session->localizer.limited() ? 1 : 0);
}
const double* sampler_row_output(const QuorvelSampler* session) {
  return session == nullptr ? nullptr : session->row_output.data();
}
uint64_t sampler_row_group_checks(const QuorvelSampler* session) {
  return session == nullptr ? 0 : session->rows.assembler().checks();
}
uint64_t sampler_row_group_merged(const QuorvelSampler* session) {
  return session == nullptr ? 0 : session->rows.assembler().merged();
}
uint8_t sampler_row_group_exhausted(const QuorvelSampler* session) {
  return session == nullptr ? 0 : static_cast<uint8_t>(session->rows.assembler().exhausted() ? 1 : 0);
}
const uint8_t* sampler_half_output(const QuorvelSampler* session) {
  return session == nullptr ? nullptr : session->half.bytes().data();
}
uint64_t sampler_half_width(const QuorvelSampler* session) { return session == nullptr ? 0 : session->half.width(); }
uint64_t sampler_half_height(const QuorvelSampler* session) {
  return session == nullptr ? 0 : session->half.height();
}
const uint8_t* sampler_rgba_output(const QuorvelSampler* session) {
  return session == nullptr ? nullptr : session->rgba.bytes().data();
}
uint64_t sampler_rgba_width(const QuorvelSampler* session) { return session == nullptr ? 0 : session->rgba.width(); }
uint64_t sampler_rgba_height(const QuorvelSampler* session) {
  return session == nullptr ? 0 : session->rgba.height();
}
// Gives the warper's bytes without looking at the crop sizes, so the result of the warp call
// decides whether they form a crop.
const uint8_t* sampler_crop_output(const QuorvelSampler* session) {
  return session == nullptr ? nullptr : session->warper.used().data();
}
const uint8_t* sampler_threshold_output(const QuorvelSampler* session) {
  return session == nullptr ? nullptr : session->threshold.output().data();
}
const uint8_t* sampler_enhance_output(const QuorvelSampler* session) {
  return session == nullptr ? nullptr : session->enhance.output().data();
}
const float* sampler_neural_output(const QuorvelSampler* session) {
  return session == nullptr ? nullptr : session->neural.tensor().data();
}

// Samples one profile along the path through the matrix. Returns 1 with the profile stored, 0 when
// there was none, and -1 on failure. The profile is zeroed first, so the last two do not leave an
// earlier one to be decoded by mistake.
int32_t sampler_sample(QuorvelSampler* session, uint64_t axis, double offset, double bow, double margin) {
  return guarded(session, int32_t{-1}, [&](QuorvelSampler& s) -> int32_t {
    s.profile.fill(0.0f);
    const auto image = s.view();
    if (!image) return -1;
    const auto transform = native::sampling::Transform::create(s.matrix);
    if (!transform) return -1;
    const auto profile = s.sampler.sample(*image, *transform, native::sampling::Path{axis, offset, bow, margin});
    // Two layers are unwrapped here: the outer one holds an error, the inner one is empty when
    // sampling worked but gave no profile.
    if (!profile) return -1;
    if (!*profile) return 0;
    std::copy((*profile)->begin(), (*profile)->end(), s.profile.begin());
    return 1;
  });
}

// Decodes whatever profile holds now. Digits are cleared at the start but meta is not, so after 0
// or -1 meta still has values from an earlier call.
int32_t sampler_profile_decode(QuorvelSampler* session) {
  return guarded(session, int32_t{-1}, [&](QuorvelSampler& s) -> int32_t {
    s.digits.fill(0);
    native::profile::DecodeStats stats;
    const auto read = native::profile::decode_fixed(s.profile, stats);
    if (!read) return -1;
    if (!*read) return 0;
    const auto& r = **read;
    std::copy(r.digits.begin(), r.digits.end(), s.digits.begin());
    // The order is fixed for the host: start, end, error, margin, then 1.0 for a reversed read and
    // 0.0 otherwise.
    s.meta = {r.start, r.end, r.error, r.margin, r.reversed ? 1.0f : 0.0f};
    return 1;
  });
}

int32_t sampler_stripes(QuorvelSampler* session) {
  return guarded(session, int32_t{-1}, [&](QuorvelSampler& s) -> int32_t {
    s.scan_output.fill(0.0);
    const auto image = s.view();
    if (!image) return -1;
    const auto result = native::stripes::detect_grid(*image);
    if (!result) return -1;
    // Copies this run's counts into the localizer so that sampler_localize_omitted and
    // sampler_localize_limited answer for it too.
    s.localizer.set_counts(result->omitted, result->work_limited);
    // At most 24 proposals of nine values end before the counters at 256.
    const std::size_t n = std::min(result->proposals.size(), native::stripes::max_proposals);
    for (std::size_t k = 0; k < n; ++k) {
      const auto& p = result->proposals[k];
      // Each proposal takes nine doubles, four x, y corners and the score, so proposal 2 starts at
      // slot 18 and has its score in slot 26.
      double* out = s.scan_output.data() + 9 * k;
      for (std::size_t c = 0; c < 4; ++c) {
        out[2 * c] = p.quad.corners[c].x;
        out[2 * c + 1] = p.quad.corners[c].y;
      }
      out[8] = p.score;
    }
    for (std::size_t i = 0; i < result->trace.size(); ++i)
      s.scan_output[QuorvelSampler::trace_start + i] = static_cast<double>(result->trace[i]);
    return static_cast<int32_t>(n);
  });
}

// Compares two polygons the host wrote to association_input. Returns -1.0 for a bad point count or
// a failed or non-finite result, so a negative value means there is no overlap figure.
double sampler_overlap(QuorvelSampler* session, uint64_t n_a, uint64_t n_b) {
  return guarded(session, -1.0, [&](QuorvelSampler& s) -> double {
    constexpr std::uint64_t max = native::association::max_polygon_points;
    if (n_a < 2 || n_a > max || n_b < 2 || n_b > max) return -1.0;
    std::array<quorvel::geom::Point, max> a{}, b{};
    for (std::uint64_t i = 0; i < n_a; ++i) a[i] = {s.association_input[2 * i], s.association_input[2 * i + 1]};
    // The second polygon starts at slot 128: its point 3 is read from slots 134 and 135.
    for (std::uint64_t i = 0; i < n_b; ++i)
      b[i] = {s.association_input[128 + 2 * i], s.association_input[129 + 2 * i]};
    const auto overlap = native::association::overlap(std::span(a.data(), n_a), std::span(b.data(), n_b));
    if (!overlap || !std::isfinite(*overlap)) return -1.0;
    return *overlap;
  });
}


// Returns how many boxes were written, at most 12, or -1. The area is zeroed first, so slots after
// the last box read as zero.
int32_t sampler_localize(QuorvelSampler* session) {
  return guarded(session, int32_t{-1}, [&](QuorvelSampler& s) -> int32_t {
    s.proposals.fill(0.0);
    const auto image = s.view();
    if (!image) return -1;
    const auto boxes = s.localizer.detect(*image);
    if (!boxes) return -1;
    const std::size_t n = std::min(boxes->size(), QuorvelSampler::max_proposals);
    for (std::size_t k = 0; k < n; ++k) {
      const auto& b = (*boxes)[k];
      // Five doubles per box, so box 2 starts at slot 10.
      double* out = s.proposals.data() + 5 * k;
      out[0] = b.left, out[1] = b.top, out[2] = b.right, out[3] = b.bottom, out[4] = b.fill;
    }
    return static_cast<int32_t>(n);
  });
}

// Writes the same nine-value records as sampler_stripes into the same scan_output, and so erases
// the results of a previous stripes, bands or region scan.
int32_t sampler_oriented(QuorvelSampler* session) {
  return guarded(session, int32_t{-1}, [&](QuorvelSampler& s) -> int32_t {
    s.scan_output.fill(0.0);
    const auto image = s.view();
    if (!image) return -1;
    const auto quads = s.oriented.detect(*image);
    if (!quads) return -1;
    const std::size_t n = std::min(quads->size(), native::oriented::Localizer::max_quads);
    for (std::size_t k = 0; k < n; ++k) {
      const auto& q = (*quads)[k];
      double* out = s.scan_output.data() + 9 * k;
      for (std::size_t c = 0; c < 4; ++c) out[2 * c] = q.corners[c].x, out[2 * c + 1] = q.corners[c].y;
      out[8] = q.score;
    }
    return static_cast<int32_t>(n);
  });
}

// Scans the bands of one quad, taken from the first eight values of scan_input.
int32_t sampler_bands(QuorvelSampler* session) {
  return guarded(session, int32_t{-1}, [&](QuorvelSampler& s) -> int32_t {
    s.scan_output.fill(0.0);
    const auto image = s.view();
    if (!image) return -1;
    const auto bands = s.bands.scan(*image, s.quad_at(s.scan_input.data()));
    if (!bands) return -1;
    const std::int64_t n = native::bands::write_band_output(s.scan_output, *bands, s.bands.paths(), s.bands.limited());
    // A negative count means the bands could not be written, so partial output is wiped. The
    // negative value itself is returned, where sampler_scan_mode returns a plain -1.
    if (n < 0) s.scan_output.fill(0.0);
    return static_cast<int32_t>(n);
  });
}

// Scans count quads from scan_input in one of three modes: 0 sets neither option, 1 sets the first
// and 2 the second.
int32_t sampler_scan_mode(QuorvelSampler* session, uint64_t count, uint32_t mode) {
  return guarded(session, int32_t{-1}, [&](QuorvelSampler& s) -> int32_t {
    if (mode > 2) return -1;  // the scan output keeps what it holds
    s.scan_output.fill(0.0);
    // Keeps the copy below within both arrays: the last allowed quad, 63, reads slots 504 to 511
    // of 512. This check follows the clearing, so a count that is too large still erases the old
    // output.
    if (count > QuorvelSampler::scan_input_quads) return -1;
    const auto image = s.view();
    if (!image) return -1;
    std::array<native::Quad, QuorvelSampler::scan_input_quads> quads{};
    for (std::size_t k = 0; k < count; ++k) quads[k] = s.quad_at(s.scan_input.data() + 8 * k);
    const auto results = s.regions.scan_regions_options(*image, quads, count, mode == 1, mode == 2);
    if (!results) return -1;
    const std::int64_t n = native::scan::write_scan_output(s.scan_output, *results);
    if (n < 0) {
      s.scan_output.fill(0.0);
      return -1;
    }
    // Returns the number of quads given, not the number of codes read; what was found is in
    // scan_output.
    return static_cast<int32_t>(count);
  });
}

int32_t sampler_scan(QuorvelSampler* session, uint64_t count) { return sampler_scan_mode(session, count, 0); }


int64_t sampler_row_scan(QuorvelSampler* session) { return row_scan(session, RowScan::plain); }
int64_t sampler_row_scan_grouped(QuorvelSampler* session) { return row_scan(session, RowScan::grouped); }
int64_t sampler_row_scan_soft(QuorvelSampler* session) { return row_scan(session, RowScan::soft); }

// Labels the items the host wrote to band_association_input. The return value is the associator's
// check count, not the number of items. The label area is not cleared at the start, so it should
// be read only after a non-negative result.
int32_t sampler_associate(QuorvelSampler* session, uint64_t count) {
  return guarded(session, int32_t{-1}, [&](QuorvelSampler& s) -> int32_t {
    if (count > native::band_association::Associator::max_items) return -1;
    const auto image = s.view();
    if (!image) return -1;
    if (!native::band_association::parse_items(s.band_association_input, count, s.items)) return -1;
    const auto labels = s.associator.associate(*image, s.items, count);
    if (!labels) return -1;
    // first() requires a length no greater than the span's, so the count is capped by the labels
    // that really came back.
    if (!native::band_association::write_assignments(labels->first(std::min<std::size_t>(labels->size(), count)),
                                                     s.association_output))
      return -1;
    return static_cast<int32_t>(s.associator.checks());
  });
}

// Checks two quads against the session image. They sit at slots 0 and 128 of association_input,
// the same places sampler_overlap uses, so the host can run both on four-corner polygons without
// writing them again.
double sampler_continuity(QuorvelSampler* session) {
  return guarded(session, -1.0, [&](QuorvelSampler& s) -> double {
    const auto image = s.view();
    if (!image) return -1.0;
    const double* a = s.association_input.data();
    return native::continuity::export_value(
        s.continuity.check(*image, s.quad_at(a), s.quad_at(a + QuorvelSampler::association_b)));
  });
}

int32_t sampler_run_continuity(QuorvelSampler* session) {
  return guarded(session, int32_t{-1}, [&](QuorvelSampler& s) -> int32_t {
    const auto image = s.view();
    if (!image) return -1;
    const double* a = s.association_input.data();
    const auto outcome = s.correspondence.check(*image, s.quad_at(a), s.quad_at(a + QuorvelSampler::association_b));
    // Passes meta and digits as the result areas, so the values of an earlier
    // sampler_profile_decode must be read before this call.
    return native::run_continuity::write_result(outcome, s.meta, s.digits);
  });
}

uint8_t sampler_half(QuorvelSampler* session) {
  return guarded(session, uint8_t{0}, [&](QuorvelSampler& s) -> uint8_t {
    const auto image = s.view();
    // The image check comes first and stops the expression, so reduce does not run on a missing
    // view.
    return image && s.half.reduce(*image) ? 1 : 0;
  });
}

uint8_t sampler_rgba(QuorvelSampler* session) {
  return guarded(session, uint8_t{0}, [&](QuorvelSampler& s) -> uint8_t {
    const auto image = s.view();
    return image && s.rgba.prepare(*image) ? 1 : 0;
  });
}


uint8_t sampler_warp(QuorvelSampler* session, uint64_t out_w, uint64_t out_h) {
  return warp_session(session, out_w, out_h, false);
}

uint8_t sampler_warp_luminance(QuorvelSampler* session, uint64_t out_w, uint64_t out_h) {
  return warp_session(session, out_w, out_h, true);
}

// Works on the crop, not the session image. The order is resize, write pixels and matrix, warp,
// then this call; a later resize or failed warp drops the crop again.
uint8_t sampler_crop_threshold(QuorvelSampler* session, uint64_t block, double offset) {
  return guarded(session, uint8_t{0}, [&](QuorvelSampler& s) -> uint8_t {
    const auto crop = s.crop_view();
    return crop && s.threshold.process(*crop, block, offset) ? 1 : 0;
  });
}

// Takes its input from the crop rather than from sampler_crop_threshold's output, so it needs a
// successful warp but no threshold step.
uint8_t sampler_crop_up2_sharpen(QuorvelSampler* session) {
  return guarded(session, uint8_t{0}, [&](QuorvelSampler& s) -> uint8_t {
    const auto crop = s.crop_view();
    return crop && s.enhance.process(*crop) ? 1 : 0;
  });
}

// Prepares the tensor from the whole session image, so it needs no warp and ignores the crop.
uint8_t sampler_neural_input(QuorvelSampler* session, uint64_t size) {
  return guarded(session, uint8_t{0}, [&](QuorvelSampler& s) -> uint8_t {
    const auto image = s.view();
    return image && s.neural.prepare(*image, size) ? 1 : 0;
  });
}

}  // extern "C"
