// Read assembly: observations of a region grouped across lines into detections, under a
// budget of checks and connection samples.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "native-core/region/assembly.hpp"
#include "native-core/image/scan.hpp"
#include "tests/native/fixtures.hpp"

namespace assembly_test {

namespace {

using namespace native_test;
namespace sampling = native::sampling;
namespace experiment = native::experiment;
using experiment::ConnectionBudget;
using experiment::Detection;
using experiment::Observation;
using experiment::WorkCounters;

// Stands in for "no budget": a ConnectionBudget counts down, so a test that starts from this value
// can read what a call took as `unlimited - budget.checks` or `unlimited - budget.samples`.
constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

// The corner order matters: 0 to 1 runs along x and 0 to 3 along y, so in a region made from this
// quad the reads of axis 0 lie along rows and their offsets go down the image.
Quad rect(double x0, double y0, double x1, double y1) {
  return {{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
}

// Dereferences the result unchecked, so the quad must be one that has a transform; an empty or
// collapsed rectangle is no valid argument here.
sampling::Transform transform_of(const Quad& q) { return *native::scan::transform(q); }

// Bars of `module` pixels along the whole height (dark columns where (x / module) is even),
// except rows [gap_begin, gap_end), which are white but for the bar columns [bar_begin,
// bar_end).
tk::Image bars(std::size_t w, std::size_t h, std::size_t module = 3, std::size_t gap_begin = 0,
               std::size_t gap_end = 0, std::size_t bar_begin = 0, std::size_t bar_end = 0) {
  // With the defaults gap_begin = gap_end = 0 no row satisfies the gap test, so the bars run the
  // full height. With bar_begin = bar_end the gap rows are entirely white.
  tk::Image img = tk::Image::blank(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const bool gap = y >= gap_begin && y < gap_end;
      // With module 3, columns 0 to 2 are dark, 3 to 5 light, and so on. A width of 96 thus holds
      // 32 modules, 16 of each tone, which the density expectations below count on.
      const bool dark = gap ? (x >= bar_begin && x < bar_end) : (x / module) % 2 == 0;
      img.pixels[y * img.stride + x] = dark ? 0 : 255;
    }
  return img;
}

// Only byte 0 varies; the others follow from their index. Two reads therefore have equal digits
// exactly when their `first` values are equal, which is how the tests choose between agreeing and
// conflicting reads.
experiment::Digits digits(std::uint8_t first) {
  experiment::Digits d{};
  d[0] = first;
  for (std::size_t i = 1; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i % 10);
  return d;
}

// Offset places the line across the region, start and end delimit the read along it, all in region
// units from 0 to 1. The default error and margin give an ordinary read: it counts towards a
// group, but is neither confident enough to lower the scaled spread limit nor good enough to stand
// alone as a fallback.
Observation read(double offset, double start = 0.0, double end = 1.0, std::uint8_t id = 4,
                 bool secondary = false, float error = 0.1f, float margin = 0.05f,
                 std::uint64_t axis = 0) {
  Observation o;
  o.axis = axis;
  o.offset = offset;
  o.start = start;
  o.end = end;
  o.error = error;
  o.margin = margin;
  o.digits = digits(id);
  o.secondary = secondary;
  return o;
}

// An entry that says "something contradictory was read here". It carries no digits of its own, so
// only its line and its interval decide which reads it affects.
Observation conflict(double offset, double start, double end) {
  Observation o;
  o.offset = offset;
  o.start = start;
  o.end = end;
  o.conflict = true;
  return o;
}

// A bar image with its full-image region.
struct Region {
  // Must stay declared before view and transform: members are initialised in declaration order,
  // and both are built from img after the argument has been moved into it. The view needs this
  // image to stay alive.
  tk::Image img;
  sampling::ImageView view;
  sampling::Transform transform;
  explicit Region(tk::Image i)
      : img(std::move(i)),
        view(view_of(img)),
        transform(transform_of(rect(0, 0, double(img.width), double(img.height)))) {}
  // Takes a region that differs from the image's bounds, for instance one much taller than the
  // image, so that link lengths can be tested without large images.
  Region(tk::Image i, const Quad& q)
      : img(std::move(i)), view(view_of(img)), transform(transform_of(q)) {}

  // For tests that look at the accounting: w and budget are both changed by the call, so each run
  // needs fresh ones unless the test wants to carry a state in.
  std::vector<Detection> assemble(const std::vector<Observation>& obs, WorkCounters& w,
                                  ConnectionBudget& budget, bool scaled = false,
                                  bool fallback = false) const {
    return experiment::assemble_many_budget_options(view, transform, obs, w, scaled, budget,
                                                    fallback);
  }
  // For tests that look at the detections alone: counters are thrown away and the budget cannot
  // run out, so an empty result means the reads were refused on their merits.
  std::vector<Detection> assemble(const std::vector<Observation>& obs, bool scaled = false,
                                  bool fallback = false) const {
    WorkCounters w;
    ConnectionBudget b{unlimited, unlimited};
    return assemble(obs, w, b, scaled, fallback);
  }
};

TEST(Assembly, ReadsOfOneLineMergeOrConflict) {
  const Region r(bars(96, 100));
  struct Case {
    const char* name;
    Observation a, b;    // two reads on line 0.2, then reads on 0.3, 0.4 and 0.5
    double first_start;  // start of the surviving first read, or NaN when the line is dropped
    std::uint64_t conflicts;
  };
  // The pairs sit on both sides of each rule. Starts 0.0 and 0.02 share 0.98 of the longer read
  // and merge; 0.0 and 0.2 share exactly 0.8 and do not. Being primary outranks a smaller error:
  // 0.2 beats a secondary read's 0.01. For a conflict the intervals must really overlap, so [0, 1]
  // and [1, 1.1] with different digits both stay.
  const Case cases[] = {
      {"secondary ranks below", read(0.2, 0.0, 1.0, 4, true, 0.01f),
       read(0.2, 0.02, 1.0, 4, false, 0.2f), 0.02, 0},
      {"smaller error stays", read(0.2, 0.0, 1.0, 4, false, 0.2f),
       read(0.2, 0.02, 1.0, 4, false, 0.1f), 0.02, 0},
      {"equal error: the earlier stays", read(0.2, 0.0, 1.0), read(0.2, 0.02, 1.0), 0.0, 0},
      {"80 % of the longer is not a duplicate", read(0.2, 0.0, 1.0), read(0.2, 0.2, 1.0), 0.0, 0},
      {"other digits conflict", read(0.2, 0.0, 1.0, 4), read(0.2, 0.5, 1.0, 7), NAN, 1},
      {"a conflict entry drops the read", read(0.2, 0.0, 1.0), conflict(0.2, 0.9, 1.0), NAN, 1},
      {"touching reads do not conflict", read(0.2, 0.0, 1.0, 4), read(0.2, 1.0, 1.1, 7), 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Observation> obs{c.a, c.b, read(0.3), read(0.4), read(0.5)};
    WorkCounters w;
    ConnectionBudget budget{unlimited, unlimited};
    const auto d = r.assemble(obs, w, budget);
    EXPECT_EQ(w.conflicts, c.conflicts);
    EXPECT_EQ(w.association_truncated, 0u);
    // NaN compares unequal even to itself, so the marker for a dropped line has to be tested with
    // isnan.
    if (std::isnan(c.first_start)) {
      // The group starts on the next line.
      ASSERT_EQ(d.size(), 1u);
      EXPECT_EQ(d[0].support, 3u);
      EXPECT_DOUBLE_EQ(d[0].polygon.corners[0].y, 0.3 * 100 - 0.5);
      continue;
    }
    // The surviving first read starts the polygon; a read that is no duplicate starts a
    // group of its own (a single line: weak, no detection).
    ASSERT_EQ(d.size(), 1u);
    // Four lines, not five reads: a merged duplicate adds nothing to the support.
    EXPECT_EQ(d[0].support, 4u);
    EXPECT_DOUBLE_EQ(d[0].polygon.corners[0].x, c.first_start * 96 - 0.5);
    EXPECT_DOUBLE_EQ(d[0].polygon.corners[0].y, 0.2 * 100 - 0.5);
    EXPECT_EQ(d[0].digits, digits(4));
  }
}

TEST(Assembly, GroupsNeedSupportAndSpread) {
  const Region r(bars(96, 100));
  const auto secondary = [](double v) { return read(v, 0.0, 1.0, 4, true); };
  struct Case {
    const char* name;
    std::vector<Observation> obs;
    std::uint64_t support;  // 0: no detection
  };
  // A group passes with four reads of which one is primary, or with three of which two are. The
  // spread is judged separately, with 0.15 itself accepted. In doubles 0.35 - 0.2 comes out
  // slightly below 0.15, so that case depends on how the comparison is written and can break when
  // it is rearranged.
  const Case cases[] = {
      {"3 reads, one primary: weak", {read(0.2), secondary(0.3), secondary(0.4)}, 0},
      {"4 reads, one primary", {read(0.2), secondary(0.3), secondary(0.4), secondary(0.5)}, 4},
      {"3 reads, two primary", {read(0.2), read(0.3), secondary(0.4)}, 3},
      {"a single read", {read(0.2)}, 0},
      {"spread 0.15", {read(0.2), read(0.25), read(0.3), read(0.35)}, 4},
      {"spread 0.149", {read(0.2), read(0.25), read(0.3), read(0.349)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = r.assemble(c.obs);
    ASSERT_EQ(d.size(), c.support ? 1u : 0u);
    if (!c.support) continue;
    EXPECT_EQ(d[0].support, c.support);
    EXPECT_EQ(d[0].axis, 0u);
    // Corners: start and end of the first read, end and start of the last.
    const double v0 = c.obs.front().offset * 100 - 0.5, v1 = c.obs.back().offset * 100 - 0.5;
    const Quad expected{{Point{-0.5, v0}, Point{95.5, v0}, Point{95.5, v1}, Point{-0.5, v1}}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(d[0].polygon.corners[i].x, expected.corners[i].x, 1e-9);
      EXPECT_NEAR(d[0].polygon.corners[i].y, expected.corners[i].y, 1e-9);
    }
  }
}

// With `scaled` set the required spread is about one module instead of a fixed share of the
// region, with an upper limit of 12 pixels and a lower demand of 1 pixel once a confident read is
// in the group.
TEST(Assembly, ScaledSpreadFollowsTheModuleSize) {
  // 100 pixels across the lines: a spread of k pixels is k / 100 region units.
  struct Case {
    const char* name;
    std::size_t width;   // the read spans the whole width
    std::uint8_t first;  // digit byte 0: 14 marks EAN-8
    float error, margin;
    double spread;  // offset of the last of four lines, from 0.5
    bool accepted;
  };
  // An EAN-13 symbol is 95 modules wide, so 190 pixels give modules of 2 pixels and a spread of
  // 0.02 * 100 = 2 just passes. EAN-8 has 67 modules: 1340 pixels give 20 per module, which the
  // limit brings down to 12. Each accepted case is paired with one a tenth of a pixel short.
  const Case cases[] = {
      {"EAN-13 of 190 px: 2 px", 190, 4, 0.1f, 0.05f, 0.02, true},
      {"EAN-13 of 190 px: 1.9 px", 190, 4, 0.1f, 0.05f, 0.019, false},
      {"EAN-8 of 1340 px: limited to 12 px", 1340, 14, 0.1f, 0.05f, 0.12, true},
      {"EAN-8 of 1340 px: 11.9 px", 1340, 14, 0.1f, 0.05f, 0.119, false},
      {"a confident read: 1 px", 1340, 14, 0.08f, 0.08f, 0.01, true},
      {"a confident read: 0.9 px", 1340, 14, 0.08f, 0.08f, 0.009, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Region r(bars(c.width, 100, 5));  // 5 px: a 32-sample line sees both tones
    std::vector<Observation> obs;
    // The offsets are 0.5 plus 0, a quarter, a half and the whole of the spread. Only the second
    // read gets the case's error and margin, so the confident cases also show that a single such
    // read anywhere in the group is enough.
    for (int i = 0; i < 4; ++i)
      obs.push_back(read(0.5 + c.spread * (i == 3 ? 1.0 : i / 4.0), 0.0, 1.0, c.first, false,
                         i == 1 ? c.error : 0.1f, i == 1 ? c.margin : 0.05f));
    EXPECT_EQ(r.assemble(obs, true).size(), c.accepted ? 1u : 0u);
    // The largest spread here is 0.12, so without scaling the same reads are refused in every
    // case.
    EXPECT_EQ(r.assemble(obs, false).size(), 0u);  // below the fixed 0.15 of the region
  }
}

TEST(Assembly, LinksAreTestedOnTheImageBetweenTheReads) {
  // Rows 10 ... 29 between the reads' rows 4 and 36: bars like the reads' lines, white with
  // one 3-pixel bar (a thin middle), or white.
  struct Case {
    const char* name;
    tk::Image img;
    bool joined;
    std::uint64_t rejects;
  };
  const Case cases[] = {
      {"continuous bars", bars(96, 40), true, 0},
      {"a thin middle", bars(96, 40, 3, 10, 30, 45, 48), false, 1},
      {"a blank middle", bars(96, 40, 3, 10, 30), false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Region r(c.img);
    const Observation e = read(0.1), l = read(0.9);
    WorkCounters w;
    // A new cache for each case: entries describe one image and one pair of reads, and the
    // expectation of no hits after the first test holds only if the cache starts empty.
    experiment::ConnectionCache cache;
    // A null budget means the samples are counted in w but not limited.
    EXPECT_EQ(experiment::connected_budget(r.view, r.transform, e, l, w, nullptr, cache), c.joined);
    EXPECT_EQ(w.continuity_rejects, c.rejects);
    EXPECT_EQ(w.continuity_cache_hits, 0u);

    // The reads' lines give two clear tones: 16 dark and 16 light of 32 samples.
    const auto end_line =
        experiment::connected_density(e, l, 0.0, 32, r.view, r.transform, w, nullptr, cache);
    ASSERT_TRUE(end_line.has_value());
    EXPECT_EQ(*end_line, (experiment::Density{16, 16}));
    EXPECT_EQ(w.continuity_cache_hits, 1u);

    // A second test of the same link is answered from the cache alone.
    const std::uint64_t samples = w.continuity_samples;
    WorkCounters again;
    // With nothing to spend, a single new sample line would fail and count as truncated. The
    // unchanged answer, for rejected links as well as joined ones, shows that the cache is
    // consulted before the budget.
    ConnectionBudget none{0, 0};
    EXPECT_EQ(experiment::connected_budget(r.view, r.transform, e, l, again, &none, cache),
              c.joined);
    EXPECT_EQ(again.continuity_samples, 0u);
    EXPECT_EQ(again.association_truncated, 0u);
    EXPECT_GT(again.continuity_cache_hits, 0u);
    EXPECT_GT(samples, 0u);
  }
}

TEST(Assembly, LinkLengthIsCappedAt4096HalfPixelSteps) {
  // One row of bars: every row of a taller region reads it.
  const tk::Image row = bars(200, 1);
  const Observation e = read(0.0), l = read(1.0);
  {
    // 3000 pixels are 6000 half-pixel steps, above the cap. The link is refused before a sample is
    // taken and reported as truncated, since the image was not examined.
    const Region r(row, rect(0, 0, 200, 3000));
    WorkCounters w;
    experiment::ConnectionCache cache;
    EXPECT_FALSE(experiment::connected_budget(r.view, r.transform, e, l, w, nullptr, cache));
    EXPECT_EQ(w.continuity_capped_links, 1u);
    EXPECT_EQ(w.association_truncated, 1u);
    EXPECT_EQ(w.continuity_samples, 0u);
  }
  {
    // 2048 pixels are exactly 4096 steps, the longest link still tested. That makes 4097 lines
    // counting both ends, at 32 samples each 131,104 in all.
    const Region r(row, rect(0, 0, 200, 2048));
    WorkCounters w;
    // The first number is for checks, the second for samples. Zero checks do no harm here because
    // testing a link takes samples only.
    ConnectionBudget budget{0, unlimited};
    experiment::ConnectionCache cache;
    EXPECT_TRUE(experiment::connected_budget(r.view, r.transform, e, l, w, &budget, cache));
    EXPECT_EQ(w.continuity_capped_links, 0u);
    EXPECT_EQ(w.association_truncated, 0u);
    EXPECT_EQ(w.continuity_samples, 32u * 4097u);  // both ends and 4,095 lines between
    EXPECT_EQ(budget.samples, unlimited - 32u * 4097u);
    // A long link must not make the cache grow without bound; lines past the limit are still
    // sampled, just not kept.
    EXPECT_EQ(cache.size(), experiment::ConnectionCache::max_entries);  // full, not beyond
  }
}

TEST(Assembly, UnplaceableLinksAreNotConnected) {
  const Region r(bars(96, 100));
  // d = v - 0.5: nothing on the line v = 0.5 maps to a pixel.
  const auto horizon = *sampling::Transform::create({96, 0, 0, 0, 100, 0, 0, 1, -0.5});
  // Each offset is finite, but their difference is 1.5 times the largest double and becomes
  // infinite. The identity transform hands the offsets on unscaled, so the overflow arises in the
  // distance itself.
  const double big = std::numeric_limits<double>::max() * 0.75;
  const auto identity = *sampling::Transform::create({1, 0, 0, 0, 1, 0, 0, 0, 1});
  struct Case {
    const char* name;
    sampling::Transform transform;
    Observation e, l;
  };
  const Case cases[] = {
      {"a read on the horizon", horizon, read(0.5), read(0.9)},
      {"an offset that is not a number", r.transform, read(NAN), read(0.9)},
      {"a distance that overflows", identity, read(big), read(-big)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkCounters w;
    experiment::ConnectionCache cache;
    EXPECT_FALSE(experiment::connected_budget(r.view, c.transform, c.e, c.l, w, nullptr, cache));
    // These links fail before sampling and are not counted as capped: a length that cannot be
    // computed is kept apart from one that is merely too long.
    EXPECT_EQ(w.continuity_samples, 0u);
    EXPECT_EQ(w.continuity_capped_links, 0u);
  }
}

TEST(Assembly, BudgetsStopTheAssembly) {
  const Region r(bars(96, 100));
  // Line 0.1 holds two conflicting reads; lines 0.2 ... 0.5 one read each.
  const std::vector<Observation> obs{
      read(0.1, 0.0, 1.0, 4), read(0.1, 0.0, 1.0, 7), read(0.2), read(0.3), read(0.4), read(0.5)};
  {
    SCOPED_TRACE("31 samples: the first link fails, nothing is cached");
    WorkCounters w;
    // One short of the 32 samples that a line takes. A line is paid for in full or not at all, so
    // the budget still holds 31 afterwards and no partial count reaches the cache.
    ConnectionBudget budget{unlimited, 31};
    // Passed in by the test so that the cache can be inspected after the call.
    experiment::AssemblyScratch scratch;
    const auto d = experiment::assemble_many_budget_options(r.view, r.transform, obs, w, false,
                                                            budget, false, scratch);
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(w.association_truncated, 1u);
    EXPECT_EQ(w.continuity_samples, 0u);
    EXPECT_EQ(budget.samples, 31u);
    EXPECT_EQ(scratch.cache().size(), 0u);
    // Stage 2 took one check; line 0.3 one for the group, two for the dropped reads, one for
    // its read and one for the pair that failed.
    EXPECT_EQ(w.association_checks, 6u);
    EXPECT_EQ(w.conflicts, 1u);
  }
  {
    SCOPED_TRACE("truncated on entry: the grouping ends after its first pair");
    WorkCounters w;
    // A truncation already recorded by earlier work counts as a stop signal. Conflicts are still
    // settled first, which is why the checks and the conflict match the block above.
    w.association_truncated = 1;
    ConnectionBudget budget{unlimited, unlimited};
    EXPECT_TRUE(r.assemble(obs, w, budget).empty());
    EXPECT_EQ(w.association_checks, 6u);
    EXPECT_EQ(w.conflicts, 1u);
  }
  {
    SCOPED_TRACE("unlimited");
    WorkCounters w;
    ConnectionBudget budget{unlimited, unlimited};
    const auto d = r.assemble(obs, w, budget);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].support, 4u);
    EXPECT_EQ(w.association_truncated, 0u);
    // The budget and the counters have to agree exactly: whatever is charged to one is reported in
    // the other.
    EXPECT_EQ(unlimited - budget.checks, w.association_checks);
    EXPECT_EQ(unlimited - budget.samples, w.continuity_samples);
    EXPECT_GT(w.continuity_cache_hits, 0u);  // each read's line ends one link, starts the next
  }
  {
    SCOPED_TRACE("checks run out in the second axis: the first axis' detection stays");
    std::vector<Observation> both = obs;
    both.push_back(read(0.5, 0.0, 1.0, 4, false, 0.1f, 0.05f, 1));
    both.push_back(read(0.5, 0.0, 1.0, 7, false, 0.1f, 0.05f, 1));
    // A first run without limits finds out how many checks the whole input takes, so that the
    // second can be given exactly one fewer. The added reads conflict on their own axis and yield
    // no detection, but settling them costs checks after axis 0 is finished.
    WorkCounters full;
    ConnectionBudget unlimited_budget{unlimited, unlimited};
    ASSERT_EQ(r.assemble(both, full, unlimited_budget).size(), 1u);
    WorkCounters w;
    ConnectionBudget budget{full.association_checks - 1, unlimited};
    const auto d = r.assemble(both, w, budget);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].axis, 0u);
    EXPECT_EQ(w.association_truncated, 1u);
    EXPECT_EQ(budget.checks, 0u);
  }
  {
    SCOPED_TRACE("nothing to assemble takes nothing");
    WorkCounters w;
    ConnectionBudget budget{5, 5};
    EXPECT_TRUE(r.assemble({}, w, budget).empty());
    EXPECT_EQ(budget.checks, 5u);
    EXPECT_EQ(budget.samples, 5u);
  }
}

TEST(Assembly, SingleReadFallbackIsOnePixelTallAndVetoedByNearbyEvidence) {
  const Region r(bars(96, 100));
  // Error and margin are both better than the defaults, as a read without support from other lines
  // has to meet stricter demands.
  const Observation lone = read(0.5, 0.0, 1.0, 4, false, 0.05f, 0.2f);
  {
    const auto d = r.assemble({lone}, false, true);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].support, 1u);
    // The line lies at 0.5 * 100 - 0.5 = 49.5, and the polygon reaches half a pixel to either
    // side, since a single read has no second line to span to.
    const Quad expected{
        {Point{-0.5, 49.0}, Point{95.5, 49.0}, Point{95.5, 50.0}, Point{-0.5, 50.0}}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(d[0].polygon.corners[i].x, expected.corners[i].x, 1e-9);
      EXPECT_NEAR(d[0].polygon.corners[i].y, expected.corners[i].y, 1e-9);
    }
    // Each of these three changes one condition: the fallback is switched off, the error rises
    // from 0.05 to 0.07, or the read is secondary. Any one of them is enough to lose the
    // detection.
    EXPECT_TRUE(r.assemble({lone}, false, false).empty());
    EXPECT_TRUE(r.assemble({read(0.5, 0.0, 1.0, 4, false, 0.07f, 0.2f)}, false, true).empty());
    EXPECT_TRUE(r.assemble({read(0.5, 0.0, 1.0, 4, true, 0.05f, 0.2f)}, false, true).empty());
  }
  struct Case {
    const char* name;
    Observation other;
    bool vetoed;
  };
  // One region unit is 100 pixels, so 0.515 is 1.5 pixels from the lone read and 0.525 is 2.5.
  // Contradicting evidence counts at the nearer distance even when its own error is as poor as
  // 0.3; agreeing digits do no harm.
  const Case cases[] = {
      {"other digits 1.5 px away", read(0.515, 0.0, 1.0, 7, false, 0.3f), true},
      {"other digits 2.5 px away", read(0.525, 0.0, 1.0, 7, false, 0.3f), false},
      {"a conflict entry 1.5 px away", conflict(0.485, 0.0, 1.0), true},
      {"equal digits 1.5 px away", read(0.515, 0.0, 1.0, 4, true, 0.3f), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkCounters w;
    ConnectionBudget budget{unlimited, unlimited};
    const auto d = r.assemble({lone, c.other}, w, budget, false, true);
    EXPECT_EQ(d.size(), c.vetoed ? 0u : 1u);
    // A veto is reported as a conflict, not dropped silently.
    EXPECT_EQ(w.conflicts, c.vetoed ? 1u : 0u);
  }
}

TEST(Assembly, ColumnReadsGiveColumnDetections) {
  // Horizontal bars: lines along v at constant u read them.
  tk::Image img = tk::Image::blank(100, 96);
  for (std::size_t y = 0; y < 96; ++y)
    for (std::size_t x = 0; x < 100; ++x) img.pixels[y * img.stride + x] = (y / 3) % 2 ? 255 : 0;
  const Region r(std::move(img));
  std::vector<Observation> obs;
  // On axis 1 the roles swap: the offset is u, and start and end run along v.
  for (double u : {0.2, 0.3, 0.4, 0.5}) obs.push_back(read(u, 0.0, 1.0, 4, false, 0.1f, 0.05f, 1));
  const auto d = r.assemble(obs);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].axis, 1u);
  EXPECT_EQ(d[0].support, 4u);
  // The corners keep the order start and end of the first read, then end and start of the last, so
  // here 0 to 1 runs down the image: x = 0.2 * 100 - 0.5 = 19.5, then y = 96 - 0.5 = 95.5 at the
  // read's end, and the last column at 49.5.
  EXPECT_NEAR(d[0].polygon.corners[0].x, 19.5, 1e-9);
  EXPECT_NEAR(d[0].polygon.corners[1].y, 95.5, 1e-9);
  EXPECT_NEAR(d[0].polygon.corners[2].x, 49.5, 1e-9);
}

TEST(Assembly, TwoStackedSymbolsGiveTwoDetections) {
  // Two upright EAN-13 symbols one above the other with white between them: reads of equal
  // digits on both are not joined across the white.
  tk::RenderOptions o;
  o.symbology = BARCODE_EANX;
  o.data = "400638133393";
  o.scale = 3;
  o.height = 20;
  const auto sym = tk::render(o);
  ASSERT_TRUE(sym.has_value());
  const std::size_t gap = 40;
  tk::Image img = tk::Image::blank(sym->width, 2 * sym->height + gap);
  for (std::size_t y = 0; y < sym->height; ++y)
    for (std::size_t x = 0; x < sym->width; ++x) {
      const std::uint8_t p = sym->pixels[y * sym->stride + x];
      img.pixels[y * img.stride + x] = p;
      img.pixels[(y + sym->height + gap) * img.stride + x] = p;
    }
  const auto& q = sym->quad;
  const double top = q[0].y, bottom = q[3].y + sym->height + gap;
  // The region runs from the top of the upper symbol to the bottom of the lower one, so the white
  // gap lies inside it and one set of offsets covers both.
  const Quad region{
      {Point{q[0].x, top}, Point{q[1].x, top}, Point{q[1].x, bottom}, Point{q[0].x, bottom}}};
  const Region r(std::move(img), region);
  const double h = bottom - top;
  std::vector<Observation> obs;
  for (int i = 0; i < 6; ++i) {
    // Dividing by h turns pixels below the region's top into region units. The reads lie 2, 4, ...
    // 12 pixels into each symbol.
    const double first = (2.0 + 2.0 * i) / h;                       // on the top symbol
    const double second = (sym->height + gap + 2.0 + 2.0 * i) / h;  // on the bottom one
    // Top and bottom reads are added in turn, so the input is not sorted by offset and the
    // assembly has to put the lines in order itself.
    obs.push_back(read(first, 0.0, 1.0, 4));
    obs.push_back(read(second, 0.0, 1.0, 4));
  }
  WorkCounters w;
  ConnectionBudget budget{unlimited, unlimited};
  // Scaled, because each symbol's reads span only 10 pixels, while a fixed share would be measured
  // against a height that includes both symbols and the gap.
  const auto d = r.assemble(obs, w, budget, true);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].support, 6u);
  EXPECT_EQ(d[1].support, 6u);
  // The last line of the first detection must end on the upper symbol and the first line of the
  // second must start below the gap, so neither polygon reaches into the white.
  EXPECT_LT(d[0].polygon.corners[2].y, q[3].y);
  EXPECT_GT(d[1].polygon.corners[0].y, q[3].y + gap);
  EXPECT_EQ(w.association_truncated, 0u);
  // The digits agree everywhere, so it is the link across the white, refused on the image, that
  // keeps the two groups apart.
  EXPECT_GE(w.continuity_rejects, 1u);
}

}  // namespace

}  // namespace assembly_test
