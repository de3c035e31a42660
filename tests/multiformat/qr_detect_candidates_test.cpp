// Symbol transform candidates of one finder triple, and the 7 x 7 pattern test.
#include <gtest/gtest.h>
#include <zint.h>

#include <cmath>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/qr_detect/candidates.hpp"
#include "multiformat/qr_detect/finder.hpp"
#include "multiformat/qr_detect/triples.hpp"
#include "testkit/canvas.hpp"
#include "testkit/render.hpp"

namespace qr_detect_candidates_test {

namespace bm = barcode_multiformat;
namespace qd = barcode_multiformat::qr_detect;
namespace tk = quorvel::testkit;

namespace {

struct Binary : quorvel::testkit::Canvas {
  using quorvel::testkit::Canvas::Canvas;
};

// A rendered symbol binarised as the detector sees it, with its three finders.
struct Symbol {
  std::size_t width = 0, height = 0;
  std::vector<std::uint8_t> binary;
  std::vector<qd::Finder> finders;
};

Symbol rendered(int version) {
  tk::RenderOptions o;
  o.symbology = BARCODE_QRCODE;
  o.data = "candidates";
  o.option_2 = version;
  o.scale = 4;
  o.quiet_zone = 4;
  const auto img = tk::render(o);
  Symbol s;
  if (!img) return s;
  s.width = img->width;
  s.height = img->height;
  std::vector<std::uint8_t> gray(s.width * s.height);
  for (std::size_t y = 0; y < s.height; ++y)
    for (std::size_t x = 0; x < s.width; ++x) gray[y * s.width + x] = img->at(x, y);
  bm::binarization::Images images(gray, s.width, s.height);
  s.binary = images.get(0);
  // The three real finders have the most hits (the 12 rows of their stones) and come first;
  // spots of the data area may follow.
  s.finders = qd::finders_with_rows(s.binary, s.width, s.height, nullptr).finders;
  if (s.finders.size() > 3) s.finders.resize(3);
  return s;
}

}  // namespace

TEST(QrTransformCandidates, PatternMismatchesCountUpTo21) {
  Binary b(60, 60);
  b.fill(10, 10, 38, 38, 1);  // a finder of module 4, centre (24, 24)
  b.fill(14, 14, 34, 34, 0);
  b.fill(18, 18, 30, 30, 1);
  const auto count = [&](bm::PointF centre) {
    return qd::pattern_mismatches(b.pixels, b.width, b.height, centre, {4.0f, 0.0f}, {0.0f, 4.0f});
  };
  EXPECT_EQ(count({24.0f, 24.0f}), 0);
  // Spoil whole modules of the outer ring, row by row from the top-left.
  auto spoil = [&](int cells) {
    Binary c = b;
    int done = 0;
    for (std::size_t j = 0; j < 7 && done < cells; ++j)
      for (std::size_t i = 0; i < 7 && done < cells; ++i, ++done) {
        const std::size_t x = 10 + 4 * i, y = 10 + 4 * j;
        const std::uint8_t v = c.pixels[(y + 1) * c.width + x + 1];
        c.fill(x, y, x + 4, y + 4, v ^ 1);
      }
    return qd::pattern_mismatches(c.pixels, c.width, c.height, {24.0f, 24.0f}, {4.0f, 0.0f}, {0.0f, 4.0f});
  };
  EXPECT_EQ(spoil(20), 20);
  EXPECT_LE(spoil(20), qd::max_pattern_mismatches);
  EXPECT_EQ(spoil(21), 21);
  EXPECT_EQ(spoil(30), 21);  // counting stops
  // Points outside the image are wrong, and a non-finite point is outside.
  EXPECT_EQ(count({NAN, 24.0f}), 21);
  EXPECT_EQ(qd::pattern_mismatches(b.pixels, b.width, b.height, {24.0f, 24.0f}, {INFINITY, 0.0f}, {0.0f, 4.0f}), 21);
}

TEST(QrTransformCandidates, LeastSquaresFitRecoversAProjectiveMap) {
  const qd::Homography truth{3.0f, 0.4f, 50.0f, -0.3f, 2.5f, 40.0f, 0.002f, -0.001f};
  std::vector<std::pair<bm::PointF, bm::PointF>> pairs;
  for (float v = 0.0f; v <= 30.0f; v += 10.0f)
    for (float u = 0.0f; u <= 20.0f; u += 10.0f) pairs.push_back({{u, v}, qd::project(truth, u, v)});
  const auto fit = qd::homography_least_squares(pairs);
  ASSERT_TRUE(fit.has_value());
  for (const auto& [from, to] : pairs) {
    const bm::PointF p = qd::project(*fit, from.x, from.y);
    EXPECT_NEAR(p.x, to.x, 1e-3f);
    EXPECT_NEAR(p.y, to.y, 1e-3f);
  }
  const std::vector<std::pair<bm::PointF, bm::PointF>> same(6, {{1.0f, 1.0f}, {5.0f, 5.0f}});
  EXPECT_FALSE(qd::homography_least_squares(same).has_value());
  EXPECT_FALSE(qd::homography_least_squares({}).has_value());
}

TEST(QrTransformCandidates, StagesOfAnUprightSymbol) {
  const Symbol s = rendered(2);
  ASSERT_EQ(s.finders.size(), 3u);
  for (const auto& f : s.finders) ASSERT_TRUE(f.quad.has_value());
  const auto geometry = qd::triple_geometry(s.finders, {{0, 1, 2}});
  ASSERT_TRUE(geometry.has_value());
  const std::array<const qd::Finder*, 3> members{&s.finders[0], &s.finders[1], &s.finders[2]};

  qd::TransformCandidates version2(s.binary, s.width, s.height, members, *geometry, 2);
  EXPECT_TRUE(version2.finders_ok());
  const auto stage0 = qd::transform_candidates(version2, 0);
  const auto stage1 = qd::transform_candidates(version2, 1);
  const auto stage2 = qd::transform_candidates(version2, 2);
  const auto stage3 = qd::transform_candidates(version2, 3);
  ASSERT_EQ(stage0.size(), 1u);
  ASSERT_EQ(stage1.size(), 1u);
  ASSERT_EQ(stage2.size(), 1u);
  EXPECT_TRUE(version2.stage_found());
  ASSERT_FALSE(stage3.empty());
  EXPECT_LE(stage3.size(), 4u);
  // Stage 0 from the finder centres and stage 2 from the stone centres agree, both affine.
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(stage0[0][i], stage2[0][i], 1e-3f) << i;
  EXPECT_EQ(stage2[0][6], 0.0f);
  // Every stage puts module (3.5, 3.5) on the top-left finder centre: (4 + 3.5) x 4 pixels.
  for (const auto* stage : {&stage0, &stage1, &stage2, &stage3}) {
    const bm::PointF p = qd::project((*stage)[0], 3.5f, 3.5f);
    EXPECT_NEAR(p.x, 30.0f, 0.6f);
    EXPECT_NEAR(p.y, 30.0f, 0.6f);
  }
  EXPECT_TRUE(qd::transform_candidates(version2, 4).empty());

  // A version-1 candidate has no alignment stage.
  qd::TransformCandidates version1(s.binary, s.width, s.height, members, *geometry, 1);
  EXPECT_TRUE(qd::transform_candidates(version1, 3).empty());

  // Without a stone quad stages 1 and 2 give nothing; 0 and 3 still run.
  std::vector<qd::Finder> no_quad = s.finders;
  no_quad[1].quad.reset();
  const auto g = qd::triple_geometry(no_quad, {{0, 1, 2}});
  ASSERT_TRUE(g.has_value());
  qd::TransformCandidates partial(s.binary, s.width, s.height, {{&no_quad[0], &no_quad[1], &no_quad[2]}}, *g, 2);
  EXPECT_EQ(qd::transform_candidates(partial, 0).size(), 1u);
  EXPECT_TRUE(qd::transform_candidates(partial, 1).empty());
  EXPECT_TRUE(qd::transform_candidates(partial, 2).empty());
  EXPECT_FALSE(qd::transform_candidates(partial, 3).empty());
}

TEST(QrTransformCandidates, StoneCentreMustLieNearTheFinderCentre) {
  const Symbol s = rendered(2);
  ASSERT_EQ(s.finders.size(), 3u);
  // Shift one finder's recorded centre: its stone centre (a crossing of the quad's
  // diagonals) now lies 1.2 or 1.21 of its module away.
  for (const auto& [shift, accepted] : {std::pair{1.2f, true}, std::pair{1.21f, false}}) {
    std::vector<qd::Finder> f = s.finders;
    const auto& q = *f[0].quad;
    const float sx = (q[0].x + q[1].x + q[2].x + q[3].x) / 4.0f;
    const float sy = (q[0].y + q[1].y + q[2].y + q[3].y) / 4.0f;
    f[0].x = sx + shift * f[0].module;
    f[0].y = sy;
    const auto g = qd::triple_geometry(f, {{0, 1, 2}});
    ASSERT_TRUE(g.has_value());
    qd::TransformCandidates c(s.binary, s.width, s.height, {{&f[0], &f[1], &f[2]}}, *g, 2);
    EXPECT_EQ(qd::transform_candidates(c, 2).size(), accepted ? 1u : 0u) << shift;
  }
}

}  // namespace qr_detect_candidates_test
