/*
 * Reads QR symbols of which just two finder patterns were found, by guessing where the third lies.
 * recover ranks the usable finders by how well the image matches the 7 x 7 pattern, then tries
 * pairs of them. For each pair it estimates the symbol's size from the distance, places the
 * missing corner in six ways and builds up to two transforms per placement, one from the centres
 * and one refitted to the stone corners. Each transform must pass a header test before a full grid
 * is sampled and decoded, as read and then mirrored. A decoded pair joins the used list, which
 * keeps later pairs off the same finders.
 */
#include "multiformat/qr_detect/partial.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "common/numeric.hpp"
#include "multiformat/qr/format.hpp"
#include "multiformat/qr/matrix.hpp"
#include "multiformat/qr/payload.hpp"
#include "multiformat/qr_detect/detect.hpp"

namespace barcode_multiformat::qr_detect::partial {

namespace {

PointF add(PointF a, PointF b) { return {a.x + b.x, a.y + b.y}; }
PointF sub(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
PointF half(PointF a) { return {a.x * 0.5f, a.y * 0.5f}; }
// A quarter turn one way and the other (image axes, y down).
PointF rot(PointF a) { return {-a.y, a.x}; }
PointF rot_back(PointF a) { return {a.y, -a.x}; }

// Least-squares fit of the eight coefficients to the point pairs, in normalised 64-bit
// coordinates (module / n, image / max(width, height)).
std::optional<Homography> refit(const std::array<PointF, 8>& modules, const std::array<PointF, 8>& points,
                                std::size_t n, std::size_t width, std::size_t height) {
  // Each pair gives two linear equations: x (h6 u + h7 v + 1) = h0 u + h1 v + h2, and the same for
  // y with h3 to h5. Scaling by n and the image's longer side keeps the terms of similar size, so
  // the fixed pivot limit below means the same for small and large symbols.
  const double sn = static_cast<double>(n);
  const double si = static_cast<double>(std::max(width, height));
  double a[8][9] = {};
  for (std::size_t i = 0; i < 8; ++i) {
    const double u = static_cast<double>(modules[i].x) / sn, v = static_cast<double>(modules[i].y) / sn;
    const double x = static_cast<double>(points[i].x) / si, y = static_cast<double>(points[i].y) / si;
    const double rows[2][9] = {{u, v, 1.0, 0.0, 0.0, 0.0, -x * u, -x * v, x},
                               {0.0, 0.0, 0.0, u, v, 1.0, -y * u, -y * v, y}};
    // Sums the normal equations: columns 0 to 7 hold the 8 x 8 matrix and column 8 the right-hand
    // side, so the sixteen equations shrink to eight.
    for (const auto& row : rows)
      for (std::size_t r = 0; r < 8; ++r)
        for (std::size_t c = 0; c < 9; ++c) a[r][c] += row[r] * row[c];
  }
  // Gauss-Jordan elimination with row pivoting. It clears each column above and below the pivot,
  // so no back substitution is needed and column 8 ends up holding the solution.
  for (std::size_t k = 0; k < 8; ++k) {
    std::size_t pivot_row = k;
    double best = std::fabs(a[k][k]);
    for (std::size_t r = k + 1; r < 8; ++r) {
      const double value = std::fabs(a[r][k]);
      if (value >= best) {
        best = value;
        pivot_row = r;
      }
    }
    // Written so that a NaN pivot is refused along with one that is too small, as when the points
    // do not determine a transform.
    if (!(best >= 1e-11)) return std::nullopt;
    if (pivot_row != k)
      for (std::size_t j = 0; j < 9; ++j) std::swap(a[k][j], a[pivot_row][j]);
    const double pivot = a[k][k];
    for (std::size_t j = k; j < 9; ++j) a[k][j] /= pivot;
    for (std::size_t r = 0; r < 8; ++r) {
      if (r == k) continue;
      const double f = a[r][k];
      for (std::size_t j = k; j < 9; ++j) a[r][j] -= f * a[k][j];
    }
  }
  double h[8];
  for (std::size_t i = 0; i < 8; ++i) h[i] = a[i][8];
  // Undoes the scaling: the numerator terms in u and v take si / sn, the offsets si and the
  // denominator terms 1 / sn. The result maps plain module coordinates to pixels, as project is
  // given them elsewhere here.
  h[0] *= si / sn, h[1] *= si / sn, h[3] *= si / sn, h[4] *= si / sn;
  h[2] *= si, h[5] *= si;
  h[6] /= sn, h[7] /= sn;
  Homography out;
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<float>(h[i]);
  // Tested after narrowing, since a finite double can still overflow a float.
  for (const float value : out)
    if (!std::isfinite(value)) return std::nullopt;
  return out;
}

// The symbol's outer corners in the image, in the order (0, 0), (n, 0), (n, n), (0, n) of module
// coordinates.
Polygon polygon_of(const Homography& t, std::size_t n) {
  const float s = static_cast<float>(n);
  return {project(t, 0.0f, 0.0f), project(t, s, 0.0f), project(t, s, s), project(t, 0.0f, s)};
}

// A finder with its sort keys. The pointer refers into the caller's span, so that storage must not
// change while recover runs.
struct Candidate {
  const Finder* finder;
  std::size_t errors;
  std::size_t position;
};

}  // namespace

// Counts the modules of the 7 x 7 pattern that read wrongly, from 0 to 49. The stone's quad is
// taken as the square from -1.5 to 1.5 around the centre, and the transform carries this out to
// the whole pattern. Without a quad, a fitting image or a transform the answer is 49, the worst
// count, so such a finder ranks last.
std::size_t finder_errors(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                          const Finder& finder) {
  if (!finder.quad || !image_fits(image, width, height)) return 49;
  const Polygon& q = *finder.quad;
  const auto h = homography({PointF{-1.5f, -1.5f}, PointF{1.5f, -1.5f}, PointF{1.5f, 1.5f}, PointF{-1.5f, 1.5f}},
                            {q[0], q[1], q[2], q[3]});
  if (!h) return 49;
  std::size_t errors = 0;
  for (int r = -3; r <= 3; ++r) {
    for (int c = -3; c <= 3; ++c) {
      // Just the ring at distance 2 is light; the stone (0 and 1) and the outer ring (3) are dark.
      // Any reading other than dark counts as light.
      const bool expected = std::max(std::abs(c), std::abs(r)) != 2;
      const bool dark =
          module_at(image, width, height, project(*h, static_cast<float>(c), static_cast<float>(r))) == qr::Module::dark;
      if (dark != expected) ++errors;
    }
  }
  return errors;
}

// Module size from the stone's perimeter: four sides of three modules make 12, so a stone with
// sides of 15 pixels gives 60 / 12 = 5. Without a quad it is 0.
float pitch(const Finder& finder) {
  if (!finder.quad) return 0.0f;
  const Polygon& q = *finder.quad;
  float sum = 0.0f;
  for (std::size_t i = 0; i < 4; ++i) {
    const PointF d = sub(q[(i + 1) % 4], q[i]);
    sum += std::hypot(d.x, d.y);
  }
  return sum / 12.0f;
}

std::vector<std::uint8_t> sample_grid(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                      std::size_t n, const Homography& coefficients) {
  // n * n would overflow, so the result is an empty grid. An image that does not fit gives a grid
  // of n * n zeros instead.
  if (n != 0 && n > std::numeric_limits<std::size_t>::max() / n) return {};
  std::vector<std::uint8_t> grid(n * n, 0);
  if (!image_fits(image, width, height)) return grid;
  for (std::size_t i = 0; i < n * n; ++i) {
    // Row-major order, each module read at its centre: with n = 21, i = 22 is column 1, row 1 and
    // samples (1.5, 1.5).
    const float c = static_cast<float>(i % n) + 0.5f, r = static_cast<float>(i / n) + 0.5f;
    grid[i] = module_at(image, width, height, project(coefficients, c, r)) == qr::Module::dark ? 1 : 0;
  }
  return grid;
}

// Returns true when a limit cut the search short, either on the finders kept or on the transforms
// tried, and not whether something decoded. Detections already appended stay in either case.
bool recover(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
             std::span<const Finder> finders, std::vector<Detection>& detections, std::vector<Finder>& used,
             regions::Regions& regions) {
  if (!image_fits(image, width, height)) return false;
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < finders.size(); ++i) {
    const Finder& f = finders[i];
    if (f.hits < 2 || !f.quad || near_used(f, used)) continue;
    candidates.push_back({&f, 0, i});
  }
  if (candidates.size() < 2) return false;
  for (Candidate& c : candidates) c.errors = finder_errors(image, width, height, *c.finder);
  // Fewest pattern errors first, then most hits. The position settles ties, because std::sort does
  // not keep the order of equal elements and the cut below must not depend on that.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.errors != b.errors) return a.errors < b.errors;
    if (a.finder->hits != b.finder->hits) return a.finder->hits > b.finder->hits;
    return a.position < b.position;
  });
  const bool many = candidates.size() > max_pair_finders;
  if (many) candidates.resize(max_pair_finders);

  // The estimated version is tried first, then its neighbours outwards up to three away, so small
  // errors in pitch or distance are covered.
  constexpr int deltas[7] = {0, -1, 1, -2, 2, -3, 3};
  std::size_t counter = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    for (std::size_t j = i + 1; j < candidates.size(); ++j) {
      const Finder& fa = *candidates[i].finder;
      const Finder& fb = *candidates[j].finder;
      // Checked again for each pair, because an earlier pair may have decoded and added its
      // finders to used since the candidates were gathered.
      if (near_used(fa, used) || near_used(fb, used)) continue;
      const float pa = pitch(fa), pb = pitch(fb);
      const float ratio = pa / pb;
      // Written so that NaN ratios fail.
      if (!(ratio >= 0.6f && ratio <= 1.7f)) continue;
      const float p = (pa + pb) * 0.5f;
      const PointF a{fa.x, fa.y}, b{fb.x, fb.y};
      const float d = std::hypot(b.x - a.x, b.y - a.y);
      // Finder centres along a side are n - 7 modules apart, 14 in the smallest symbol of 21. The
      // limit of 10 leaves room for an imprecise pitch, and the negated form also refuses NaN.
      if (!(d >= 10.0f * p)) continue;

      bool decoded = false;
      for (const int delta : deltas) {
        for (int k = 0; k < 6 && !decoded; ++k) {
          PointF tl, tr, bl;
          // Which of the two known finders sits where: 0 = A, 1 = B, -1 = constructed.
          const Finder* known_tl = nullptr;
          const Finder* known_tr = nullptr;
          const Finder* known_bl = nullptr;
          // Cases 0 and 1 take the pair as the top side, 2 and 3 as the left side, 4 and 5 as the
          // diagonal from top right to bottom left. With y down, A = (0, 0) and B = (10, 0) in
          // case 0 put bl at (0, 10). In case 4, A = (10, 0) and B = (0, 10) have the midpoint (5,
          // 5) and half the turned difference (-5, -5), so tl is (0, 0).
          switch (k) {
            case 0: tl = a, tr = b, bl = add(a, rot(sub(b, a))), known_tl = &fa, known_tr = &fb; break;
            case 1: tl = b, tr = a, bl = add(b, rot(sub(a, b))), known_tl = &fb, known_tr = &fa; break;
            case 2: tl = a, tr = add(a, rot_back(sub(b, a))), bl = b, known_tl = &fa, known_bl = &fb; break;
            case 3: tl = b, tr = add(b, rot_back(sub(a, b))), bl = a, known_tl = &fb, known_bl = &fa; break;
            case 4: tl = add(half(add(a, b)), half(rot(sub(b, a)))), tr = a, bl = b, known_tr = &fa, known_bl = &fb; break;
            default: tl = add(half(add(a, b)), half(rot(sub(a, b)))), tr = b, bl = a, known_tr = &fb, known_bl = &fa; break;
          }
          // On the diagonal the distance is a side times the square root of 2, so it is divided
          // back to a side first.
          const float s = k < 4 ? 1.0f : 1.4142135f;
          // Solves n = 4 * version + 17 for the version, where n is the centre distance in modules
          // plus 7. For d = 110 and p = 5 that is 22 + 7 = 29 modules, and (29 - 17) / 4 gives
          // version 3.
          const int v0 = quorvel::numeric::round_saturate<int>(((d / s) / p + 7.0f - 17.0f) * 0.25f);
          const long version = static_cast<long>(v0) + delta;
          if (version < 1 || version > 40) continue;
          const std::size_t n = static_cast<std::size_t>(4 * version + 17);
          const float nf = static_cast<float>(n);
          // The fourth point completes the parallelogram, so this transform cannot express
          // perspective; the refit below can.
          const auto h0 = homography({PointF{3.5f, 3.5f}, PointF{nf - 3.5f, 3.5f}, PointF{nf - 3.5f, nf - 3.5f},
                                      PointF{3.5f, nf - 3.5f}},
                                     {tl, tr, sub(add(tr, bl), tl), bl});
          if (!h0) continue;

          // Refit on the stone corners of the two known finders.
          std::array<PointF, 8> module_points{};
          std::array<PointF, 8> image_points{};
          // Each placement sets exactly two of the three known pointers, so the loop below fills
          // all eight places.
          std::size_t pairs = 0;
          const std::pair<const Finder*, PointF> knowns[3] = {
              {known_tl, PointF{3.5f, 3.5f}}, {known_tr, PointF{nf - 3.5f, 3.5f}}, {known_bl, PointF{3.5f, nf - 3.5f}}};
          for (const auto& [finder, centre] : knowns) {
            if (!finder) continue;
            const std::array<PointF, 4> stone{PointF{centre.x - 1.5f, centre.y - 1.5f},
                                              PointF{centre.x + 1.5f, centre.y - 1.5f},
                                              PointF{centre.x + 1.5f, centre.y + 1.5f},
                                              PointF{centre.x - 1.5f, centre.y + 1.5f}};
            std::array<PointF, 4> expected;
            for (std::size_t c = 0; c < 4; ++c) expected[c] = project(*h0, stone[c].x, stone[c].y);
            const Polygon& quad = *finder->quad;
            std::array<PointF, 4> best_match = quad;
            float best = std::numeric_limits<float>::infinity();
            bool first = true;
            // The quad's starting corner and direction need not agree with the module axes, for
            // instance in a rotated symbol. All eight assignments (four starts, two directions)
            // are compared, and the one with the least squared distance to the corners h0 predicts
            // is kept. Reversed from rotation 1, the corners run 1, 0, 3, 2.
            for (std::size_t rotation = 0; rotation < 4; ++rotation) {
              for (int reversed = 0; reversed < 2; ++reversed) {
                std::array<PointF, 4> match;
                float sum = 0.0f;
                for (std::size_t c = 0; c < 4; ++c) {
                  const std::size_t index = reversed ? (rotation + 4 - c) % 4 : (rotation + c) % 4;
                  match[c] = quad[index];
                  const PointF e = sub(match[c], expected[c]);
                  sum += e.x * e.x + e.y * e.y;
                }
                if (first || sum < best) {
                  best = sum;
                  best_match = match;
                  first = false;
                }
              }
            }
            for (std::size_t c = 0; c < 4; ++c) {
              module_points[pairs] = stone[c];
              image_points[pairs] = best_match[c];
              ++pairs;
            }
          }
          const auto h1 = refit(module_points, image_points, n, width, height);

          // The centre-based transform goes first; the refit may be absent.
          std::array<std::optional<Homography>, 2> transforms{h0, h1};
          for (const auto& t : transforms) {
            if (!t) continue;
            // The budget covers all pairs of this call and is charged before the header test, so
            // rejected transforms count too.
            if (counter + 1 > max_candidates) return true;
            ++counter;
            auto sampler = [&](std::size_t x, std::size_t y) {
              return module_at(image, width, height,
                          project(*t, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f));
            };
            // Reads the image at the same module centres as sample_grid, which lets a wrong guess
            // be dropped before n * n modules are sampled.
            if (!qr::plausible_image_header(n, sampler)) continue;
            const std::vector<std::uint8_t> grid = sample_grid(image, width, height, n, *t);
            const Polygon polygon = polygon_of(*t, n);
            const std::size_t support = std::min(fa.hits, fb.hits);
            std::optional<qr::Payload> payload = qr::decode_matrix(grid, n);
            if (!payload) {
              if (const auto score = qr::localization_score(grid, n))
                regions.add(format::name_of<format::qr_code>, polygon, support, *score);
              // A mirrored symbol has its rows and columns exchanged. The polygon stays as
              // computed, since the area in the image is the same.
              const std::vector<std::uint8_t> mirror = transposed(grid, n);
              payload = qr::decode_matrix(mirror, n);
              if (!payload) {
                if (const auto score = qr::localization_score(mirror, n))
                  regions.add(format::name_of<format::qr_code>, polygon, support, *score);
                continue;
              }
            }
            // Both finders are marked before the search goes on, so the near_used test above skips
            // the pairs that would read this symbol again.
            used.push_back(fa);
            used.push_back(fb);
            Detection det;
            det.bytes = std::move(payload->bytes);
            det.structured_append = std::move(payload->structured_append);
            det.reader_initialization = false;
            det.format = format::name_of<format::qr_code>;
            det.text = std::move(payload->text);
            det.polygon = polygon;
            det.support = support;
            det.error = static_cast<float>(payload->corrected);
            det.gs1 = payload->gs1;
            detections.push_back(std::move(det));
            // Ends the placement loop through its condition and the version loop through the break
            // after it; the search then goes on with the next pair.
            decoded = true;
            break;
          }
        }
        if (decoded) break;
      }
    }
  }
  return many;
}

}  // namespace barcode_multiformat::qr_detect::partial
