/*
 * Samples one gray profile along a line of constant offset across the region and leaves it
 * contrast-normalised in profile. Both end points are mapped first, because their distance in the
 * image, rounded up and clamped, sets the number of samples.
 */
#include "native-core/native.hpp"

#include "native-core/region/experiment_steps.hpp"

#include <algorithm>
#include <cmath>

#include "common/numeric.hpp"

namespace QUORVEL_NATIVE_NS::experiment {
using sampling::Error;
using namespace steps;

std::expected<bool, Error> Experiment::native_sample(const sampling::ImageView& image,
                                                     const sampling::Transform& transform, std::uint64_t axis,
                                                     WorkCounters& work, double position) {
  if (axis > 1 || !std::isfinite(position)) return std::unexpected(Error::Path);
  const packed::Projection projection(transform.m);
  const auto point = [&](double t) {
    return axis == 0 ? map_point(transform, projection, t, position) : map_point(transform, projection, position, t);
  };
  const auto a = point(full_start), b = point(full_start + full_span);
  // Negated so that a NaN product is refused as well as ends whose d differ in sign.
  if (!a || !b || !(a->d * b->d > 0.0)) return std::unexpected(Error::Geometry);

  const double length = std::ceil(std::hypot(b->x - a->x, b->y - a->y));
  const auto wanted = quorvel::numeric::saturate<std::uint64_t>(length);
  if (wanted > max_samples) work.capped_paths += 1;
  const std::uint64_t n = std::clamp(wanted, min_samples, max_samples);
  work.samples += n;

  profile.resize(n);
  const double count = static_cast<double>(n);
  for (std::uint64_t k = 0; k < n; ++k) {
    // Samples sit at the middle of n equal cells, so none falls on an end: with n = 4 they lie at
    // 0.125, 0.375, 0.625 and 0.875 of full_span.
    const double t = ((static_cast<double>(k) + 0.5) * full_span) / count + full_start;
    const auto p = point(t);
    if (!p) return std::unexpected(Error::Geometry);
    profile[k] = static_cast<float>(image.bilinear(p->x, p->y));
  }

  return normalise_by_contrast(min_spread);
}

}  // namespace QUORVEL_NATIVE_NS::experiment
