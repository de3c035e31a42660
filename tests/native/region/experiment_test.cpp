/*
 * Drives the sampling and decoding of single lines across a barcode and checks results together
 * with work counters. Synthetic gray images or ready-made profiles fill an Experiment's
 * raw_profile and profile; profile_decode and collect_policy then read whatever profile was left
 * there, so sampling or a direct assignment has to come first. collect_policy adds its reads to a
 * Candidate as observations, and the veto tests feed hand-made evidence through a pool into the
 * same kind of observation list. The WorkCounters add up across calls, so a test that reuses one
 * expects running totals, and those totals show which passes ran.
 */
#include "native-core/native.hpp"

#include "native-core/region/experiment.hpp"

#include <gtest/gtest.h>
#include <zint.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "native-core/region/invalid_visual.hpp"
#include "native-core/decoders/local_signal.hpp"
#include "native-core/image/scan.hpp"
#include "native-core/decoders/transition.hpp"
#include "tests/native/fixtures.hpp"
#include "tests/native/decoders/run_fixture.hpp"

namespace experiment_test {

namespace {

namespace native = ::QUORVEL_NATIVE_NS;
namespace experiment = native::experiment;
namespace sampling = native::sampling;
namespace mp = native::multi_profile;
namespace iv = native::invalid_visual;
namespace tk = quorvel::testkit;
using run_fixture::Symbol;

// Fed to sample_segment as an offset and as an end, where a NaN has to be refused. Comparisons
// with NaN are false, so a range check written as "refuse if below or above" would let it through.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A gray image of w x h whose pixel value is f(x, y).
struct Gray {
  std::size_t w, h;
  std::vector<std::uint8_t> px;
  template <class F>
  Gray(std::size_t w_, std::size_t h_, F f) : w(w_), h(h_), px(w_ * h_) {
    // The cast keeps the low 8 bits, so a pattern function has to stay within 0 to 255 or its
    // levels wrap. The steepest ramp used here, 2 * x + 20 over 100 columns, ends at 218.
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) px[y * w + x] = static_cast<std::uint8_t>(f(x, y));
  }
  sampling::ImageView view() const { return *sampling::ImageView::create(px.data(), px.size(), w, h, 1, w); }
};

// u scaled to sx pixels, v to sy pixels, no perspective.
sampling::Transform scaled(double sx, double sy) {
  // The last row 0, 0, 1 keeps the perspective denominator at 1, so equal steps along a line are
  // equal steps in pixels. The tests' expected positions and sample counts rely on that.
  return *sampling::Transform::create({sx, 0, 0, 0, sy, 0, 0, 0, 1});
}

// Accepts 12 or 13 decimal digits. A 12-digit number gets a leading zero, so "036000291452"
// compares as 0036000291452; the loop reads 13 characters without checking, so a shorter text must
// not be passed.
experiment::Digits digits_of(const std::string& text) {
  experiment::Digits d{};
  const std::string t = text.size() == 12 ? "0" + text : text;
  for (std::size_t i = 0; i < 13; ++i) d[i] = static_cast<std::uint8_t>(t[i] - '0');
  return d;
}

TEST(Experiment, SegmentRequestsChecked) {
  const Gray img(64, 64, [](std::size_t x, std::size_t) { return (x / 4) % 2 ? 250 : 10; });
  const auto t = scaled(64, 64);
  experiment::Experiment e;
  // The accepted ranges are axis 0 or 1, n from 64 to 4096, offset from 0 to 1, and start strictly
  // below end. The refused rows each break one of these or hold a NaN. The two accepted rows sit
  // on the limits, and the last one also shows that a line may run past the unit square.
  struct Case {
    std::uint64_t axis, n;
    double offset, start, end;
    bool ok;
  } cases[] = {
      {0, 63, 0.5, 0, 1, false},        {0, 4097, 0.5, 0, 1, false},   {0, 64, 1.0000001, 0, 1, false},
      {0, 64, -1e-9, 0, 1, false},      {0, 64, 0.5, 0.3, 0.3, false}, {0, 64, 0.5, 0.4, 0.3, false},
      {2, 64, 0.5, 0, 1, false},        {0, 64, nan, 0, 1, false},     {1, 64, 0.5, 0, nan, false},
      {0, 64, 0.0, 0, 1, true},         {1, 4096, 1.0, -0.15, 1.15, true},
  };
  for (const Case& c : cases) {
    experiment::WorkCounters w;
    const auto r = e.sample_segment(img.view(), t, c.axis, c.n, false, c.offset, c.start, c.end, w);
    EXPECT_EQ(r.has_value(), c.ok) << c.n << " " << c.offset << " " << c.start << " " << c.end;
    if (!r) {
      EXPECT_EQ(r.error(), sampling::Error::Path);
    }
    // A refused request must leave the counter untouched, while an accepted one counts exactly the
    // n samples asked for.
    EXPECT_EQ(w.samples, c.ok ? c.n : 0u);
  }

  // The denominator u - 0.5 changes sign between the ends: refused before any sample.
  const auto bent = *sampling::Transform::create({1, 0, 0, 0, 1, 0, 1, 0, -0.5});
  experiment::WorkCounters w;
  const auto r = e.sample_segment(img.view(), bent, 0, 64, false, 0.5, 0.0, 1.0, w);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), sampling::Error::Geometry);
  EXPECT_EQ(w.samples, 0u);
}

TEST(Experiment, SegmentNearestPixelOrBilinear) {
  // A ramp of 2 gray levels per pixel: nearest-pixel samples are even, bilinear ones follow
  // the sub-pixel position.
  const std::size_t width = 100;
  const Gray img(width, 8, [](std::size_t x, std::size_t) { return 2 * x + 20; });
  const auto t = scaled(static_cast<double>(width), 8);
  experiment::Experiment e;
  // The line covers 0.8 of 100 columns, so 80 pixels. The four counts give 0.9375, 0.95, 4.8 and
  // 4.8125 samples per pixel, one on each side of both points where the sampling method changes.
  for (const std::uint64_t n : {75u, 76u, 384u, 385u}) {
    experiment::WorkCounters w;
    const auto r = e.sample_segment(img.view(), t, 0, n, true, 0.5, 0.1, 0.9, w);
    ASSERT_TRUE(r && *r) << n;
    ASSERT_EQ(e.raw_profile.size(), n);
    const bool nearest = n >= 76 && n <= 384;
    for (std::uint64_t i = 0; i < n; ++i) {
      // Samples sit at the centres of n equal steps, and the final 0.5 turns an image coordinate
      // into a pixel index. For n = 75 the first sample lands at x = 10.033 and is interpolated to
      // 40.067; for n = 76 it lands at 10.026 and takes pixel 10, which is exactly 40.
      const double x = ((double(i) + 0.5) * 0.8 / double(n) + 0.1) * double(width) - 0.5;
      const double expected = nearest ? 2 * std::round(x) + 20 : 2 * x + 20;
      ASSERT_NEAR(e.raw_profile[i], expected, 1e-3) << n << " sample " << i;
    }
    // Normalised with dark high: the bright end is 0.
    EXPECT_FLOAT_EQ(e.profile.back(), 0.0f);
    EXPECT_FLOAT_EQ(e.profile.front(), 1.0f);
  }
}

TEST(Experiment, SegmentContrastThreshold) {
  // Half the image at 100, half at 100 + spread: the percentiles differ by the spread.
  experiment::Experiment e;
  // 7 is the largest spread refused and 8 the smallest accepted. Low contrast is not an error: the
  // call still returns a value, but that value is false and the profile is not rescaled.
  for (const int spread : {7, 8}) {
    const Gray img(100, 4, [&](std::size_t x, std::size_t) { return x < 50 ? 100 : 100 + spread; });
    experiment::WorkCounters w;
    const auto r = e.sample_segment(img.view(), scaled(100, 4), 0, 100, false, 0.5, 0.0, 1.0, w);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, spread >= 8);
    if (spread < 8) {
      EXPECT_FLOAT_EQ(e.profile.front(), 100.0f);  // gray levels stay
      EXPECT_FLOAT_EQ(e.profile.back(), 107.0f);
    }
  }
}

// The line native_sample takes is 1.3 times as long as the unit square, and the sample count
// follows its length in pixels, held between 64 and 4096. Only the cut at the top counts as a
// capped path; raising 10 to 64 does not.
TEST(Experiment, NativeSampleCount) {
  const Gray img(32, 32, [](std::size_t x, std::size_t) { return (x / 2) % 2 ? 240 : 20; });
  experiment::Experiment e;
  struct Case {
    double pixels;
    std::uint64_t n, capped;
  } cases[] = {{10, 64, 0}, {1000, 1000, 0}, {5000, 4096, 1}};
  for (const Case& c : cases) {
    experiment::WorkCounters w;
    // Dividing by 1.3 makes the whole line, margins included, c.pixels long. The transform sets
    // the length, not the image, so a 32-pixel image serves for a 5000-pixel line.
    const auto t = scaled(c.pixels / 1.3, c.pixels / 1.3);
    const auto r = e.native_sample(img.view(), t, 0, w, 0.5);
    ASSERT_TRUE(r) << c.pixels;
    EXPECT_EQ(w.samples, c.n);
    EXPECT_EQ(e.profile.size(), c.n);
    EXPECT_EQ(w.capped_paths, c.capped);
  }
  experiment::WorkCounters w;
  EXPECT_EQ(e.native_sample(img.view(), scaled(10, 10), 2, w, 0.5).error(), sampling::Error::Path);
  const auto bent = *sampling::Transform::create({1, 0, 0, 0, 1, 0, 1, 0, -0.5});
  EXPECT_EQ(e.native_sample(img.view(), bent, 0, w, 0.5).error(), sampling::Error::Geometry);
}

TEST(Experiment, NormalizeInterior) {
  experiment::Experiment e;
  e.raw_profile.resize(512);
  for (std::size_t i = 0; i < 512; ++i) e.raw_profile[i] = (i / 5) % 2 ? 200.0f : 40.0f;
  experiment::WorkCounters w;
  // A line running from 0 to 1 has no margins outside the symbol area, so there is nothing to
  // redo: the call returns false and counts nothing.
  EXPECT_FALSE(e.normalize_interior(w, 0.0, 1.0));
  EXPECT_EQ(w.interior_values, 0u);
  ASSERT_TRUE(e.normalize_interior(w, -0.15, 1.15));
  // Sample i sits at (i + 0.5) * 1.3 / 512 - 0.15. That falls within 0 to 1 for i = 59 to 452,
  // which makes 394 samples. The bounds come from these, yet the whole 512-sample profile is
  // rescaled.
  EXPECT_EQ(w.interior_values, 394u);
  EXPECT_EQ(w.interior_paths, 1u);
  ASSERT_EQ(e.profile.size(), 512u);
  EXPECT_FLOAT_EQ(e.profile[0], 1.0f);  // dark high
  EXPECT_FLOAT_EQ(e.profile[5], 0.0f);
  // Too few interior samples.
  e.raw_profile.assign(100, 50.0f);
  // Over -2.0 to 1.5 only samples 57 to 85 of the 100 fall within 0 to 1, which leaves 29.
  EXPECT_FALSE(e.normalize_interior(w, -2.0, 1.5));
}

// The kept contrast bounds: an experiment that has sampled lines before normalises each line
// (and its interior) as a fresh one does, whether its samples repeat an earlier line's, repeat
// them over another interior, or differ from one in a single sample between those the lookup
// looks at first.
TEST(Experiment, KeptBoundsNormaliseAsFresh) {
  // Bars across the rows: every row has the same samples.
  const Gray img(120, 16, [](std::size_t x, std::size_t) { return (x / 3) % 3 ? 210 : 30 + x; });
  const auto t = scaled(120, 16);
  experiment::Experiment kept;
  // Compares for exact equality, because reused bounds must give the very same floats as
  // recomputed ones. A failed ASSERT inside the lambda leaves only the lambda, so the test goes on
  // to its next line.
  const auto same = [&](experiment::Experiment& a, experiment::Experiment& b) {
    ASSERT_EQ(a.profile.size(), b.profile.size());
    for (std::size_t i = 0; i < a.profile.size(); ++i) ASSERT_EQ(a.profile[i], b.profile[i]) << i;
  };
  struct Line {
    std::uint64_t n;
    double offset, start, end;
  } lines[] = {{100, 0.2, -0.15, 1.15}, {100, 0.6, -0.15, 1.15}, {100, 0.7, -0.1, 1.05},
               {300, 0.3, -0.15, 1.15}, {100, 0.9, -0.15, 1.15}, {500, 0.5, -0.15, 1.15}};
  // kept lives across the whole loop and gathers state from earlier lines, while fresh is rebuilt
  // each time and so can only compute from the current samples.
  for (const Line& l : lines) {
    experiment::Experiment fresh;
    experiment::WorkCounters wk, wf;
    const auto rk = kept.sample_segment(img.view(), t, 0, l.n, true, l.offset, l.start, l.end, wk);
    const auto rf = fresh.sample_segment(img.view(), t, 0, l.n, true, l.offset, l.start, l.end, wf);
    ASSERT_TRUE(rk && rf && *rk == *rf);
    same(kept, fresh);
    EXPECT_EQ(kept.normalize_interior(wk, l.start, l.end), fresh.normalize_interior(wf, l.start, l.end));
    same(kept, fresh);
    // The same samples over another interior.
    EXPECT_EQ(kept.normalize_interior(wk, l.start - 0.2, l.end), fresh.normalize_interior(wf, l.start - 0.2, l.end));
    same(kept, fresh);
  }
  // A line that differs from a kept one only between the eight samples compared first (6 and
  // 18 of 100), by enough to move its 5th percentile.
  experiment::WorkCounters wk;
  ASSERT_TRUE(kept.sample_segment(img.view(), t, 0, 100, true, 0.4, -0.15, 1.15, wk));
  ASSERT_TRUE(kept.normalize_interior(wk, -0.15, 1.15));
  std::vector<float> raw = kept.raw_profile;
  // Clears samples 7 to 17. The interior of this line is samples 12 to 87, 76 in all, so six of
  // them become 0. That is 7.9 %, enough to pull the 5th percentile down; bounds wrongly reused
  // from the earlier line would therefore show up in the comparison.
  for (std::size_t i = 7; i < 18; ++i) raw[i] = 0.0f;
  kept.raw_profile = raw;
  experiment::Experiment fresh;
  experiment::WorkCounters wf;
  fresh.raw_profile = raw;
  EXPECT_EQ(kept.normalize_interior(wk, -0.15, 1.15), fresh.normalize_interior(wf, -0.15, 1.15));
  same(kept, fresh);
}

TEST(Experiment, ProfileDecodeAndDiagnosticProfile) {
  const std::string text = "4006381333931";
  experiment::Experiment e;
  experiment::WorkCounters w;
  // The symbol starts at sample 100 with 3 samples per module, so its 95 modules end at 385.
  e.profile = run_fixture::profile(512, {Symbol{text, 100.0, 3.0}});
  const auto forward = e.profile_decode(w);
  ASSERT_TRUE(forward);
  EXPECT_EQ(forward->digits, digits_of(text));
  EXPECT_EQ(w.forward_blur_calls, 1u);
  EXPECT_GT(w.profile_boundary_pairs, 0u);
  EXPECT_LT(forward->start, forward->end);

  e.profile = run_fixture::profile(512, {Symbol{text, 100.0, 3.0, true}});
  const auto mirrored = e.profile_decode(w);
  ASSERT_TRUE(mirrored);
  EXPECT_EQ(mirrored->digits, digits_of(text));
  // Read backwards, reported forwards: the same bars.
  EXPECT_NEAR(mirrored->start, forward->start, 1.5);
  EXPECT_NEAR(mirrored->end, forward->end, 1.5);
  // The same counter object is used throughout, so this is the total of both decodes.
  EXPECT_EQ(w.forward_blur_calls, 2u);

  // The bars end at 385 and still fit in 400 samples, so the refusal comes from the length: this
  // decode works on 512 samples only, and a refused call is not counted.
  e.profile.resize(400);
  EXPECT_FALSE(e.profile_decode(w));
  EXPECT_EQ(w.forward_blur_calls, 2u);

  const Gray img(64, 64, [](std::size_t x, std::size_t) { return (x / 3) % 2 ? 240 : 20; });
  const native::Quad quad{{{{4, 4}, {60, 4}, {60, 60}, {4, 60}}}};
  // The result is nested: the outer level reports a bad request, the inner one whether a profile
  // could be made, so both need checking before use. The offsets 1.0 here and 0.0 below are the
  // accepted ends of the range.
  const auto grid = e.diagnostic_profile(img.view(), quad, 0, false, 1.0);
  ASSERT_TRUE(grid && *grid);
  EXPECT_EQ((*grid)->size(), 512u);
  const auto pixel = e.diagnostic_profile(img.view(), quad, 0, true, 0.0);
  ASSERT_TRUE(pixel && *pixel);
  EXPECT_EQ((*pixel)->size(), 73u);  // 56 px * 1.3, rounded up
  EXPECT_EQ(e.diagnostic_profile(img.view(), quad, 0, false, 1.0000001).error(), sampling::Error::Path);
  EXPECT_EQ(e.diagnostic_profile(img.view(), quad, 2, true, 0.5).error(), sampling::Error::Path);
}

// The veto on hand-made evidence: a valid read with error `valid_error` at [100, 300] and an
// invalid string with error `invalid_error` over [lo, 300].
struct VetoCase {
  float valid_error, invalid_error;
  double invalid_start;
  bool capped;
};

struct VetoOutcome {
  std::vector<experiment::Observation> observations;
  experiment::WorkCounters work;
};

VetoOutcome run_veto(const VetoCase& c) {
  const experiment::Digits valid_digits = digits_of("4006381333931");
  experiment::Digits invalid_digits = valid_digits;
  // The valid number ends in check digit 1, so changing it to 2 gives a string that fails the
  // checksum while the other twelve digits agree.
  invalid_digits[12] = 2;
  iv::Pool pool;
  mp::Reads pass;
  pass.evidence.push_back({100.0, 300.0, c.valid_error, 0.3f, valid_digits, true});
  pass.evidence.push_back({c.invalid_start, 300.0, c.invalid_error, 0.2f, invalid_digits, false});
  pass.evidence_capped = c.capped;
  // The pool has to be filled before apply, which looks there for invalid strings to hold against
  // the reads.
  iv::collect(pool, pass);

  VetoOutcome out;
  // Turns a sample index into a position on the line, using the same range and count that apply
  // receives below. Index 100 becomes 100.5 * 1.3 / 512 - 0.15 = 0.1052.
  const auto region = [](double x) { return (x + 0.5) * 1.3 / 512 - 0.15; };
  experiment::Observation earlier;  // an earlier line's read at the same place stays
  earlier.start = region(100);
  earlier.end = region(300);
  earlier.digits = valid_digits;
  experiment::Observation read = earlier;
  read.error = c.valid_error;
  out.observations = {earlier, read};
  const mp::Read checked{100.0, 300.0, c.valid_error, 0.3f, valid_digits};
  // The 1 after the observations marks where this line's own entries begin. Entry 0 has the same
  // place and digits but came from an earlier line, so the veto must not touch it.
  iv::apply(pool, std::span(&checked, 1), out.observations, 1, 0, 0.5, -0.15, 1.15, 512, out.work);
  return out;
}

TEST(InvalidVisual, Veto) {
  const auto vetoed = run_veto({0.03f, 0.02f, 100.0, false});
  ASSERT_EQ(vetoed.observations.size(), 2u);
  EXPECT_FALSE(vetoed.observations[0].conflict);
  // The vetoed read is gone and a conflict stands in its place, so the count stays at two. The
  // conflict carries no digits, and it takes its error and margin from the invalid string, not
  // from the read.
  const auto& conflict = vetoed.observations[1];
  EXPECT_TRUE(conflict.conflict);
  EXPECT_FALSE(conflict.secondary);
  EXPECT_EQ(conflict.digits, experiment::Digits{});
  EXPECT_FLOAT_EQ(conflict.error, 0.02f);
  EXPECT_FLOAT_EQ(conflict.margin, 0.2f);
  EXPECT_DOUBLE_EQ(conflict.offset, 0.5);
  EXPECT_NEAR(conflict.start, (100.5) * 1.3 / 512 - 0.15, 1e-12);
  const auto& w = vetoed.work;
  EXPECT_EQ(w.invalid_visual_seen, 1u);
  EXPECT_EQ(w.invalid_veto_intervals, 1u);
  EXPECT_EQ(w.invalid_veto_reads, 1u);
  EXPECT_EQ(w.invalid_soft_conflicts, 1u);
  EXPECT_EQ(w.conflicts, 1u);

  // Each row misses one condition. Equal errors do not veto; 0.07 beats 0.08 but is too large in
  // itself; and an interval from 140.5 shares 159.5 of the read's 200 samples, 79.75 %. The
  // invalid string still counts as seen.
  struct Case {
    VetoCase c;
    const char* why;
  } none[] = {
      {{0.02f, 0.02f, 100.0, false}, "not strictly better"},
      {{0.08f, 0.07f, 100.0, false}, "error above 0.06"},
      {{0.03f, 0.02f, 140.5, false}, "overlap 79 %"},
  };
  for (const Case& n : none) {
    const auto out = run_veto(n.c);
    EXPECT_EQ(out.observations.size(), 2u) << n.why;
    EXPECT_EQ(out.work.invalid_veto_intervals, 0u) << n.why;
    EXPECT_EQ(out.work.conflicts, 0u) << n.why;
    EXPECT_EQ(out.work.invalid_visual_seen, 1u) << n.why;
  }
  // From 140 the overlap is 160 of the read's 200 samples, exactly the 80 % needed. Measured
  // against the shorter invalid interval it would be 100 %, so the choice of length matters.
  EXPECT_EQ(run_veto({0.03f, 0.02f, 140.0, false}).work.invalid_veto_intervals, 1u);  // 80 %

  // Evidence cut off at its limit is reported twice, as a capped veto and as a truncated path, so
  // later stages can tell that the line was not fully examined.
  const auto capped = run_veto({0.03f, 0.02f, 100.0, true});
  EXPECT_EQ(capped.observations.size(), 2u);
  EXPECT_EQ(capped.work.invalid_veto_capped, 1u);
  EXPECT_EQ(capped.work.truncated_paths, 1u);
  EXPECT_EQ(capped.work.invalid_visual_seen, 1u);
}

TEST(InvalidVisual, InvalidStringAloneVetoesNothing) {
  iv::Pool pool;
  mp::Reads pass;
  pass.evidence.push_back({100.0, 300.0, 0.01f, 0.5f, digits_of("4006381333931"), false});
  iv::collect(pool, pass);
  std::vector<experiment::Observation> obs(1);
  experiment::WorkCounters w;
  iv::apply(pool, {}, obs, 0, 0, 0.5, 0.0, 1.0, 512, w);
  EXPECT_EQ(obs.size(), 1u);
  EXPECT_EQ(w.invalid_veto_intervals, 0u);
  // Both intervals are 100 long: shifted by 21 they share 79 %, shifted by 20 exactly 80 %, and
  // the limit itself counts as overlapping.
  EXPECT_FALSE(iv::strongly_overlap(0.0, 100.0, 21.0, 121.0));
  EXPECT_TRUE(iv::strongly_overlap(0.0, 100.0, 20.0, 120.0));
}

TEST(Battery, FirstLineSwitchesOff) {
  const std::string text = "4006381333931";
  experiment::Experiment e;
  experiment::ScanCollector collector;
  experiment::Candidate cand;
  e.profile = run_fixture::profile(512, {Symbol{text, 100.0, 3.0}});
  // The two flags are the local-signal switch, which shows up in cleanup_paths, and the ink-spread
  // switch, which shows up in bias_paths. The last three arguments give the line's offset and
  // range, from which sample indices become positions in the observations.
  e.collect_policy(collector, 0, cand.work, cand, false, false, 0.5, -0.15, 1.15);
  const auto& w = cand.work;
  EXPECT_EQ(w.bias_paths, 0u);
  EXPECT_EQ(w.cleanup_paths, 0u);
  EXPECT_EQ(w.extrema_calls, 0u);
  EXPECT_EQ(w.forward_blur_calls, 1u);  // the grid cross-check ran
  EXPECT_EQ(w.accepted_paths, 1u);
  EXPECT_GT(w.run_windows, 0u);
  ASSERT_EQ(cand.observations.size(), 1u);
  const auto& o = cand.observations[0];
  EXPECT_EQ(o.digits, digits_of(text));
  EXPECT_FALSE(o.secondary);
  EXPECT_FALSE(o.conflict);
  EXPECT_DOUBLE_EQ(o.offset, 0.5);
  // Bars from 100 to 385 on the profile.
  EXPECT_NEAR(o.start, (100.0) * 1.3 / 512 - 0.15, 0.01);
  EXPECT_NEAR(o.end, (385.0) * 1.3 / 512 - 0.15, 0.01);
}

// A symbol bounded by bars 6 modules before and 3 after it: only the relaxed quiet zones
// accept it. 400 samples, so no grid cross-check.
std::vector<float> tight_quiet_zones(const std::string& text) {
  // Bars from sample 61 to 345, each module exactly 3 samples.
  auto p = run_fixture::profile(400, {Symbol{text, 60.5, 3.0}});
  const auto bar = [&](std::size_t first) {
    for (std::size_t k = first; k < first + 3; ++k) p[k] = 1.0f;
  };
  // A module is 3 samples. This bar fills 40 to 42, leaving 18 light samples or 6 modules before
  // the symbol at 61; the next one starts at 355, leaving 346 to 354, or 3 modules, after it.
  bar(61 - 21);
  bar(346 + 9);
  return p;
}

TEST(Battery, RelaxedOnlyReadIsSecondary) {
  const std::string text = "4006381333931";
  experiment::Experiment e;
  experiment::ScanCollector collector;
  experiment::Candidate cand;
  e.profile = tight_quiet_zones(text);
  e.collect_policy(collector, 1, cand.work, cand, false, false, 0.25, 0.0, 1.0);
  ASSERT_EQ(cand.observations.size(), 1u);
  EXPECT_TRUE(cand.observations[0].secondary);
  EXPECT_EQ(cand.observations[0].digits, digits_of(text));
  EXPECT_EQ(cand.observations[0].axis, 1u);
  EXPECT_EQ(cand.work.forward_blur_calls, 0u);
  // A read accepted only with relaxed quiet zones still makes the line an accepted path; the
  // secondary flag is what sets it apart.
  EXPECT_EQ(cand.work.accepted_paths, 1u);
}

TEST(Battery, AllPassesOnASegment) {
  // Both switches on over a plain symbol: one plain read (the passes' duplicates merge),
  // the clustered-run, ink-spread and local-signal passes counted.
  const std::string text = "036000291452";
  experiment::Experiment e;
  experiment::ScanCollector collector;
  experiment::Candidate cand;
  e.profile = run_fixture::profile(600, {Symbol{text, 120.0, 3.5}});
  e.collect_policy(collector, 0, cand.work, cand, true, true, 0.5, -0.15, 1.15);
  const auto& w = cand.work;
  EXPECT_EQ(w.bias_paths, 1u);
  EXPECT_EQ(w.cleanup_paths, 1u);
  EXPECT_EQ(w.accepted_paths, 1u);
  std::size_t plain = 0;
  // Secondary and conflict entries are passed over, since the extra passes may add them; only the
  // plain read has to be unique.
  for (const auto& o : cand.observations)
    if (!o.secondary && !o.conflict) {
      ++plain;
      EXPECT_EQ(o.digits, digits_of(text));
    }
  EXPECT_EQ(plain, 1u);
}

TEST(Battery, RenderedSymbolEndToEnd) {
  tk::RenderOptions opt;
  opt.symbology = BARCODE_EANX;
  // The data holds 12 digits and zint appends the check digit, which is why the reads below are
  // compared with 13.
  opt.data = "400638133393";
  opt.scale = 3;
  const auto img = tk::render(opt);
  ASSERT_TRUE(img);
  const auto view = native_test::view_of(*img);
  const auto t = native::scan::transform(native_test::quad_of(img->quad));
  ASSERT_TRUE(t);
  experiment::Experiment e;
  experiment::ScanCollector collector;
  experiment::Candidate cand;
  for (const double offset : {0.3, 0.5}) {
    const auto r = e.sample_segment(view, *t, 0, 512, false, offset, -0.15, 1.15, cand.work);
    ASSERT_TRUE(r && *r);
    e.collect_policy(collector, 0, cand.work, cand, false, false, offset, -0.15, 1.15);
  }
  // Two lines of 512 samples each, collected into the same candidate.
  EXPECT_EQ(cand.work.samples, 1024u);
  EXPECT_EQ(cand.work.accepted_paths, 2u);

  // The same symbol at its own pixel resolution: 95 modules of 3 px over 1.3 of the line.
  experiment::WorkCounters native_work;
  const auto made = e.native_sample(view, *t, 0, native_work, 0.5);
  ASSERT_TRUE(made && *made);
  EXPECT_EQ(e.profile.size(), 371u);  // ceil(285 * 1.3)
  e.collect_policy(collector, 0, cand.work, cand, false, false, 0.5, -0.15, 1.15);
  EXPECT_EQ(cand.work.accepted_paths, 3u);
  ASSERT_FALSE(cand.observations.empty());
  for (const auto& o : cand.observations) {
    EXPECT_FALSE(o.conflict);
    EXPECT_EQ(o.digits, digits_of("4006381333931"));
    // The quad runs from the first bar to the last, so a correct read spans 0 to 1 on the line.
    // The tolerance of 0.02 is 5.7 pixels, just under two modules.
    EXPECT_NEAR(o.start, 0.0, 0.02);
    EXPECT_NEAR(o.end, 1.0, 0.02);
  }
}

}  // namespace

namespace {

// A symbol of 2-sample modules whose first `faint` bars after the start guard are only 0.4
// dark: each is lost at the 0.5 threshold, taking two runs with it.
std::vector<float> faint_bars(std::size_t n, int faint) {
  auto p = run_fixture::profile(n, {Symbol{"4006381333931", 40.5, 2.0}});
  std::vector<mp::IntegerRun> runs;
  // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. The
  // runs are measured before any fading, so changing p below does not move them.
  EXPECT_TRUE(mp::sample_runs(p, 64, runs));
  int dark_seen = 0;
  for (const auto& r : runs) {
    if (!r.dark) continue;
    ++dark_seen;
    // Fading begins with the fourth dark run, so faint = 6 touches runs 4 to 9. A whole symbol
    // gives 59 bars and spaces plus two quiet zones, 61 runs; each lost bar joins its two
    // neighbours into one, so six lost bars leave 49.
    if (dark_seen >= 4 && dark_seen < 4 + faint)
      for (auto k = r.start; k < r.end; ++k) p[k] *= 0.4f;
  }
  return p;
}

// The windows the shifted passes would add to the line's counters.
std::uint64_t shifted_windows(const std::vector<float>& p) {
  std::uint64_t windows = 0;
  for (const float shift : {0.35f, 0.65f}) {
    std::vector<float> s(p.size());
    // Adding 0.5 - shift makes the decoder's fixed 0.5 threshold act as one at shift. A faint bar
    // at 0.4 becomes 0.55 with shift 0.35 and counts as dark again; with 0.65 it drops to 0.25.
    for (std::size_t i = 0; i < p.size(); ++i) s[i] = std::min(1.0f, std::max(0.0f, (p[i] + 0.5f) - shift));
    windows += mp::decode_mode(s, 64, false)->run_windows;
  }
  return windows;
}

// The windows of every other pass with the local-signal switch on and the ink-spread switch off.
std::uint64_t other_windows(const std::vector<float>& p) {
  std::vector<mp::IntegerRun> runs;
  EXPECT_TRUE(mp::sample_runs(p, 64, runs));
  const std::span<const mp::IntegerRun> r(runs);
  const auto relaxed = mp::decode_positions_mode(r, 64, false, true);
  const auto strict = mp::decode_positions_mode(r, 64, false, false);
  const auto clustered = native::transition::decode_clustered_runs(p, 64, &strict, r);
  native::local_signal::Scratch scratch;
  // This call has to come before prepared_short, which takes no profile and works from what is
  // left in scratch.
  const auto local = native::local_signal::decode_reusing_validated(p, 64, false, scratch);
  const auto prepared = native::local_signal::prepared_short(scratch, 64, false);
  return relaxed.run_windows + strict.run_windows + clustered.reads.run_windows + local->run_windows +
         prepared.run_windows;
}

TEST(Battery, ThresholdShiftedPassesOnlyJustShortOfASymbol) {
  // The second row has a complete symbol, so there is nothing to recover. The third has the same
  // faint symbol as the first and differs only in its 400 samples, so it is the length that rules
  // the shifted passes out.
  struct Case {
    std::size_t n;
    int faint;
    bool shifted;
  } cases[] = {{300, 6, true}, {300, 0, false}, {400, 6, false}};
  for (const Case& c : cases) {
    const auto p = faint_bars(c.n, c.faint);
    std::vector<mp::IntegerRun> runs;
    ASSERT_TRUE(mp::sample_runs(p, 64, runs));
    if (c.faint) {
      ASSERT_GE(runs.size(), 45u);
      ASSERT_LE(runs.size(), 60u);
    } else {
      ASSERT_GE(runs.size(), 61u);
    }
    const std::uint64_t extra = shifted_windows(p);
    // Without this the shifted passes could run and add zero windows, and the exact total below
    // could not tell whether they had run.
    if (c.faint) {
      ASSERT_GT(extra, 0u);
    }
    experiment::Experiment e;
    experiment::ScanCollector collector;
    experiment::Candidate cand;
    e.profile = p;
    e.collect_policy(collector, 0, cand.work, cand, true, false, 0.5, 0.0, 1.0);
    EXPECT_EQ(cand.work.run_windows, other_windows(p) + (c.shifted ? extra : 0)) << c.n << " " << c.faint;
    EXPECT_EQ(cand.work.cleanup_paths, 1u);
    EXPECT_EQ(cand.work.bias_paths, 0u);
  }
}

}  // namespace

}  // namespace experiment_test
