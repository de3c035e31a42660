#include "native-core/native.hpp"

#include "native-core/region/experiment.hpp"

#include <cmath>

#include "native-core/image/scan.hpp"
#include "native-core/region/experiment_assembly.hpp"
#include "native-core/region/experiment_steps.hpp"

// The experiment's storage and its diagnostic line; each line operation is in a file of its
// own (experiment_<member>.cpp).
namespace QUORVEL_NATIVE_NS::experiment {
using sampling::Error;

Experiment::Experiment()
    : assembly_(std::make_unique<AssemblyScratch>()), memos_(std::make_unique<LineMemos>()) {}
Experiment::~Experiment() = default;
Experiment::Experiment(Experiment&&) noexcept = default;
Experiment& Experiment::operator=(Experiment&&) noexcept = default;

void Experiment::forget_lines() { memos_->clear(); }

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
  WorkCounters discarded;
  const auto made = native_sample(image, *transform, axis, discarded, position);
  if (!made) return std::unexpected(made.error());
  if (!*made) return std::optional<std::vector<float>>{};
  return std::optional<std::vector<float>>{profile};
}

}  // namespace QUORVEL_NATIVE_NS::experiment
