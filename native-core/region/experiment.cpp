/*
 * Looks up a line's contrast bounds by its samples before computing them, and uses them to
 * normalise the current line in place. line_bounds adds entries; interior_bounds only attaches a
 * sub-range to an entry already there, so its result is not kept for a line that has none. Both
 * may overwrite values, and diagnostic_profile with native set works in profile, so a caller must
 * not count on either surviving these calls.
 */
#include "native-core/native.hpp"

#include "native-core/region/experiment.hpp"

#include <cmath>

#include "native-core/image/scan.hpp"
#include "native-core/region/assembly.hpp"
#include "native-core/region/experiment_steps.hpp"

// The experiment's storage and its diagnostic line; each line operation is in a file of its
// own (experiment_<member>.cpp).
namespace QUORVEL_NATIVE_NS::experiment {
using sampling::Error;

Experiment::Experiment()
    : assembly_(std::make_unique<AssemblyScratch>()),
      memos_(std::make_unique<LineMemos>()),
      bounds_(std::make_unique<BoundsMemos>()) {}
// Defined here, where the types behind the unique_ptr members are complete; the header only
// declares them, and deleting one there would not compile.
Experiment::~Experiment() = default;
Experiment::Experiment(Experiment&&) noexcept = default;
Experiment& Experiment::operator=(Experiment&&) noexcept = default;

void Experiment::forget_lines() {
  memos_->clear();
  bounds_->clear();
}

std::pair<float, float> Experiment::line_bounds(std::span<const float> line) {
  if (const BoundsMemos::Entry* e = bounds_->find(line)) return e->bounds;
  values.assign(line.begin(), line.end());
  const auto bounds = sampling::contrast_bounds(values);
  bounds_->add(line, bounds);
  return bounds;
}

std::pair<float, float> Experiment::interior_bounds(std::span<const float> line, std::size_t a, std::size_t b) {
  BoundsMemos::Entry* e = bounds_->find(line);
  // An end of 0 marks an entry without interior bounds. Each entry holds one range: after [40,
  // 600), a call for [50, 600) computes again and replaces it.
  if (e != nullptr && e->interior_end != 0 && e->interior_start == a && e->interior_end == b) return e->interior;
  values.assign(line.begin() + static_cast<std::ptrdiff_t>(a), line.begin() + static_cast<std::ptrdiff_t>(b));
  const auto bounds = sampling::contrast_bounds(values);
  if (e != nullptr) {
    e->interior_start = a;
    e->interior_end = b;
    e->interior = bounds;
  }
  return bounds;
}

bool Experiment::normalise_by_contrast(double min_spread) {
  const auto [lo, hi] = line_bounds(profile);
  // The negated test also refuses NaN bounds. With lo 40, hi 52 and min_spread 16 the spread is 12
  // and the line stays raw.
  if (!(static_cast<double>(hi) - static_cast<double>(lo) >= min_spread)) return false;
  steps::normalise(std::span<const float>(profile), profile, lo, hi);
  return true;
}

std::expected<std::optional<std::vector<float>>, Error> Experiment::diagnostic_profile(
    const sampling::ImageView& image, const Quad& quad, std::uint64_t axis, bool native, double position) {
  if (axis > 1 || !std::isfinite(position) || !(position >= 0.0) || !(position <= 1.0))
    return std::unexpected(Error::Path);
  const auto transform = scan::transform(quad);
  if (!transform) return std::unexpected(transform.error());
  if (!native) {
    const auto line = sampler.sample(image, *transform, sampling::Path{axis, position, 0.0, scan::line_margin});
    if (!line) return std::unexpected(line.error());
    if (!line->has_value()) return std::optional<std::vector<float>>{};
    return std::optional<std::vector<float>>{std::vector<float>((*line)->begin(), (*line)->end())};
  }
  // Throwaway counters keep a diagnostic line out of the scan's totals.
  WorkCounters discarded;
  const auto made = native_sample(image, *transform, axis, discarded, position);
  if (!made) return std::unexpected(made.error());
  if (!*made) return std::optional<std::vector<float>>{};
  return std::optional<std::vector<float>>{profile};
}

}  // namespace QUORVEL_NATIVE_NS::experiment
