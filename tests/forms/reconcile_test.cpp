// Reconciliation side by side in the medium and the recovery configuration: the image
// identity test, the facing edges and place tests of quads, and frames reconciled from
// hand-made candidates. The two agree everywhere but in one place: a gap probe that finds
// no pair check left fails its member test in the recovery configuration, so the detection
// under way may still join a group it matched before the grouping stops; the medium
// configuration stops at once. Either way the frame is truncated.
#include <zint.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/stacked.hpp"
#include "tests/forms/probe/reconcile.hpp"

namespace quorvel_forms {
ReconcileOutcome reconcile_medium(const ReconcileInputs&);
ReconcileOutcome reconcile_recovery(const ReconcileInputs&);
ReconcileOutcome reconcile_very_high(const ReconcileInputs&);
}  // namespace quorvel_forms

namespace reconcile_test {

namespace {

using namespace quorvel_forms;
namespace tk = quorvel::testkit;

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Counter positions in FrameResult::counters.
enum Counter : std::size_t {
  comparisons,
  merged,
  ambiguous,
  conflicting,
  pending_observations,
  source_pairs,
  source_matches,
  source_pixels,
  source_capped,
  deferred,
  pending_coverage_checks,
  pending_quarantined,
};

// ---- Images ----

// An EAN-13 at `scale` pixels per module, bars 60 modules high; `copies` of it one below the
// other, `shift` rows apart.
tk::Image ean13(int scale, std::size_t copies = 1, std::size_t shift = 0) {
  tk::RenderOptions o;
  o.symbology = BARCODE_EANX;
  o.data = "400638133393";
  o.scale = scale;
  o.height = 60;
  return tk::stacked(*tk::render(o), copies, shift);
}

enum ImageId : std::size_t { sharp2, sharp4, apart300, grey, twice, rgba2, blank, image_count };

const std::vector<tk::Image>& images() {
  static const std::vector<tk::Image> list = [] {
    std::vector<tk::Image> v(image_count);
    v[sharp2] = ean13(2);
    v[sharp4] = ean13(4);
    v[apart300] = ean13(2, 2, 300);
    v[grey] = tk::Image::blank(120, 60, 128);
    v[twice] = ean13(2, 2, 160);
    v[rgba2] = tk::to_channels(ean13(2), 4, 0, -1);
    v[blank] = tk::Image::blank(400, 400);
    return v;
  }();
  return list;
}

std::vector<Raster> rasters() {
  std::vector<Raster> out;
  for (const tk::Image& img : images())
    out.push_back({img.pixels.data(), img.pixels.size(), img.width, img.height, img.channels,
                   img.stride});
  return out;
}

// ---- Lines ----

// A horizontal line across the bar area at row y (pixel centres), from 4 pixels before the
// first bar to 4 pixels after the last.
LineInput across(const tk::Image& img, double y) {
  return {img.quad[0].x - 4.5, y, img.quad[1].x + 3.5, y};
}
LineInput moved(const LineInput& l, double dx, double dy) {
  return {l.x0 + dx, l.y0 + dy, l.x1 + dx, l.y1 + dy};
}

enum IdentityId : std::size_t {
  itself,             // A = B on the bars
  flat,               // two lines 10 pixels apart over uniform grey
  budget_95,          // 95 samples left
  refused_300,        // ends 300 pixels apart, 50,000 samples left
  dense_shift,        // B = A slid along itself by 2/384 of its length
  dense_shift_below,  // the same, 3 rows below
  row_by_row,         // 20 rows apart on one symbol
  printed_twice,      // the same pattern on two copies with white rows between
  short_midway,       // the budget one row short of the 41 rows
  beyond_shifts,      // 16 pixels along: beyond the dense shifts
  non_finite,         // an end at infinity
  colour_itself,      // A = B on a four-channel image
  outside,            // B reaches past the image by one sample point
  identity_count
};

std::vector<IdentityInput> identities() {
  const auto& img = images();
  std::vector<IdentityInput> v(identity_count);
  const LineInput bars = across(img[sharp2], 40.0);
  v[itself] = {sharp2, bars, bars, unlimited};
  v[flat] = {grey, {5, 20, 115, 20}, {5, 30, 115, 30}, unlimited};
  v[budget_95] = {sharp2, across(img[sharp2], 30.0), across(img[sharp2], 50.0), 95};
  const LineInput top = across(img[apart300], img[apart300].quad[0].y + 5.0);
  v[refused_300] = {apart300, top, moved(top, 0.0, 300.0), 50'000};
  // 4 pixels per module on a line of exactly 384 pixels: a shift of k / 384 is k pixels, and
  // the rows sample every 4 pixels, so 2 pixels along moves b's samples into the next module.
  const double x0 = img[sharp4].quad[0].x;
  const LineInput a384{x0, 60.0, x0 + 384.0, 60.0};
  v[dense_shift] = {sharp4, a384, moved(a384, 2.0, 0.0), unlimited};
  v[dense_shift_below] = {sharp4, a384, moved(a384, 2.0, 3.0), unlimited};
  const LineInput a30 = across(img[sharp2], 30.0);
  v[row_by_row] = {sharp2, a30, moved(a30, 0.0, 20.0), unlimited};
  const LineInput a100 = across(img[twice], 100.0);
  v[printed_twice] = {twice, a100, moved(a100, 0.0, 160.0), unlimited};
  v[short_midway] = {sharp2, a30, moved(a30, 0.0, 20.0), 96 * 41 - 1};
  v[beyond_shifts] = {sharp4, a384, moved(a384, 16.0, 3.0), unlimited};
  v[non_finite] = {sharp2, a30, {inf, 30.0, a30.x1, a30.y1}, unlimited};
  v[colour_itself] = {rgba2, across(img[rgba2], 40.0), across(img[rgba2], 40.0), unlimited};
  const double w = static_cast<double>(img[sharp2].width);
  const double half = 95.5 / 96.0;  // where the last of 96 points sits
  v[outside] = {sharp2, {100.0, 40.0, 100.0 + (w - 1.0 - 100.0) / half, 40.0},
                {100.0, 40.0, 100.0 + (w + 1e-6 - 100.0) / half, 40.0}, unlimited};
  return v;
}

// ---- Candidates ----

Corners rect(double x0, double y0, double x1, double y1) { return {x0, y0, x1, y0, x1, y1, x0, y1}; }

Digits13 digits(std::uint8_t first) {
  Digits13 d{};
  d[0] = first;
  for (std::size_t i = 1; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i % 10);
  return d;
}

DetectionInput detection(const Corners& polygon, std::uint64_t support, std::uint8_t id = 4,
                         std::uint64_t axis = 0) {
  return {polygon, support, axis, digits(id)};
}

CandidateInput candidate(std::uint64_t index, const Corners& quad,
                         std::vector<DetectionInput> detections) {
  CandidateInput c;
  c.index = index;
  c.quad = quad;
  c.detections = std::move(detections);
  return c;
}

// A conflict interval (or a read of digits `id`) on the axis-0 line of the axis-aligned
// candidate quad that passes through pixel row y, centred on pixel column x.
ObservationInput observation_at(const Corners& quad, double x, double y, bool conflict,
                                std::uint8_t id = 0) {
  ObservationInput o;
  o.axis = 0;
  o.offset = (y + 0.5 - quad[1]) / (quad[5] - quad[1]);
  const double u = (x + 0.5 - quad[0]) / (quad[4] - quad[0]);
  o.start = u - 0.1;
  o.end = u + 0.1;
  o.conflict = conflict;
  if (!conflict) o.digits = digits(id);
  return o;
}

// A detection from the first bar to the last (pixel centres) between rows y0 and y1.
Corners band(const tk::Image& img, double y0, double y1) {
  return rect(img.quad[0].x - 0.5, y0, img.quad[1].x - 0.5, y1);
}

// The rendered symbol's text, and one a digit away from it.
Digits13 symbol_text() { return {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1}; }
Digits13 spurious_text() {
  Digits13 d = symbol_text();
  d[9] = 7;
  return d;
}

// A detection over the bars from the first guard bar to the last, between fractions v0 and
// v1 of the bar height, widened by `pad` rows both ways.
Corners bars(const tk::Image& img, double v0, double v1, double pad = 0.0) {
  const double top = img.quad[0].y, h = img.quad[3].y - img.quad[0].y;
  return rect(img.quad[0].x, top + v0 * h - pad, img.quad[1].x, top + v1 * h + pad);
}

// A thin detection whose midline runs through (cx, cy) at `degrees` to the x axis.
Corners tilted_band(double cx, double cy, double half_length, double degrees) {
  const double a = degrees * M_PI / 180.0;
  const double ux = std::cos(a) * half_length, uy = std::sin(a) * half_length;
  const double nx = -std::sin(a), ny = std::cos(a);
  return {cx - ux - nx, cy - uy - ny, cx + ux - nx, cy + uy - ny,
          cx + ux + nx, cy + uy + ny, cx - ux + nx, cy - uy + ny};
}

enum FrameId : std::size_t {
  none,                  // no candidates
  conflict,              // IoU >= 0.5 with another text
  contained,             // a small detection wholly inside a larger one, same text
  contained_85,          // 85 % of the smaller inside
  contained_84,          // 84 % inside: not one place
  ambiguous_drop,        // coincides with two groups
  quarantine,            // a pending candidate's box touches a group
  budget_zero,           // no pair check with two detections (and a pending candidate)
  budget_zero_single,    // no pair check with a single detection
  limit_1024,            // 1,025 groups, limit 1,024
  limit_1025,            // 1,025 groups, limit 1,025
  equal_areas,           // ties by candidate position, then detection index
  facing_bridged,        // one symbol on two groups of lines, a conflict interval between
  facing_foreign,        // the same with a read of other digits in the gap
  crossing,              // two reads of one symbol crossing at 3 degrees
  crossing_deferred,     // the same with 100 samples left
  probe_spent,           // a probe finds no check left, nothing else matched
  probe_spent_after_hit, // a probe finds no check left after a group matched
  probe_spent_then_more, // the same with one more detection behind it
  non_finite_polygon,    // never reported
  undecided_work,        // a candidate's work left undone
  // Conflicting texts that the very-high configuration arbitrates:
  spurious_redecode,     // a one-line read of another text inside a well-read symbol
  spurious_redecode_3,   // the same with 3 checks left
  spurious_template,     // another text on a shifted quad over the symbol, too few reads
  template_caps,         // three texts on a blank image: every pair considered
  considered_caps,       // seven texts on a blank image: more pairs than may be considered
  crossing_repeat,       // the crossing pair, its second read twice: one identity test again
  frame_count
};

std::vector<FrameInput> frames() {
  const auto& img = images();
  std::vector<FrameInput> v(frame_count);
  for (FrameInput& f : v) f.image = blank;

  v[conflict].candidates = {
      candidate(0, rect(0, 0, 300, 300), {detection(rect(10, 10, 200, 60), 5, 4)}),
      candidate(1, rect(0, 0, 300, 300), {detection(rect(12, 10, 200, 60), 5, 9)})};

  // Intersection over union 0.4: one place by containment only.
  v[contained].candidates = {
      candidate(0, rect(0, 0, 300, 300), {detection(rect(0, 0, 200, 100), 3)}),
      candidate(1, rect(0, 0, 300, 300), {detection(rect(10, 10, 110, 90), 6)})};
  v[contained_85].candidates = {
      candidate(0, rect(0, 0, 300, 300), {detection(rect(0, 0, 200, 100), 3)}),
      candidate(1, rect(0, 0, 300, 300), {detection(rect(-15, 10, 85, 90), 6)})};
  v[contained_84].candidates = {
      candidate(0, rect(0, 0, 300, 300), {detection(rect(0, 0, 200, 100), 3)}),
      candidate(1, rect(0, 0, 300, 300), {detection(rect(-16, 10, 84, 90), 6)})};

  // Two small detections side by side, then a large one holding both.
  v[ambiguous_drop].candidates = {candidate(
      0, rect(0, 0, 400, 400),
      {detection(rect(10, 10, 100, 50), 3), detection(rect(200, 10, 290, 50), 3),
       detection(rect(0, 0, 300, 60), 3)})};

  // The pending candidate's quad box touches the second group's box at x = 250.
  v[quarantine].candidates = {
      candidate(0, rect(0, 0, 400, 400),
                {detection(rect(10, 10, 100, 50), 3), detection(rect(11, 10, 100, 50), 4),
                 detection(rect(150, 10, 250, 50), 3)}),
      candidate(1, rect(250, 40, 320, 99), {detection(rect(250, 40, 320, 99), 9)})};
  v[quarantine].candidates[1].retained_initial_detections = 1;

  v[budget_zero].check_budget = 0;
  v[budget_zero].candidates = {
      candidate(0, rect(0, 0, 300, 300), {detection(rect(10, 10, 200, 60), 5)}),
      candidate(1, rect(0, 200, 300, 300), {detection(rect(10, 210, 200, 260), 5)}),
      candidate(2, rect(350, 350, 399, 399), {})};
  v[budget_zero].candidates[2].retained_initial_detections = 3;
  v[budget_zero_single].check_budget = 0;
  v[budget_zero_single].candidates = {
      candidate(0, rect(0, 0, 300, 300), {detection(rect(10, 10, 200, 60), 5)})};

  // 1,025 squares of 8 pixels on a 10-pixel grid, all support 5 but one of support 1.
  CandidateInput grid = candidate(0, rect(0, 0, 400, 400), {});
  for (std::size_t i = 0; i < 1025; ++i) {
    const double x = static_cast<double>(i % 33) * 10.0, y = static_cast<double>(i / 33) * 10.0;
    grid.detections.push_back(detection(rect(x, y, x + 8, y + 8), i == 500 ? 1 : 5,
                                        static_cast<std::uint8_t>(i % 10)));
  }
  v[limit_1024].candidates = {grid};
  v[limit_1024].unbounded = true;
  v[limit_1024].barcode_limit = 1024;
  v[limit_1025] = v[limit_1024];
  v[limit_1025].barcode_limit = 1025;

  // Equal areas: the detection of the first candidate in the list founds the group, the
  // second (of equal support) represents it as the later member.
  v[equal_areas].candidates = {
      candidate(7, rect(0, 0, 300, 300), {detection(rect(10, 10, 110, 50), 3)}),
      candidate(2, rect(0, 0, 300, 300), {detection(rect(11, 10, 111, 50), 3)})};

  // One candidate over the bars, two detections of one symbol on two groups of lines 40
  // rows apart; reads of their own digits are not looked at.
  {
    const tk::Image& sym = img[sharp2];
    const Corners quad = rect(10, 10, static_cast<double>(sym.width) - 10,
                              static_cast<double>(sym.height) - 10);
    FrameInput f;
    f.image = sharp2;
    f.identity = true;
    f.candidates = {candidate(0, quad, {detection(band(sym, 30, 60), 4),
                                        detection(band(sym, 100, 130), 4)})};
    auto& obs = f.candidates[0].observations;
    obs.push_back(observation_at(quad, 115, 45, false, 4));
    obs.push_back(observation_at(quad, 115, 80, false, 4));
    obs.push_back(observation_at(quad, 115, 80, true));
    v[facing_bridged] = f;
    f.candidates[0].observations.push_back(observation_at(quad, 100, 80, false, 8));
    v[facing_foreign] = f;
  }

  {
    const tk::Image& sym = img[sharp4];
    const double cx = (sym.quad[0].x + sym.quad[1].x) / 2.0 - 0.5, cy = 150.0;
    const double half = (sym.quad[1].x - sym.quad[0].x) / 2.0;
    FrameInput f;
    f.image = sharp4;
    f.identity = true;
    f.candidates = {candidate(0,
                              rect(0, 0, static_cast<double>(sym.width),
                                   static_cast<double>(sym.height)),
                              {detection(tilted_band(cx, cy, half, 0.0), 3),
                               detection(tilted_band(cx, cy, half, 3.0), 5)})};
    v[crossing] = f;
    v[crossing_repeat] = f;
    v[crossing_repeat].candidates[0].detections.push_back(f.candidates[0].detections[1]);
    f.sample_budget = 1000;
    f.candidates[0].continuity_samples = 900;
    v[crossing_deferred] = f;
  }

  // A probe between two same-digit detections of one candidate whose bridge needs the check
  // that is not left (the member comparison took the last one).
  {
    const tk::Image& sym = img[sharp2];
    const Corners quad = rect(10, 10, 220, 160);
    FrameInput f;
    f.image = sharp2;
    f.identity = true;
    f.candidates = {candidate(0, quad, {detection(band(sym, 30, 60), 4),
                                        detection(band(sym, 100, 130), 4)})};
    f.candidates[0].observations.push_back(observation_at(quad, 115, 80, true));
    f.candidates[0].association_checks = 999;
    v[probe_spent] = f;
  }

  // x (candidate 0) and y (candidate 1) lie in quads apart, so they are never probed against
  // each other. z (candidate 2, the largest) holds x and lies beside y; its quad overlaps
  // y's, so the probe between z and y runs and finds the three checks spent on its first
  // interval.
  {
    FrameInput f;
    f.identity = true;
    f.check_budget = 3;
    f.candidates = {
        candidate(0, rect(50, 50, 250, 135), {detection(rect(100, 101, 200, 130), 3)}),
        candidate(1, rect(50, 137, 250, 250), {detection(rect(100, 140, 200, 170), 3)}),
        candidate(2, rect(50, 50, 250, 250), {detection(rect(100, 100, 200, 131), 3)})};
    f.candidates[2].observations.push_back(observation_at(rect(50, 50, 250, 250), 150, 135, true));
    v[probe_spent_after_hit] = f;
    f.candidates.push_back(candidate(3, rect(300, 300, 399, 399),
                                     {detection(rect(300, 300, 399, 399), 3, 7)}));
    v[probe_spent_then_more] = f;
  }

  {
    Corners broken = rect(10, 10, 100, 50);
    broken[4] = nan;
    v[non_finite_polygon].candidates = {candidate(
        0, rect(0, 0, 400, 400), {detection(broken, 9), detection(rect(10, 110, 400, 350), 3)})};
  }

  v[undecided_work].candidates = {candidate(0, rect(0, 0, 300, 300), {}),
                                  candidate(1, rect(0, 0, 300, 300), {}),
                                  candidate(2, rect(0, 0, 300, 300), {})};
  v[undecided_work].candidates[1].error = true;
  v[undecided_work].candidates[2].sampling_plan_capped = 1;

  // The rendered symbol (4 pixels per module) read well by one candidate, and read as
  // another text on one line (one pixel high) at its middle by another.
  {
    const tk::Image& sym = img[sharp4];
    const Corners whole = rect(0, 0, static_cast<double>(sym.width), static_cast<double>(sym.height));
    FrameInput f;
    f.image = sharp4;
    f.check_budget = 100'000;
    f.candidates = {candidate(0, whole, {{bars(sym, 0.1, 0.9), 12, 0, symbol_text()}}),
                    candidate(1, whole, {{bars(sym, 0.5, 0.5, 0.5), 2, 0, spurious_text()}})};
    v[spurious_redecode] = f;
    f.check_budget = 3;
    v[spurious_redecode_3] = f;
    // Five reads of the symbol, two of another text on a quad 10 % lower: too few for a
    // re-decode, the templates decide.
    f.check_budget = 100'000;
    f.candidates = {candidate(0, whole, {{bars(sym, 0.1, 0.7), 5, 0, symbol_text()}}),
                    candidate(1, whole, {{bars(sym, 0.2, 0.8), 2, 0, spurious_text()}})};
    v[spurious_template] = f;
  }
  // Quads of one size 20 (then 5) pixels apart, each with its own text, three reads each;
  // a blank image gives no template a decision.
  for (const auto& [id, count, step] :
       {std::tuple{template_caps, 3, 20.0}, std::tuple{considered_caps, 7, 5.0}}) {
    CandidateInput c = candidate(0, rect(0, 0, 400, 400), {});
    for (int k = 0; k < count; ++k)
      c.detections.push_back(detection(rect(10, 10 + step * k, 300, 100 + step * k), 3,
                                       static_cast<std::uint8_t>(k)));
    v[id].candidates = {c};
    v[id].check_budget = 100'000;
  }
  return v;
}

// ---- Quad pairs ----

enum PairId : std::size_t {
  identical,
  quarter_inside,
  disjoint,
  reversed_turn,
  non_finite_corner,
  degenerate,
  strips_20_apart,
  strips_on_one_line,
  pair_count
};

std::vector<std::array<Corners, 2>> quad_pairs() {
  std::vector<std::array<Corners, 2>> v(pair_count);
  v[identical] = {rect(0, 0, 100, 100), rect(0, 0, 100, 100)};
  v[quarter_inside] = {rect(0, 0, 100, 100), rect(20, 20, 70, 70)};
  v[disjoint] = {rect(0, 0, 100, 100), rect(200, 0, 300, 100)};
  // b listed clockwise on screen: the other turning sense.
  v[reversed_turn] = {rect(0, 0, 100, 100), {0, 0, 0, 100, 100, 100, 100, 0}};
  Corners broken = rect(0, 0, 100, 100);
  broken[3] = nan;
  v[non_finite_corner] = {rect(0, 0, 100, 100), broken};
  v[degenerate] = {rect(0, 0, 100, 100), rect(10, 10, 90, 10)};
  v[strips_20_apart] = {rect(50, 50, 150, 70), rect(50, 90, 150, 110)};
  v[strips_on_one_line] = {rect(50, 50, 150, 50.4), rect(50, 50.1, 150, 50.3)};
  return v;
}

// ---- Running both configurations ----

struct Both {
  ReconcileOutcome medium, recovery;
};

const Both& outcomes() {
  static const Both both = [] {
    const std::vector<Raster> r = rasters();
    const std::vector<IdentityInput> ids = identities();
    const std::vector<FrameInput> fs = frames();
    const std::vector<std::array<Corners, 2>> qs = quad_pairs();
    const ReconcileInputs in{r, ids, fs, qs};
    return Both{reconcile_medium(in), reconcile_recovery(in)};
  }();
  return both;
}

const IdentityResult& identity_of(IdentityId id) { return outcomes().recovery.identities.at(id); }
const FrameResult& frame_of(FrameId id) { return outcomes().recovery.frames.at(id); }

std::string text(const FrameResult& f) {
  std::ostringstream s;
  s << "counters";
  for (const auto c : f.counters) s << ' ' << c;
  s << " truncated " << f.truncated << " unfinished " << f.unfinished << " barcodes "
    << f.barcodes.size();
  for (const BarcodeResult& b : f.barcodes) {
    s << " [support " << b.support << " at " << b.polygon[0] << ',' << b.polygon[1] << " of";
    for (const auto c : b.candidates) s << ' ' << c;
    s << ']';
  }
  return s.str();
}

std::string text(const IdentityResult& r) {
  std::ostringstream s;
  s << "same " << r.same << " deferred " << r.deferred << " left " << r.samples_left
    << " pixels " << r.continuity_samples << " capped " << r.capped_links << " truncated "
    << r.association_truncated;
  return s.str();
}

// ---- Parity ----

TEST(ReconcileForms, BothConfigurationsRanEveryCase) {
  const Both& b = outcomes();
  EXPECT_EQ(b.medium.configuration, "medium");
  EXPECT_EQ(b.recovery.configuration, "recovery");
  for (const ReconcileOutcome* o : {&b.medium, &b.recovery}) {
    EXPECT_EQ(o->identities.size(), std::size_t{identity_count});
    EXPECT_EQ(o->frames.size(), std::size_t{frame_count});
    EXPECT_EQ(o->quad_pairs.size(), std::size_t{pair_count});
  }
}

TEST(ReconcileForms, IdentityTestsAndQuadTestsAreTheMediumOnes) {
  const Both& b = outcomes();
  ASSERT_EQ(b.medium.identities.size(), b.recovery.identities.size());
  for (std::size_t i = 0; i < b.medium.identities.size(); ++i)
    EXPECT_EQ(b.medium.identities[i], b.recovery.identities[i])
        << "identity case " << i << ": medium " << text(b.medium.identities[i]) << ", recovery "
        << text(b.recovery.identities[i]);
  ASSERT_EQ(b.medium.quad_pairs.size(), b.recovery.quad_pairs.size());
  for (std::size_t i = 0; i < b.medium.quad_pairs.size(); ++i)
    EXPECT_EQ(b.medium.quad_pairs[i], b.recovery.quad_pairs[i]) << "quad pair " << i;
}

TEST(ReconcileForms, FramesAreTheMediumOnesButWhereAProbeFindsTheChecksSpent) {
  const Both& b = outcomes();
  ASSERT_EQ(b.medium.frames.size(), b.recovery.frames.size());
  for (std::size_t i = 0; i < b.medium.frames.size(); ++i) {
    if (i == probe_spent_after_hit || i == probe_spent_then_more) continue;
    EXPECT_EQ(b.medium.frames[i], b.recovery.frames[i])
        << "frame case " << i << ": medium " << text(b.medium.frames[i]) << ", recovery "
        << text(b.recovery.frames[i]);
  }
}

// ---- The recovery configuration's identity tests ----

TEST(ReconcileRecoveryIdentity, ALineIsItselfOnTheBars) {
  for (const IdentityId id : {itself, colour_itself}) {
    const IdentityResult& r = identity_of(id);
    EXPECT_TRUE(r.same) << text(r);
    EXPECT_EQ(r.deferred, 0u);
    EXPECT_EQ(r.continuity_samples, 192u);  // the two rows, nothing between (0 steps)
    EXPECT_EQ(r.samples_left, unlimited - 192u);
    ASSERT_TRUE(r.row_correlation);
    EXPECT_NEAR(*r.row_correlation, 1.0, 1e-12);
  }
}

TEST(ReconcileRecoveryIdentity, FlatRowsAreNotOneSymbolAndNothingIsDeferred) {
  const IdentityResult& r = identity_of(flat);
  EXPECT_FALSE(r.same);
  EXPECT_EQ(r.deferred, 0u);
  EXPECT_EQ(r.association_truncated, 0u);
  EXPECT_FALSE(r.row_correlation);
}

TEST(ReconcileRecoveryIdentity, NinetyFiveSamplesDeferTheTest) {
  const IdentityResult& r = identity_of(budget_95);
  EXPECT_FALSE(r.same);
  EXPECT_EQ(r.deferred, 1u);
  EXPECT_EQ(r.samples_left, 95u);
  EXPECT_EQ(r.continuity_samples, 0u);
  // The sampler's shortage defers the test; it does not truncate the caller.
  EXPECT_EQ(r.association_truncated, 0u);
}

TEST(ReconcileRecoveryIdentity, APairThreeHundredPixelsApartIsRefusedUpFront) {
  // 600 steps need 601 rows (57,696 samples); 50,000 are left.
  const IdentityResult& r = identity_of(refused_300);
  EXPECT_FALSE(r.same);
  EXPECT_EQ(r.deferred, 1u);
  EXPECT_EQ(r.capped_links, 1u);
  EXPECT_EQ(r.continuity_samples, 0u);
  EXPECT_EQ(r.samples_left, 50'000u);
}

TEST(ReconcileRecoveryIdentity, TheDenseBestShiftSlidesBBackByTwo) {
  const IdentityResult& r = identity_of(dense_shift);
  ASSERT_TRUE(r.row_correlation);
  ASSERT_LT(*r.row_correlation, 0.85);  // the plain rows disagree
  EXPECT_TRUE(r.same) << text(r);
  // Two rows, the dense a and seven shifted dense b. The best shift (-2) lands on a itself,
  // so no dense line lies between; any other shift would leave a pixel or more to bridge.
  EXPECT_EQ(r.continuity_samples, 192u + 1920u * 8);
  EXPECT_EQ(r.deferred, 0u);

  // Three rows lower: after the shift b lies 3 rows below a, 6 steps, 5 lines between.
  const IdentityResult& below = identity_of(dense_shift_below);
  EXPECT_TRUE(below.same) << text(below);
  EXPECT_EQ(below.continuity_samples, 192u + 1920u * (8 + 5));
}

TEST(ReconcileRecoveryIdentity, RowsBetweenAndTheirBudget) {
  const IdentityResult& joined = identity_of(row_by_row);
  EXPECT_TRUE(joined.same);
  EXPECT_EQ(joined.continuity_samples, 96u * 41);
  const IdentityResult& cut = identity_of(short_midway);
  EXPECT_FALSE(cut.same);
  EXPECT_EQ(cut.deferred, 1u);
  EXPECT_EQ(cut.continuity_samples, 96u * 40);
  EXPECT_FALSE(identity_of(printed_twice).same);
  EXPECT_EQ(identity_of(printed_twice).deferred, 0u);
  EXPECT_FALSE(identity_of(beyond_shifts).same);
  EXPECT_FALSE(identity_of(outside).same);
  EXPECT_EQ(identity_of(outside).deferred, 0u);
  // An end at infinity: never joined, nothing spent, nothing deferred.
  const IdentityResult& far = identity_of(non_finite);
  EXPECT_FALSE(far.same);
  EXPECT_EQ(far.deferred, 0u);
  EXPECT_EQ(far.samples_left, unlimited);
}

TEST(ReconcileRecoveryQuads, PlaceTestsAndFacingEdges) {
  const auto& q = outcomes().recovery.quad_pairs;
  ASSERT_EQ(q.size(), std::size_t{pair_count});
  EXPECT_EQ(q[identical].intersection, 10000.0);
  EXPECT_TRUE(q[identical].same_space);
  EXPECT_EQ(q[quarter_inside].intersection, 2500.0);
  EXPECT_TRUE(q[quarter_inside].same_space);  // all of the smaller inside
  EXPECT_EQ(q[disjoint].intersection, 0.0);
  EXPECT_FALSE(q[disjoint].same_space);
  EXPECT_EQ(q[reversed_turn].intersection, 10000.0);
  EXPECT_TRUE(q[reversed_turn].same_space);
  EXPECT_FALSE(q[non_finite_corner].same_space);
  EXPECT_FALSE(q[degenerate].same_space);
  ASSERT_TRUE(q[strips_20_apart].gap);
  const auto& g = *q[strips_20_apart].gap;
  // a's lower edge (p3 -> p2) faces b's upper edge (p0 -> p1).
  EXPECT_EQ(g[0].y0, 70.0);
  EXPECT_EQ(g[0].y1, 70.0);
  EXPECT_EQ(g[1].y0, 90.0);
  EXPECT_EQ(g[1].x0, 50.0);
  EXPECT_EQ(g[1].x1, 150.0);
  EXPECT_FALSE(q[strips_on_one_line].gap);
}

// ---- The recovery configuration's frames ----

TEST(ReconcileRecoveryFrame, NoCandidates) {
  const FrameResult& f = frame_of(none);
  EXPECT_TRUE(f.barcodes.empty());
  EXPECT_TRUE(f.candidates.empty());
  EXPECT_EQ(f.counters, (std::array<std::uint64_t, 12>{}));
  EXPECT_FALSE(f.truncated);
  EXPECT_FALSE(f.unfinished);
}

TEST(ReconcileRecoveryFrame, AnotherTextAtTheSamePlaceConflicts) {
  const FrameResult& f = frame_of(conflict);
  EXPECT_TRUE(f.barcodes.empty()) << text(f);
  EXPECT_EQ(f.counters[conflicting], 1u);
  EXPECT_EQ(f.counters[comparisons], 1u);
  EXPECT_EQ(f.counters[merged], 0u);
  EXPECT_FALSE(f.truncated);
  EXPECT_TRUE(f.unfinished);
}

TEST(ReconcileRecoveryFrame, ContainmentOfEightyFivePercentMerges) {
  for (const FrameId id : {contained, contained_85}) {
    const FrameResult& f = frame_of(id);
    ASSERT_EQ(f.barcodes.size(), 1u) << text(f);
    // The smaller detection has the higher support and represents the symbol.
    EXPECT_EQ(f.barcodes[0].support, 6u);
    EXPECT_EQ(f.barcodes[0].candidates, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(f.counters[merged], 1u);
    EXPECT_EQ(f.counters[comparisons], 1u);
    EXPECT_FALSE(f.unfinished);
  }
  const FrameResult& apart = frame_of(contained_84);
  EXPECT_EQ(apart.barcodes.size(), 2u) << text(apart);
  EXPECT_EQ(apart.counters[merged], 0u);
}

TEST(ReconcileRecoveryFrame, CoincidingWithTwoGroupsIsDropped) {
  const FrameResult& f = frame_of(ambiguous_drop);
  ASSERT_EQ(f.barcodes.size(), 2u) << text(f);
  EXPECT_EQ(f.barcodes[0].polygon, rect(10, 10, 100, 50));
  EXPECT_EQ(f.barcodes[1].polygon, rect(200, 10, 290, 50));
  EXPECT_EQ(f.counters[ambiguous], 1u);
  EXPECT_EQ(f.counters[comparisons], 1u + 2u);
  EXPECT_TRUE(f.unfinished);
}

TEST(ReconcileRecoveryFrame, APendingBoxQuarantinesTheGroupItTouches) {
  const FrameResult& f = frame_of(quarantine);
  ASSERT_EQ(f.barcodes.size(), 1u) << text(f);
  EXPECT_EQ(f.barcodes[0].polygon, rect(11, 10, 100, 50));
  EXPECT_EQ(f.counters[pending_quarantined], 1u);
  EXPECT_EQ(f.counters[pending_observations], 1u + 1u);  // retained, then quarantined
  EXPECT_EQ(f.counters[pending_coverage_checks], 2u + 1u);
  EXPECT_FALSE(f.unfinished);
}

TEST(ReconcileRecoveryFrame, NoPairCheckWithTwoDetectionsTruncates) {
  const FrameResult& f = frame_of(budget_zero);
  EXPECT_TRUE(f.barcodes.empty()) << text(f);
  EXPECT_TRUE(f.truncated);
  EXPECT_TRUE(f.unfinished);
  EXPECT_EQ(f.counters[pending_observations], 3u + 2u);  // the retained and every reference
  EXPECT_EQ(f.counters[comparisons], 0u);
  // A single detection needs no check.
  const FrameResult& single = frame_of(budget_zero_single);
  EXPECT_EQ(single.barcodes.size(), 1u);
  EXPECT_FALSE(single.truncated);
}

TEST(ReconcileRecoveryFrame, TheBarcodeLimitDropsTheLeastSupported) {
  const FrameResult& f = frame_of(limit_1024);
  ASSERT_EQ(f.barcodes.size(), 1024u);
  EXPECT_TRUE(f.truncated);
  EXPECT_TRUE(f.unfinished);
  EXPECT_TRUE(std::all_of(f.barcodes.begin(), f.barcodes.end(),
                          [](const BarcodeResult& b) { return b.support == 5; }));
  EXPECT_EQ(f.counters[comparisons], 1025u * 1024u / 2u);
  // Ties keep their group order.
  EXPECT_EQ(f.barcodes[0].polygon, rect(0, 0, 8, 8));
  EXPECT_EQ(f.barcodes[1023].polygon, rect(10, 310, 18, 318));  // detection 1,024
  const FrameResult& all = frame_of(limit_1025);
  EXPECT_EQ(all.barcodes.size(), 1025u);
  EXPECT_FALSE(all.truncated);
  EXPECT_FALSE(all.unfinished);
}

TEST(ReconcileRecoveryFrame, EqualAreasGoByCandidatePositionThenDetection) {
  const FrameResult& f = frame_of(equal_areas);
  ASSERT_EQ(f.barcodes.size(), 1u);
  EXPECT_EQ(f.barcodes[0].polygon, rect(11, 10, 111, 50));
  EXPECT_EQ(f.barcodes[0].candidates, (std::vector<std::uint64_t>{2, 7}));
  EXPECT_EQ(f.candidates, (std::vector<std::uint64_t>{7, 2}));
}

TEST(ReconcileRecoveryFrame, DetectionsOfOneSymbolAreJoinedByTheImage) {
  const FrameResult& bridged = frame_of(facing_bridged);
  ASSERT_EQ(bridged.barcodes.size(), 1u) << text(bridged);
  EXPECT_EQ(bridged.counters[source_pairs], 1u);
  EXPECT_EQ(bridged.counters[source_matches], 1u);
  EXPECT_EQ(bridged.counters[source_pixels], 96u * 81);  // 40 rows apart: 80 steps
  EXPECT_EQ(bridged.counters[comparisons], 1u + 1u);     // the member, the bridge
  EXPECT_TRUE(bridged.unfinished);                       // joined by an image test

  const FrameResult& foreign = frame_of(facing_foreign);
  EXPECT_EQ(foreign.barcodes.size(), 2u);
  EXPECT_EQ(foreign.counters[source_pairs], 0u);

  const FrameResult& crossed = frame_of(crossing);
  ASSERT_EQ(crossed.barcodes.size(), 1u) << text(crossed);
  EXPECT_EQ(crossed.barcodes[0].support, 5u);
  EXPECT_EQ(crossed.counters[source_matches], 1u);
  EXPECT_EQ(crossed.counters[source_pixels], 96u * (2 + 19));

  const FrameResult& deferred_tests = frame_of(crossing_deferred);
  EXPECT_EQ(deferred_tests.barcodes.size(), 2u);
  EXPECT_EQ(deferred_tests.counters[deferred], 2u);
  EXPECT_FALSE(deferred_tests.truncated);  // a short sample budget never truncates
  EXPECT_TRUE(deferred_tests.unfinished);
}

TEST(ReconcileRecoveryFrame, AProbeThatFindsTheChecksSpentTruncates) {
  const FrameResult& f = frame_of(probe_spent);
  EXPECT_TRUE(f.barcodes.empty());
  EXPECT_TRUE(f.truncated);
  EXPECT_EQ(f.counters[comparisons], 1u);
  EXPECT_EQ(f.counters[source_pairs], 0u);
  EXPECT_EQ(f.counters[pending_observations], 2u);
}

TEST(ReconcileRecoveryFrame, ADetectionUnderWayStillJoinsTheGroupItMatched) {
  // The recovery configuration: the probe's member test fails, z joins x's group, then the
  // grouping ends (or stops at the next comparison) and the frame is truncated.
  const Both& b = outcomes();
  for (const FrameId id : {probe_spent_after_hit, probe_spent_then_more}) {
    SCOPED_TRACE(id == probe_spent_after_hit ? "last detection" : "one more behind");
    const std::uint64_t references = id == probe_spent_after_hit ? 3 : 4;
    const FrameResult& r = b.recovery.frames.at(id);
    EXPECT_TRUE(r.barcodes.empty()) << text(r);
    EXPECT_TRUE(r.truncated);
    EXPECT_TRUE(r.unfinished);
    EXPECT_EQ(r.counters[merged], 1u);
    EXPECT_EQ(r.counters[comparisons], 3u);
    EXPECT_EQ(r.counters[pending_observations], references);
    // The medium configuration stops at the probe: z is not placed.
    FrameResult m = b.medium.frames.at(id);
    EXPECT_EQ(m.counters[merged], 0u) << text(m);
    m.counters[merged] = 1;
    EXPECT_EQ(m, r) << "medium " << text(m) << ", recovery " << text(r);
  }
}

TEST(ReconcileRecoveryFrame, NonFinitePolygonsAreNeverReported) {
  const FrameResult& f = frame_of(non_finite_polygon);
  ASSERT_EQ(f.barcodes.size(), 1u);
  EXPECT_EQ(f.barcodes[0].support, 3u);
  EXPECT_TRUE(f.unfinished);
}

TEST(ReconcileRecoveryFrame, WorkLeftUndoneLeavesTheFrameUnfinished) {
  const FrameResult& f = frame_of(undecided_work);
  EXPECT_TRUE(f.unfinished);
  EXPECT_FALSE(f.truncated);
  EXPECT_EQ(f.candidates, (std::vector<std::uint64_t>{0, 1, 2}));
}

// ---- The very-high configuration: arbitration and the row cache ----

const ReconcileOutcome& very_high() {
  static const ReconcileOutcome outcome = [] {
    const std::vector<Raster> r = rasters();
    const std::vector<IdentityInput> ids = identities();
    const std::vector<FrameInput> fs = frames();
    const std::vector<std::array<Corners, 2>> qs = quad_pairs();
    return reconcile_very_high(ReconcileInputs{r, ids, fs, qs});
  }();
  return outcome;
}

TEST(ReconcileVeryHigh, WithoutConflictingTextsFramesAreTheMediumOnes) {
  const ReconcileOutcome& v = very_high();
  EXPECT_EQ(v.configuration, "very_high");
  const ReconcileOutcome& m = outcomes().medium;
  ASSERT_EQ(v.frames.size(), std::size_t{frame_count});
  for (std::size_t i = 0; i < v.frames.size(); ++i) {
    if (i == conflict || i == limit_1024 || i == limit_1025 || i >= spurious_redecode) continue;
    EXPECT_EQ(v.frames[i], m.frames[i]) << "frame case " << i << ": medium " << text(m.frames[i])
                                        << ", very-high " << text(v.frames[i]);
  }
  EXPECT_EQ(v.identities, m.identities);
  // Two texts at one place on a blank image: both pairs are examined (one check each); the
  // template check they would qualify for needs 2,520 checks, which are not left, so it is
  // not charged and both detections go on to conflict as in the medium configuration.
  // 1,025 squares with ten texts: none of them lies on or beside another, so every ordered
  // pair is examined (one check each) and none considered; no cap ends the stage.
  const std::pair<FrameId, std::uint64_t> examined[] = {
      {conflict, 2}, {limit_1024, 1025 * 1024}, {limit_1025, 1025 * 1024}};
  for (const auto& [id, pairs] : examined) {
    FrameResult c = v.frames.at(id);
    EXPECT_EQ(c.counters[comparisons], m.frames.at(id).counters[comparisons] + pairs)
        << "frame case " << id;
    c.counters[comparisons] -= pairs;
    EXPECT_TRUE(c == m.frames.at(id)) << "frame case " << id;
  }
}

TEST(ReconcileVeryHigh, ARereadAcrossTheSymbolDropsTheSpuriousRead) {
  const FrameResult& v = very_high().frames.at(spurious_redecode);
  const FrameResult& m = outcomes().medium.frames.at(spurious_redecode);
  // Medium: two texts at one place conflict and neither is reported.
  EXPECT_EQ(m.counters[conflicting], 1u) << text(m);
  EXPECT_TRUE(m.barcodes.empty());
  // Very-high: three rows across the well-read symbol at the spurious read's place give the
  // symbol's text; the spurious read is gone before grouping.
  ASSERT_EQ(v.barcodes.size(), 1u) << text(v);
  EXPECT_EQ(v.barcodes[0].digits, symbol_text());
  EXPECT_EQ(v.barcodes[0].candidates, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(v.counters[conflicting], 0u);
  // One pair examined, then the re-decode (3 checks, 1,536 samples); the suppressed read is
  // never compared again, and a single entry needs no grouping check.
  EXPECT_EQ(v.counters[comparisons], 1u + 3u);
  EXPECT_EQ(v.counters[source_pixels], 1536u);
}

TEST(ReconcileVeryHigh, WithThreeChecksLeftTheRereadIsNotCharged) {
  const FrameResult& v = very_high().frames.at(spurious_redecode_3);
  const FrameResult& m = outcomes().medium.frames.at(spurious_redecode_3);
  // The first pair leaves 2 checks: no re-decode and no template check; the second pair
  // takes one more, the grouping the last one, and the two texts conflict.
  EXPECT_EQ(v.counters[comparisons], 3u) << text(v);
  EXPECT_EQ(v.counters[source_pixels], 0u);
  EXPECT_EQ(v.counters[conflicting], 1u);
  EXPECT_TRUE(v.barcodes.empty());
  FrameResult same = v;
  same.counters[comparisons] = m.counters[comparisons];
  EXPECT_EQ(same, m) << "medium " << text(m) << ", very-high " << text(v);
}

TEST(ReconcileVeryHigh, TheSymbolsTemplateDropsTheOtherText) {
  const FrameResult& v = very_high().frames.at(spurious_template);
  const FrameResult& m = outcomes().medium.frames.at(spurious_template);
  EXPECT_EQ(m.counters[conflicting], 1u) << text(m);
  EXPECT_TRUE(m.barcodes.empty());
  ASSERT_EQ(v.barcodes.size(), 1u) << text(v);
  EXPECT_EQ(v.barcodes[0].digits, symbol_text());
  EXPECT_EQ(v.barcodes[0].support, 5u);
  EXPECT_EQ(v.counters[conflicting], 0u);
  // Equal areas: the symbol's read comes first and, as the weaker side, has nothing to
  // check; the other order takes one template check.
  EXPECT_EQ(v.counters[comparisons], 2u + 2520u);
  EXPECT_EQ(v.counters[source_pixels], 2304u);
}

TEST(ReconcileVeryHigh, AtMostFourTemplateChecksAndThirtyTwoConsideredPairs) {
  const ReconcileOutcome& v = very_high();
  const ReconcileOutcome& m = outcomes().medium;
  // Three texts: all six ordered pairs are considered, the first four get a template check
  // (flat rows: no decision, but charged), the fifth and sixth none.
  const FrameResult& three = v.frames.at(template_caps);
  const FrameResult& three_m = m.frames.at(template_caps);
  EXPECT_EQ(three.counters[comparisons], three_m.counters[comparisons] + 6 + 4 * 2520u)
      << text(three);
  EXPECT_EQ(three.counters[source_pixels], three_m.counters[source_pixels] + 4 * 2304u);
  // Seven texts, 42 ordered pairs: the stage ends before the 33rd, uncharged.
  const FrameResult& seven = v.frames.at(considered_caps);
  const FrameResult& seven_m = m.frames.at(considered_caps);
  EXPECT_EQ(seven.counters[comparisons], seven_m.counters[comparisons] + 32 + 4 * 2520u)
      << text(seven);
  EXPECT_EQ(seven.counters[source_pixels], seven_m.counters[source_pixels] + 4 * 2304u);
  // Nothing was decided: the grouping is the medium one.
  for (const auto& [a, b] : {std::pair{&three, &three_m}, std::pair{&seven, &seven_m}}) {
    EXPECT_EQ(a->counters[conflicting], b->counters[conflicting]);
    EXPECT_EQ(a->barcodes, b->barcodes);
  }
}

TEST(ReconcileVeryHigh, AnIdentityTestRepeatedInOneCallIsAnsweredFromTheCache) {
  const FrameResult& v = very_high().frames.at(crossing_repeat);
  const FrameResult& m = outcomes().medium.frames.at(crossing_repeat);
  // The third read is the second one again: its test against the first samples the same
  // rows, which the medium configuration pays twice and the very-high one once.
  EXPECT_EQ(m.counters[source_pairs], 2u) << text(m);
  EXPECT_EQ(v.counters[source_pairs], 2u) << text(v);
  ASSERT_GT(m.counters[source_pixels], 0u);
  EXPECT_EQ(2 * v.counters[source_pixels], m.counters[source_pixels]);
  EXPECT_GT(v.cache_hits, 1u);
  EXPECT_EQ(m.cache_hits, 0u);
  FrameResult same = v;
  same.counters[source_pixels] = m.counters[source_pixels];
  same.cache_hits = 0;
  EXPECT_EQ(same, m) << "medium " << text(m) << ", very-high " << text(v);
}

TEST(ReconcileVeryHigh, TheFrameJsonEndsItsReconciliationWithTheCacheHits) {
  const ReconcileOutcome& v = very_high();
  const ReconcileOutcome& m = outcomes().medium;
  ASSERT_EQ(v.frame_json.size(), std::size_t{frame_count});
  const std::string& empty = v.frame_json.at(none);
  EXPECT_NE(empty.find(R"("observationCount":0)"), std::string::npos) << empty;
  EXPECT_NE(empty.find(R"("candidates":[])"), std::string::npos) << empty;
  EXPECT_NE(empty.find(R"("optional_identity_deferred":0,"source_cache_hits":0},"barcodes":[)"),
            std::string::npos)
      << empty;
  EXPECT_NE(m.frame_json.at(none).find(R"("optional_identity_deferred":0},"barcodes":[)"),
            std::string::npos)
      << m.frame_json.at(none);
  EXPECT_EQ(m.frame_json.at(none).find("source_cache_hits"), std::string::npos);
  // Every very-high frame writes the key once, right before the barcodes.
  for (std::size_t i = 0; i < v.frame_json.size(); ++i) {
    const std::string& j = v.frame_json[i];
    const std::size_t at = j.find(R"(,"source_cache_hits":)");
    ASSERT_NE(at, std::string::npos) << "frame " << i;
    const std::size_t close = j.find('}', at);
    EXPECT_EQ(j.substr(close, 14), R"(},"barcodes":[)") << "frame " << i;
    EXPECT_EQ(j.substr(at + 21, close - at - 21), std::to_string(v.frames[i].cache_hits));
  }
}

}  // namespace

}  // namespace reconcile_test
