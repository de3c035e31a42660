/*
 * Reads n gray samples along one segment of a region into profile and contrast-normalises them.
 * The arguments and the projective denominator at both ends are checked before any pixel is read,
 * and a single point that cannot be mapped fails the whole line. The boolean result comes from the
 * contrast step, which lets the caller tell a flat line from an error.
 */
#include "native-core/native.hpp"

#include "native-core/region/experiment_steps.hpp"

#include <cmath>
#include <type_traits>

#include "native-core/image/segment_read.hpp"

namespace QUORVEL_NATIVE_NS::experiment {
using sampling::Error;
using namespace steps;

std::expected<bool, Error> Experiment::sample_segment(const sampling::ImageView& image,
                                                      const sampling::Transform& transform, std::uint64_t axis,
                                                      std::uint64_t n, bool keep_raw, double offset, double start,
                                                      double end, WorkCounters& work) {
  if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(offset) || axis > 1 || n < min_samples ||
      n > max_samples || !(start < end) || offset < 0.0 || offset > 1.0)
    return std::unexpected(Error::Path);
  // Axis 0 runs along u with v held at offset; axis 1 runs along v with u held there.
  const auto den = [&](double t) {
    return axis == 0 ? denominator(transform, t, offset) : denominator(transform, offset, t);
  };
  const double d0 = den(start), d1 = den(end);
  // A change of sign between the ends would put a zero of the denominator on the line, and a value
  // near zero would blow up the division.
  if (!std::isfinite(d0) || std::fabs(d0) < min_projective || !std::isfinite(d1) || !(d0 * d1 > 0.0) ||
      std::fabs(d1) < min_projective)
    return std::unexpected(Error::Geometry);

  work.samples += n;
  profile.resize(n);
  // The choice depends on the sample count alone and holds for the whole line: 76 and 384 still
  // read the nearest pixel, 75 and 385 read bilinearly.
  const bool nearest = n >= 76 && n <= 384;
  const double step = (end - start) / static_cast<double>(n);
  // The line's axis and read are fixed for all its samples: one loop per pair, so that the
  // per-sample work holds no branch on them.
  const packed::Projection projection(transform.m);
  const segment_read::Reader reader(image);
  // Both tags are types whose call yields a compile-time constant, so each of the four
  // instantiations keeps only its own axis and read.
  const auto run = [&](auto along_u, auto nearest_read) {
    float* out = profile.data();
#if defined(__SSE2__)
    // Each point mapped as map_point does, kept in its lanes for the read.
    const auto map = [&](std::uint64_t i, __m128d& p) {
      const double t = (static_cast<double>(i) + 0.5) * step + start;
      const double u = along_u() ? t : offset, v = along_u() ? offset : t;
      const double d = denominator(transform, u, v);
      if (!std::isfinite(d) || std::fabs(d) < min_projective) return false;
      p = projection.lanes(u, v, d);
      return packed::Projection::finite(p);
    };
    const auto read = [&](__m128d p) { return nearest_read() ? reader.nearest(p) : reader.bilinear(p); };
    return segment_read::read_ahead(reader, n, map, read, out) == n;
#else
    for (std::uint64_t i = 0; i < n; ++i) {
      // The middle of cell i: from 0 to 1 with n = 100, the first sample lies at 0.005 and the
      // last at 0.995.
      const double t = (static_cast<double>(i) + 0.5) * step + start;
      const double u = along_u() ? t : offset, v = along_u() ? offset : t;
      const auto p = map_point(transform, projection, u, v);
      if (!p) return false;
      const double gray = nearest_read() ? reader.nearest(p->x, p->y) : reader.bilinear(p->x, p->y);
      out[i] = static_cast<float>(gray);
    }
#endif
    return true;
  };
  using yes = std::true_type;
  using no = std::false_type;
  const bool mapped = axis == 0 ? (nearest ? run(yes{}, yes{}) : run(yes{}, no{}))
                                : (nearest ? run(no{}, yes{}) : run(no{}, no{}));
  if (!mapped) return std::unexpected(Error::Geometry);
  // Copied before the contrast step, so that normalize_interior can start again from the gray
  // levels.
  if (keep_raw) raw_profile.assign(profile.begin(), profile.end());

  return normalise_by_contrast(min_spread);
}

}  // namespace QUORVEL_NATIVE_NS::experiment
