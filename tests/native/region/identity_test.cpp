// Text identity tests: row and dense signatures of lines across rendered retail symbols, the
// test that two same-digit detections are one symbol, and the facing edges of two detections
// lying side by side.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "native-core/region/identity.hpp"
#include "tests/native/fixtures.hpp"

namespace identity_test {

namespace {

using namespace native_test;
namespace identity = native::identity;
namespace experiment = native::experiment;
using experiment::ConnectionBudget;
using experiment::WorkCounters;
using identity::Line;

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

ConnectionBudget samples(std::uint64_t n) { return {unlimited, n}; }

// An EAN-13 at `scale` pixels per module, bars 60 modules high, 10 modules of quiet zone.
tk::Image ean13(int scale) {
  tk::RenderOptions o;
  o.symbology = BARCODE_EANX;
  o.data = "400638133393";
  o.scale = scale;
  o.height = 60;
  return *tk::render(o);
}

// The symbol twice, the second copy `shift` rows below the first.
tk::Image stacked(const tk::Image& symbol, std::size_t shift) {
  tk::Image out = tk::Image::blank(symbol.width, symbol.height + shift);
  for (std::size_t y = 0; y < symbol.height; ++y)
    for (std::size_t x = 0; x < symbol.width; ++x) {
      const std::uint8_t v = symbol.pixels[y * symbol.stride + x];
      for (const std::size_t row : {y, y + shift}) {
        auto& p = out.pixels[row * out.stride + x];
        p = std::min(p, v);
      }
    }
  out.quad = symbol.quad;
  return out;
}

// A horizontal line across the bar area at row y (pixel centres), from 4 pixels before the
// first bar to 4 pixels after the last.
Line across(const tk::Image& img, double y) {
  return {{img.quad[0].x - 4.0 - 0.5, y}, {img.quad[1].x + 4.0 - 0.5, y}};
}

Line moved(const Line& l, double dx, double dy) {
  return {{l.start.x + dx, l.start.y + dy}, {l.end.x + dx, l.end.y + dy}};
}

TEST(IdentityRow, SignatureOfABarPatternHasZeroMeanAndUnitNorm) {
  const tk::Image img = ean13(2);
  const auto view = view_of(img);
  ConnectionBudget budget = samples(3000);
  WorkCounters work;
  const auto r = identity::row(view, across(img, 40.0), budget, work);
  ASSERT_TRUE(r);
  double sum = 0, squares = 0;
  for (double v : *r) sum += v, squares += v * v;
  EXPECT_NEAR(sum, 0.0, 1e-9);
  EXPECT_NEAR(squares, 1.0, 1e-12);
  EXPECT_EQ(budget.samples, 3000u - 96u);
  EXPECT_EQ(work.continuity_samples, 96u);

  const auto d = identity::dense_row(view, across(img, 40.0), budget, work);
  ASSERT_TRUE(d);
  sum = squares = 0;
  for (double v : *d) sum += v, squares += v * v;
  EXPECT_NEAR(sum, 0.0, 1e-9);
  EXPECT_NEAR(squares, 1.0, 1e-12);
  EXPECT_EQ(budget.samples, 3000u - 96u - 1920u);
  EXPECT_EQ(work.continuity_samples, 96u + 1920u);
}

TEST(IdentityRow, BudgetIsChargedBeforeSampling) {
  const tk::Image img = ean13(2);
  const auto view = view_of(img);
  const Line line = across(img, 40.0);
  struct Case {
    bool dense;
    std::uint64_t budget;
    bool signature;
  };
  for (const Case c : {Case{false, 96, true}, Case{false, 95, false}, Case{true, 1920, true},
                       Case{true, 1919, false}}) {
    SCOPED_TRACE(testing::Message() << "dense " << c.dense << " budget " << c.budget);
    ConnectionBudget budget = samples(c.budget);
    WorkCounters work;
    const bool got = c.dense ? identity::dense_row(view, line, budget, work).has_value()
                             : identity::row(view, line, budget, work).has_value();
    EXPECT_EQ(got, c.signature);
    EXPECT_EQ(budget.samples, c.signature ? 0u : c.budget);
    EXPECT_EQ(work.association_truncated, c.signature ? 0u : 1u);
    EXPECT_EQ(work.continuity_samples, c.signature ? c.budget : 0u);
  }
}

TEST(IdentityRow, APointOutsideTheImageGivesNothingAndKeepsTheSamplesTaken) {
  tk::Image img = ean13(2);
  const auto view = view_of(img);
  const double w = static_cast<double>(img.width);
  const double y = 40.0;
  for (const bool dense : {false, true}) {
    SCOPED_TRACE(dense ? "dense" : "row");
    // The last of n points sits at (n - 0.5) / n of the way: put it just past the right edge,
    // or just inside it.
    const std::size_t n = dense ? 384 : 96;
    const auto end_at = [&](double last_x) {
      const double start = 100.0;
      const double half = (static_cast<double>(n) - 0.5) / static_cast<double>(n);
      return Line{{start, y}, {start + (last_x - start) / half, y}};
    };
    ConnectionBudget budget = samples(unlimited);
    WorkCounters work;
    const auto sample = [&](const Line& l) {
      return dense ? identity::dense_row(view, l, budget, work).has_value()
                   : identity::row(view, l, budget, work).has_value();
    };
    EXPECT_FALSE(sample(end_at(w + 1e-6)));
    EXPECT_EQ(work.continuity_samples, (n - 1) * (dense ? 5u : 1u));
    EXPECT_EQ(work.association_truncated, 0u);
    EXPECT_TRUE(sample(end_at(w - 1e-6)));
    // Non-finite points are outside.
    EXPECT_FALSE(sample(Line{{std::nan(""), y}, {w - 1, y}}));
    EXPECT_FALSE(sample(Line{{0.0, y}, {std::numeric_limits<double>::infinity(), y}}));
  }
}

TEST(IdentityRow, ContrastOfEightGrayLevelsIsNeeded) {
  for (const auto& [light, signature] : {std::pair{108, true}, std::pair{107, false}}) {
    SCOPED_TRACE(light);
    // Stripes 3 pixels wide of 100 and `light`.
    tk::Image img = tk::Image::blank(120, 20);
    for (std::size_t y = 0; y < img.height; ++y)
      for (std::size_t x = 0; x < img.width; ++x)
        img.pixels[y * img.stride + x] = static_cast<std::uint8_t>((x / 3) % 2 ? light : 100);
    const auto view = view_of(img);
    const Line line{{2.0, 10.0}, {117.0, 10.0}};
    ConnectionBudget budget = samples(unlimited);
    WorkCounters work;
    EXPECT_EQ(identity::row(view, line, budget, work).has_value(), signature);
    EXPECT_EQ(identity::dense_row(view, line, budget, work).has_value(), signature);
  }
}

TEST(IdentityRow, ColourImagesSampleTheirLuminance) {
  const tk::Image gray = ean13(2);
  const tk::Image rgb = tk::to_channels(gray, 3, 5);
  const tk::Image rgba = tk::to_channels(gray, 4, 0, -1);
  const Line line = across(gray, 40.0);
  ConnectionBudget budget = samples(unlimited);
  WorkCounters work;
  const auto expected = identity::dense_row(view_of(gray), line, budget, work);
  ASSERT_TRUE(expected);
  for (const tk::Image* img : {&rgb, &rgba}) {
    const auto got = identity::dense_row(view_of(*img), line, budget, work);
    ASSERT_TRUE(got);
    EXPECT_GT(identity::correlation(*got, *expected), 0.9999);
  }
}

// Calls same_text_identity with a fresh counter record and reports what it spent.
struct Tested {
  bool same = false;
  std::uint64_t deferred = 0;
  WorkCounters work;
  std::uint64_t spent = 0;
};
Tested identity_of(const tk::Image& img, const Line& a, const Line& b,
                   std::uint64_t budget_samples = unlimited) {
  Tested t;
  ConnectionBudget budget = samples(budget_samples);
  t.same = native::frame::same_text_identity(view_of(img), a, b, budget, t.work, t.deferred);
  t.spent = budget_samples - budget.samples;
  return t;
}

TEST(SameTextIdentity, ALineIsItselfWhenItHasContrast) {
  const tk::Image img = ean13(2);
  const Line on_bars = across(img, 40.0);
  const Tested bars = identity_of(img, on_bars, on_bars);
  EXPECT_TRUE(bars.same);
  EXPECT_EQ(bars.work.continuity_samples, 192u);
  EXPECT_EQ(bars.spent, 192u);
  EXPECT_EQ(bars.deferred, 0u);

  // In the quiet zone above the bars: flat.
  const Line flat{{on_bars.start.x, 3.0}, {on_bars.end.x, 3.0}};
  const Tested blank = identity_of(img, flat, flat);
  EXPECT_FALSE(blank.same);
  EXPECT_EQ(blank.deferred, 0u);
}

TEST(SameTextIdentity, LinesOnOneSymbolAreJoinedRowByRow) {
  const tk::Image img = ean13(2);
  const Line a = across(img, 30.0);
  const Line b = moved(a, 0.0, 20.0);
  const Tested t = identity_of(img, a, b);
  EXPECT_TRUE(t.same);
  // Rows of a and b and the 39 interpolated rows of 40 steps.
  EXPECT_EQ(t.work.continuity_samples, 96u * (2 + 39));
  EXPECT_EQ(t.spent, t.work.continuity_samples);
  EXPECT_EQ(t.work.association_truncated, 0u);
}

TEST(SameTextIdentity, TheSameNumberPrintedTwiceIsTwoSymbols) {
  // The bars are 130 rows high (the guards 10 rows more); 30 white rows between the copies.
  const tk::Image img = stacked(ean13(2), 160);
  const Line a = across(img, 100.0);
  const Line b = moved(a, 0.0, 160.0);
  // Both lines have the same bar pattern; the white rows between them break the test.
  ConnectionBudget budget = samples(unlimited);
  WorkCounters work;
  const auto ra = identity::row(view_of(img), a, budget, work);
  const auto rb = identity::row(view_of(img), b, budget, work);
  ASSERT_TRUE(ra && rb);
  EXPECT_GT(identity::correlation(*ra, *rb), 0.99);
  const Tested t = identity_of(img, a, b);
  EXPECT_FALSE(t.same);
  EXPECT_EQ(t.deferred, 0u);
}

TEST(SameTextIdentity, LongTestsAreRefusedUpFrontWithoutEnoughBudget) {
  const tk::Image img = stacked(ean13(2), 300);
  const Line a = across(img, img.quad[0].y + 5.0);
  const Line b = moved(a, 0.0, 300.0);  // n = 600 steps

  const Tested refused = identity_of(img, a, b, 601 * 96 - 1);
  EXPECT_FALSE(refused.same);
  EXPECT_EQ(refused.deferred, 1u);
  EXPECT_EQ(refused.work.continuity_capped_links, 1u);
  EXPECT_EQ(refused.work.continuity_samples, 0u);
  EXPECT_EQ(refused.spent, 0u);

  // Enough for every row: sampled, and false on its own merits (the white rows between).
  const Tested paid = identity_of(img, a, b, 601 * 96);
  EXPECT_FALSE(paid.same);
  EXPECT_EQ(paid.deferred, 0u);
  EXPECT_EQ(paid.work.continuity_capped_links, 0u);
  EXPECT_GT(paid.work.continuity_samples, 192u);
}

TEST(SameTextIdentity, ABudgetRunningOutMidwayDefersTheTest) {
  const tk::Image img = ean13(2);
  const Line a = across(img, 30.0);
  const Line b = moved(a, 0.0, 20.0);  // 40 steps: 41 rows in all
  const Tested short_by_one = identity_of(img, a, b, 96 * 41 - 1);
  EXPECT_FALSE(short_by_one.same);
  EXPECT_EQ(short_by_one.deferred, 1u);
  EXPECT_EQ(short_by_one.work.continuity_capped_links, 0u);
  // The caller's truncation flag is not the sampler's.
  EXPECT_EQ(short_by_one.work.association_truncated, 0u);
  EXPECT_EQ(short_by_one.work.continuity_samples, 96u * 40);

  const Tested exact = identity_of(img, a, b, 96 * 41);
  EXPECT_TRUE(exact.same);
  EXPECT_EQ(exact.deferred, 0u);
}

TEST(SameTextIdentity, RowsThatMissByHalfAModuleAreMatchedDenselyAfterAShift) {
  // 4 pixels per module; a line of exactly 384 pixels, so a shift of k / 384 is k pixels.
  const tk::Image img = ean13(4);
  // Row samples every 4 pixels: a's on the third pixel of each module, b's on the first pixel
  // of the next module.
  const double x0 = img.quad[0].x;
  const Line a{{x0, 60.0}, {x0 + 384.0, 60.0}};
  // b: 3 rows lower and 2 pixels (half a module) further along.
  const Line b = moved(a, 2.0, 3.0);
  ConnectionBudget budget = samples(unlimited);
  WorkCounters work;
  const auto ra = identity::row(view_of(img), a, budget, work);
  const auto rb = identity::row(view_of(img), b, budget, work);
  ASSERT_TRUE(ra && rb);
  ASSERT_LT(identity::correlation(*ra, *rb), 0.85);

  const Tested t = identity_of(img, a, b);
  EXPECT_TRUE(t.same);
  // Two rows, the dense a, seven shifted dense b, and the 5 dense lines between a and the
  // best shift (b moved back by 2 pixels, 3 rows below a: 6 steps).
  EXPECT_EQ(t.work.continuity_samples, 192u + 1920u * (1 + 7 + 5));
  EXPECT_EQ(t.deferred, 0u);

  // The same pair, the budget one dense line short.
  const Tested cut = identity_of(img, a, b, 192 + 1920 * 13 - 1);
  EXPECT_FALSE(cut.same);
  EXPECT_EQ(cut.deferred, 1u);
}

TEST(SameTextIdentity, DenseShiftsDoNotJoinDifferentPatterns) {
  const tk::Image img = ean13(4);
  const double x0 = img.quad[0].x;
  const Line a{{x0, 60.0}, {x0 + 384.0, 60.0}};
  // 16 pixels (four modules) further along: beyond the dense shifts.
  const Tested t = identity_of(img, a, moved(a, 16.0, 3.0));
  EXPECT_FALSE(t.same);
  EXPECT_EQ(t.work.continuity_samples, 192u + 1920u * 8);
}

TEST(SameTextIdentity, LinesAtANonFiniteDistanceAreNeverJoined) {
  const tk::Image img = ean13(2);
  const Line a = across(img, 30.0);
  const Line far{{std::numeric_limits<double>::infinity(), 30.0}, a.end};
  const Tested t = identity_of(img, a, far);
  EXPECT_FALSE(t.same);
  EXPECT_EQ(t.deferred, 0u);
  EXPECT_EQ(t.spent, 0u);
}

// ---- The row cache of one reconciliation ----

TEST(IdentityCache, ARowAskedForTwiceIsChargedOnceAndSignedZerosAreTwoRows) {
  const tk::Image img = ean13(2);
  const Line a = across(img, 30.0);
  identity::IdentityCache cache;
  ConnectionBudget budget = samples(1000);
  WorkCounters scratch{};
  const auto first = identity::cached_row(view_of(img), a, budget, scratch, cache);
  const auto again = identity::cached_row(view_of(img), a, budget, scratch, cache);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*first, *again);
  EXPECT_EQ(budget.samples, 1000u - 96u);
  EXPECT_EQ(scratch.continuity_samples, 96u);
  EXPECT_EQ(cache.hits, 1u);
  EXPECT_EQ(cache.rows.size(), 1u);

  // -0.0 and +0.0 are different keys: the second row is sampled again (same values).
  const Line plus{{10.0, 0.0}, {200.0, 30.0}};
  const Line minus{{10.0, -0.0}, {200.0, 30.0}};
  const auto p = identity::cached_row(view_of(img), plus, budget, scratch, cache);
  const auto m = identity::cached_row(view_of(img), minus, budget, scratch, cache);
  EXPECT_EQ(p.has_value(), m.has_value());
  EXPECT_EQ(cache.rows.size(), 3u);
  EXPECT_EQ(cache.hits, 1u);
  EXPECT_EQ(budget.samples, 1000u - 3 * 96u);
}

TEST(IdentityCache, RefusalsAreNotKeptFailuresAre) {
  const tk::Image img = ean13(2);
  const Line a = across(img, 30.0);
  identity::IdentityCache cache;
  WorkCounters scratch{};
  ConnectionBudget short_budget = samples(95);
  EXPECT_FALSE(identity::cached_row(view_of(img), a, short_budget, scratch, cache));
  EXPECT_EQ(scratch.association_truncated, 1u);
  EXPECT_EQ(short_budget.samples, 95u);
  EXPECT_TRUE(cache.rows.empty());
  // With exactly 96 left the row is sampled and the budget is spent.
  WorkCounters fresh{};
  ConnectionBudget exact = samples(96);
  EXPECT_TRUE(identity::cached_row(view_of(img), a, exact, fresh, cache));
  EXPECT_EQ(exact.samples, 0u);
  EXPECT_EQ(fresh.association_truncated, 0u);
  // A flat row fails and is kept: asked again it costs nothing.
  const Line flat{{a.start.x, 3.0}, {a.end.x, 3.0}};
  ConnectionBudget budget = samples(1000);
  EXPECT_FALSE(identity::cached_row(view_of(img), flat, budget, fresh, cache));
  EXPECT_FALSE(identity::cached_row(view_of(img), flat, budget, fresh, cache));
  EXPECT_EQ(budget.samples, 1000u - 96u);
  EXPECT_EQ(cache.hits, 1u);
  EXPECT_EQ(fresh.association_truncated, 0u);
  // Dense rows: 1,920 needed, kept apart from the plain rows.
  ConnectionBudget dense_short = samples(1919);
  EXPECT_FALSE(identity::cached_dense_row(view_of(img), a, dense_short, fresh, cache));
  EXPECT_EQ(fresh.association_truncated, 1u);
  EXPECT_TRUE(cache.dense_rows.empty());
  // An endpoint at infinity: nothing charged, nothing kept, not a refusal.
  WorkCounters none{};
  const Line far{{std::numeric_limits<double>::infinity(), 30.0}, a.end};
  EXPECT_FALSE(identity::cached_row(view_of(img), far, budget, none, cache));
  EXPECT_EQ(budget.samples, 1000u - 96u);
  EXPECT_EQ(none.association_truncated, 0u);
  EXPECT_EQ(cache.rows.size(), 2u);
}

TEST(IdentityCache, The257thDistinctRowIsSampledEveryTime) {
  const tk::Image img = ean13(2);
  identity::IdentityCache cache;
  ConnectionBudget budget = samples(unlimited);
  WorkCounters scratch{};
  const Line a = across(img, 30.0);
  for (std::size_t k = 0; k < identity::IdentityCache::capacity; ++k)
    identity::cached_row(view_of(img), moved(a, 0.0, 0.01 * static_cast<double>(k)), budget,
                         scratch, cache);
  ASSERT_EQ(cache.rows.size(), 256u);
  const Line extra = moved(a, 0.0, 5.0);
  const std::uint64_t before = scratch.continuity_samples;
  identity::cached_row(view_of(img), extra, budget, scratch, cache);
  identity::cached_row(view_of(img), extra, budget, scratch, cache);
  EXPECT_EQ(scratch.continuity_samples - before, 2 * 96u);
  EXPECT_EQ(cache.rows.size(), 256u);
  EXPECT_EQ(cache.hits, 0u);
}

// connected_cached with a fresh scratch, on a cache the caller keeps.
Tested cached_identity_of(const tk::Image& img, const Line& a, const Line& b,
                          identity::IdentityCache& cache, std::uint64_t budget_samples = unlimited) {
  Tested t;
  ConnectionBudget budget = samples(budget_samples);
  t.same = identity::connected_cached(view_of(img), a, b, budget, t.work, cache);
  t.deferred = t.work.association_truncated;
  t.spent = budget_samples - budget.samples;
  return t;
}

TEST(IdentityCache, ConnectedCachedIsTheIdentityTestAndRepeatsCostNothing) {
  const tk::Image img = ean13(2);
  const Line a = across(img, 30.0);
  const Line b = moved(a, 0.0, 20.0);
  identity::IdentityCache cache;
  const Tested first = cached_identity_of(img, a, b, cache);
  const Tested plain = identity_of(img, a, b);
  EXPECT_EQ(first.same, plain.same);
  EXPECT_TRUE(first.same);
  EXPECT_EQ(first.work.continuity_samples, plain.work.continuity_samples);
  EXPECT_EQ(first.spent, 96u * 41);
  EXPECT_EQ(cache.hits, 0u);
  // The same test again: every one of the 41 rows from the cache.
  const Tested second = cached_identity_of(img, a, b, cache);
  EXPECT_TRUE(second.same);
  EXPECT_EQ(second.spent, 0u);
  EXPECT_EQ(second.work.continuity_samples, 0u);
  EXPECT_EQ(cache.hits, 41u);
  // A = B: no steps, correlation 1, yes (a from the cache).
  const Tested itself = cached_identity_of(img, a, a, cache);
  EXPECT_TRUE(itself.same);
  EXPECT_EQ(itself.spent, 0u);

  // The dense path of the shifted rows agrees with the plain test as well.
  const tk::Image img4 = ean13(4);
  const double x0 = img4.quad[0].x;
  const Line a4{{x0, 60.0}, {x0 + 384.0, 60.0}};
  const Line b4 = moved(a4, 2.0, 3.0);
  identity::IdentityCache cache4;
  const Tested dense = cached_identity_of(img4, a4, b4, cache4);
  const Tested dense_plain = identity_of(img4, a4, b4);
  EXPECT_TRUE(dense.same);
  EXPECT_EQ(dense.work.continuity_samples, dense_plain.work.continuity_samples);
}

TEST(IdentityCache, A513StepTestIsRefusedBeforeAnyRowIsSampled) {
  // Two lines 256.5 rows apart: ceil(2 x 256.5) = 513 steps, 514 rows needed.
  const tk::Image img = stacked(ean13(2), 300);
  const Line a = across(img, img.quad[0].y + 5.0);
  const Line b = moved(a, 0.0, 256.5);
  identity::IdentityCache cache;
  const Tested refused = cached_identity_of(img, a, b, cache, 514 * 96 - 1);
  EXPECT_FALSE(refused.same);
  EXPECT_EQ(refused.work.continuity_capped_links, 1u);
  EXPECT_EQ(refused.work.association_truncated, 1u);
  EXPECT_EQ(refused.spent, 0u);
  EXPECT_TRUE(cache.rows.empty());
  // The caller's accounting: the refused test is deferred, its capped walk counted.
  WorkCounters work{};
  std::uint64_t deferred = 0;
  EXPECT_FALSE(native::frame::count_identity(refused.work, refused.same, work, deferred));
  EXPECT_EQ(deferred, 1u);
  EXPECT_EQ(work.continuity_capped_links, 1u);
  EXPECT_EQ(work.association_truncated, 0u);
}

Quad rect(double x0, double y0, double x1, double y1) {
  return {{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
}

TEST(GapEdges, FacingEdgesOfDetectionsSideBySide) {
  // Detections of 100-pixel-long reads, 20 pixels high; b starts `gap` rows below a.
  struct Case {
    const char* name;
    double length, gap, shift;
    bool found;
  };
  for (const Case c : {Case{"30 apart", 100, 30, 0, true}, Case{"75 apart", 100, 75, 0, true},
                       Case{"80 apart", 100, 80, 0, false}, Case{"shifted 5", 100, 30, 5, true},
                       Case{"shifted 6", 100, 30, 6, false}, Case{"76 long", 76, 30, 0, true},
                       Case{"70 long", 70, 30, 0, false}}) {
    SCOPED_TRACE(c.name);
    const Quad a = rect(50, 50, 50 + c.length, 70);
    const Quad b = rect(50 + c.shift, 70 + c.gap, 50 + c.shift + c.length, 90 + c.gap);
    const auto g = identity::gap_edges(a, b);
    ASSERT_EQ(g.has_value(), c.found);
    if (!g) continue;
    // a's lower edge (p3 -> p2) faces b's upper edge (p0 -> p1).
    EXPECT_EQ(g->first.start, (Point{50, 70}));
    EXPECT_EQ(g->first.end, (Point{50 + c.length, 70}));
    EXPECT_EQ(g->second.start, (Point{50 + c.shift, 70 + c.gap}));
    EXPECT_EQ(g->second.end, (Point{50 + c.shift + c.length, 70 + c.gap}));
  }
}

TEST(GapEdges, TheSecondEdgeRunsTheWayOfTheFirst) {
  const Quad a = rect(50, 50, 150, 70);
  // b listed from its right end: its p0 -> p1 runs right to left.
  const Quad b{{Point{150, 120}, Point{50, 120}, Point{50, 100}, Point{150, 100}}};
  const auto g = identity::gap_edges(a, b);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->first.start, (Point{50, 70}));
  EXPECT_EQ(g->first.end, (Point{150, 70}));
  EXPECT_EQ(g->second.start, (Point{50, 100}));
  EXPECT_EQ(g->second.end, (Point{150, 100}));

  // Edges more than 15 degrees apart never qualify; nor do non-finite corners.
  const Quad tilted{{Point{50, 100}, Point{146, 126}, Point{146, 146}, Point{50, 120}}};
  EXPECT_FALSE(identity::gap_edges(a, tilted));
  Quad broken = b;
  broken.corners[3].x = std::nan("");
  broken.corners[0].x = std::nan("");
  EXPECT_FALSE(identity::gap_edges(a, broken));
}

}  // namespace

}  // namespace identity_test
