// The detail recovery stage: barcode-like texture that the native pass left unexplained is
// scanned again on a three-times magnified crop with the recovery core.
#include <algorithm>
#include <chrono>
#include <memory>
#include <cmath>
#include <numbers>

#include "common/elapsed.hpp"
#include "common/numeric.hpp"
#include "scanner/evidence.hpp"
#include "scanner/footprint.hpp"
#include "scanner/formats.hpp"
#include "scanner/json_access.hpp"
#include "scanner/recovery/blend.hpp"
#include "scanner/recovery/core.hpp"
#include "scanner/recovery/magnify.hpp"

namespace quorvel::detail {

namespace {

using geom::Point;
using geom::Quad;
using nlohmann::json;

constexpr std::size_t cell_size = 24;
constexpr std::size_t cell_grid = 6;     // sample points per cell side
constexpr std::size_t cell_spacing = 4;  // pixels between sample points
constexpr double min_cell_score = 5.0;
constexpr std::size_t max_cells = 2;
constexpr double min_cell_distance = 128.0;
constexpr double min_score_share = 0.6;  // of the first cell's
constexpr std::size_t max_crop = 256;
constexpr std::size_t factor = crop_magnify::factor;
constexpr double probe_half_length = 96.0;
constexpr double probe_half_height = 24.0;
constexpr std::uint32_t probe_evidence = 32;

struct Cell {
  Point centre;
  double score = 0.0;
};

// Structure-tensor texture score of one cell: strong, coherent gradients score high.
double cell_score(const ImageRef& image, std::size_t x0, std::size_t y0) {
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (std::size_t j = 0; j < cell_grid; ++j) {
    for (std::size_t i = 0; i < cell_grid; ++i) {
      const std::size_t x = x0 + cell_spacing * i;
      const std::size_t y = y0 + cell_spacing * j;
      const double g = gray(image, x, y);
      const double gx = gray(image, x + 1, y) - g;
      const double gy = gray(image, x, y + 1) - g;
      sx += gx;
      sy += gy;
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
    }
  }
  constexpr double n = cell_grid * cell_grid;
  const double jxx = std::max(sxx - sx * sx / n, 0.0);
  const double jyy = std::max(syy - sy * sy / n, 0.0);
  const double jxy = sxy - sx * sy / n;
  const double coherence =
      std::sqrt(4 * jxy * jxy + (jxx - jyy) * (jxx - jyy)) / (jxx + jyy + 1);
  return std::sqrt((jxx + jyy) / n) * coherence * coherence;
}

std::vector<Cell> texture_cells(const ImageRef& image) {
  std::vector<Cell> cells;
  if (image.width <= 25 || image.height <= 25) return cells;
  const std::size_t rows = (image.height - 25 + cell_size - 1) / cell_size;
  const std::size_t cols = (image.width - 25 + cell_size - 1) / cell_size;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t y0 = 1 + cell_size * r;
    for (std::size_t c = 0; c < cols; ++c) {
      const std::size_t x0 = 1 + cell_size * c;
      const double score = cell_score(image, x0, y0);
      if (score > min_cell_score)
        cells.push_back({{static_cast<double>(x0 + 12), static_cast<double>(y0 + 12)}, score});
    }
  }
  return cells;
}

// The best cells, at most two and far enough apart.
std::vector<Cell> select_cells(std::vector<Cell> cells) {
  std::stable_sort(cells.begin(), cells.end(),
                   [](const Cell& a, const Cell& b) { return a.score > b.score; });
  std::vector<Cell> kept;
  for (const Cell& c : cells) {
    const bool far = std::all_of(kept.begin(), kept.end(), [&](const Cell& k) {
      return std::hypot(c.centre.x - k.centre.x, c.centre.y - k.centre.y) >= min_cell_distance;
    });
    if (!far) continue;
    kept.push_back(c);
    if (kept.size() == max_cells) break;
  }
  return kept;
}

// Dominant gradient direction around the centre (it runs across the bars), from Scharr
// gradients.
double orientation(const ImageRef& image, Point centre) {
  const auto lo = [](double c) {
    return static_cast<std::size_t>(std::max<std::int64_t>(numeric::round_saturate<std::int64_t>(c) - 12, 1));
  };
  const auto hi = [](double c, std::size_t size) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(
        numeric::saturate<std::int64_t>(std::ceil(c + 12)), 0, static_cast<std::int64_t>(size) - 1));
  };
  const std::size_t xa = lo(centre.x), xb = hi(centre.x, image.width);
  const std::size_t ya = lo(centre.y), yb = hi(centre.y, image.height);
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, n = 0;
  for (std::size_t y = ya; y < yb; ++y) {
    for (std::size_t x = xa; x < xb; ++x) {
      const double tl = gray(image, x - 1, y - 1), tm = gray(image, x, y - 1),
                   tr = gray(image, x + 1, y - 1);
      const double ml = gray(image, x - 1, y), mr = gray(image, x + 1, y);
      const double bl = gray(image, x - 1, y + 1), bm = gray(image, x, y + 1),
                   br = gray(image, x + 1, y + 1);
      const double gx = (3 * (tr - tl) + 10 * (mr - ml) + 3 * (br - bl)) / 16;
      const double gy = (3 * (bl - tl) + 10 * (bm - tm) + 3 * (br - tr)) / 16;
      sx += gx;
      sy += gy;
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
      n += 1;
    }
  }
  if (n == 0) return 0.0;
  const double jxx = sxx - sx * sx / n;
  const double jyy = syy - sy * sy / n;
  const double jxy = sxy - sx * sy / n;
  return std::atan2(2 * jxy, jxx - jyy) / 2;
}

Quad probe_quad(Point c, double phi) {
  const Point a{std::cos(phi), std::sin(phi)};
  const Point n{-std::sin(phi), std::cos(phi)};
  const double l = probe_half_length, h = probe_half_height;
  return {{Point{c.x - l * a.x - h * n.x, c.y - l * a.y - h * n.y},
           Point{c.x + l * a.x - h * n.x, c.y + l * a.y - h * n.y},
           Point{c.x + l * a.x + h * n.x, c.y + l * a.y + h * n.y},
           Point{c.x - l * a.x + h * n.x, c.y - l * a.y + h * n.y}}};
}

// Bytes per pixel of the magnified crop: the recovery core reads the three colour bytes of a
// pixel only, so a fourth would be a quarter more memory for nothing; and a crop whose colour
// pixels all have three equal bytes (every crop of a gray image) keeps one of them, which the
// core reads as the colour pixel it stands for.
constexpr std::size_t colour_channels = 3;

struct Crop {
  std::size_t x = 0, y = 0, w = 0, h = 0;
  // (factor w) x (factor h) pixels of `channels` bytes; every byte is written, so it is not
  // cleared first.
  std::uint8_t* pixels = nullptr;
  std::size_t length = 0;
  std::size_t channels = colour_channels;
};

// The bytes of the magnified crops of one recovery stage: made at its first crop and shared by
// its attempts (every crop of a scan has the same size), and released with the stage, so that
// the scanner holds no crop between scans (one is over a megabyte, most scans make none).
class CropBytes {
 public:
  std::uint8_t* get(std::size_t length) {
    if (length_ < length) {
      bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(length);
      length_ = length;
    }
    return bytes_.get();
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t length_ = 0;
};

std::size_t crop_origin(double centre, std::size_t crop, std::size_t size) {
  // A negative origin saturates to 0.
  return std::min(numeric::round_saturate<std::size_t>(centre - static_cast<double>(crop) / 2.0),
                  size - crop);
}

using crop_magnify::Tap;
using crop_magnify::taps;

// Whether every pixel of the w x h window at (x, y) of a colour image has three equal colour
// bytes. The bytes are compared as they are, without a branch per pixel; a row that differs
// ends the search.
bool gray_window(const ImageRef& image, std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
  const std::size_t c = image.channels;
  for (std::size_t r = 0; r < h; ++r) {
    const std::uint8_t* row = image.data + (y + r) * image.stride + x * c;
    unsigned differ = 0;
    for (std::size_t i = 0; i < w; ++i, row += c) differ |= (row[0] ^ row[1]) | (row[0] ^ row[2]);
    if (differ != 0) return false;
  }
  return true;
}

Crop magnify(CropBytes& bytes, const ImageRef& image, Point centre, std::size_t cw, std::size_t ch) {
  Crop crop;
  crop.w = cw;
  crop.h = ch;
  crop.x = crop_origin(centre.x, cw, image.width);
  crop.y = crop_origin(centre.y, ch, image.height);
  // A gray image's three colour bytes are one value, computed once and kept once; so are those
  // of a colour image whose crop holds only gray pixels (most colour files of printed
  // symbols), whose three planes would repeat the first one's products and sums exactly.
  const std::size_t used = image.channels == 1 || gray_window(image, crop.x, crop.y, cw, ch) ? 1 : 3;
  crop.channels = used;
  const std::size_t out_w = factor * cw;
  crop.length = used * out_w * factor * ch;
  crop.pixels = bytes.get(crop.length);
  const std::vector<Tap> cols = taps(cw);
  const std::vector<Tap> rows = taps(ch);
  // At a magnification of three every weight is a third, and the crop is made in whole
  // numbers with the same bytes (crop_magnify); the weighted means in doubles below remain
  // for weights of any other kind.
  if (crop_magnify::magnify_thirds(image.data, image.stride, image.channels, crop.x, crop.y, used, cols, rows,
                                   crop.pixels))
    return crop;
  std::uint8_t* out = crop.pixels;
  // The weighted mean of the four neighbours, with the same products and sums in the same
  // order as always: ((p00 cg) rg + (p01 cf) rg) + (p10 cg) rf + (p11 cf) rf. The products
  // with the column weights depend only on the source row, so each source row's pair of
  // planes (times cg, times cf) is made once and serves as the upper row of one pair and the
  // lower row of the next; one plane per product, so that a row blends in vectors.
  const std::size_t n = used * cols.size();
  // Every slot is written before it is read, so neither buffer is cleared.
  const auto terms = std::make_unique_for_overwrite<double[]>(4 * n);
  // The crop's part of one source row as doubles, converted once for the six products each
  // value takes part in.
  const auto source = std::make_unique_for_overwrite<double[]>(used * cw);
  // Two slots of planes and the source row each holds.
  std::size_t held[2] = {image.height, image.height};
  auto planes = [&](std::size_t y, std::size_t keep) {
    for (std::size_t s = 0; s < 2; ++s)
      if (held[s] == y) return s;
    const std::size_t s = held[0] == keep ? 1 : 0;
    const std::uint8_t* row = image.data + (crop.y + y) * image.stride + crop.x * image.channels;
    if (image.channels == used) {
      // Contiguous colour bytes: one run the compiler converts in vectors.
      for (std::size_t i = 0; i < used * cw; ++i) source[i] = row[i];
    } else {
      for (std::size_t x = 0; x < cw; ++x)
        for (std::size_t b = 0; b < used; ++b) source[used * x + b] = row[x * image.channels + b];
    }
    double* times_g = terms.get() + 2 * s * n;
    double* times_f = times_g + n;
    std::size_t q = 0;
    for (const Tap& c : cols) {
      const double* s0 = source.get() + used * c.lo;
      const double* s1 = source.get() + used * c.hi;
      for (std::size_t b = 0; b < used; ++b, ++q) {
        times_g[q] = s0[b] * c.g;
        times_f[q] = s1[b] * c.f;
      }
    }
    held[s] = y;
    return s;
  };
  const std::size_t row_bytes = used * out_w;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Tap& r = rows[i];
    const std::size_t upper = planes(r.lo, r.hi);
    const std::size_t lower = planes(r.hi, r.lo);
    const double* p0 = terms.get() + 2 * upper * n;
    const double* p1 = p0 + n;
    const double* p2 = terms.get() + 2 * lower * n;
    const double* p3 = p2 + n;
    const bool on_row = r.f == 0.0 && r.g == 1.0;
    // Two rows off the source rows between the same pair (two of every three at a factor of
    // 3) are blended together, from one load of their planes.
    if (i + 1 < rows.size() && !on_row && rows[i + 1].lo == r.lo && rows[i + 1].hi == r.hi) {
      const Tap& s = rows[i + 1];
      if (!(s.f == 0.0 && s.g == 1.0)) {
        if (used == 1)
          crop_blend::blend_row_pair<1>(p0, p1, p2, p3, r.g, r.f, s.g, s.f, out_w, out, out + row_bytes);
        else
          crop_blend::blend_row_pair<3>(p0, p1, p2, p3, r.g, r.f, s.g, s.f, out_w, out, out + row_bytes);
        out += 2 * row_bytes;
        ++i;
        continue;
      }
    }
    if (used == 1) {
      if (on_row) {
        crop_blend::blend_row<true, 1>(p0, p1, p2, p3, r.g, r.f, out_w, out);
      } else {
        crop_blend::blend_row<false, 1>(p0, p1, p2, p3, r.g, r.f, out_w, out);
      }
    } else if (on_row) {
      crop_blend::blend_row<true, 3>(p0, p1, p2, p3, r.g, r.f, out_w, out);
    } else {
      crop_blend::blend_row<false, 3>(p0, p1, p2, p3, r.g, r.f, out_w, out);
    }
    out += row_bytes;
  }
  return crop;
}

using json_access::polygon_json;

double height_of(const Quad& m) {
  const auto& p = m.corners;
  const Point u{p[1].x - p[0].x, p[1].y - p[0].y};
  const Point v{p[3].x - p[0].x, p[3].y - p[0].y};
  return std::fabs(u.x * v.y - u.y * v.x) / std::max(std::hypot(u.x, u.y), 1e-9);
}

Point centre_of(const Quad& q) {
  Point c;
  for (const Point& p : q.corners) {
    c.x += p.x / 4;
    c.y += p.y / 4;
  }
  return c;
}

}  // namespace

std::expected<json, RecoveryError> recover(RecoveryCore& core, const ImageRef& image,
                                           std::vector<FrameBarcode>& frame,
                                           std::size_t max_probes,
                                           std::span<const Quad> windows, bool unbounded,
                                           bool retail, const ProbeScanner& probe) {
  const auto t0 = std::chrono::steady_clock::now();
  json additions = json::array();
  json attempts = json::array();
  json proposals = json::array();

  const std::vector<Cell> cells = select_cells(texture_cells(image));
  const std::size_t cw = std::min(image.width, max_crop);
  const std::size_t ch = std::min(image.height, max_crop);
  const std::uint32_t retail_mode = retail ? 15 : 1;
  CropBytes crop_bytes;

  for (const Cell& cell : cells) {
    const Point c = cell.centre;
    if (std::any_of(windows.begin(), windows.end(),
                    [&](const Quad& w) { return formats::contains_point(c, w); }))
      continue;
    if (min_score_share * cells.front().score > cell.score) continue;
    if (std::any_of(frame.begin(), frame.end(),
                    [&](const FrameBarcode& b) { return covered(image, b.polygon, c); }))
      continue;

    const double theta = orientation(image, c);
    std::vector<Quad> accepted;
    for (double degrees : {0.0, -3.0, 3.0}) {
      if (accepted.size() >= max_probes) break;
      const Quad q = probe_quad(c, theta + degrees * std::numbers::pi / 180.0);
      if (evidence(image, q, 1, probe_evidence) >= probe_evidence) accepted.push_back(q);
    }
    if (accepted.empty()) continue;

    const Crop crop = magnify(crop_bytes, image, c, cw, ch);
    const Point origin{static_cast<double>(crop.x), static_cast<double>(crop.y)};
    for (const Quad& q : accepted) {
      ProbeRequest request;
      request.crop = crop.pixels;
      request.length = crop.length;
      request.channels = crop.channels;
      request.width = factor * cw;
      request.height = factor * ch;
      for (std::size_t i = 0; i < 4; ++i)
        request.quad.corners[i] = {(q.corners[i].x - origin.x) * factor,
                                   (q.corners[i].y - origin.y) * factor};
      request.unbounded = unbounded;
      request.retail_mode = retail_mode;
      auto scanned = through(
          probe, [&core](const ProbeRequest& r) { return scan_probe(core, r); }, request);
      if (!scanned) return std::unexpected(scanned.error());

      json f = json::parse(scanned->frame_json, nullptr, false);
      if (f.is_discarded() || !f.is_object()) return std::unexpected(RecoveryError::OutputShape);
      if (scanned->retail_json) {
        json r = json::parse(*scanned->retail_json, nullptr, false);
        if (r.is_discarded()) return std::unexpected(RecoveryError::OutputShape);
        f["retail"] = std::move(r);
      }
      auto items = f.find("barcodes");
      if (items == f.end() || !items->is_array()) return std::unexpected(RecoveryError::OutputShape);

      json reads = json::array();
      json deferred = json::array();
      bool explains_cell = false;
      const std::size_t n = std::min(items->size(), scanned->barcodes.size());
      for (std::size_t i = 0; i < n; ++i) {
        const FrameBarcode& read = scanned->barcodes[i];
        if (!(*items)[i].is_object()) return std::unexpected(RecoveryError::OutputShape);
        Quad m;
        for (std::size_t k = 0; k < 4; ++k)
          m.corners[k] = {read.polygon.corners[k].x / factor + origin.x,
                          read.polygon.corners[k].y / factor + origin.y};
        json item = (*items)[i];
        item["polygon"] = polygon_json(m);
        // A read thinner than a pixel is a line through the bars, not a symbol yet.
        if (!(height_of(m) >= 1.0)) {
          deferred.push_back(std::move(item));
          continue;
        }
        explains_cell = explains_cell || covered(image, m, c);
        const Point mc = centre_of(m);
        // A read of the digits already read is the same symbol again when it lies on the
        // read's polygon or beside it on the symbol's footprint: a first pass that read only
        // a band of the bars leaves the rest of them unexplained, and the crop reads them
        // once more. Beside a read at least as well supported it is folded into that read,
        // whose polygon then spans both; a better supported one is added, and the linear
        // duplicate merge folds the weaker read into it.
        const std::uint32_t modules = footprint::modules_of(barcode_multiformat::format::ean13);
        bool duplicate = std::any_of(frame.begin(), frame.end(), [&](const FrameBarcode& b) {
          return b.digits == read.digits && covered(image, b.polygon, mc);
        });
        for (auto b = frame.begin(); !duplicate && b != frame.end(); ++b)
          if (b->digits == read.digits && b->support >= read.support &&
              footprint::one_symbol(image, b->polygon, m, modules)) {
            b->polygon = footprint::joined(b->polygon, m);
            duplicate = true;
          }
        if (!duplicate) {
          frame.push_back({m, read.support, read.axis, read.digits});
          additions.push_back(item);
        }
        reads.push_back(std::move(item));
      }

      json proposal = {{"polygon", polygon_json(q)}, {"score", cell.score}, {"text", ""}};
      proposals.push_back(proposal);
      const bool unfinished = scanned->unfinished || !deferred.empty();
      attempts.push_back({{"x", static_cast<std::uint64_t>(crop.x)},
                          {"y", static_cast<std::uint64_t>(crop.y)},
                          {"w", static_cast<std::uint64_t>(cw)},
                          {"h", static_cast<std::uint64_t>(ch)},
                          {"factor", static_cast<std::uint64_t>(factor)},
                          {"frame", std::move(f)},
                          {"reads", std::move(reads)},
                          {"deferredReads", std::move(deferred)},
                          {"proposals", json::array({std::move(proposal)})},
                          {"unfinished", unfinished}});
      if (explains_cell) break;
    }
  }

  json report = json::object();
  report["additions"] = std::move(additions);
  report["attempts"] = std::move(attempts);
  report["proposals"] = std::move(proposals);
  report["extraMs"] = timing::elapsed_ms(t0);
  report["searchLimited"] = true;
  return report;
}

}  // namespace quorvel::detail
