#include "multiformat/linear/bar_extent.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <limits>

#include "common/numeric.hpp"
#include "common/pixel.hpp"

namespace barcode_multiformat::linear {

namespace {

// Samples per module along the lines.
constexpr float per_module = 3.0f;
// Largest shift, in modules, between a line's bars and the centre line's.
constexpr float max_shift = 3.0f;
// Correlation with the centre line above which a line crosses the same bars.
constexpr float crossing_correlation = 0.7f;
// A crossing line keeps at least this share of the centre line's contrast.
constexpr float crossing_contrast = 0.5f;
// The first module beyond an end that is looked at: the last bar's blurred edge stays
// within it.
constexpr float zone_start = 1.5f;

// Mean and standard deviation of n samples from p.
void moments(const float* p, std::size_t n, float& mean, float& deviation) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += p[i];
  mean = sum / static_cast<float>(n);
  float squares = 0.0f;
  for (std::size_t i = 0; i < n; ++i) squares += (p[i] - mean) * (p[i] - mean);
  deviation = std::sqrt(squares / static_cast<float>(n));
}

// Bilinear samples of the line at normal offset d, one per axis position; NaN where a sample
// falls outside the image (the caller has checked that gray holds width x height bytes).
void sample_line(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                 PointF a, PointF n, std::span<const float> along, float d,
                 std::vector<float>& out) {
  using quorvel::numeric::saturate;
  out.resize(along.size());
  const float w1 = static_cast<float>(width - 1), h1 = static_cast<float>(height - 1);
  for (std::size_t i = 0; i < along.size(); ++i) {
    const float x = along[i] * a.x + d * n.x, y = along[i] * a.y + d * n.y;
    out[i] = std::numeric_limits<float>::quiet_NaN();
    if (!(x >= 0.0f && y >= 0.0f && x < w1 && y < h1)) continue;
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const std::size_t x0 = saturate<std::size_t>(fx0), y0 = saturate<std::size_t>(fy0);
    if (x0 + 1 >= width || y0 + 1 >= height) continue;
    const std::uint8_t* row = gray.data() + y0 * width + x0;
    out[i] = quorvel::pixel::bilinear<float>(row[0], row[1], row[width], row[width + 1], x - fx0,
                                             y - fy0);
  }
}

bool all_inside(const float* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (std::isnan(p[i])) return false;
  return true;
}

}  // namespace

BarExtent bar_extent(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                     const Polygon& polygon, float modules, float quiet) {
  using quorvel::numeric::saturate;
  BarExtent out;
  const PointF edge{polygon[1].x - polygon[0].x, polygon[1].y - polygon[0].y};
  const float length = std::hypot(edge.x, edge.y);
  if (!(length >= 20.0f) || !std::isfinite(length) || !(modules >= 1.0f) || !(quiet > zone_start))
    return out;
  if (width == 0 || height == 0 || gray.size() / width < height) return out;
  const float module = length / modules;
  const float step = module / per_module;
  if (!(step >= 0.25f)) return out;  // too fine to tell bars apart

  const PointF a{edge.x / length, edge.y / length};
  const PointF n{-a.y, a.x};
  float cs = 0.0f, cd = 0.0f;
  for (const PointF& p : polygon) {
    cs += (p.x * a.x + p.y * a.y) / 4.0f;
    cd += (p.x * n.x + p.y * n.y) / 4.0f;
  }

  // Positions along the line: the read's own span with margins for the shifts and the
  // quiet zones on both sides.
  const std::size_t inner = saturate<std::size_t>(std::ceil(modules * per_module)) + 1;
  const std::size_t shift = saturate<std::size_t>(std::ceil(max_shift * per_module));
  const std::size_t margin = shift + saturate<std::size_t>(std::ceil(quiet * per_module)) + 1;
  const std::size_t zone_first = saturate<std::size_t>(std::ceil(zone_start * per_module));
  const std::size_t zone_last = saturate<std::size_t>(std::floor(quiet * per_module));
  std::vector<float> along(inner + 2 * margin);
  const float s0 = cs - length / 2.0f - static_cast<float>(margin) * step;
  for (std::size_t i = 0; i < along.size(); ++i) along[i] = s0 + static_cast<float>(i) * step;

  // Lines whose bars leave the image are not looked at; a quiet zone beyond the image's
  // edge counts as light.
  std::vector<float> centre, line;
  sample_line(gray, width, height, a, n, along, cd, centre);
  if (!all_inside(centre.data() + margin - shift, inner + 2 * shift)) return out;
  const float* ref = centre.data() + margin;
  float ref_mean = 0.0f, ref_dev = 0.0f;
  moments(ref, inner, ref_mean, ref_dev);
  if (!(ref_dev >= 4.0f)) return out;  // no bars to follow
  const float ref_contrast =
      *std::max_element(ref, ref + inner) - *std::min_element(ref, ref + inner);

  const auto lines = saturate<std::size_t>(std::floor(length / module));
  for (std::size_t k = 1; k <= 2 * lines + 1; ++k) {
    const float offset = (static_cast<float>(k / 2) * (k % 2 == 0 ? 1.0f : -1.0f)) * module;
    sample_line(gray, width, height, a, n, along, cd + offset, line);
    if (!all_inside(line.data() + margin - shift, inner + 2 * shift)) continue;
    // The shift that lines this line's bars up with the centre line's.
    float best = -1.0f;
    std::size_t at = margin;
    for (std::size_t from = margin - shift; from <= margin + shift; ++from) {
      const float* p = line.data() + from;
      float mean = 0.0f, dev = 0.0f;
      moments(p, inner, mean, dev);
      if (!(dev > 0.0f)) continue;
      float cross = 0.0f;
      for (std::size_t i = 0; i < inner; ++i) cross += (p[i] - mean) * (ref[i] - ref_mean);
      const float r = cross / (static_cast<float>(inner) * dev * ref_dev);
      if (r > best) best = r, at = from;
    }
    if (!(best >= crossing_correlation)) continue;
    const float* p = line.data() + at;
    const float lo = *std::min_element(p, p + inner), hi = *std::max_element(p, p + inner);
    if (!(hi - lo >= crossing_contrast * ref_contrast)) continue;
    ++out.crossing;
    // Profiles are gray levels: dark is low.
    const float level = (lo + hi) / 2.0f;
    bool dark = false;
    for (std::size_t z = zone_first; z <= zone_last && !dark; ++z)
      dark = line[at + inner - 1 + z] < level || line[at - z] < level;  // NaN is never dark
    if (dark) ++out.continued;
  }
  return out;
}

bool stands_alone(const BarExtent& extent) {
  return !(extent.continued >= 3 && 2 * extent.continued >= extent.crossing);
}

}  // namespace barcode_multiformat::linear
