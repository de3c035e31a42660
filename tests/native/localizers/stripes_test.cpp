// The stripe detector on rendered retail symbols and on the edge cases of its stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numbers>
#include <vector>

#include "tests/native/fixtures.hpp"

namespace stripes_test {

namespace {

using namespace native_test;
namespace stripes = native::stripes;
namespace counter = stripes::counter;

// The proposal that runs across the symbol's bars (corner 0 -> 1 within 8 degrees of the
// symbol's left-to-right direction) and encloses it, if any. The full-resolution direction
// re-measurement may turn a proposal by a few degrees on fine oblique bars, so the ends may
// stick out by about 6% of the symbol's length.
const stripes::Proposal* enclosing(const stripes::Result& r, const Quad& symbol) {
  const auto& s = symbol.corners;
  const double len = std::hypot(s[1].x - s[0].x, s[1].y - s[0].y);
  stripes::Proposal sym{symbol, 0};
  for (const auto& p : r.proposals) {
    const auto& c = p.quad.corners;
    if (angle_between(c[0], c[1], s[0], s[1]) > 8 * std::numbers::pi / 180) continue;
    if (!stripes::covers_fragment(4 + 0.06 * len, p, sym)) continue;
    if (quad_area(p.quad) > 4 * quad_area(symbol)) continue;
    return &p;
  }
  return nullptr;
}

struct Scene {
  const char* name;
  double rotation;  // degrees, 0 = none
  bool perspective;
  std::uint32_t channels;
  std::size_t padding;
};

TEST(Stripes, FindsRetailSymbolsOnClutteredCanvases) {
  const Scene scenes[] = {
      {"upright gray", 0, false, 1, 0},     {"upright rgb padded", 0, false, 3, 7},
      {"30 degrees rgba", 30, false, 4, 5}, {"90 degrees gray padded", 90, false, 1, 3},
      {"perspective rgb", 0, true, 3, 0},
  };
  int seed = 1;
  for (const Retail& sym : retail_symbols) {
    for (int scale : {2, 3}) {
      for (const Scene& scene : scenes) {
        SCOPED_TRACE(std::string(sym.name) + " scale " + std::to_string(scale) + " " + scene.name);
        tk::Image img = retail_canvas(sym, scale, 560, 420, 90, 110, ++seed);
        if (scene.rotation != 0) img = tk::rotate(img, scene.rotation);
        if (scene.perspective) {
          const double w = static_cast<double>(img.width), h = static_cast<double>(img.height);
          img = tk::perspective(img, {{{0.04 * w, 0.02 * h}, {0.97 * w, 0.08 * h},
                                       {0.92 * w, 0.95 * h}, {0.0, 0.9 * h}}},
                                img.width, img.height);
        }
        img = tk::to_channels(img, scene.channels, scene.padding, -1);
        auto r = stripes::detect(view_of(img));
        ASSERT_TRUE(r.has_value());
        EXPECT_LE(r->proposals.size(), stripes::max_proposals);
        EXPECT_NE(enclosing(*r, quad_of(img.quad)), nullptr) << r->proposals.size() << " proposals";
      }
    }
  }
}

TEST(Stripes, SizesAndUniformImages) {
  std::vector<std::uint8_t> bytes(2000 * 900, 128);
  const auto view = [&](std::size_t w, std::size_t h) {
    return *native::sampling::ImageView::create(bytes.data(), bytes.size(), w, h, 1, w);
  };
  EXPECT_EQ(stripes::detect(view(2, 40)).error(), native::sampling::Error::Dimensions);
  EXPECT_EQ(stripes::detect(view(40, 2)).error(), native::sampling::Error::Dimensions);
  for (auto [w, h] : {std::pair{3, 3}, {768, 400}, {1536, 800}, {1999, 899}}) {
    auto r = stripes::detect(view(w, h));
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->proposals.empty());
    EXPECT_EQ(r->omitted, 0u);
    EXPECT_FALSE(r->work_limited);
    for (std::uint64_t c : r->trace) EXPECT_EQ(c, 0u);
  }
}

// A field of vertical bars (period 6 px, 3 dark) in reduced-image coordinates.
void bars(tk::Image& img, long x0, long y0, long w, long h, int period = 6) {
  for (long y = y0; y < y0 + h; ++y)
    for (long x = x0; x < x0 + w; ++x)
      if ((x - x0) % period < period / 2) img.pixels[static_cast<std::size_t>(y) * img.stride + x] = 20;
}

TEST(Stripes, ReducesOnlyAboveTheLimitAndMapsBack) {
  // The same bar field at 768 x 400 and, doubled, at 1536 x 800: the reduced images are
  // identical, so the proposals are the same up to the factor 2.
  tk::Image small = tk::Image::blank(768, 400);
  bars(small, 200, 120, 240, 120);
  tk::Image large = tk::Image::blank(1536, 800);
  for (std::size_t y = 0; y < 800; ++y)
    for (std::size_t x = 0; x < 1536; ++x)
      large.pixels[y * 1536 + x] = small.pixels[(y / 2) * 768 + x / 2];
  auto a = stripes::detect(view_of(small));
  auto b = stripes::detect(view_of(large));
  ASSERT_TRUE(a && b);
  ASSERT_FALSE(a->proposals.empty());
  // The stages on the full-resolution image may differ; the whole proposal comes first.
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(b->proposals[0].quad.corners[i].x, 2 * a->proposals[0].quad.corners[i].x, 1e-9);
    EXPECT_NEAR(b->proposals[0].quad.corners[i].y, 2 * a->proposals[0].quad.corners[i].y, 1e-9);
  }
  EXPECT_EQ(a->trace[counter::original_components], b->trace[counter::original_components]);
  // The whole proposal of a bar field spans the bars across (corner 0 -> 1 along +x).
  const auto& c = a->proposals[0].quad.corners;
  EXPECT_GT(c[1].x - c[0].x, 200);
  EXPECT_NEAR(c[1].y, c[0].y, 3);
  EXPECT_LE(c[0].x, 201);
  EXPECT_GE(c[1].x, 437);
}

TEST(Stripes, ManyComponentsSetWorkLimited) {
  // 80 small separate bar patches: more than 64 components.
  tk::Image img = tk::Image::blank(760, 760);
  int patches = 0;
  for (long y = 8; y + 32 < 760 && patches < 80; y += 72)
    for (long x = 8; x + 40 < 760 && patches < 80; x += 72, ++patches) bars(img, x, y, 40, 32, 4);
  auto r = stripes::detect(view_of(img));
  ASSERT_TRUE(r.has_value());
  EXPECT_GT(r->trace[counter::original_components], 64u);
  EXPECT_EQ(r->trace[counter::merge_eligible], 64u);
  EXPECT_TRUE(r->work_limited);
}

TEST(Stripes, CounterFormulas) {
  // A busy image: many bar fields of different angles and sizes.
  tk::Image img = tk::Image::blank(760, 560);
  for (int i = 0; i < 12; ++i) bars(img, 10 + (i % 4) * 185, 10 + (i / 4) * 180, 150 + 5 * i, 60 + 7 * i, 4 + i % 3);
  auto r = stripes::detect(view_of(img));
  ASSERT_TRUE(r.has_value());
  const auto& t = r->trace;
  EXPECT_EQ(t[counter::merge_eligible], std::min<std::uint64_t>(t[counter::original_components], 64));
  EXPECT_LE(t[counter::refined_hypotheses], 128u);
  EXPECT_EQ(t[counter::extent_unexamined], t[counter::extent_eligible] - t[counter::extent_examined]);
  EXPECT_EQ(t[counter::extent_examined], std::min<std::uint64_t>(t[counter::extent_eligible], 24));
  EXPECT_LE(t[counter::band_refined], 8u);
  EXPECT_EQ(r->proposals.size(), std::min<std::uint64_t>(t[counter::valid_before_cap], 24));
  const std::uint64_t floor = t[counter::unrefined_hypotheses] + t[counter::band_unexamined] +
                              t[counter::extent_unexamined] +
                              (t[counter::valid_before_cap] > 24 ? t[counter::valid_before_cap] - 24 : 0);
  EXPECT_GE(r->omitted, floor);
  EXPECT_EQ(r->work_limited, r->omitted > 0 || t[counter::original_components] > 64 || r->work_limited);
  if (r->omitted > 0) {
    EXPECT_TRUE(r->work_limited);
  }
  for (const auto& p : r->proposals) {
    EXPECT_GE(p.score, 0.0);
    EXPECT_LE(p.score, 0.99);
  }
}

stripes::Proposal rect(double x0, double y0, double x1, double y1, double score = 0.5) {
  return {Quad{{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}}, score};
}

TEST(Stripes, ExtentEligibility) {
  struct Case {
    double l, h;
    bool eligible;
  } cases[] = {{75, 50, false}, {76, 50, true},  {400, 50, true}, {401, 50, false},
               {100, 11.9, false}, {100, 12, true}, {100, 200, true}, {100, 201, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.l) + " x " + std::to_string(c.h));
    EXPECT_EQ(stripes::extent_eligible(rect(10, 10, 10 + c.l, 10 + c.h)), c.eligible);
  }
  std::vector<stripes::Proposal> list(30, rect(0, 0, 100, 40));
  list[3] = rect(0, 0, 50, 40);
  auto plan = stripes::extent_plan(list, false);
  EXPECT_EQ(plan.eligible, 29u);
  EXPECT_EQ(plan.ineligible, 1u);
  EXPECT_EQ(plan.indices.size(), 23u);  // indices 24 and above are not admitted
  plan = stripes::extent_plan(list, true);
  EXPECT_EQ(plan.indices.size(), 24u);
  EXPECT_EQ(plan.indices.back(), 24u);
}

TEST(Stripes, SourceExtentLengthensAcrossTheBars) {
  // 35 bars of period 4 from x = 140 to 280; the proposal covers only x 160 ... 260.
  tk::Image img = tk::Image::blank(500, 200);
  bars(img, 140, 50, 140, 100, 4);
  auto longer = stripes::source_extent(view_of(img), rect(160, 60, 260, 140, 0.7));
  ASSERT_TRUE(longer.has_value());
  EXPECT_NEAR(longer->quad.corners[0].x, 140 - 2, 1e-9);
  EXPECT_NEAR(longer->quad.corners[1].x, 278 + 2, 1e-9);
  EXPECT_DOUBLE_EQ(longer->quad.corners[3].y, 140);
  EXPECT_DOUBLE_EQ(longer->score, 0.7);
  // Bars ending within 2 pixels of both ends: nothing.
  EXPECT_FALSE(stripes::source_extent(view_of(img), *longer).has_value());
  // A proposal too short to be eligible: nothing.
  EXPECT_FALSE(stripes::source_extent(view_of(img), rect(160, 60, 235, 140)).has_value());
}

TEST(Stripes, FragmentJoinsAndCover) {
  const auto p = rect(0, 0, 100, 40, 0.8);
  struct Case {
    const char* name;
    stripes::Proposal q;
    bool joins;
  } cases[] = {
      {"gap exactly the tolerance", rect(116, 0, 200, 40, 0.6), true},
      {"gap beyond the tolerance", rect(116.01, 0, 200, 40), false},
      {"touching (gap 0)", rect(100, 0, 200, 40), false},
      {"overlapping", rect(90, 0, 200, 40), false},
      {"heights too different", rect(110, 0, 200, 25), false},
      {"shifted along the bars", rect(110, 12, 200, 52), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto j = stripes::join_fragments(16, p, c.q);
    ASSERT_EQ(j.has_value(), c.joins);
    if (j) {
      EXPECT_NEAR(j->quad.corners[0].x, 0, 1e-9);
      EXPECT_NEAR(j->quad.corners[2].x, 200, 1e-9);
      EXPECT_NEAR(j->quad.corners[2].y, 40, 1e-9);
      EXPECT_DOUBLE_EQ(j->score, 0.6);
      EXPECT_TRUE(stripes::covers_fragment(1e-6, *j, p));
    }
  }
  const auto outer = rect(0, 0, 100, 40);
  EXPECT_TRUE(stripes::covers_fragment(2, outer, rect(-2, -2, 102, 42)));
  EXPECT_FALSE(stripes::covers_fragment(2, outer, rect(-2.1, 0, 100, 40)));
  EXPECT_FALSE(stripes::covers_fragment(100, rect(0, 0, 0, 40), rect(0, 0, 0, 0)));  // degenerate
}

TEST(Stripes, SourceRefinementRotatesTiltedBars) {
  // Bars tilted by 5 degrees against an upright proposal: the proposal is turned by 5
  // degrees (in place, since the bars end at the proposal's ends and k >= 0.9).
  tk::Image img = tk::Image::blank(400, 300);
  const double a = 5 * std::numbers::pi / 180;
  for (std::size_t y = 0; y < 300; ++y)
    for (std::size_t x = 0; x < 400; ++x) {
      const double u = (x - 200.0) * std::cos(a) + (y - 150.0) * std::sin(a);
      const double v = (y - 150.0) * std::cos(a) - (x - 200.0) * std::sin(a);
      if (std::fabs(u) < 80 && std::fabs(v) < 50 && std::fmod(u + 1000, 6) < 3) img.pixels[y * 400 + x] = 20;
    }
  std::vector<stripes::Proposal> list = {rect(120, 100, 280, 200, 0.5)};
  auto refined = stripes::source_refinements_replacing(view_of(img), list);
  const auto& c = list[0].quad.corners;
  const double turned = std::atan2(c[1].y - c[0].y, c[1].x - c[0].x);
  if (refined.extended.empty() && refined.rotated.empty()) {
    EXPECT_NEAR(turned, a, 0.02);
    EXPECT_GE(list[0].score, 0.9);
  } else {
    const auto& r = refined.extended.empty() ? refined.rotated[0] : refined.extended[0];
    EXPECT_NEAR(std::atan2(r.quad.corners[1].y - r.quad.corners[0].y,
                           r.quad.corners[1].x - r.quad.corners[0].x),
                a, 0.02);
  }
  // A proposal shorter than 76 pixels is left alone.
  std::vector<stripes::Proposal> short_list = {rect(160, 100, 235, 200, 0.5)};
  auto none = stripes::source_refinements_replacing(view_of(img), short_list);
  EXPECT_TRUE(none.extended.empty() && none.rotated.empty());
  EXPECT_EQ(short_list[0].quad, rect(160, 100, 235, 200).quad);
}

TEST(Stripes, WindowMeans) {
  const std::uint32_t counts[] = {5, 0, 10, 0, 5, 20};
  double out[6];
  stripes::window_means(counts, 0, 6, out);
  EXPECT_DOUBLE_EQ(out[0], 5.0);        // bins 0 ... 2
  EXPECT_DOUBLE_EQ(out[2], 4.0);        // bins 0 ... 4
  EXPECT_DOUBLE_EQ(out[5], 25.0 / 3);   // bins 3 ... 5
}

}  // namespace

}  // namespace stripes_test
