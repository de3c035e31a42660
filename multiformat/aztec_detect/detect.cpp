/*
 * Turns binary images into decoded symbols by guessing perspective frames around bull's-eye
 * centres and decoding the grids they sample. The detect function checks the sizes and hands up to
 * four binarisations to one Detector, which ranks the centres of an image and works through them
 * one at a time. For a centre, candidate frames are built, tried as a rune and then as a whole
 * symbol, and near misses with a large full-range grid go to a last corner adjustment. Detections
 * and the unfinished flag build up over all passes, so a later pass skips places already read.
 * Candidate frames have their origin at the centre and are shifted to a grid corner before
 * sampling.
 */
#include "multiformat/aztec_detect/detect.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>
#include <optional>
#include <utility>

#include "common/numeric.hpp"
#include "common/pixel.hpp"
#include "multiformat/aztec/decode.hpp"
#include "multiformat/aztec_detect/centers.hpp"
#include "multiformat/aztec_detect/templates.hpp"
#include "multiformat/component_geometry/outline.hpp"

namespace barcode_multiformat::aztec_detect {

namespace {

using quorvel::numeric::saturate;

constexpr std::size_t max_centers = 64;
// The sweep tries 30 angles at 3 scales, so up to 90 records compete for these 12 places.
constexpr std::size_t max_sweep_records = 12;
constexpr std::size_t max_refits = 6;
constexpr std::size_t rune_size = 11;
// The core is sampled once at this size for both symbol kinds: the compact mode message lies
// within the inner 11 modules, the full-range one on the outer ring of the 15.
constexpr std::size_t core_size = 15;

// The candidate transform seen from the top-left corner of an n x n grid centred on the
// bull's-eye: G(u, v) = T(u - n/2, v - n/2), renormalised. Absent when the renormalisation
// divides by (nearly) zero.
std::optional<Frame> grid_frame(const Frame& t, std::size_t n) {
  // Half the grid side moves the origin from the centre to the corner: for n = 9 the point (4.5,
  // 4.5) of the new frame is (0, 0) of the old one.
  const float s = static_cast<float>(n) / 2.0f;
  // This is the constant term of the shifted denominator. Dividing all eight coefficients by it
  // restores the form whose constant is 1; for an affine frame it is exactly 1.
  const float d = 1.0f - s * (t[6] + t[7]);
  if (!std::isfinite(d) || std::fabs(d) < 1e-12f) return std::nullopt;
  Frame g{t[0] / d, t[1] / d, (t[2] - s * (t[0] + t[1])) / d, t[3] / d, t[4] / d, (t[5] - s * (t[3] + t[4])) / d,
          t[6] / d, t[7] / d};
  return g;
}

// Samples an n x n grid, refusing frames whose projective denominator is not positive over
// the grid (where a point could come out non-finite and floor to a pixel inside).
std::optional<std::vector<std::uint8_t>> sample_grid(std::span<const std::uint8_t> image, std::size_t width,
                                                     std::size_t height, std::size_t n, const Frame& f) {
  if (!std::all_of(f.begin(), f.end(), [](float v) { return std::isfinite(v); })) return std::nullopt;
  const float e = static_cast<float>(n);
  // The denominator is linear in u and v, so being positive at the four corners makes it positive
  // over the whole square. The negated comparison also refuses NaN.
  for (const auto& [u, v] : std::array<std::pair<float, float>, 4>{{{0.0f, 0.0f}, {e, 0.0f}, {e, e}, {0.0f, e}}})
    if (!(f[6] * u + f[7] * v + 1.0f > 1e-6f)) return std::nullopt;
  return qr_detect::sample(image, width, height, n, 0.0f, f);
}

// The corners come in the order (0, 0), (n, 0), (n, n), (0, n), the same order as the square in
// refit, which pairs the two by index.
Polygon frame_polygon(const Frame& f, std::size_t n) {
  const float e = static_cast<float>(n);
  return {qr_detect::project(f, 0.0f, 0.0f), qr_detect::project(f, e, 0.0f), qr_detect::project(f, e, e),
          qr_detect::project(f, 0.0f, e)};
}

bool polygon_finite(const Polygon& p) {
  return std::all_of(p.begin(), p.end(), [](const PointF& q) { return std::isfinite(q.x) && std::isfinite(q.y); });
}

// Full-range symbol size for a layer count.
std::size_t full_size(std::size_t layers) {
  // One layer gives base 18 and 18 + 1 + 0 = 19 modules. Five layers give base 34, where (17 - 1)
  // / 15 = 1 adds two reference lines, so 34 + 1 + 2 = 37. The integer divisions must stay in this
  // order.
  const std::size_t base = 4 * layers + 14;
  return base + 1 + 2 * ((base / 2 - 1) / 15);
}

// A full-range grid that failed to decode but fits its reference pattern fairly well. The frame is
// in grid coordinates from 0 to size, not centred, and the orientation is kept so that the second
// decode reads the modules the same way.
struct Refit {
  Frame frame{};
  std::size_t size = 0;
  unsigned rotation = 0;
  float error = 0.0f;
  bool mirror = false;
};

struct SweepRecord {
  std::size_t error = 0;
  float angle = 0.0f;
  float module = 0.0f;
};

// Holds the state shared by all binarisations of one image. The regions object is borrowed and
// must outlive the detector.
class Detector {
 public:
  Detector(std::size_t width, std::size_t height, regions::Regions& regions)
      : width_(width), height_(height), regions_(regions) {}

  void pass(std::span<const std::uint8_t> image, const binarization::RunTable& runs) {
    // A view, not a copy: the helpers below sample it, so it has to be set before any centre is
    // handled and stay alive until the pass ends.
    image_ = image;
    std::vector<center_index::Center> centers = centers_with_rows(image, width_, height_, &runs);
    if (centers.size() >= 2) order(centers);
    for (const center_index::Center& c : centers) per_center(c);
  }

  // Best template score first, then more hits, then list order; at most 64 centres. Once 64
  // are held, a centre is scored only as far as it could still enter, which keeps exactly the
  // centres (and order) that scoring every one in full would.
  void order(std::vector<center_index::Center>& centers) {
    const auto better = [](const CenterScore& a, const CenterScore& b) {
      if (a.score != b.score) return a.score < b.score;
      if (a.count != b.count) return a.count > b.count;
      return a.index < b.index;
    };
    std::vector<CenterScore> kept;  // a heap whose front is the worst kept centre
    kept.reserve(max_centers + 1);
    for (std::size_t i = 0; i < centers.size(); ++i) {
      // No score exceeds 81, so nothing is refused until the heap is full. With 64 held and a
      // worst score of 20, a centre scoring 20 still goes in, because its hit count may win the
      // tie, while 21 is refused.
      const std::size_t limit = kept.size() < max_centers ? 81 : kept.front().score;
      const std::size_t score = center_score(image_, width_, height_, centers[i], limit);
      if (score > limit) continue;
      kept.push_back({score, centers[i].count, i});
      std::push_heap(kept.begin(), kept.end(), better);
      // The newcomer is pushed first and the worst of the 65 removed afterwards, so it may be the
      // newcomer itself that leaves.
      if (kept.size() > max_centers) {
        std::pop_heap(kept.begin(), kept.end(), better);
        kept.pop_back();
      }
    }
    if (centers.size() > max_centers) unfinished_ = true;
    std::sort(kept.begin(), kept.end(), better);
    std::vector<center_index::Center> ordered;
    ordered.reserve(kept.size());
    for (const CenterScore& s : kept) ordered.push_back(centers[s.index]);
    centers = std::move(ordered);
  }

  // Moves the detections out, so it belongs after the last pass.
  DetectorOutput finish() { return {std::move(detections_), unfinished_}; }

 private:
  // Compares the centre with the mean of a detection's four corners. Closer than three modules
  // counts as the same symbol, which keeps one symbol from being reported again by a neighbouring
  // centre or a later binarisation.
  bool near_detection(const center_index::Center& c) const {
    return std::any_of(detections_.begin(), detections_.end(), [&](const Detection& d) {
      float mx = 0.0f, my = 0.0f;
      for (const PointF& p : d.polygon) {
        mx += p.x;
        my += p.y;
      }
      return std::hypot(mx / 4.0f - c.x, my / 4.0f - c.y) < 3.0f * c.size;
    });
  }

  // The seed pixel under (x, y) when it lies inside the image.
  std::optional<std::pair<std::size_t, std::size_t>> seed(float x, float y) const {
    const auto p = quorvel::pixel::pixel_at(x, y, width_, height_);
    if (!p) return std::nullopt;
    return std::pair{p->x, p->y};
  }

  // The box around the centre, widened by the margin rounded up and two more pixels, then clipped
  // to the image. For c.x = 10.4 and margin 5.2, e is 6 and the columns run from 10 - 8 = 2 to 11
  // + 8 = 19. The comparisons come before the subtractions because the values are unsigned and
  // would wrap.
  component_geometry::Window window(const center_index::Center& c, float margin) const {
    const std::size_t e = saturate<std::size_t>(std::ceil(margin));
    const std::size_t ix0 = quorvel::numeric::floor_saturate<std::size_t>(c.x);
    const std::size_t iy0 = quorvel::numeric::floor_saturate<std::size_t>(c.y);
    const std::size_t ix1 = saturate<std::size_t>(std::ceil(c.x));
    const std::size_t iy1 = saturate<std::size_t>(std::ceil(c.y));
    const auto low = [&](std::size_t v) { return v > e + 2 ? v - e - 2 : 0; };
    const auto high = [&](std::size_t v, std::size_t limit) {
      return v > limit || limit - v < e + 2 ? limit : v + e + 2;
    };
    return {low(ix0), low(iy0), high(ix1, width_), high(iy1, height_)};
  }

  // Here half is half the side of the expected outline in modules, which fixes the scale of the
  // returned frames, and area is the expected pixel area of the ring. Outlines that leave edges
  // out set the unfinished flag through the reference.
  std::vector<Frame> component_transforms(std::pair<std::size_t, std::size_t> at,
                                          const component_geometry::Window& w, float area, float half) {
    const std::vector<Polygon> quads = component_geometry::quads(image_, width_, at.first, at.second, w,
                                                                 {0.5f * area, 1.75f * area}, unfinished_);
    return quad_transforms(quads, half);
  }

  bool template_fits(const Frame& t) const {
    const auto f = grid_frame(t, 9);
    // At most 8 of the 81 cells may be wrong. Passing the same 8 as limit lets the count stop at
    // the ninth.
    return f && template_error(image_, width_, height_, *f, 8) <= 8;
  }

  // Corners are compared index by index, so the same square turned by a quarter turn counts as
  // different.
  static bool same_square(const Frame& a, const Frame& b, float tolerance) {
    constexpr std::array<std::array<float, 2>, 4> corners{
        std::array<float, 2>{-4.0f, -4.0f}, {4.0f, -4.0f}, {4.0f, 4.0f}, {-4.0f, 4.0f}};
    return std::all_of(corners.begin(), corners.end(), [&](const std::array<float, 2>& p) {
      const PointF pa = qr_detect::project(a, p[0], p[1]);
      const PointF pb = qr_detect::project(b, p[0], p[1]);
      return std::hypot(pa.x - pb.x, pa.y - pb.y) <= tolerance;
    });
  }

  // The order of the list matters, because the first frame that decodes ends the work on a centre:
  // ring outlines come first, then the swept templates with their own outlines, then the scaled
  // copies.
  std::vector<Frame> candidates(const center_index::Center& c) {
    std::vector<Frame> list;
    // Outlines of the rings around the centre.
    for (const int degrees : {0, 30, 60}) {
      const float angle = static_cast<float>(degrees) * radians_per_degree;
      // The centre's size was measured along a row or column, which crosses a tilted module at a
      // slant, so it is scaled down for the assumed angle.
      const float k = angle_factor(angle);
      for (const float f : {1.0f, 0.8f, 1.2f}) {
        for (const int r : {3, 5, 2}) {
          const float m = f * k * c.size;
          const float rf = static_cast<float>(r);
          const auto at = seed(c.x + std::cos(angle) * rf * m, c.y + std::sin(angle) * rf * m);
          // Rings at an even distance are foreground and odd ones background. A seed of the other
          // value shows that this angle and size missed the ring, and following its component
          // would outline something else.
          if (!at || image_[at->second * width_ + at->first] != (r % 2 == 0 ? 1 : 0)) continue;
          // The ring at distance r has (2r + 1)^2 - (2r - 1)^2 = 8r modules, 24 for r = 3, and its
          // outer edge lies r + 0.5 modules from the centre.
          const float area = 8.0f * rf * m * m;
          for (const Frame& t : component_transforms(*at, window(c, (rf + 2.0f) * m), area, rf + 0.5f)) {
            if (!template_fits(t)) continue;
            // Different seeds often reach the same ring; frames whose corners agree within 0.3
            // modules would only repeat the decoding.
            if (std::any_of(list.begin(), list.end(), [&](const Frame& o) { return same_square(o, t, 0.3f * m); }))
              continue;
            list.push_back(t);
          }
        }
      }
    }

    // Upright templates swept over the angles of a quarter turn.
    std::vector<SweepRecord> sweep;
    // A quarter turn is enough because the rings look the same after 90 degrees; the four
    // rotations are told apart later by the orientation marks.
    for (int degrees = 0; degrees < 90; degrees += 3) {
      const float angle = static_cast<float>(degrees) * radians_per_degree;
      const float base = angle_factor(angle) * c.size;
      for (const float scale : {1.0f, 0.9f, 1.1f}) {
        const float m = base * scale;
        const std::size_t e =
            template_error(image_, width_, height_, rotated_template_frame(c.x, c.y, angle, m), 12);
        if (e <= 12) sweep.push_back({e, angle, m});
      }
    }
    // The stable sort keeps ties in sweep order, so the smaller angle comes first and, within an
    // angle, the unscaled module size.
    std::stable_sort(sweep.begin(), sweep.end(),
                     [](const SweepRecord& a, const SweepRecord& b) { return a.error < b.error; });
    if (sweep.size() > max_sweep_records) unfinished_ = true;
    for (std::size_t i = 0; i < std::min(sweep.size(), max_sweep_records); ++i) {
      const float m = sweep[i].module;
      const float cs = std::cos(sweep[i].angle);
      const float sn = std::sin(sweep[i].angle);
      // The same rotation as the template just scored, but with its origin at the centre, as
      // try_candidate expects.
      list.push_back({m * cs, -m * sn, c.x, m * sn, m * cs, c.y, 0.0f, 0.0f});
      // Two modules along the turned u axis lies in the middle of the foreground ring at distance
      // 2, which has 16 modules and an outer half side of 2.5.
      const auto at = seed(c.x + 2.0f * m * cs, c.y + 2.0f * m * sn);
      if (!at || image_[at->second * width_ + at->first] != 1) continue;
      for (const Frame& t : component_transforms(*at, window(c, 4.0f * m), 16.0f * m * m, 2.5f)) list.push_back(t);
    }

    // Slightly smaller and larger copies of everything found so far.
    const std::size_t found = list.size();
    for (const float f : {0.975f, 1.025f, 0.95f, 1.05f, 0.92f, 1.08f}) {
      for (std::size_t i = 0; i < found; ++i) {
        Frame t = list[i];
        // Scaling these six coefficients is the same as scaling u and v, so the centre stays where
        // it is. A small error matters far out: 2.5 percent is 0.75 modules at 30 modules from the
        // centre.
        for (const std::size_t j : {0, 1, 3, 4, 6, 7}) t[j] *= f;
        if (template_fits(t)) list.push_back(t);
      }
    }
    return list;
  }

  void emit(qr::Payload payload, const Polygon& polygon, std::size_t support) {
    if (!polygon_finite(polygon)) return;
    Detection d;
    d.bytes = std::move(payload.bytes);
    d.structured_append = std::move(payload.structured_append);
    d.reader_initialization = payload.reader_initialization;
    d.format = format::name_of<format::aztec>;
    d.text = std::move(payload.text);
    d.polygon = polygon;
    d.support = support;
    // The error field carries the decoder's corrected value, not a geometric misfit.
    d.error = static_cast<float>(payload.corrected);
    d.gs1 = payload.gs1;
    detections_.push_back(std::move(d));
  }

  // Whether some orientation of the 15 x 15 core reads a compact or full-range mode message.
  static bool reads_mode(const std::vector<std::uint8_t>& core) {
    for (const bool mirror : {false, true}) {
      for (unsigned rotation = 0; rotation < 4; ++rotation) {
        for (const bool compact : {true, false}) {
          // The orientation test reads the core as sampled, so a turned copy is made only for
          // orientations that pass.
          if (!aztec::orientation_valid(core, core_size, compact, rotation, mirror)) continue;
          if (aztec::read_mode(oriented(core, core_size, mirror, rotation), core_size, compact)) return true;
        }
      }
    }
    return false;
  }

  // At most a quarter of the 48 modules just outside an 11 x 11 rune are foreground.
  bool quiet_around_rune(const Frame& t) const {
    constexpr std::size_t n = rune_size + 2;
    const auto f = grid_frame(t, n);
    if (!f) return false;
    const auto ring = sample_grid(image_, width_, height_, n, *f);
    if (!ring) return false;
    std::size_t dark = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j)
        if ((i == 0 || j == 0 || i == n - 1 || j == n - 1) && (*ring)[i * n + j] != 0) ++dark;
    // For n = 13 this is 48, so 12 foreground modules pass and 13 fail. Comparing four times the
    // count avoids a fraction.
    const std::size_t ring_modules = 4 * (n - 1);
    return 4 * dark <= ring_modules;
  }

  // Rune, then the core and the whole symbol its mode message describes.
  bool try_candidate(const Frame& t, const center_index::Center& c, std::vector<Refit>& refits) {
    // Sampled before the rune attempt because it serves twice: to veto a false rune and to read
    // the mode message below.
    const auto cf = grid_frame(t, core_size);
    const auto core = cf ? sample_grid(image_, width_, height_, core_size, *cf) : std::nullopt;
    if (const auto rf = grid_frame(t, rune_size)) {
      if (const auto grid = sample_grid(image_, width_, height_, rune_size, *rf)) {
        for (const bool mirror : {false, true}) {
          for (unsigned rotation = 0; rotation < 4; ++rotation) {
            if (!aztec::orientation_valid(*grid, rune_size, true, rotation, mirror)) continue;
            auto payload = aztec::decode_rune(oriented(*grid, rune_size, mirror, rotation), rune_size);
            if (!payload) continue;
            // A rune carries only eight bits under two correctable words, so a badly sampled
            // symbol core decodes as one now and then. A rune stands alone: the ring of
            // modules around it must be (nearly) empty, and the place must not read as a
            // symbol's mode message.
            if (!quiet_around_rune(t) || (core && reads_mode(*core))) break;
            emit(std::move(*payload), frame_polygon(*rf, rune_size), saturate_count(c));
            return true;
          }
        }
      }
    }

    if (!core) return false;
    for (const bool mirror : {false, true}) {
      for (unsigned rotation = 0; rotation < 4; ++rotation) {
        // An orientation is kept when either kind accepts it; the mode message then decides
        // between compact and full-range.
        if (!aztec::orientation_valid(*core, core_size, true, rotation, mirror) &&
            !aztec::orientation_valid(*core, core_size, false, rotation, mirror))
          continue;
        const std::vector<std::uint8_t> upright = oriented(*core, core_size, mirror, rotation);
        for (const bool compact : {true, false}) {
          const auto mode = aztec::read_mode(upright, core_size, compact);
          if (!mode) continue;
          // Compact symbols run from 15 modules for one layer to 27 for four.
          const std::size_t n = compact ? 4 * mode->layers + 11 : full_size(mode->layers);
          const auto f = grid_frame(t, n);
          if (!f) continue;
          const auto grid = sample_grid(image_, width_, height_, n, *f);
          if (!grid) continue;
          const Polygon polygon = frame_polygon(*f, n);
          // Recorded before decoding, so a grid that cannot be decoded still leaves its region.
          regions_.add(format::name_of<format::aztec>, polygon, saturate_count(c), 1.0f);
          if (auto payload = aztec::decode_matrix(oriented(*grid, n, mirror, rotation), n)) {
            emit(std::move(*payload), polygon, saturate_count(c));
            return true;
          }
          // Reference lines lie every 16 modules from the centre, so smaller grids hold no more
          // than the two through the middle. Among full-range sizes the first to qualify is 37, at
          // five layers.
          if (!compact && n >= 35) {
            const float r = reference_error(image_, width_, height_, *f, n);
            if (r < 0.35f) refits.push_back({*f, n, rotation, r, mirror});
          }
        }
      }
    }
    return false;
  }

  // Clamps the 64-bit hit count where size_t is narrower.
  static std::size_t saturate_count(const center_index::Center& c) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(c.count, std::numeric_limits<std::size_t>::max()));
  }

  // Moves the corners of promising full-range grids until their reference grid fits best,
  // then samples once more.
  bool refit(std::vector<Refit> refits, const center_index::Center& c) {
    // Best fit first, with ties left in candidate order. The strong order is total over floats, as
    // the sort requires.
    std::stable_sort(refits.begin(), refits.end(), [](const Refit& a, const Refit& b) {
      return std::strong_order(a.error, b.error) < 0;
    });
    if (refits.size() > max_refits) unfinished_ = true;
    for (std::size_t i = 0; i < std::min(refits.size(), max_refits); ++i) {
      const Refit& record = refits[i];
      const std::size_t n = record.size;
      const float e = static_cast<float>(n);
      const std::array<PointF, 4> square{PointF{0.0f, 0.0f}, PointF{e, 0.0f}, PointF{e, e}, PointF{0.0f, e}};
      std::array<PointF, 4> corners = frame_polygon(record.frame, n);
      // From here on corners and working change together, so working maps the square onto corners.
      Frame working = record.frame;
      float best = reference_error(image_, width_, height_, working, n);
      // A search along one coordinate at a time with steps shrinking from 0.8 to 0.1 modules. One
      // round tries 4 corners x 2 axes x 2 directions = 16 frames, so a record costs at most 4 x 3
      // x 16 = 192 evaluations; a round without a gain moves on to the next step size.
      for (const float factor : {0.8f, 0.4f, 0.2f, 0.1f}) {
        const float delta = factor * c.size;
        bool moved = true;
        for (int round = 0; round < 3 && moved; ++round) {
          moved = false;
          for (std::size_t k = 0; k < 4; ++k) {
            for (int axis = 0; axis < 2; ++axis) {
              for (const float step : {-delta, delta}) {
                // Starts from the corners as they are now, so an accepted step is the base for the
                // next try.
                std::array<PointF, 4> tried = corners;
                (axis == 0 ? tried[k].x : tried[k].y) += step;
                const auto h = qr_detect::homography(square, tried);
                if (!h) continue;
                const float err = reference_error(image_, width_, height_, *h, n);
                // The small margin stops the search from creeping along on rounding differences.
                if (err + 0.0001f < best) {
                  corners = tried;
                  working = *h;
                  best = err;
                  moved = true;
                }
              }
            }
          }
        }
      }
      const auto grid = sample_grid(image_, width_, height_, n, working);
      if (!grid) continue;
      if (auto payload = aztec::decode_matrix(oriented(*grid, n, record.mirror, record.rotation), n)) {
        emit(std::move(*payload), frame_polygon(working, n), saturate_count(c));
        return true;
      }
    }
    return false;
  }

  void per_center(const center_index::Center& c) {
    if (near_detection(c)) return;
    std::vector<Refit> refits;
    for (const Frame& t : candidates(c))
      if (try_candidate(t, c, refits)) return;
    // Reached when no candidate decoded; the records come from all candidates of this centre, so
    // the best of them compete.
    refit(std::move(refits), c);
  }

  std::size_t width_;
  std::size_t height_;
  regions::Regions& regions_;
  std::span<const std::uint8_t> image_;
  std::vector<Detection> detections_;
  bool unfinished_ = false;
};

}  // namespace

std::vector<qr_detect::Homography> quad_transforms(std::span<const Polygon> quads, float half_size) {
  const float a = half_size;
  const std::array<PointF, 4> square{PointF{-a, -a}, PointF{a, -a}, PointF{a, a}, PointF{-a, a}};
  std::vector<qr_detect::Homography> out;
  out.reserve(quads.size());
  // Dropped quads leave no gap, so positions in the result need not match positions in the input.
  for (const Polygon& q : quads)
    if (const auto h = qr_detect::homography(square, q)) out.push_back(*h);
  return out;
}

std::vector<std::uint8_t> oriented(std::span<const std::uint8_t> matrix, std::size_t n, bool mirror,
                                   unsigned rotation) {
  std::vector<std::uint8_t> out(n * n, 0);
  // A matrix of the wrong size gives an all-zero result rather than an error.
  if (matrix.size() != n * n) return out;
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) {
      std::size_t o = mirror ? c : r;
      std::size_t t = mirror ? r : c;
      // Finds the source cell for an output cell, one quarter turn per step. For n = 3 and one
      // turn, output (0, 0) reads source (0, 2), so the top right corner moves to the top left.
      // The exchange for mirroring comes before the turns; swapping the two would give another
      // orientation.
      for (unsigned k = 0; k < rotation % 4; ++k) {
        const std::size_t next_o = t;
        t = n - 1 - o;
        o = next_o;
      }
      out[r * n + c] = matrix[o * n + t];
    }
  }
  return out;
}

DetectorOutput detect(std::size_t width, std::size_t height, regions::Regions& regions,
                      binarization::Images& images) {
  if (width == 0 || height == 0 || width != images.width() || height != images.height()) return {};
  // Keeps width * height from wrapping, which the size check in the loop relies on.
  if (height > std::numeric_limits<std::size_t>::max() / width) return {};
  // A centre needs its seven runs, each at least a pixel, read across both ways: a thinner
  // image has none, and needs none of its binary images.
  if (width < 7 || height < 7) return {};
  Detector detector(width, height, regions);
  // The row step stays 1 up to 1199 rows and becomes 2 at 1200.
  const std::size_t step = std::max<std::size_t>(1, height / 600);
  for (std::size_t p = 0; p < 4; ++p) {
    if ((p == 1 || p == 3) && images.local_is_global()) continue;
    const binarization::Images::WithRuns bin = images.get_with_runs(p, step);
    // The later steps index the image without checking its length, so a short or empty one is
    // skipped here.
    if (bin.image.size() < width * height) continue;
    detector.pass(bin.image, bin.runs);
  }
  return detector.finish();
}

}  // namespace barcode_multiformat::aztec_detect
