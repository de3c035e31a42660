/*
 * Holds the state of a host-driven reader: the prepared input, a captured frame, and the JSON text
 * of the last scan. prepare sizes the buffers the host fills, capture_source copies the gray input
 * aside, crop_to resamples that copy back into the gray input, and a scan reads the gray input and
 * replaces output. The gray bytes, width and height must change together, because every scan
 * passes on all three. Since a crop reads the copy and writes the input, several crops can be
 * taken from one capture.
 */
#include "multiformat/session.hpp"

#include <cmath>
#include <limits>

#include "common/gray.hpp"
#include "common/numeric.hpp"
#include "common/pixel.hpp"

namespace barcode_multiformat {
namespace {

bool valid_size(std::size_t width, std::size_t height) {
  if (width == 0 || height == 0) return false;
  // Dividing instead of multiplying keeps the product from wrapping to a small, acceptable number;
  // the zero test must come first, as width is the divisor.
  if (height > std::numeric_limits<std::size_t>::max() / width) return false;
  return width * height <= max_session_pixels;
}

}  // namespace

namespace rectify {

bool Source::sample(std::vector<std::uint8_t>& out, std::size_t out_width, std::size_t out_height) const {
  if (!valid_size(out_width, out_height) || bytes.empty()) return false;
  // The frame must hold its own geometry; a source assembled by hand that does not is
  // refused rather than read past its end.
  if (width == 0 || height == 0 || height > std::numeric_limits<std::size_t>::max() / width ||
      bytes.size() < width * height)
    return false;
  // Checked before the resize, so that every refusal leaves out as it was.
  for (double c : transform)
    if (!std::isfinite(c)) return false;

  out.resize(out_width * out_height);
  const auto& c = transform;
  const double max_x = static_cast<double>(width - 1);
  const double max_y = static_cast<double>(height - 1);
  const auto at = [&](std::size_t x, std::size_t y) { return static_cast<double>(bytes[y * width + x]); };
  for (std::size_t j = 0; j < out_height; ++j) {
    const double v = static_cast<double>(j) + 0.5;
    for (std::size_t i = 0; i < out_width; ++i) {
      const double u = static_cast<double>(i) + 0.5;
      // w may be zero or negative, so the quotients below can be infinite or NaN. With c0 = c4 =
      // 1, c2 = c5 = -0.5 and the rest 0, pixel (3, 2) samples exactly (3, 2).
      const double w = c[6] * u + c[7] * v + 1.0;
      const double x = (c[0] * u + c[1] * v + c[2]) / w;
      const double y = (c[3] * u + c[4] * v + c[5]) / w;
      std::uint8_t& pixel = out[j * out_width + i];
      // NaN fails every comparison, so it would slip through the bounds test below and reach the
      // index conversion.
      if (std::isnan(x) || std::isnan(y)) {
        pixel = 0;
        continue;
      }
      if (x < 0.0 || y < 0.0 || x > max_x || y > max_y) {
        pixel = 255;
        continue;
      }
      const double fx0 = std::floor(x);
      const double fy0 = std::floor(y);
      const auto x0 = quorvel::numeric::saturate<std::size_t>(fx0);
      const auto y0 = quorvel::numeric::saturate<std::size_t>(fy0);
      // Neighbours are clamped to the frame, so the last row and column read themselves.
      const std::size_t x1 = std::min(x0 + 1, width - 1);
      const std::size_t y1 = std::min(y0 + 1, height - 1);
      const double fx = x - fx0;
      const double fy = y - fy0;
      const double value = quorvel::pixel::bilinear(at(x0, y0), at(x1, y0), at(x0, y1), at(x1, y1), fx, fy);
      pixel = static_cast<std::uint8_t>(std::clamp(quorvel::numeric::round_saturate<int>(value), 0, 255));
    }
  }
  return true;
}

}  // namespace rectify

std::int32_t Session::prepare(std::size_t new_width, std::size_t new_height, bool with_rgba) {
  // Nothing has changed yet at this point, so a refused size leaves the previous input usable.
  if (!valid_size(new_width, new_height)) return session_status::bad_size;
  const std::size_t pixels = new_width * new_height;
  gray.resize(pixels);
  if (with_rgba) rgba.resize(4 * pixels);
  width = new_width;
  height = new_height;
  return session_status::ok;
}

std::int32_t Session::capture_source() {
  if (width != 0 && height != 0 && height <= std::numeric_limits<std::size_t>::max() / width &&
      gray.size() == width * height) {
    crop.bytes = gray;
    crop.width = width;
    crop.height = height;
    return session_status::ok;
  }
  // Emptying the source makes a later crop_to fail instead of cropping an older frame. The
  // transform is left alone on both paths.
  crop.bytes.clear();
  crop.width = 0;
  crop.height = 0;
  return session_status::null_session;
}

std::int32_t Session::crop_to(std::size_t crop_width, std::size_t crop_height) {
  // The size is updated only after success, keeping it in step with gray when sampling is refused.
  if (!crop.sample(gray, crop_width, crop_height)) return session_status::bad_size;
  width = crop_width;
  height = crop_height;
  return session_status::ok;
}

std::int32_t Session::scan(std::uint32_t formats, std::size_t effort) {
  // The qualified name is needed: inside the class, plain scan means this method.
  const Scan result = barcode_multiformat::scan(gray, width, height, formats, effort);
  // Built aside and moved in at the end, so output keeps the previous text if writing throws.
  std::string text;
  write_scan_json(result, text);
  output = std::move(text);
  return session_status::ok;
}

std::int32_t Session::scan_rgba(std::uint32_t formats, std::size_t effort) {
  // The first test keeps 4 * gray.size() from wrapping and matching by accident.
  if (gray.size() > std::numeric_limits<std::size_t>::max() / 4 || rgba.size() != 4 * gray.size())
    return session_status::rgba_mismatch;
  for (std::size_t i = 0; i < gray.size(); ++i) {
    const std::uint32_t r = rgba[4 * i];
    const std::uint32_t g = rgba[4 * i + 1];
    const std::uint32_t b = rgba[4 * i + 2];
    gray[i] = quorvel::gray::to_byte<quorvel::gray::Rounding::nearest>(r, g, b);
  }
  return scan(formats, effort);
}

// Appends without clearing out, so the caller supplies an empty string when it wants just this
// document.
void write_scan_json(const Scan& scan, std::string& out) {
  out += "{\"barcodes\":[";
  for (std::size_t i = 0; i < scan.barcodes.size(); ++i) {
    if (i) out += ',';
    scan.barcodes[i].serialize(out);
  }
  out += "],\"regions\":[";
  for (std::size_t i = 0; i < scan.regions.size(); ++i) {
    if (i) out += ',';
    scan.regions[i].serialize(out);
  }
  out += "],\"unfinished\":";
  out += scan.unfinished ? "true" : "false";
  out += ",\"lines\":";
  out += std::to_string(scan.lines);
  out += '}';
}

}  // namespace barcode_multiformat
