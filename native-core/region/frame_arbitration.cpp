#include "native-core/region/frame_arbitration.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>

#include "native-core/decoders/ean.hpp"
#include "native-core/decoders/multi_profile.hpp"
#include "native-core/image/scan.hpp"
#include "native-core/region/identity.hpp"
#include "native-core/region/pattern_residual.hpp"

namespace QUORVEL_NATIVE_NS::frame {

namespace {

// Pairs that may reach a decision, and of those the ones that may take a template check.
constexpr std::uint32_t max_considered = 32;
constexpr std::uint32_t max_template_considered = 4;

// Re-decode across the stronger detection b at the weaker one's place: b is read by many
// lines (8 at least, three times a's), is at least one module per pixel wide and about as
// wide as a, a is a single line of b's height at most a module, b is four times a's height.
constexpr std::uint64_t redecode_min_support = 8;
constexpr std::uint64_t redecode_support_factor = 3;
constexpr double redecode_min_width = 95.0;
constexpr double redecode_min_width_ratio = 0.85;
constexpr double redecode_height_factor = 4.0;
constexpr double redecode_min_span_squared = 16.0;
constexpr double redecode_row_spread = 1.5;  // pixels between the three rows
constexpr std::size_t redecode_samples = 512;
constexpr std::uint64_t redecode_checks = 3;
constexpr std::uint64_t redecode_cost = 3 * redecode_samples;
constexpr float redecode_min_contrast = 24.0f;  // gray levels between the 5th and 95th percentile
constexpr std::uint64_t redecode_read_limit = 4;
constexpr std::size_t redecode_confirmations = 2;

// Template check: b read by 3 lines at least, a by 2; rows at three heights of each quad.
constexpr std::uint64_t template_min_support_b = 3;
constexpr std::uint64_t template_min_support_a = 2;
constexpr std::uint64_t template_checks = 2520;
constexpr std::uint64_t template_cost = 2304;
constexpr std::array<double, 3> template_rows = {0.2, 0.5, 0.8};
// b's pattern must explain the rows better than a's by 5 % and by 0.04, and explain them
// well: within 0.45 on b's own quad, 0.8 on a's.
constexpr double template_ratio = 0.95;
constexpr double template_min_gain = 0.04;
constexpr double template_bound_b = 0.45;
constexpr double template_bound_a = 0.8;

using experiment::unlimited;

double distance(const Point& p, const Point& q) { return std::hypot(q.x - p.x, q.y - p.y); }
Point middle(const Point& p, const Point& q) { return {(p.x + q.x) / 2.0, (p.y + q.y) / 2.0}; }

// Width along the scan direction (p0 -> p1) and height across it (p0 -> p3).
double width(const Quad& q) { return distance(q.corners[0], q.corners[1]); }
double height(const Quad& q) { return distance(q.corners[0], q.corners[3]); }

Point centre(const Quad& q) {
  const auto& c = q.corners;
  return {(c[0].x + c[1].x + c[2].x + c[3].x) / 4.0, (c[0].y + c[1].y + c[2].y + c[3].y) / 4.0};
}

bool take(experiment::ConnectionBudget& budget, experiment::WorkCounters& counters,
          std::uint64_t checks, std::uint64_t samples) {
  if (budget.checks < checks || budget.samples < samples) return false;
  budget.checks -= checks;
  budget.samples -= samples;
  counters.association_checks += checks;
  counters.continuity_samples += samples;
  return true;
}

enum class Redecode { confirmed, undecided };

// The three rows of b at a's height (t - d, t, t + d of b's height), 15 % beyond b's ends on
// both sides, each decoded when it has contrast; b's text on two of them confirms b. A row
// that reads anything but b's text, or that fails to map or decode, leaves it undecided.
Redecode redecode(const sampling::ImageView& image, const experiment::Detection& a,
                  const experiment::Detection& b, experiment::ConnectionBudget& budget,
                  experiment::WorkCounters& counters) {
  const double wa = width(a.polygon), wb = width(b.polygon);
  const double ha = height(a.polygon), hb = height(b.polygon);
  const std::uint64_t a_times =
      a.support > unlimited / redecode_support_factor ? unlimited : a.support * redecode_support_factor;
  if (!(b.support >= redecode_min_support && b.support >= a_times)) return Redecode::undecided;
  if (!(wb >= redecode_min_width)) return Redecode::undecided;
  if (!(std::min(wa, wb) / std::max(wa, wb) >= redecode_min_width_ratio))
    return Redecode::undecided;
  if (!(ha <= wb / static_cast<double>(ean::module_count))) return Redecode::undecided;
  if (!(hb >= redecode_height_factor * std::max(ha, 1.0))) return Redecode::undecided;
  const auto& c = b.polygon.corners;
  const Point top = middle(c[0], c[1]), bottom = middle(c[2], c[3]);
  const double vx = bottom.x - top.x, vy = bottom.y - top.y;
  const double span2 = vx * vx + vy * vy;
  if (!(span2 >= redecode_min_span_squared)) return Redecode::undecided;
  const Point ca = centre(a.polygon);
  const double t = (vx * (ca.x - top.x) + vy * (ca.y - top.y)) / span2;
  const double d = redecode_row_spread / std::sqrt(span2);
  if (!(t - d >= 0.0 && t + d <= 1.0)) return Redecode::undecided;
  const auto transform = scan::transform(b.polygon);
  if (!transform) return Redecode::undecided;
  if (!take(budget, counters, redecode_checks, redecode_cost)) return Redecode::undecided;

  std::array<float, redecode_samples> gray{}, sorted{}, profile{};
  std::size_t confirmed = 0;
  for (const double v : {t - d, t, t + d}) {
    for (std::size_t i = 0; i < redecode_samples; ++i) {
      const double u = (static_cast<double>(i) + 0.5) * (1.0 + 2.0 * scan::line_margin) /
                           static_cast<double>(redecode_samples) -
                       scan::line_margin;
      const auto p = scan::project_point(*transform, u, v);
      if (!p) return Redecode::undecided;
      gray[i] = static_cast<float>(image.bilinear(p->x, p->y));
    }
    sorted = gray;
    const auto [low, high] = sampling::contrast_bounds(sorted);
    if (!(high - low >= redecode_min_contrast)) continue;
    for (std::size_t i = 0; i < redecode_samples; ++i)
      profile[i] = std::clamp(1.0f - (gray[i] - low) / (high - low), 0.0f, 1.0f);
    const auto reads = multi_profile::decode_mode(profile, redecode_read_limit, false);
    // Reads dropped for conflicting digits mean the row shows more than b's text.
    if (!reads || reads->conflicts != 0) return Redecode::undecided;
    bool seen = false;
    for (const multi_profile::Read& r : reads->reads) {
      if (r.digits != b.digits) return Redecode::undecided;
      seen = true;
    }
    if (seen) ++confirmed;
  }
  return confirmed >= redecode_confirmations ? Redecode::confirmed : Redecode::undecided;
}

// Three rows across the quad's bars (guard to guard) for the pattern fits: 255 minus the
// bilinear gray value. False when the quad has no transform or a point does not map.
bool template_row(const sampling::ImageView& image, const sampling::Transform& transform, double v,
                  std::array<double, template_row_length>& row) {
  for (std::size_t i = 0; i < template_row_length; ++i) {
    const double u = (static_cast<double>(i) + 0.5) / static_cast<double>(template_row_length);
    const auto p = scan::project_point(transform, u, v);
    if (!p) return false;
    row[i] = 255.0 - static_cast<double>(static_cast<float>(image.bilinear(p->x, p->y)));
  }
  return true;
}

// Whether b's pattern explains three rows of b's quad and three of a's clearly better than
// a's pattern does. Charged up front; any row that fails ends it undecided.
bool template_prefers(const sampling::ImageView& image, const experiment::Detection& a,
                      const experiment::Detection& b, std::uint32_t considered,
                      experiment::ConnectionBudget& budget, experiment::WorkCounters& counters) {
  if (!(considered <= max_template_considered && b.support >= template_min_support_b &&
        a.support >= template_min_support_a))
    return false;
  if (!identity::gap_edges(b.polygon, a.polygon)) return false;
  if (!take(budget, counters, template_checks, template_cost)) return false;
  std::array<double, template_row_length> row{};
  const std::pair<const Quad*, double> quads[2] = {{&b.polygon, template_bound_b},
                                                   {&a.polygon, template_bound_a}};
  for (const auto& [quad, bound] : quads) {
    const auto transform = scan::transform(*quad);
    if (!transform) return false;
    for (const double v : template_rows) {
      if (!template_row(image, *transform, v, row)) return false;
      const double rb = pattern_residual(row, b.digits);
      const double ra = pattern_residual(row, a.digits);
      const bool passes = std::isfinite(rb) && std::isfinite(ra) && rb < template_ratio * ra &&
                          ra - rb >= template_min_gain && rb <= bound;
      if (!passes) return false;
    }
  }
  return true;
}

}  // namespace

void arbitrate(const sampling::ImageView& image,
               std::span<const experiment::Candidate> candidates,
               std::vector<Reference>& entries, experiment::ConnectionBudget& budget,
               experiment::WorkCounters& counters) {
  if (image.data == nullptr || image.length == 0 || entries.empty()) return;
  // Entries name detections of the list; one that does not is left out of every pair.
  std::vector<const experiment::Detection*> detections(entries.size(), nullptr);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Reference& r = entries[i];
    const bool valid = r.candidate < candidates.size() &&
                       r.detection < candidates[r.candidate].detections.size();
    assert(valid && "reconciliation entries name existing detections");
    if (valid) detections[i] = &candidates[r.candidate].detections[r.detection];
  }
  const auto differs = [&](const experiment::Detection* d) {
    return d != nullptr && detections.front() != nullptr && d->digits != detections.front()->digits;
  };
  if (std::none_of(detections.begin(), detections.end(), differs)) return;

  std::vector<std::uint8_t> suppressed(entries.size(), 0);
  std::uint32_t considered = 0;
  bool ended = false;  // no check left, or the last pair considered
  for (std::size_t i = 0; i < entries.size() && !ended; ++i) {
    for (std::size_t j = 0; j < entries.size(); ++j) {
      if (i == j || suppressed[i] != 0 || suppressed[j] != 0) continue;
      const experiment::Detection* a = detections[i];
      const experiment::Detection* b = detections[j];
      if (a == nullptr || b == nullptr) continue;
      if (budget.checks == 0 || considered >= max_considered) {
        ended = true;
        break;
      }
      --budget.checks;
      ++counters.association_checks;
      if (a->digits == b->digits) continue;
      if (same_space(a->polygon, b->polygon)) {
        ++considered;
        if (redecode(image, *a, *b, budget, counters) == Redecode::confirmed ||
            template_prefers(image, *a, *b, considered, budget, counters))
          suppressed[i] = 1;
      } else if (identity::gap_edges(a->polygon, b->polygon)) {
        ++considered;
        if (template_prefers(image, *a, *b, considered, budget, counters)) suppressed[i] = 1;
      }
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (suppressed[i] == 0) entries[kept++] = entries[i];
  entries.resize(kept);
}

}  // namespace QUORVEL_NATIVE_NS::frame
