#include "multiformat/dm_detect/detect.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "common/numeric.hpp"
#include "common/pixel.hpp"
#include "multiformat/dm_detect/candidates.hpp"

namespace barcode_multiformat::dm_detect {

namespace {

PointF add(PointF a, PointF b) { return {a.x + b.x, a.y + b.y}; }
PointF sub(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
PointF mul(PointF a, float k) { return {a.x * k, a.y * k}; }

PointF centre(const Quad& q) {
  PointF m{};
  for (const PointF p : q) m = add(m, mul(p, 0.25f));
  return m;
}

// Pixel index of a continuous image point; false outside the image (or not finite).
inline bool pixel_at(float x, float y, std::size_t width, std::size_t height, std::size_t& index) {
  const auto i = quorvel::pixel::pixel_index(x, y, width, height);
  if (i) index = *i;
  return i.has_value();
}

// The projective map of the unit square onto the corners, pre-divided by the grid size so
// that module centres (column + 0.5, row + 0.5) go in directly.
std::optional<std::array<float, 8>> grid_transform(const Quad& q, std::size_t cols, std::size_t rows) {
  const PointF a = q[0], b = q[1], c = q[2], d = q[3];
  const PointF sigma = sub(add(sub(a, b), c), d);
  const PointF d1 = sub(b, c), d2 = sub(d, c);
  const float det = d1.x * d2.y - d2.x * d1.y;
  if (!(std::fabs(det) >= 1e-7f)) return std::nullopt;
  const float g = (sigma.x * d2.y - d2.x * sigma.y) / det;
  const float h = (d1.x * sigma.y - sigma.x * d1.y) / det;
  const float fc = static_cast<float>(cols), fr = static_cast<float>(rows);
  return std::array<float, 8>{(b.x - a.x + g * b.x) / fc, (d.x - a.x + h * d.x) / fr, a.x,
                              (b.y - a.y + g * b.y) / fc, (d.y - a.y + h * d.y) / fr, a.y,
                              g / fc,                     h / fr};
}

inline bool sample(const std::array<float, 8>& k, std::size_t width, std::size_t height, std::size_t row,
            std::size_t column, std::size_t& index) {
  const float cc = static_cast<float>(column) + 0.5f, rr = static_cast<float>(row) + 0.5f;
  const float den = k[6] * cc + k[7] * rr + 1.0f;
  const float x = (k[0] * cc + k[1] * rr + k[2]) / den;
  const float y = (k[3] * cc + k[4] * rr + k[5]) / den;
  return pixel_at(x, y, width, height, index);
}

// Border mismatches of a hypothesis against the finder L (column 0, last row) and the timing
// pattern (row 0 dark at even columns, last column dark at odd rows); nothing when a module
// leaves the image or the count passes a fifth of the border.
std::optional<std::size_t> border_mismatches(std::span<const std::uint8_t> image, std::size_t width,
                                             std::size_t height, const std::array<float, 8>& k,
                                             std::size_t rows, std::size_t cols) {
  const std::size_t bound = 2 * (rows + cols) / 5;
  std::size_t count = 0;
  auto check = [&](std::size_t r, std::size_t c, bool dark) {
    std::size_t i = 0;
    if (!sample(k, width, height, r, c, i)) return false;
    if ((image[i] != 0) != dark) ++count;
    return count <= bound;
  };
  for (std::size_t c = 0; c < cols; ++c)
    if (!check(0, c, c % 2 == 0)) return std::nullopt;
  for (std::size_t r = 0; r < rows; ++r)
    if (!check(r, cols - 1, r % 2 == 1)) return std::nullopt;
  for (std::size_t c = 0; c < cols; ++c)
    if (!check(rows - 1, c, true)) return std::nullopt;
  for (std::size_t r = 0; r < rows; ++r)
    if (!check(r, 0, true)) return std::nullopt;
  return count;
}

// Every size, margin and orientation of the quad whose border looks like a symbol's.
void hypotheses(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, const Quad& q,
                const std::array<std::size_t, 4>& edges, std::vector<GridCandidate>& out) {
  static constexpr float margins[4] = {0.0f, 0.25f, 0.5f, 1.0f};
  for (int handed = 0; handed < 2; ++handed) {
    for (std::size_t t = 0; t < 4; ++t) {
      PointF a, b, c, d;
      std::size_t edge_da, edge_dc;
      if (handed == 0) {
        a = q[t], b = q[(t + 1) % 4], c = q[(t + 2) % 4], d = q[(t + 3) % 4];
        edge_da = (t + 3) % 4;
        edge_dc = (t + 2) % 4;
      } else {
        a = q[t], d = q[(t + 1) % 4], c = q[(t + 2) % 4], b = q[(t + 3) % 4];
        edge_da = t;
        edge_dc = (t + 1) % 4;
      }
      if (edges[edge_da] < 15 || edges[edge_dc] < 15) continue;
      const PointF u = mul(add(sub(b, a), sub(c, d)), 0.25f);
      const PointF v = mul(add(sub(d, a), sub(c, b)), 0.25f);
      const float w = std::hypot(b.x - a.x, b.y - a.y), h = std::hypot(d.x - a.x, d.y - a.y);
      for (const datamatrix::SymbolSize& size : datamatrix::symbol_sizes()) {
        const float cols = static_cast<float>(size.columns), rows = static_cast<float>(size.rows);
        if (w / cols < 0.8f || h / rows < 0.8f) continue;
        const float aspect = (w / h) / (cols / rows);
        if (!(aspect >= 0.65f && aspect <= 1.55f)) continue;
        for (const float m : margins) {
          const float ec = (1.0f + 2.0f * m / cols) - 1.0f, er = (1.0f + 2.0f * m / rows) - 1.0f;
          const Quad grid{sub(sub(a, mul(u, ec)), mul(v, er)), sub(add(b, mul(u, ec)), mul(v, er)),
                          add(add(c, mul(u, ec)), mul(v, er)), add(sub(d, mul(u, ec)), mul(v, er))};
          const auto k = grid_transform(grid, size.columns, size.rows);
          if (!k) continue;
          const auto count = border_mismatches(image, width, height, *k, size.rows, size.columns);
          if (!count) continue;
          const float ratio = static_cast<float>(*count) / static_cast<float>(2 * (size.rows + size.columns));
          if (!(ratio <= 0.2f)) continue;
          out.push_back({*k, size, ratio, grid});
        }
      }
    }
  }
}

}  // namespace

bool module_pixel(const GridCandidate& grid, std::size_t width, std::size_t height, std::size_t row,
                  std::size_t column, std::size_t& index) {
  return sample(grid.transform, width, height, row, column, index);
}

std::array<std::size_t, 4> l_border_edges(std::span<const std::uint8_t> image, std::size_t width,
                                          std::size_t height, const Quad& quad) {
  std::array<std::size_t, 4> counts{};
  if (width == 0 || height == 0 || image.size() / width < height) return counts;
  const PointF m = centre(quad);
  std::array<PointF, 4> inward{};
  std::array<float, 4> dist{};
  for (std::size_t e = 0; e < 4; ++e) {
    const PointF mid = mul(add(quad[e], quad[(e + 1) % 4]), 0.5f);
    inward[e] = sub(m, mid);
    dist[e] = std::hypot(inward[e].x, inward[e].y);
    if (!(dist[e] >= 1.0f)) return {};
  }
  for (std::size_t e = 0; e < 4; ++e) {
    const PointF p = quad[e], pq = sub(quad[(e + 1) % 4], p);
    const float d = dist[e];
    const float offsets[5] = {0.25f, 0.75f, 1.5f, d / 32.0f, d / 12.0f};
    std::size_t& count = counts[e];
    for (const float o : offsets) {
      const PointF shift = mul(inward[e], o / d);
      const std::size_t need = count >= 15 ? 18 : 15;
      std::size_t dark = 0;
      bool done = false;
      for (std::size_t k = 0; k < 24; ++k) {
        const float fk = static_cast<float>(k);
        const float golden = 0.381966f * fk;
        // golden is not negative: truncation is its floor.
        const float t = ((golden - static_cast<float>(quorvel::numeric::saturate<int>(golden))) * 0.6f + fk + 0.2f) / 24.0f;
        const PointF s = add(add(p, mul(pq, t)), shift);
        std::size_t i = 0;
        if (pixel_at(s.x, s.y, width, height, i) && image[i] != 0) {
          if (++dark == 18) {
            count = std::max<std::size_t>(count, 18);
            done = true;
            break;
          }
        } else if (dark + (23 - k) < need) {
          break;
        }
      }
      if (done) break;
      count = std::max(count, dark);
    }
  }
  return counts;
}

DetectorOutput detect(std::size_t width, std::size_t height, regions::Regions& regions,
                      binarization::Images& images) {
  DetectorOutput out;
  if (width == 0 || height == 0) return out;
  // An image too thin for any candidate needs none of its binary images.
  if (width < min_component_width || height < min_component_height) return out;
  const bool same = images.local_is_global();
  std::size_t tried = 0;
  std::vector<GridCandidate> grids;
  std::vector<std::uint8_t> modules;
  for (std::size_t pass = 0; pass < 4; ++pass) {
    if (same && (pass == 1 || pass == 3)) continue;
    const std::vector<std::uint8_t>& image = images.get(pass);
    if (image.size() < width * height) continue;
    CandidateList found = candidates(image, width, height);
    if (found.limited) regions.set_limited();
    for (const Quad& q : found.quads) {
      const auto edges = l_border_edges(image, width, height, q);
      bool l_shape = false;
      for (std::size_t e = 0; e < 4; ++e) l_shape = l_shape || (edges[e] >= 18 && edges[(e + 1) % 4] >= 18);
      if (!l_shape) continue;
      const PointF m = centre(q);
      const bool duplicate = std::any_of(out.detections.begin(), out.detections.end(), [&](const Detection& d) {
        const PointF c = centre(d.polygon);
        return std::hypot(c.x - m.x, c.y - m.y) < 8.0f;
      });
      if (duplicate) continue;
      grids.clear();
      hypotheses(image, width, height, q, edges, grids);
      std::stable_sort(grids.begin(), grids.end(),
                       [](const GridCandidate& a, const GridCandidate& b) { return a.ratio < b.ratio; });
      if (grids.size() > grids_per_quad) regions.set_limited();
      const std::size_t n = std::min(grids.size(), grids_per_quad);
      for (std::size_t g = 0; g < n; ++g) {
        const GridCandidate& grid = grids[g];
        if (++tried > grids_per_call) {
          out.unfinished = true;
          return out;
        }
        const std::size_t rows = grid.size.rows, cols = grid.size.columns;
        modules.assign(rows * cols, 0);
        bool inside = true;
        for (std::size_t r = 0; r < rows && inside; ++r)
          for (std::size_t c = 0; c < cols; ++c) {
            std::size_t i = 0;
            if (!sample(grid.transform, width, height, r, c, i)) {
              inside = false;
              break;
            }
            modules[r * cols + c] = image[i] != 0 ? 1 : 0;
          }
        if (!inside) continue;
        if (grid.ratio <= 0.08f)
          regions.add(format::name_of<format::data_matrix>, grid.polygon, 1, 1.0f - grid.ratio);
        auto payload = datamatrix::decode_matrix(modules, cols, rows);
        if (!payload) continue;
        Detection d;
        d.format = format::name_of<format::data_matrix>;
        d.text = std::move(payload->text);
        d.bytes = std::move(payload->bytes);
        d.structured_append = std::move(payload->structured_append);
        d.reader_initialization = payload->reader_initialization;
        d.gs1 = payload->gs1;
        d.polygon = grid.polygon;
        d.support = 1;
        d.error = grid.ratio;
        out.detections.push_back(std::move(d));
        break;
      }
    }
  }
  return out;
}

}  // namespace barcode_multiformat::dm_detect
