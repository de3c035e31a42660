#pragma once
// Shear refinement: re-measures one stripe proposal from the image, allowing the two ends
// of the bar field to be slanted by different amounts.
#include "native-core/native.hpp"

#include <optional>
#include <span>
#include <utility>

#include "native-core/localizers/stripes.hpp"

namespace QUORVEL_NATIVE_NS::shear {

// Refines one proposal's quad (p0 -> p1 across the bars, p0 -> p3 along them) into a quad
// centred on it, 1.16 times its length across the bars, whose long sides follow the fitted
// bar ends; the score is the gradient coherence. Nothing when any test fails.
std::optional<stripes::Proposal> refine(const sampling::ImageView& image, const Quad& quad);

// Robust weighted fit of y = slope * x + intercept: three weighted least-squares fits with
// two re-weightings of far residuals. Nothing when a fit is degenerate or the lists differ
// in length.
std::optional<std::pair<double, double>> line(std::span<const double> xs, std::span<const double> ys,
                                              std::span<const double> weights);

// The 3 x 3 Sobel gradient at the pixel nearest to (x, y); nothing on or outside the
// one-pixel border.
std::optional<std::pair<double, double>> gradient(const sampling::ImageView& image, double x,
                                                  double y);

// Whether an edge sample with projection pr on the bar normal and squared gradient norm n2 is
// aligned: pr / max(sqrt(n2), 1) >= 0.86, decided from the squares where they tell.
bool aligned_edge(double pr, double n2);

// The q-quantile with linear interpolation between order statistics, by selection in the
// total order of doubles; the values may be reordered. An empty list gives NaN.
double quantile(std::span<double> values, double q);

}  // namespace QUORVEL_NATIVE_NS::shear
