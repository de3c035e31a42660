#include "native-core/region/pattern_residual.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/numeric.hpp"
#include "native-core/decoders/ean_encode.hpp"

namespace QUORVEL_NATIVE_NS::frame {

namespace {

constexpr double row_length = static_cast<double>(template_row_length);
constexpr double modules = static_cast<double>(ean::module_count);
// Below this centred energy (a standard deviation of 4 gray levels) a row shows nothing.
constexpr double min_energy = 6144.0;
constexpr double min_model_energy = 1e-9;

// Blur half-widths, offsets and scale changes of the models, in modules.
constexpr std::array<double, 5> blurs = {0.05, 0.15, 0.35, 0.6, 1.0};
constexpr std::array<double, 7> offsets = {-0.6, -0.3, -0.15, 0.0, 0.15, 0.3, 0.6};
constexpr std::array<double, 3> stretches = {-0.6, 0.0, 0.6};

// Running sums of the modules: entry k is the bar share of modules 0 ... k - 1.
using Cumulative = std::array<double, ean::module_count + 1>;

// The cumulative pattern at x in [0, 95], linear between whole modules.
double at(const Cumulative& c, double x) {
  // x is clamped to [0, 95] by the caller, so truncation is its floor.
  const std::size_t i =
      std::min<std::size_t>(quorvel::numeric::truncate_checked<std::size_t>(x), ean::module_count - 1);
  return c[i] + (c[i + 1] - c[i]) * (x - static_cast<double>(i));
}

double clamp_modules(double x) { return std::clamp(x, 0.0, modules); }

// The least residual of the 105 models of one direction, folded into `best`.
void fit(const Cumulative& c, std::span<const double, template_row_length> row, double mean,
         double energy, double& best) {
  for (const double t : blurs)
    for (const double offset : offsets)
      for (const double stretch : stretches) {
        double s = 0.0, q = 0.0, r = 0.0;
        for (std::size_t v = 0; v < template_row_length; ++v) {
          const double x = (static_cast<double>(v) + 0.5) / row_length * (modules + stretch) + offset;
          const double k = (at(c, clamp_modules(x + t)) - at(c, clamp_modules(x - t))) / (2.0 * t);
          s += k;
          q += k * k;
          r += k * (row[v] - mean);
        }
        const double model_energy = q - s * s / row_length;
        if (!(model_energy > min_model_energy) || !(r > 0.0)) continue;
        best = std::min(best, std::max(0.0, 1.0 - r * r / (model_energy * energy)));
      }
}

}  // namespace

double pattern_residual(std::span<const double, template_row_length> row,
                        const ean::Digits& digits) {
  constexpr double none = std::numeric_limits<double>::infinity();
  for (const std::uint8_t d : digits)
    if (d > 9) return none;
  const ean::Pattern pattern = ean::encode(digits);

  double sum = 0.0;
  for (const double p : row) sum += p;
  const double mean = sum / row_length;
  double energy = 0.0;
  for (const double p : row) energy += (p - mean) * (p - mean);
  if (!(energy >= min_energy)) return none;

  double best = none;
  Cumulative c{};
  for (std::size_t k = 0; k < ean::module_count; ++k) c[k + 1] = c[k] + pattern[k];
  fit(c, row, mean, energy, best);
  // The row may run right to left.
  for (std::size_t k = 0; k < ean::module_count; ++k)
    c[k + 1] = c[k] + pattern[ean::module_count - 1 - k];
  fit(c, row, mean, energy, best);
  return best;
}

}  // namespace QUORVEL_NATIVE_NS::frame
