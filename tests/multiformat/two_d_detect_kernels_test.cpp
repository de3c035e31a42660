// The 2D detectors' faster helpers against plain forms written here: the inline bit count
// against std::popcount, the convex hull's key sort against a hull built with a plain
// comparison sort (random input with repeats, signed zeros, infinities and NaNs), and the
// MaxiCode frame alignment score and grid against module-by-module lookups, and the component outline
// against a pixel-by-pixel flood fill, the Data Matrix L-edge counts against a
// sample-by-sample count, and the enclosing quad against one that makes every corner of
// every ordered pair of lines, the QR alignment search against a position-by-position
// count over every cell, and the MaxiCode centre search against one that reads every cross.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "common/bit_count.hpp"
#include "common/numeric.hpp"
#include "multiformat/component_geometry/outline.hpp"
#include "multiformat/dm_detect/detect.hpp"
#include "multiformat/dm_detect/geometry.hpp"
#include "multiformat/maxicode_detect/detect.hpp"
#include "multiformat/qr_detect/alignment.hpp"
#include "tests/multiformat/plain_forms.hpp"

namespace two_d_detect_kernels_test {

namespace bm = barcode_multiformat;
namespace dd = barcode_multiformat::dm_detect;
namespace md = barcode_multiformat::maxicode_detect;
namespace qd = barcode_multiformat::qr_detect;

namespace {

// The fixed words cover the edges: no bit, the lowest bit alone, the top bit alone, all bits, and
// both alternating patterns. The random words are shifted right by 0 to 31 places, so short words
// with empty high bits turn up as often as full ones.
TEST(TwoDDetectKernels, BitCountMatchesPopcount) {
  std::mt19937 rng(7);
  std::vector<std::uint32_t> words = {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x55555555u, 0xAAAAAAAAu};
  for (int i = 0; i < 20000; ++i) words.push_back(static_cast<std::uint32_t>(rng()) >> (rng() % 32));
  for (const std::uint32_t w : words)
    ASSERT_EQ(quorvel::bits::count_ones(w), static_cast<unsigned>(std::popcount(w))) << w;
}

// Maps a float to an integer whose signed order is a total order, so the sort below stays well
// defined even with NaNs. Flipping the 31 low bits of a negative value makes larger magnitudes
// sort lower: -0.0f is 0x80000000 and becomes -1, just before +0.0f at 0. NaNs land beyond the
// infinity of their own sign.
std::int32_t plain_key(float v) {
  std::int32_t bits;
  // Copying the bytes reads the float's bit pattern without breaking the aliasing rules.
  std::memcpy(&bits, &v, 4);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}

// The hull as the monotone chain over points sorted with a plain comparator.
std::vector<bm::PointF> plain_hull(std::vector<bm::PointF> points) {
  if (points.size() < 2) return points;
  // The key is one-to-one on bit patterns, so two points that tie are bit for bit the same and
  // their relative order cannot show in the result.
  std::stable_sort(points.begin(), points.end(), [](bm::PointF p, bm::PointF q) {
    if (plain_key(p.x) != plain_key(q.x)) return plain_key(p.x) < plain_key(q.x);
    return plain_key(p.y) < plain_key(q.y);
  });
  // Repeats are dropped with float equality against the last kept point. Zeros of either sign
  // therefore count as equal, and the negative one, sorted first, survives when the two are
  // neighbours. A point with a NaN equals nothing, so its repeats all stay.
  std::vector<bm::PointF> kept{points[0]};
  for (std::size_t i = 1; i < points.size(); ++i)
    if (!(points[i].x == kept.back().x && points[i].y == kept.back().y)) kept.push_back(points[i]);
  // Three or fewer kept points come back in sorted order, without a turn test, so three points on
  // a line all remain.
  if (kept.size() < 4) return kept;
  std::vector<bm::PointF> chain;
  // First pass, in sorted order: a middle point goes when the turn through it is zero or negative,
  // which also removes points inside a straight run. A NaN turn fails the comparison and removes
  // nothing.
  for (const bm::PointF p : kept) {
    while (chain.size() >= 2 && dd::turn(chain[chain.size() - 2], chain.back(), p) <= 0.0f) chain.pop_back();
    chain.push_back(p);
  }
  // The return pass may only remove points it added itself. Popping while the size exceeds this
  // mark keeps the last point of the first pass in place.
  const std::size_t lower = chain.size();
  // The index is lowered before the body runs, so this pass starts at the second to last point,
  // the last one being on the chain already, and ends at index 0 without the unsigned counter
  // wrapping inside the body.
  for (std::size_t i = kept.size() - 1; i-- > 0;) {
    while (chain.size() > lower && dd::turn(chain[chain.size() - 2], chain.back(), kept[i]) <= 0.0f) chain.pop_back();
    chain.push_back(kept[i]);
  }
  // The return pass ends by adding the first point again; it must go, or the hull would hold it
  // twice.
  chain.pop_back();
  return chain;
}

// Compares bytes rather than values: +0.0f and -0.0f differ here, and NaNs with the same bits
// match, which float equality would get the other way round. The empty case returns early so that
// memcmp is not handed the data pointer of an empty vector.
bool same_bits(const std::vector<bm::PointF>& a, const std::vector<bm::PointF>& b) {
  if (a.size() != b.size()) return false;
  return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(bm::PointF)) == 0;
}

// Random point sets go through both hulls and must agree in count, order and bits. The set size
// starts at 0, so the early returns for tiny inputs are covered too.
TEST(TwoDDetectKernels, HullMatchesPlainSort) {
  std::mt19937 rng(11);
  // The last two values are subnormal: not zero, but smaller than any normal float, so code that
  // flushed them to zero would order them differently.
  const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(), 1e-40f, -1e-40f};
  for (int round = 0; round < 3000; ++round) {
    const std::size_t n = rng() % 60;
    const int kind = round % 4;
    std::vector<bm::PointF> points;
    for (std::size_t i = 0; i < n; ++i) {
      // The kind picks the coordinate's source. Kind 3 mixes in a special value about one time in
      // six and otherwise falls through to the same arbitrary floats as kind 2.
      auto coordinate = [&] {
        if (kind == 3 && rng() % 6 == 0) return specials[rng() % 8];
        // Few distinct values (many repeats and collinear runs), half pixels as outlines
        // give, or arbitrary floats of both signs.
        if (kind == 0) return static_cast<float>(rng() % 8) - 3.0f;
        // Gives 0.5 to 199.5 in whole steps.
        if (kind == 1) return static_cast<float>(rng() % 200) + 0.5f;
        return std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(rng);
      };
      const float x = coordinate();
      points.push_back({x, coordinate()});
      // Repeats about one point in five exactly, so that duplicates also occur among arbitrary
      // floats, where they would hardly arise by chance.
      if (rng() % 5 == 0) points.push_back(points.back());
    }
    ASSERT_TRUE(same_bits(dd::hull(points), plain_hull(points))) << round;
  }
}

// The alignment score point by point: module (row, column) sits at u = column - 14 (half a
// module more on odd rows), v = (row - 16) sqrt(3) / 2.
std::size_t plain_alignment(const std::vector<std::uint8_t>& bits, std::size_t width, std::size_t height,
                            const std::array<float, 8>& k) {
  // Maps a module position through the eight coefficients (the ninth is fixed at 1) and reads the
  // pixel there. With k = {2, 0, 50, 0, 2, 40, 0, 0}, the position u = 0, v = 0 reads pixel (50,
  // 40).
  auto read = [&](float u, float v) -> std::optional<std::uint8_t> {
    const float w = k[6] * u + k[7] * v + 1.0f;
    const float x = (k[0] * u + k[1] * v + k[2]) / w, y = (k[3] * u + k[4] * v + k[5]) / w;
    // Written as a negated "inside" so that NaN, from the coefficients or from a zero divided by
    // zero, counts as outside. The test has to come before the casts, because converting a NaN or
    // an out-of-range float to an integer is undefined.
    if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(width) && y < static_cast<float>(height)))
      return std::nullopt;
    return bits[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
  };
  // Each module is compared with four points 0.3 of a unit away along the two axes, so the score
  // can reach at most 33 * 30 * 4 = 3960.
  const float offsets[4][2] = {{-0.3f, 0.0f}, {0.3f, 0.0f}, {0.0f, -0.3f}, {0.0f, 0.3f}};
  std::size_t score = 0;
  for (std::size_t row = 0; row < 33; ++row)
    for (std::size_t column = 0; column < 30; ++column) {
      const float u = (static_cast<float>(column) - 14.0f) + (row % 2 == 1 ? 0.5f : 0.0f);
      const float v = (static_cast<float>(row) - 16.0f) * 0.8660254f;
      const auto centre = read(u, v);
      // A module whose centre falls outside adds nothing, even if some of its four neighbours
      // would be inside.
      if (!centre) continue;
      for (const auto& o : offsets) {
        const auto bit = read(u + o[0], v + o[1]);
        // The raw values are compared, so 1 and 2 do not agree although both are nonzero. A
        // neighbour outside the image is no match either.
        if (bit && *bit == *centre) ++score;
      }
    }
  return score;
}

// Checks the score and the sampled grid on the same random frames, since both depend on the same
// mapping and border rules.
TEST(TwoDDetectKernels, MaxiCodeAlignmentMatchesPointByPoint) {
  std::mt19937 rng(5);
  for (int round = 0; round < 400; ++round) {
    const std::size_t width = 20 + rng() % 300, height = 20 + rng() % 300;
    std::vector<std::uint8_t> bits(width * height);
    // Blocks of a few pixels, so that neighbouring points often agree; values 0 to 2.
    const std::size_t block = 1 + rng() % 6;
    for (std::size_t y = 0; y < height; ++y)
      for (std::size_t x = 0; x < width; ++x)
        bits[y * width + x] = static_cast<std::uint8_t>(((x / block) * 7 + (y / block) * 13 + rng() % 3) % 3);
    const float unit = std::uniform_real_distribution<float>(0.5f, 8.0f)(rng);
    const float angle = std::uniform_real_distribution<float>(0.0f, 6.2831853f)(rng);
    // A third without perspective terms, some of them negative zeros.
    const float tilt = round % 3 == 0 ? 0.0f : 0.01f;
    // A rotation by the angle scaled to unit pixels per module, with the frame's origin up to 50
    // pixels outside the image so that many frames are partly cut off. With u within 15.8, v
    // within 14.2 and a tilt of at most 0.01, the divisor stays at about 0.7 or more.
    std::array<float, 8> k{unit * std::cos(angle),
                           -unit * std::sin(angle),
                           std::uniform_real_distribution<float>(-50.0f, static_cast<float>(width) + 50.0f)(rng),
                           unit * std::sin(angle),
                           unit * std::cos(angle),
                           std::uniform_real_distribution<float>(-50.0f, static_cast<float>(height) + 50.0f)(rng),
                           std::uniform_real_distribution<float>(-tilt, tilt)(rng),
                           std::uniform_real_distribution<float>(-tilt, tilt)(rng)};
    // These rounds are all multiples of 3, so their perspective terms were zero already; this only
    // sets the sign of both zeros.
    if (round % 6 == 3) k[6] = k[7] = -0.0f;
    // A NaN here makes every divisor NaN, so each module counts as outside: the score is 0 and the
    // grid is all zeros.
    if (round % 50 == 7) k[6] = std::numeric_limits<float>::quiet_NaN();
    // An infinite x offset also puts every module outside, this time through the upper bound
    // check.
    if (round % 50 == 9) k[2] = std::numeric_limits<float>::infinity();
    ASSERT_EQ(md::frame_alignment(bits, width, height, k), plain_alignment(bits, width, height, k)) << round;
    // The grid sampled module by module.
    const auto grid = md::frame_grid(bits, width, height, k);
    for (std::size_t row = 0; row < 33; ++row)
      for (std::size_t column = 0; column < 30; ++column) {
        const float u = (static_cast<float>(column) - 14.0f) + (row % 2 == 1 ? 0.5f : 0.0f);
        const float v = (static_cast<float>(row) - 16.0f) * 0.8660254f;
        const float w = k[6] * u + k[7] * v + 1.0f;
        const float x = (k[0] * u + k[1] * v + k[2]) / w, y = (k[3] * u + k[4] * v + k[5]) / w;
        const bool inside = x >= 0.0f && y >= 0.0f && x < static_cast<float>(width) && y < static_cast<float>(height);
        // Unlike the score, which skips such modules, the grid holds 0 for a module outside the
        // image.
        const std::uint8_t expected =
            inside ? bits[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] : 0;
        ASSERT_EQ(grid[row * 30 + column], expected) << round << " " << row << " " << column;
      }
  }
}

// The outline by a pixel-by-pixel 4-connected fill with a visited map.
std::optional<std::vector<bm::PointF>> plain_outline(const std::vector<std::uint8_t>& image, std::size_t width,
                                                     std::size_t sx, std::size_t sy,
                                                     bm::component_geometry::Window w,
                                                     bm::component_geometry::AreaLimits limits) {
  // The window is half open, and the seed must have at least one pixel of it on every side. A seed
  // on the border could not give an outline in any case.
  if (!(w.x0 < sx && w.y0 < sy && sx + 1 < w.x1 && sy + 1 < w.y1)) return std::nullopt;
  const std::uint8_t value = image[sy * width + sx];
  std::vector<std::uint8_t> visited(image.size(), 0);
  // Each row starts with its minimum at the window's right end and its maximum at the left, so a
  // row the fill never reaches keeps min > max and is skipped when the corners are made.
  std::vector<std::size_t> row_min(w.y1, w.x1), row_max(w.y1, w.x0);
  std::vector<std::pair<std::size_t, std::size_t>> stack{{sx, sy}};
  std::size_t count = 0;
  auto open = [&](std::size_t x, std::size_t y) { return !visited[y * width + x] && image[y * width + x] == value; };
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    // A pixel can be pushed by several neighbours before it is first taken off the stack, so it is
    // tested on leaving the stack. That keeps the count to one per pixel.
    if (!open(x, y)) continue;
    // Any pixel of the component on the window's border gives nothing.
    if (x == w.x0 || y == w.y0 || x + 1 == w.x1 || y + 1 == w.y1) return std::nullopt;
    visited[y * width + x] = 1;
    ++count;
    row_min[y] = std::min(row_min[y], x);
    row_max[y] = std::max(row_max[y], x);
    // The border test above has passed, so all four neighbours lie inside the window: the
    // subtractions cannot wrap below zero, and no read leaves the image as long as the window lies
    // within it.
    stack.push_back({x - 1, y});
    stack.push_back({x + 1, y});
    stack.push_back({x, y - 1});
    stack.push_back({x, y + 1});
  }
  // Both limits are inclusive. The count is compared as a double because a float cannot hold every
  // whole number above 16777216.
  if (static_cast<double>(count) > static_cast<double>(limits.maximum)) return std::nullopt;
  if (static_cast<double>(count) < static_cast<double>(limits.minimum)) return std::nullopt;
  std::vector<bm::PointF> points;
  for (std::size_t r = w.y0; r < w.y1; ++r) {
    if (row_min[r] > row_max[r]) continue;
    // The right side is one past the last pixel, so the box covers whole pixels. Row 5 with
    // extremes 3 and 7 gives the corners (3, 5), (8, 5), (8, 6) and (3, 6). Holes and gaps between
    // the extremes do not matter.
    const float y = static_cast<float>(r), a = static_cast<float>(row_min[r]), b = static_cast<float>(row_max[r] + 1);
    points.push_back({a, y});
    points.push_back({b, y});
    points.push_back({b, y + 1.0f});
    points.push_back({a, y + 1.0f});
  }
  // This uses the library's own hull, so the test compares the fill and the row extents; the hull
  // itself is checked by HullMatchesPlainSort.
  return dd::hull(std::move(points));
}

// Runs both fills over noisy images with blobs, varying the seed, window and limits so that each
// reason for returning nothing occurs beside real outlines.
TEST(TwoDDetectKernels, OutlineMatchesPlainFill) {
  std::mt19937 rng(13);
  int found = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::size_t width = 3 + rng() % 90, height = 3 + rng() % 60;
    std::vector<std::uint8_t> image(width * height);
    // Noise of several densities in values 0 and 2 with a few 1s, and blobs of 1 with holes
    // and ragged edges; the seed is often inside a blob, the window often holds it.
    const unsigned density = rng() % 8;
    for (auto& p : image) p = rng() % 8 < density ? 2 : rng() % 16 == 0 ? 1 : 0;
    std::size_t sx = 0, sy = 0;
    for (int blob = 0; blob < 3; ++blob) {
      const std::size_t bx = rng() % width, by = rng() % height, bw = 1 + rng() % 40, bh = 1 + rng() % 30;
      const unsigned holes = rng() % 4;
      for (std::size_t y = by; y < std::min(height, by + bh); ++y)
        for (std::size_t x = bx; x < std::min(width, bx + bw); ++x)
          if (rng() % 16 >= holes) image[y * width + x] = 1;
      // The seed is the middle of the last blob drawn, clamped to the image because a blob may run
      // past its edge. A hole may still fall on it, in which case the fill follows the value found
      // there.
      sx = std::min(width - 1, bx + bw / 2);
      sy = std::min(height - 1, by + bh / 2);
    }
    bm::component_geometry::Window w{0, 0, width, height};
    if (round % 4 == 1) {
      const std::size_t ax = rng() % width, bx = rng() % width, ay = rng() % height, by = rng() % height;
      // Sorting the two random ends and adding 1 to the upper one gives a window that is never
      // empty and never leaves the image. It often excludes the seed or cuts through the
      // component.
      w = {std::min(ax, bx), std::min(ay, by), std::max(ax, bx) + 1, std::max(ay, by) + 1};
    }
    if (round % 4 == 2) {
      sx = rng() % width;
      sy = rng() % height;
    }
    // A third of the rounds have a practically unlimited maximum. In the others it can fall below
    // the minimum, and then no component qualifies.
    const bm::component_geometry::AreaLimits limits{static_cast<float>(rng() % 20),
                                                    round % 3 == 0 ? 1e9f : static_cast<float>(rng() % 600)};
    const auto fast = bm::component_geometry::outline(image, width, sx, sy, w, limits);
    const auto plain = plain_outline(image, width, sx, sy, w, limits);
    ASSERT_EQ(fast.has_value(), plain.has_value()) << round;
    if (fast) {
      ASSERT_TRUE(same_bits(*fast, *plain)) << round;
      ++found;
    }
  }
  // The cases are not all turned away.
  EXPECT_GT(found, 150);
}

// The edge counts sample by sample: 24 points at golden-ratio jittered places along each
// edge, on five lines inside it, the count stopping at 18 or when 15 (18 once 15 were seen on
// an earlier line) can no longer be reached.
std::array<std::size_t, 4> plain_edges(const std::vector<std::uint8_t>& image, std::size_t width, std::size_t height,
                                       const dd::Quad& quad) {
  std::array<std::size_t, 4> counts{};
  // The mean of the four corners; the direction from an edge's midpoint to it serves as "inward".
  bm::PointF m{};
  for (const bm::PointF p : quad) m = {m.x + p.x * 0.25f, m.y + p.y * 0.25f};
  std::array<bm::PointF, 4> inward{};
  std::array<float, 4> dist{};
  for (std::size_t e = 0; e < 4; ++e) {
    const bm::PointF mid{(quad[e].x + quad[(e + 1) % 4].x) * 0.5f, (quad[e].y + quad[(e + 1) % 4].y) * 0.5f};
    inward[e] = {m.x - mid.x, m.y - mid.y};
    dist[e] = std::hypot(inward[e].x, inward[e].y);
    // If any edge's midpoint is less than a pixel from the mean, or the distance is NaN, all four
    // counts are zero, not just that edge's. This also keeps the division by d below well defined.
    if (!(dist[e] >= 1.0f)) return {};
  }
  for (std::size_t e = 0; e < 4; ++e) {
    const bm::PointF p = quad[e], pq{quad[(e + 1) % 4].x - p.x, quad[(e + 1) % 4].y - p.y};
    const float d = dist[e];
    std::size_t& count = counts[e];
    // Three depths are fixed in pixels and two grow with the quad: at d = 48 they are 1.5 and 4
    // pixels.
    for (const float o : {0.25f, 0.75f, 1.5f, d / 32.0f, d / 12.0f}) {
      const bm::PointF shift{inward[e].x * (o / d), inward[e].y * (o / d)};
      // Once an earlier line has given 15, only 18 could bring a real gain, so later lines are
      // abandoned sooner.
      const std::size_t need = count >= 15 ? 18 : 15;
      std::size_t dark = 0;
      bool done = false;
      for (std::size_t k = 0; k < 24; ++k) {
        const float fk = static_cast<float>(k), golden = 0.381966f * fk;
        // The fractional part of k times the golden step moves the sample within its own 24th of
        // the edge, between 0.2 and 0.8 of it, so samples stay in order. For k = 3 the fraction is
        // 0.1459, which gives t = 3.2875 / 24 = 0.137.
        const float t = ((golden - static_cast<float>(static_cast<int>(golden))) * 0.6f + fk + 0.2f) / 24.0f;
        const float x = (p.x + pq.x * t) + shift.x, y = (p.y + pq.y * t) + shift.y;
        const bool inside = x >= 0.0f && y >= 0.0f && x < static_cast<float>(width) && y < static_cast<float>(height);
        if (inside && image[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] != 0) {
          if (++dark == 18) {
            count = std::max<std::size_t>(count, 18);
            done = true;
            break;
          }
        } else if (dark + (23 - k) < need) {
          // 23 - k samples are left. With a need of 15 the tenth light sample ends the line; with
          // 18 the seventh does. Samples outside the image count as light.
          break;
        }
      }
      if (done) break;
      // An abandoned line still offers the dark samples seen so far, so the result depends on
      // exactly where the line stopped. A faster version has to stop at the same sample to give
      // the same count.
      count = std::max(count, dark);
    }
  }
  return counts;
}

// Compares all four counts on random quads, most of them partly outside the image, and on squares
// fitted to a dark band.
TEST(TwoDDetectKernels, LBorderEdgesMatchSampleBySample) {
  std::mt19937 rng(17);
  std::size_t nonzero = 0;
  for (int round = 0; round < 2000; ++round) {
    const std::size_t width = 10 + rng() % 200, height = 10 + rng() % 200;
    // Dark stripes and blocks over noise, so that some edges run along dark lines.
    std::vector<std::uint8_t> image(width * height);
    const unsigned density = rng() % 9;
    for (auto& v : image) v = rng() % 8 < density ? 1 : 0;
    const std::size_t band = rng() % width;
    // The loop's limit draws a new random number at every x, so the band has a ragged right side.
    // Its first column is below any limit drawn and is therefore dark in every row.
    for (std::size_t y = 0; y < height; ++y)
      for (std::size_t x = band; x < std::min(width, band + 1 + rng() % 8); ++x) image[y * width + x] = 1;
    auto point = [&] {
      return bm::PointF{std::uniform_real_distribution<float>(-20.0f, static_cast<float>(width) + 20.0f)(rng),
                        std::uniform_real_distribution<float>(-20.0f, static_cast<float>(height) + 20.0f)(rng)};
    };
    dd::Quad q{point(), point(), point(), point()};
    if (round % 3 == 0) {
      // An axis-aligned square whose left edge lies on the band.
      const float x0 = static_cast<float>(band) + 0.5f, y0 = 2.0f, side = static_cast<float>(height) - 4.0f;
      // The first edge runs up the left side at band + 0.5. Its first line, 0.25 further in, still
      // falls in the band's solid column, so that edge reaches 18 at once.
      q = {bm::PointF{x0, y0 + side}, {x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}};
    }
    // A NaN corner makes the mean NaN, so the expected result is four zeros.
    if (round % 97 == 5) q[1].x = std::numeric_limits<float>::quiet_NaN();
    const auto fast = dd::l_border_edges(image, width, height, q);
    ASSERT_EQ(fast, plain_edges(image, width, height, q)) << round;
    // Counts from 1 to 17 come from lines that were abandoned or fell short, and these are the
    // ones that show a wrong stopping point. The test demands plenty of them.
    for (const std::size_t c : fast) nonzero += c > 0 && c < 18 ? 1 : 0;
  }
  EXPECT_GT(nonzero, 500u);
}

// The enclosing quad with each corner computed for both orders of its lines.
std::optional<dd::Quad> plain_enclosing_quad(std::span<const bm::PointF> points, bool& limited) {
  const std::size_t count = points.size();
  if (count < 4) return std::nullopt;
  std::vector<std::size_t> order(count);
  std::vector<float> length(count);
  for (std::size_t i = 0; i < count; ++i) {
    order[i] = i;
    const bm::PointF e = points[i], f = points[(i + 1) % count];
    const float len = std::hypot(f.x - e.x, f.y - e.y);
    // A NaN length would break the sort's ordering; -1 places such edges after every real length.
    length[i] = std::isnan(len) ? -1.0f : len;
  }
  // The sort is stable, so among equal lengths the earlier edge comes first. That decides which
  // edges survive the cut to 12.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) { return length[p] > length[q]; });
  if (count > 12) limited = true;
  const std::size_t m = std::min<std::size_t>(count, 12);
  order.resize(m);
  // Back to outline order, so that the increasing indices i < j < k < l below go once around the
  // polygon.
  std::sort(order.begin(), order.end());
  const std::vector<dd::EdgeLine> lines = dd::edge_lines(points, order, 0.0f);
  // A corner with a bit mask in which bit t is set when the point lies outside line t.
  struct Corner {
    bool exists = false;
    bm::PointF at;
    unsigned violations = 0;
  };
  Corner corners[12][12] = {};
  for (std::size_t r = 0; r < m; ++r)
    for (std::size_t s = 0; s < m; ++s) {
      if (r == s) continue;
      const dd::EdgeLine &lr = lines[r], &ls = lines[s];
      const float det = lr.a * ls.b - lr.b * ls.a;
      // Nearly parallel lines have no usable corner. The negated form rejects a NaN determinant as
      // well.
      if (!(std::fabs(det) >= 1e-5f)) continue;
      Corner& c = corners[r][s];
      c.exists = true;
      // Cramer's rule for a x + b y = c. Swapping the two lines negates numerator and determinant,
      // which gives the same value except when the numerator is zero: then the sign of the zero
      // can differ. That is why both orders are computed in full.
      c.at = {(ls.b * lr.c - lr.b * ls.c) / det, (lr.a * ls.c - lr.c * ls.a) / det};
      for (std::size_t t = 0; t < m; ++t)
        if (lines[t].a * c.at.x + lines[t].b * c.at.y < lines[t].c - 0.02f) c.violations |= 1u << t;
    }
  std::optional<dd::Quad> best;
  float best_area = 0.0f;
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = i + 1; j < m; ++j)
      for (std::size_t k = j + 1; k < m; ++k)
        for (std::size_t l = k + 1; l < m; ++l) {
          // Three corners take their lines in rising order, but the closing one takes l before i,
          // so its zeros can have the other sign than corners[i][l].
          const Corner* cs[4] = {&corners[i][j], &corners[j][k], &corners[k][l], &corners[l][i]};
          const unsigned own = (1u << i) | (1u << j) | (1u << k) | (1u << l);
          bool usable = true;
          for (const Corner* c : cs) usable = usable && c->exists && (c->violations & own) == 0;
          if (!usable) continue;
          float sum = 0.0f;
          for (std::size_t t = 0; t < 4; ++t) sum += cs[t]->at.x * cs[(t + 1) % 4]->at.y - cs[(t + 1) % 4]->at.x * cs[t]->at.y;
          const float area = sum * 0.5f;
          // The shoelace area has to be positive, which drops quads wound the other way, flat
          // ones, and those whose area is NaN.
          if (!(area > 0.0f)) continue;
          // The comparison is strict, so among equal areas the first combination in loop order
          // wins. Another search order would have to keep that choice.
          if (!best || area < best_area) {
            best = dd::Quad{cs[0]->at, cs[1]->at, cs[2]->at, cs[3]->at};
            best_area = area;
          }
        }
  return best;
}

// Both searches must agree on whether a quad exists, on the limited flag and on every bit of the
// corners, including the sign of a zero.
TEST(TwoDDetectKernels, EnclosingQuadMatchesBothOrders) {
  std::mt19937 rng(19);
  std::size_t found = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<bm::PointF> points;
    const std::size_t n = 4 + rng() % 20;
    const int kind = round % 4;
    for (std::size_t i = 0; i < n; ++i) {
      if (kind == 0) {
        // Small integers about the origin: many corners on an axis (zero numerators).
        points.push_back({static_cast<float>(static_cast<int>(rng() % 9) - 4), static_cast<float>(static_cast<int>(rng() % 9) - 4)});
      } else if (kind == 3 && i % 7 == 3) {
        // The NaN point spoils the two edges that meet in it when the raw order is used, which
        // exercises the -1 length.
        points.push_back({std::numeric_limits<float>::quiet_NaN(), 1.0f});
      } else {
        // At 1e30 a product of two coordinates overflows a float, so infinities and NaNs appear in
        // the line and area arithmetic.
        const float scale = kind == 2 ? 1e30f : 100.0f;
        points.push_back({std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng) * scale,
                          std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng) * scale});
      }
    }
    // Convex outlines as the candidates give, and the raw point order too.
    const std::vector<bm::PointF> polygon = round % 5 == 4 ? points : dd::hull(points);
    bool fast_limited = false, plain_limited = false;
    const auto fast = dd::enclosing_quad(polygon, fast_limited, 0.0f);
    const auto plain = plain_enclosing_quad(polygon, plain_limited);
    ASSERT_EQ(fast.has_value(), plain.has_value()) << round;
    ASSERT_EQ(fast_limited, plain_limited) << round;
    if (fast) {
      ASSERT_EQ(std::memcmp(fast->data(), plain->data(), sizeof(dd::Quad)), 0) << round;
      ++found;
    }
  }
  EXPECT_GT(found, 1000u);
}

// Both searches have to return the same centres in the same order, bit for bit.
TEST(TwoDDetectKernels, QrAlignmentMatchesPositionByPosition) {
  std::mt19937 rng(23);
  std::size_t found = 0;
  for (int round = 0; round < 300; ++round) {
    const std::size_t width = 30 + rng() % 150, height = 30 + rng() % 150;
    std::vector<std::uint8_t> image(width * height);
    const unsigned density = rng() % 9;
    for (auto& v : image) v = rng() % 8 < density ? 1 : 0;
    // A few drawn patterns (some damaged), axis-aligned blocks of module mp.
    const float module = std::uniform_real_distribution<float>(1.0f, 6.0f)(rng);
    // Truncated, but at least 1, so the divisions below are valid. A module of 5.7 is drawn with
    // 5-pixel cells while the search is told 5.7, which adds a size mismatch.
    const auto mp = static_cast<std::size_t>(module);
    for (int k = 0; k < 3; ++k) {
      const std::size_t cx = rng() % width, cy = rng() % height;
      for (std::size_t y = cy; y < std::min(height, cy + 5 * mp); ++y)
        for (std::size_t x = cx; x < std::min(width, cx + 5 * mp); ++x) {
          const std::size_t i = (x - cx) / mp, j = (y - cy) / mp;
          // The larger of the two distances from cell (2, 2), written without unsigned wrap.
          // Distance 1 is the light ring, while 0 and 2 are dark: cell (1, 3) is light and cell
          // (0, 3) is dark.
          const bool ring = std::max(i > 2 ? i - 2 : 2 - i, j > 2 ? j - 2 : 2 - j) == 1;
          image[y * width + x] = ring ? 0 : 1;
          if (rng() % 40 == 0) image[y * width + x] ^= 1;
        }
    }
    // Odd rounds turn the search axes while the drawn patterns stay upright.
    const float angle = round % 2 == 0 ? 0.0f : std::uniform_real_distribution<float>(0.0f, 6.2831853f)(rng);
    const bm::PointF a{module * std::cos(angle), module * std::sin(angle)};
    // At a right angle to a and 5% longer, so the two axes are not interchangeable: a module of 4
    // at angle 0 gives a = (4, 0) and b = (0, 4.2).
    const bm::PointF b{-module * std::sin(angle) * 1.05f, module * std::cos(angle) * 1.05f};
    // Centres inside, near the borders and outside.
    const bm::PointF centre{std::uniform_real_distribution<float>(-20.0f, static_cast<float>(width) + 20.0f)(rng),
                            std::uniform_real_distribution<float>(-20.0f, static_cast<float>(height) + 20.0f)(rng)};
    const auto fast = qd::alignment(image, width, height, centre, a, b);
    const auto plain = plain_forms::alignment_search(image, width, height, centre, a, b);
    ASSERT_TRUE(same_bits(fast, plain)) << round;
    found += fast.size();
  }
  EXPECT_GT(found, 50u);
}

// The MaxiCode centre search reading both crosses and the radial test for every window that
// passes the ring test, and merging by a search over every centre found so far.
std::vector<md::Center> plain_maxicode_centers(const std::vector<std::uint8_t>& bits, std::size_t width,
                                               std::size_t height) {
  std::vector<md::Center> centers;
  // Samples 16 directions at six radii, 96 points in all, scaled separately in x and y so that a
  // squashed symbol still fits.
  auto radial = [&](float x, float y, float unit_x, float unit_y, float ratio_x, float ratio_y) {
    const float inner = (ratio_x + ratio_y) / 4.0f, span = 4.5f - inner;
    float radii[6] = {0.2f};
    // The middles of five equal bands between the inner radius and 4.5 units. With both ratios at
    // 1 the inner radius is 0.5, and the radii are 0.9, 1.7, 2.5, 3.3 and 4.1.
    for (std::size_t k = 0; k < 5; ++k) radii[k + 1] = inner + span * (static_cast<float>(k) + 0.5f) / 5.0f;
    std::size_t misses = 0;
    for (std::size_t j = 0; j < 16; ++j) {
      const float theta = 2.0f * 3.14159265358979f * static_cast<float>(j) / 16.0f;
      const float cx = std::cos(theta), sy = std::sin(theta);
      for (std::size_t k = 0; k < 6; ++k) {
        const float px = x + cx * unit_x * radii[k], py = y + sy * unit_y * radii[k];
        const bool inside = px >= 0.0f && py >= 0.0f && px < static_cast<float>(width) && py < static_cast<float>(height);
        // Light is expected at the centre and at even k, dark at odd k. A point outside the image
        // is a miss whatever is expected; 16 misses are tolerated and the 17th rejects the centre.
        const bool dark = inside && bits[static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px)] != 0;
        if ((!inside || dark != (k % 2 == 1)) && ++misses > 16) return false;
      }
    }
    return true;
  };
  // Every row is read up to a height of 1399; from 1400 the step is 2. The images in this test are
  // all lower than that, so they use a step of 1.
  const std::size_t step = std::max<std::size_t>(1, height / 700);
  for (std::size_t row = 0; row < height; row += step) {
    // Holds the row's start, every change between zero and nonzero, and the row's end, so 12
    // entries bound 11 runs.
    std::vector<std::size_t> offsets{0};
    for (std::size_t x = 1; x < width; ++x)
      if ((bits[row * width + x] != 0) != (bits[row * width + x - 1] != 0)) offsets.push_back(x);
    offsets.push_back(width);
    if (offsets.size() < 12) continue;
    for (std::size_t first = 0; first + 12 <= offsets.size(); ++first) {
      // Runs alternate, so a window that starts dark also ends dark, and its sixth run is light.
      if (bits[row * width + offsets[first]] == 0) continue;
      float runs[11];
      for (std::size_t k = 0; k < 11; ++k) runs[k] = static_cast<float>(offsets[first + k + 1] - offsets[first + k]);
      if (!md::ring_unit(std::span<const float, 11>(runs, 11))) continue;
      // The middle of that sixth run, rounded down: a run from 40 to 45 gives 42.
      const std::size_t x = offsets[first + 5] + (offsets[first + 6] - offsets[first + 5]) / 2;
      const auto vertical = md::cross(bits, width, height, x, row, true);
      if (!vertical) continue;
      // The horizontal cross is read on the row the vertical one found, not on the scanned row, so
      // the order of the two reads matters.
      const auto yc = quorvel::numeric::floor_saturate<std::size_t>(vertical->centre);
      const auto horizontal = md::cross(bits, width, height, x, yc, false);
      if (!horizontal) continue;
      const float aspect = horizontal->unit / vertical->unit;
      if (aspect < 0.5f || aspect > 2.0f) continue;
      const float cx = horizontal->centre, cy = vertical->centre;
      if (!radial(cx, cy, horizontal->unit, vertical->unit, horizontal->ratio, vertical->ratio)) continue;
      const float tolerance = 1.2f * std::min(horizontal->unit, vertical->unit);
      // The list's size stands for "none found". The search stops at the first centre within the
      // tolerance, not the nearest, so the order of discovery affects the merging.
      std::size_t chosen = centers.size();
      for (std::size_t k = 0; k < centers.size() && chosen == centers.size(); ++k)
        if (std::hypot(centers[k].x - cx, centers[k].y - cy) < tolerance) chosen = k;
      if (chosen == centers.size()) {
        centers.push_back(md::Center{1, cx, cy, horizontal->unit, vertical->unit});
        continue;
      }
      md::Center& c = centers[chosen];
      // A running mean over the count before this window, which is why the count is raised last.
      // With a count of 3, x = 100 and a new 104, the result is (300 + 104) / 4 = 101.
      const float n = static_cast<float>(c.count);
      c.x = (c.x * n + cx) / (n + 1.0f);
      c.y = (c.y * n + cy) / (n + 1.0f);
      c.unit_x = (c.unit_x * n + horizontal->unit) / (n + 1.0f);
      c.unit_y = (c.unit_y * n + vertical->unit) / (n + 1.0f);
      ++c.count;
    }
  }
  // Most confirmed centres come first; the stable sort leaves equal counts in order of discovery.
  std::stable_sort(centers.begin(), centers.end(), [](const md::Center& l, const md::Center& r) { return l.count > r.count; });
  return centers;
}

// The merged means depend on the order in which windows arrive, so bit-equal results also show
// that both searches accept the same windows in the same order.
TEST(TwoDDetectKernels, MaxiCodeCentersMatchEveryCrossRead) {
  std::mt19937 rng(29);
  std::size_t found = 0;
  for (int round = 0; round < 60; ++round) {
    const std::size_t width = 60 + rng() % 200, height = 60 + rng() % 200;
    std::vector<std::uint8_t> bits(width * height);
    // Noise, and a few bullseyes of concentric rings (some squashed) over hexagon-like dots.
    const unsigned density = rng() % 6;
    for (auto& v : bits) v = rng() % 8 < density ? 1 : 0;
    for (int b = 0; b < 3; ++b) {
      const float cx = static_cast<float>(rng() % width), cy = static_cast<float>(rng() % height);
      const float unit = std::uniform_real_distribution<float>(1.5f, 5.0f)(rng);
      const float squash = std::uniform_real_distribution<float>(0.8f, 1.25f)(rng);
      for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
          const float dx = (static_cast<float>(x) + 0.5f - cx) / unit;
          const float dy = (static_cast<float>(y) + 0.5f - cy) / (unit * squash);
          const float r = std::sqrt(dx * dx + dy * dy);
          // The radius is rounded to the nearest ring, and odd rings are dark: 2.7 rounds to 3 and
          // is dark, 0.3 rounds to 0 and is light. A later bullseye overwrites any earlier one it
          // overlaps.
          if (r < 6.0f) bits[y * width + x] = static_cast<int>(r + 0.5f) % 2 == 1 ? 1 : 0;
          else if (r < 14.0f && round % 2 == 0) bits[y * width + x] = (static_cast<int>(dx) + static_cast<int>(dy)) % 2 != 0 ? 1 : 0;
        }
    }
    const auto fast = md::centers_with_rows(bits, width, height, nullptr);
    const auto plain = plain_maxicode_centers(bits, width, height);
    ASSERT_EQ(fast.size(), plain.size()) << round;
    for (std::size_t i = 0; i < fast.size(); ++i) {
      ASSERT_EQ(fast[i].count, plain[i].count) << round;
      ASSERT_EQ(std::memcmp(&fast[i].x, &plain[i].x, sizeof(float)), 0) << round;
      ASSERT_EQ(std::memcmp(&fast[i].y, &plain[i].y, sizeof(float)), 0) << round;
      ASSERT_EQ(std::memcmp(&fast[i].unit_x, &plain[i].unit_x, sizeof(float)), 0) << round;
      ASSERT_EQ(std::memcmp(&fast[i].unit_y, &plain[i].unit_y, sizeof(float)), 0) << round;
    }
    found += fast.size();
  }
  // Without this floor the comparison could pass on empty lists alone.
  EXPECT_GT(found, 20u);
}

}  // namespace

}  // namespace two_d_detect_kernels_test
