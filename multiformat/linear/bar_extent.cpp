#include "multiformat/linear/bar_extent.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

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
// How far apart, in modules, the dark samples of two lines may stand and still be the
// same bar's (a bar drifts by a fraction of a module across a symbol in perspective).
constexpr float align_tolerance = 0.67f;
// How far, in modules, the symbol's own end bars may lie beyond the polygon's ends: a
// polygon refined on a small, blurred or keystoned symbol may stop short of its first or
// last bars by a module or two, and those bars then stood in the zones looked at.
constexpr float end_reach = 4.0f;
// A light stretch this many modules wide ends the symbol's own bars: the start and stop
// patterns of an ITF hold only narrow spaces.
constexpr float end_gap = 1.6f;

// Mean and standard deviation of n samples from p.
void moments(const float* p, std::size_t n, float& mean, float& deviation) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += p[i];
  mean = sum / static_cast<float>(n);
  float squares = 0.0f;
  for (std::size_t i = 0; i < n; ++i) squares += (p[i] - mean) * (p[i] - mean);
  deviation = std::sqrt(squares / static_cast<float>(n));
}

// Bilinear samples of the line at normal offset d, one per axis position moved on by
// `ahead`; NaN where a sample falls outside the image (the caller has checked that gray
// holds width x height bytes).
void sample_line(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                 PointF a, PointF n, std::span<const float> along, float ahead, float d,
                 std::vector<float>& out) {
  using quorvel::numeric::saturate;
  out.resize(along.size());
  const float w1 = static_cast<float>(width - 1), h1 = static_cast<float>(height - 1);
  for (std::size_t i = 0; i < along.size(); ++i) {
    const float t = along[i] + ahead;
    const float x = t * a.x + d * n.x, y = t * a.y + d * n.y;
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
                     const Polygon& polygon, float modules, float quiet, float clear,
                     std::span<const Polygon> others) {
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
  // The polygon's sides run along the bars: a line further across starts that much further
  // along, so the lines cross the same bars at the same sample positions.
  const PointF side{polygon[3].x - polygon[0].x, polygon[3].y - polygon[0].y};
  const float side_across = side.x * n.x + side.y * n.y;
  const float shear = std::fabs(side_across) >= 1.0f
                          ? std::clamp((side.x * a.x + side.y * a.y) / side_across, -1.0f, 1.0f)
                          : 0.0f;

  // Positions along the line: the read's own span with margins for the shifts and the
  // quiet zones on both sides.
  const std::size_t inner = saturate<std::size_t>(std::ceil(modules * per_module)) + 1;
  const std::size_t shift = saturate<std::size_t>(std::ceil(max_shift * per_module));
  const std::size_t reach = saturate<std::size_t>(std::ceil(quiet * per_module)) + 1;
  const std::size_t extension = saturate<std::size_t>(std::ceil(end_reach * per_module));
  const std::size_t margin = shift + reach + extension;
  std::vector<float> along(inner + 2 * margin);
  const float s0 = cs - length / 2.0f - static_cast<float>(margin) * step;
  for (std::size_t i = 0; i < along.size(); ++i) along[i] = s0 + static_cast<float>(i) * step;

  // Lines whose bars leave the image are not looked at; a quiet zone beyond the image's
  // edge counts as light.
  std::vector<float> centre, line;
  sample_line(gray, width, height, a, n, along, 0.0f, cd, centre);
  if (!all_inside(centre.data() + margin - shift, inner + 2 * shift)) return out;
  const float* ref = centre.data() + margin;
  float ref_mean = 0.0f, ref_dev = 0.0f;
  moments(ref, inner, ref_mean, ref_dev);
  if (!(ref_dev >= 4.0f)) return out;  // no bars to follow
  const float ref_lo = *std::min_element(ref, ref + inner);
  const float ref_hi = *std::max_element(ref, ref + inner);
  const float ref_contrast = ref_hi - ref_lo;

  // The symbol's own first and last bar on the centre line. The polygon of a symbol turned
  // against the scan lines reaches beyond them by a few modules; measured from the polygon's
  // ends, the zones looked at would lie that much further out, on the bars of an add-on.
  const float ref_level = (ref_lo + ref_hi) / 2.0f;
  const std::size_t most = inner / 4;
  std::size_t lead = 0, trail = 0;
  while (lead < most && !(ref[lead] < ref_level)) ++lead;
  while (trail < most && !(ref[inner - 1 - trail] < ref_level)) ++trail;
  const float first_own = static_cast<float>(inner - 1 - lead - trail) / modules;
  // Bars beyond the polygon's ends with no stretch of paper between are the symbol's own:
  // the ends move out onto them (`out_first`, `out_last` samples beyond the polygon).
  const std::size_t gap = saturate<std::size_t>(std::ceil(end_gap * first_own));
  const std::size_t reach_out =
      clear > 0.0f ? std::min(extension, saturate<std::size_t>(std::ceil(end_reach * first_own)))
                   : 0;
  // Walked from the first (last) bar outwards, the light samples inside the polygon counted.
  const auto outwards = [&](const float* from, std::ptrdiff_t step, std::size_t light) {
    std::size_t last = 0;
    for (std::size_t j = 1; j <= reach_out && light < gap; ++j) {
      if (from[step * static_cast<std::ptrdiff_t>(j)] < ref_level) {
        last = j;
        light = 0;
      } else {
        ++light;
      }
    }
    return last;
  };
  const std::size_t out_first = outwards(ref + lead, -1, lead);
  const std::size_t out_last = outwards(ref + inner - 1 - trail, 1, trail);
  // Signed places of the symbol's own end bars on the centre line, from the polygon's ends
  // inwards (negative beyond them).
  const auto first_bar = static_cast<std::ptrdiff_t>(lead) - static_cast<std::ptrdiff_t>(out_first);
  const auto last_bar = static_cast<std::ptrdiff_t>(trail) - static_cast<std::ptrdiff_t>(out_last);
  // The zones in samples of the bars' own module.
  const float span =
      static_cast<float>(static_cast<std::ptrdiff_t>(inner) - 1 - first_bar - last_bar);
  const float own = span / modules;
  const std::size_t zone_first = saturate<std::size_t>(std::ceil(zone_start * own));
  const std::size_t zone_last = std::min(reach, saturate<std::size_t>(std::floor(quiet * own)));
  if (zone_last < zone_first) return out;
  const std::size_t zone = zone_last + 1;

  // How many crossing lines are dark at each sample position of each zone, give or take
  // `tolerance` samples: the bars of a larger pattern stand at the same places on every line
  // across it, print and texture beside a symbol do not.
  const std::size_t tolerance = saturate<std::size_t>(std::floor(align_tolerance * own));
  // The stretch beyond an end bar that must be paper for that end to be the symbol's (0: no
  // such end is looked for).
  const std::size_t clear_last =
      clear > 0.0f ? std::min(zone_last, saturate<std::size_t>(std::floor(clear * own))) : 0;
  std::size_t clear_lines[2] = {0, 0};
  std::vector<std::size_t> darks(2 * zone, 0);
  std::vector<std::uint8_t> dark_at(2 * zone);

  const auto lines = saturate<std::size_t>(std::floor(length / module));
  for (std::size_t k = 1; k <= 2 * lines + 1; ++k) {
    const float offset = (static_cast<float>(k / 2) * (k % 2 == 0 ? 1.0f : -1.0f)) * module;
    sample_line(gray, width, height, a, n, along, shear * offset, cd + offset, line);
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
    // Profiles are gray levels: dark is low; NaN (beyond the image) is never dark.
    const float level = (lo + hi) / 2.0f;
    const auto before = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + first_bar);
    const auto after =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at + inner) - 1 - last_bar);
    // Print another read of the scan covers is a symbol of its own, not a continuation.
    const auto covered = [&](std::size_t i) {
      if (others.empty()) return false;
      const float t = along[i] + shear * offset, d = cd + offset;
      const PointF p{t * a.x + d * n.x, t * a.y + d * n.y};
      return std::any_of(others.begin(), others.end(),
                         [&](const Polygon& q) { return inside(q, p); });
    };
    bool dark = false;
    bool dark_near[2] = {false, false};
    for (std::size_t z = 0; z < zone; ++z) {
      dark_at[z] = z >= zone_first && line[before - z] < level && !covered(before - z);
      dark_at[zone + z] = z >= zone_first && line[after + z] < level && !covered(after + z);
      dark = dark || dark_at[z] || dark_at[zone + z];
      if (z <= clear_last) {
        dark_near[0] = dark_near[0] || dark_at[z];
        dark_near[1] = dark_near[1] || dark_at[zone + z];
      }
    }
    for (std::size_t side = 0; side < 2; ++side)
      if (!dark_near[side]) ++clear_lines[side];
    if (!dark) continue;
    ++out.continued;
    for (std::size_t side_start : {std::size_t{0}, zone})
      for (std::size_t z = 0; z < zone; ++z) {
        bool near = false;
        for (std::size_t y = z > tolerance ? z - tolerance : 0;
             y <= std::min(zone - 1, z + tolerance) && !near; ++y)
          near = dark_at[side_start + y] != 0;
        if (near) ++darks[side_start + z];
      }
  }
  // A side where paper follows the end bars on three in four of the crossing lines ends
  // there: the bars beyond that stretch are other print.
  for (std::size_t side = 0; side < 2; ++side) {
    if (clear_last >= zone_first && 4 * clear_lines[side] >= 3 * out.crossing) continue;
    out.aligned = std::max(out.aligned, *std::max_element(darks.begin() + side * zone,
                                                          darks.begin() + (side + 1) * zone));
  }
  return out;
}

bool inside(const Polygon& q, PointF p) {
  bool negative = false, positive = false;
  for (std::size_t i = 0; i < 4; ++i) {
    const PointF a = q[i], b = q[(i + 1) % 4];
    const float c = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    negative = negative || c < 0.0f;
    positive = positive || c > 0.0f;
  }
  return !(negative && positive);
}

bool stands_alone(const BarExtent& extent) {
  return !(extent.aligned >= 3 && 4 * extent.aligned >= 3 * extent.crossing);
}

}  // namespace barcode_multiformat::linear
