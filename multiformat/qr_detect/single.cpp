/*
 * Takes a finder as the top-right one of a symbol, reads the version block beside it to learn the
 * grid size, and extrapolates the module grid from there. single::recover gets finder quads from
 * the centre stone, from ring::ring_square_quad or from an outlined component, and hands them to
 * recover_geometry. That derives the module axes, checks version word and header, and passes
 * transforms to decode_transform, which samples and decodes. The attempts and refinements counters
 * belong to the caller and only grow here, so earlier calls reduce what later ones may do. Finders
 * of a symbol that was read go into used and are then skipped.
 */
#include "multiformat/qr_detect/single.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/numeric.hpp"
#include "common/pixel.hpp"
#include "multiformat/component_geometry/outline.hpp"
#include "multiformat/dm_detect/geometry.hpp"
#include "multiformat/qr/format.hpp"
#include "multiformat/qr/matrix.hpp"
#include "multiformat/qr/payload.hpp"
#include "multiformat/qr/version.hpp"
#include "multiformat/qr_detect/alignment.hpp"
#include "multiformat/qr_detect/detect.hpp"

namespace barcode_multiformat::qr_detect {

namespace {

PointF add(PointF a, PointF b) { return {a.x + b.x, a.y + b.y}; }
PointF sub(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
PointF times(PointF a, float s) { return {a.x * s, a.y * s}; }

PointF mean(const Polygon& q) {
  return {(q[0].x + q[1].x + q[2].x + q[3].x) / 4.0f, (q[0].y + q[1].y + q[2].y + q[3].y) / 4.0f};
}

// The pixel under p, floored; absent outside the image (a non-finite point is outside).
// Always inlined: the recovery's per-module reads call it in line whatever else shares the
// batch of sources.
[[gnu::always_inline]] inline std::optional<std::size_t> pixel_index(PointF p, std::size_t width,
                                                                     std::size_t height) {
  return quorvel::pixel::pixel_index(p.x, p.y, width, height);
}

constexpr std::uint32_t bch_version_word(std::uint32_t version) {
  // BCH (18, 6): the 6 version bits followed by the remainder modulo x^12 + x^11 + x^10
  // + x^9 + x^8 + x^5 + x^2 + 1.
  std::uint32_t r = version << 12;
  // Long division, highest version bit first. For version 7, r starts as 0x7000; bit 14 is set, so
  // 0x1F25 << 2 = 0x7C94 is xored in and leaves 0x0C94, with bits 13 and 12 clear. Joined to
  // 0x7000 this gives 0x7C94.
  for (int bit = 17; bit >= 12; --bit)
    if (r & (1u << bit)) r ^= 0x1F25u << (bit - 12);
  return (version << 12) | r;
}
static_assert(bch_version_word(7) == 0x07C94);
static_assert(bch_version_word(40) == 0x28C69);

// The affine map placing the frame's centre c at the top-right finder centre.
Homography affine(PointF u, PointF v, PointF c, std::size_t n) {
  // The top-right finder centre has module coordinates (n - 3.5, 3.5), for example (41.5, 3.5)
  // when n is 45. The translation subtracts that many steps of u and v from c, so this point lands
  // exactly on c; the two zeros at the end keep the divisor at 1.
  const float a = static_cast<float>(n) - 3.5f;
  return {u.x, v.x, c.x - a * u.x - 3.5f * v.x, u.y, v.y, c.y - a * u.y - 3.5f * v.y, 0.0f, 0.0f};
}

}  // namespace

namespace single {

std::uint32_t version_word(std::size_t version) {
  // The result 0 cannot be mistaken for a real word, because the words of versions 7 to 40 carry
  // the nonzero version in their top six bits.
  if (version < 7 || version > 40) return 0;
  return bch_version_word(static_cast<std::uint32_t>(version));
}

std::optional<Recovered> decode_transform(std::span<const std::uint8_t> image, std::size_t width,
                                          std::size_t height, std::size_t support, float offset, std::size_t n,
                                          const Homography& coefficients, std::size_t& attempts, bool& limited) {
  if (attempts >= max_attempts) {
    limited = true;
    return std::nullopt;
  }
  // Charged before sampling, so a grid that reaches outside the image costs an attempt too, while
  // the mirrored retry below costs no second one.
  ++attempts;
  const auto grid = sample(image, width, height, n, offset, coefficients);
  if (!grid) return std::nullopt;
  std::optional<qr::Payload> payload = qr::decode_matrix(*grid, n);
  // A mirrored symbol has rows and columns exchanged. Only the grid is transposed; the polygon and
  // finder centres below still come from the coefficients as given.
  if (!payload) payload = qr::decode_matrix(transposed(*grid, n), n);
  if (!payload) return std::nullopt;
  Recovered out;
  Detection& d = out.detection;
  const float s = static_cast<float>(n);
  d.bytes = std::move(payload->bytes);
  d.structured_append = std::move(payload->structured_append);
  d.reader_initialization = false;
  d.format = format::name_of<format::qr_code>;
  d.text = std::move(payload->text);
  // Module coordinates 0 and n are the outer edges of the symbol, not module centres, so the
  // polygon encloses the outermost modules completely.
  d.polygon = {project(coefficients, 0.0f, 0.0f), project(coefficients, s, 0.0f), project(coefficients, s, s),
               project(coefficients, 0.0f, s)};
  d.support = support;
  d.error = static_cast<float>(payload->corrected);
  d.gs1 = payload->gs1;
  out.finder_centres = {project(coefficients, 3.5f, 3.5f), project(coefficients, s - 3.5f, 3.5f),
                        project(coefficients, 3.5f, s - 3.5f)};
  return out;
}

std::optional<Recovered> recover_geometry(std::span<const std::uint8_t> image, std::size_t width,
                                          std::size_t height, std::size_t support, float side,
                                          const Polygon& corners, std::size_t& attempts, bool& limited,
                                          std::size_t& refinements, bool refine) {
  if (!image_fits(image, width, height)) return std::nullopt;
  // Shifts in modules, applied along both axes to the version block, the header check and the
  // sampling alike. The unshifted reading comes first.
  constexpr float offsets[3] = {0.0f, -0.2f, 0.2f};
  const PointF c = mean(corners);
  for (std::size_t g = 0; g < 4; ++g) {
    for (std::size_t k = 0; k < 2; ++k) {
      // g picks the quad corner taken as the frame's top-left and l is the one opposite; k
      // exchanges a and b, which gives the mirrored frame. This requires corners listed in order
      // around the quad.
      const PointF h = corners[g], l = corners[(g + 2) % 4];
      const PointF a = corners[(g + 2 * k + 1) % 4], b = corners[(g + 2 * (1 - k) + 1) % 4];
      // Averages two opposite sides and divides by their length in modules. With side 7 and
      // corners (0,0), (14,0), (14,14), (0,14), g = 0 and k = 0 give u = (14 + 14) / 14 = 2 pixels
      // along x, and v the same along y.
      const PointF u = times(add(sub(a, h), sub(l, b)), 1.0f / (2.0f * side));
      const PointF v = times(add(sub(b, h), sub(l, a)), 1.0f / (2.0f * side));
      bool refined = false;
      for (const float o : offsets) {
        // The version block left of the top-right finder, bit 0 first.
        std::uint32_t word = 0;
        bool inside = true;
        for (std::size_t j = 0; j < 18 && inside; ++j) {
          // Steps from the finder centre to the block's three columns and six rows. Bit 0 is at
          // (-7, -3), which is column n - 11 of row 0; bit 17 is at (-5, 2), column n - 9 of row
          // 5.
          const float dc = static_cast<float>(j % 3) - 7.0f + o;
          const float dr = static_cast<float>(j / 3) - 3.0f + o;
          const auto index = pixel_index(add(c, add(times(u, dc), times(v, dr))), width, height);
          if (!index) {
            inside = false;
            break;
          }
          if (image[*index] != 0) word |= 1u << j;
        }
        if (!inside) continue;
        std::size_t version = 0;
        // The word must match exactly; a single differing bit leaves version at 0 and moves on to
        // the next offset. An all-light block reads 0 and matches no version.
        for (std::size_t candidate = 7; candidate <= 40; ++candidate)
          if (version_word(candidate) == word) version = candidate;
        if (version == 0) continue;
        const std::size_t n = qr::size(version);
        const Homography t = affine(u, v, c, n);
        auto sampler = [&](std::size_t x, std::size_t y) {
          const auto index = pixel_index(
              project(t, static_cast<float>(x) + 0.5f + o, static_cast<float>(y) + 0.5f + o), width, height);
          if (!index) return qr::Module::outside;
          return image[*index] != 0 ? qr::Module::dark : qr::Module::light;
        };
        // Rejects wrong orientations before decode_transform is called, so they use up no attempt.
        if (!qr::plausible_image_header(n, sampler)) continue;
        if (auto symbol = decode_transform(image, width, height, support, o, n, t, attempts, limited)) return symbol;
        if (attempts > max_attempts - 1) return std::nullopt;

        if (!refine || refined) continue;
        // Set before the budget check, so an orientation refines at most once, at the first offset
        // that passes the version and header checks.
        refined = true;
        // Only the refinement is refused here. The search goes on, since the plain decodes of
        // other offsets and orientations do not need one.
        if (refinements >= max_refinements) {
          limited = true;
          continue;
        }
        ++refinements;
        const std::vector<std::size_t> positions = qr::alignment_positions(version);
        if (positions.size() < 2) continue;
        const float s = static_cast<float>(positions[1]) + 0.5f;
        const float nf = static_cast<float>(n);
        // The affine map rests on one small finder, so a 1% error in u already shifts the far side
        // of a 45-module symbol by about 0.4 module. Alignment patterns further out correct this.
        // For version 7, with s = 22.5, they are expected at (22.5, 6.5), (22.5, 38.5) and (38.5,
        // 38.5).
        const std::array<PointF, 3> predicted{project(t, s, 6.5f), project(t, s, nf - 6.5f),
                                              project(t, nf - 6.5f, nf - 6.5f)};
        std::array<std::vector<PointF>, 3> found;
        for (std::size_t i = 0; i < 3; ++i) {
          found[i] = alignment(image, width, height, predicted[i], u, v);
          // Two candidates per pattern bound the combinations to 2 x 2 x 2 = 8 transforms, hence
          // 24 decodes over the three offsets. If one pattern has no candidate, there is no
          // transform at all.
          if (found[i].size() > 2) found[i].resize(2);
        }
        std::vector<Homography> transforms;
        for (const PointF& p0 : found[0])
          for (const PointF& p1 : found[1])
            for (const PointF& p2 : found[2])
              if (auto m = homography({PointF{nf - 3.5f, 3.5f}, PointF{s, 6.5f}, PointF{s, nf - 6.5f},
                                       PointF{nf - 6.5f, nf - 6.5f}},
                                      {c, p0, p1, p2}))
                transforms.push_back(*m);
        // The offset is the outer loop, so all transforms are tried unshifted before a shifted one
        // spends an attempt.
        for (const float ro : offsets) {
          for (const Homography& m : transforms) {
            if (auto symbol = decode_transform(image, width, height, support, ro, n, m, attempts, limited))
              return symbol;
            if (attempts > max_attempts - 1) return std::nullopt;
          }
        }
      }
    }
  }
  return std::nullopt;
}

bool recover(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
             std::span<const Finder> finders, std::vector<Detection>& detections, std::vector<Finder>& used,
             std::size_t& attempts, std::size_t& refinements) {
  bool limited = false;
  if (!image_fits(image, width, height)) return false;
  for (const Finder& finder : finders) {
    if (near_used(finder, used)) continue;
    if (finder.quad) {
      const Polygon& stone = *finder.quad;
      const std::size_t support = finder.hits;
      // Tries the centre stone without refinement first, leaving the few refinements to the larger
      // quads below.
      std::optional<Recovered> symbol =
          recover_geometry(image, width, height, support, 3.0f, stone, attempts, limited, refinements, false);
      std::optional<Polygon> ring_quad;
      // One module along the stone's sides: two opposite sides of 3 modules are summed, hence the
      // sixth.
      const PointF u = times(add(sub(stone[1], stone[0]), sub(stone[2], stone[3])), 1.0f / 6.0f);
      const PointF v = times(add(sub(stone[3], stone[0]), sub(stone[2], stone[1])), 1.0f / 6.0f);
      const PointF c = mean(stone);
      if (!symbol && attempts <= max_attempts - 1) {
        ring_quad = ring::ring_square_quad(image, width, height, c, u, v);
        if (ring_quad)
          symbol = recover_geometry(image, width, height, support, 7.0f, *ring_quad, attempts, limited, refinements,
                                    true);
      }
      std::optional<Polygon> probe_quad;
      // Without a ring quad this stage runs even when the attempts are spent; a decode it then
      // asks for is refused and sets limited.
      if (!symbol && (!ring_quad || attempts <= max_attempts - 1)) {
        // A dark component through the ring, outlined directly.
        const float r = std::max(std::hypot(u.x, u.y), std::hypot(v.x, v.y));
        // Half the diagonal of a 7-module square is about 4.95 modules, so 5 modules plus a margin
        // hold the ring at any rotation.
        const float reach = std::ceil(5.0f * r + 3.0f);
        const auto clamp_low = [](float value) { return quorvel::numeric::saturate<std::size_t>(std::max(value, 0.0f)); };
        const component_geometry::Window window{
            clamp_low(c.x - reach), clamp_low(c.y - reach),
            std::min(clamp_low(c.x + reach + 1.0f), width), std::min(clamp_low(c.y + reach + 1.0f), height)};
        // The ring covers 7 x 7 - 5 x 5 = 24 square modules. At r = 2 that is 96 pixels, and the
        // limits accept 48 to 160.
        const component_geometry::AreaLimits limits{12.0f * r * r, 40.0f * r * r};
        // The ring lies between 2.5 and 3.5 modules from the centre, so 3 modules hits its middle.
        // One probe per side lets another side serve when one reads light.
        const PointF probes[4] = {sub(c, times(v, 3.0f)), add(c, times(u, 3.0f)), add(c, times(v, 3.0f)),
                                  sub(c, times(u, 3.0f))};
        if (std::isfinite(r) && window.x0 < window.x1 && window.y0 < window.y1) {
          for (const PointF& p : probes) {
            const auto index = pixel_index(p, width, height);
            if (!index || image[*index] == 0) continue;
            auto outline = component_geometry::outline(image, width, *index % width, *index / width, window, limits);
            if (!outline) continue;
            probe_quad = dm_detect::quad(std::move(*outline));
            if (probe_quad) break;
          }
        }
        if (probe_quad)
          symbol = recover_geometry(image, width, height, support, 7.0f, *probe_quad, attempts, limited,
                                    refinements, true);
      }
      if (!symbol && (!probe_quad || attempts <= max_attempts - 1))
        symbol = recover_geometry(image, width, height, support, 3.0f, stone, attempts, limited, refinements, true);

      if (symbol) {
        detections.push_back(std::move(symbol->detection));
        used.push_back(finder);
        // Also claims the symbol's other finders, matched within two of their own module sizes of
        // a projected centre, so that they are not tried again as top-right finders.
        for (const Finder& other : finders) {
          const bool close = std::any_of(symbol->finder_centres.begin(), symbol->finder_centres.end(),
                                         [&](const PointF& p) {
                                           return std::hypot(other.x - p.x, other.y - p.y) < 2.0f * other.module;
                                         });
          if (close && !near_used(other, used)) used.push_back(other);
        }
      }
    }
    if (attempts > max_attempts - 1) return limited;
  }
  return limited;
}

}  // namespace single

namespace ring {

std::optional<Polygon> ring_square_quad(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                        PointF centre, PointF u, PointF v) {
  if (!image_fits(image, width, height)) return std::nullopt;
  // Checked before the conversions to integers further down, which are undefined for non-finite
  // values.
  if (!(std::isfinite(centre.x) && std::isfinite(centre.y) && std::isfinite(u.x) && std::isfinite(u.y) &&
        std::isfinite(v.x) && std::isfinite(v.y)))
    return std::nullopt;
  const double m = std::max(std::hypot(static_cast<double>(u.x), static_cast<double>(u.y)),
                            std::hypot(static_cast<double>(v.x), static_cast<double>(v.y)));
  if (!(std::isfinite(m) && m > 0.0)) return std::nullopt;
  const double reach = std::ceil(5.0 * m) + 3.0;
  if (reach > static_cast<double>(std::min(width, height))) return std::nullopt;
  const auto r = static_cast<long long>(reach);
  const long long ix = static_cast<long long>(std::floor(centre.x)), iy = static_cast<long long>(std::floor(centre.y));
  const long long x0 = ix - r, y0 = iy - r, x1 = ix + r, y1 = iy + r;
  // The window must lie wholly inside the image; it is not clipped. The fill below relies on this
  // when it indexes pixels without further checks.
  if (x0 < 0 || y0 < 0 || x1 >= static_cast<long long>(width) || y1 >= static_cast<long long>(height))
    return std::nullopt;
  const std::size_t span = static_cast<std::size_t>(2 * r + 1);
  const double limit = std::ceil(40.0 * m * m);
  const PointF seeds[4] = {sub(centre, times(v, 3.0f)), add(centre, times(u, 3.0f)), add(centre, times(v, 3.0f)),
                           sub(centre, times(u, 3.0f))};
  std::vector<std::uint8_t> visited;
  std::vector<std::size_t> stack;
  std::vector<std::pair<long long, long long>> pixels;
  for (const PointF& seed : seeds) {
    const double fx = std::floor(static_cast<double>(seed.x)), fy = std::floor(static_cast<double>(seed.y));
    if (!(fx >= static_cast<double>(x0) && fx <= static_cast<double>(x1) && fy >= static_cast<double>(y0) &&
          fy <= static_cast<double>(y1)))
      continue;
    const long long sx = static_cast<long long>(fx), sy = static_cast<long long>(fy);
    const auto at = [&](long long x, long long y) {
      return image[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
    };
    if (at(sx, sy) == 0) continue;
    // Cleared for every dark seed, because a seed starts a component of its own.
    visited.assign(span * span, 0);
    stack.clear();
    pixels.clear();
    const auto cell = [&](long long x, long long y) {
      return static_cast<std::size_t>(y - y0) * span + static_cast<std::size_t>(x - x0);
    };
    visited[cell(sx, sy)] = 1;
    stack.push_back(cell(sx, sy));
    bool rejected = false;
    while (!stack.empty() && !rejected) {
      const std::size_t k = stack.back();
      stack.pop_back();
      const long long x = x0 + static_cast<long long>(k % span), y = y0 + static_cast<long long>(k / span);
      pixels.emplace_back(x, y);
      // A ring fits inside the window without touching its border, so a component that does touch
      // it runs on into other dark areas. The size limit also ends the fill early on large areas.
      if (x == x0 || y == y0 || x == x1 || y == y1 || static_cast<double>(pixels.size()) > limit) {
        rejected = true;
        break;
      }
      // Only the four direct neighbours count, so dark areas that touch at a corner stay separate.
      const long long nx[4] = {x + 1, x - 1, x, x};
      const long long ny[4] = {y, y, y + 1, y - 1};
      for (int i = 0; i < 4; ++i) {
        if (nx[i] < x0 || nx[i] > x1 || ny[i] < y0 || ny[i] > y1) continue;
        const std::size_t q = cell(nx[i], ny[i]);
        if (visited[q] || at(nx[i], ny[i]) == 0) continue;
        // Marked when pushed rather than when popped; otherwise a pixel could be stacked twice and
        // inflate the count used for area and scale.
        visited[q] = 1;
        stack.push_back(q);
      }
    }
    if (rejected) continue;
    const double count = static_cast<double>(pixels.size());
    if (count < 12.0 * m * m || count > 40.0 * m * m) continue;
    double mx = 0.0, my = 0.0;
    for (const auto& [x, y] : pixels) mx += static_cast<double>(x) + 0.5, my += static_cast<double>(y) + 0.5;
    mx /= count, my /= count;
    // The component's centroid must be within one module of the expected centre, which turns away
    // a shape of fitting area that lies off to one side.
    if (std::hypot(mx - static_cast<double>(centre.x), my - static_cast<double>(centre.y)) > m) continue;
    double a = 0.0, b = 0.0;
    for (const auto& [x, y] : pixels) {
      const double dx = static_cast<double>(x) + 0.5 - mx, dy = static_cast<double>(y) + 0.5 - my;
      // a and b sum the real and imaginary parts of (dx + i dy) to the fourth power. That power is
      // unchanged by quarter turns, so the sides of a square reinforce each other and the sum's
      // angle gives its rotation.
      a += dx * dx * dx * dx - 6.0 * dx * dx * dy * dy + dy * dy * dy * dy;
      b += 4.0 * dx * dy * (dx * dx - dy * dy);
    }
    const double pi = 3.14159265358979323846;
    // An upright square has its corners on the diagonals, which makes a negative and b about 0.
    // atan2 then gives pi, (pi + pi) / 4 is pi / 2, and the remainder is 0. A result just under pi
    // / 2 describes nearly the same square with its corners renumbered, which recover_geometry
    // covers by trying all four.
    const double theta = std::fmod((std::atan2(b, a) + pi) / 4.0, pi / 2.0);
    // Pixels per module from the ring's area of 24 modules: 96 pixels give 2.
    const double s = std::sqrt(count / 24.0);
    const double cs = std::cos(theta), sn = std::sin(theta);
    Polygon quad;
    // Corners in order around the square, as recover_geometry needs. With theta 0, s = 2 and
    // centroid (20, 20), the first is (13, 13).
    const double px[4] = {-3.5, 3.5, 3.5, -3.5}, py[4] = {-3.5, -3.5, 3.5, 3.5};
    for (int i = 0; i < 4; ++i)
      quad[i] = {static_cast<float>(mx + s * (cs * px[i] - sn * py[i])),
                 static_cast<float>(my + s * (sn * px[i] + cs * py[i]))};
    return quad;
  }
  return std::nullopt;
}

}  // namespace ring

}  // namespace barcode_multiformat::qr_detect
