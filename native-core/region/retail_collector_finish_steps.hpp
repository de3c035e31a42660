#pragma once
// The steps every form of retail_pipeline::Collector::finish takes, in this order: one budget
// and one work record for the whole call, each region's own observations assembled into
// detections (the same digits in the same space kept once), and the closing step that
// removes the detections lying on a barcode the scan has read and writes the retail JSON.
// A form with recovery passes runs them between the two. Internal to the finish forms.
#include "native-core/native.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "native-core/region/records.hpp"
#include "native-core/region/assembly.hpp"
#include "native-core/region/frame.hpp"
#include "native-core/region/retail_pipeline.hpp"
#include "native-core/image/scan.hpp"

namespace QUORVEL_NATIVE_NS::retail_pipeline::finish_steps {

// What all assemblies of one finish call may spend together: each assembly gets what the
// earlier ones left.
inline constexpr std::uint64_t assembly_checks = 100'000;
inline constexpr std::uint64_t assembly_samples = 1'000'000;

// The state of one finish call.
struct Assembly {
  experiment::ConnectionBudget budget{assembly_checks, assembly_samples};
  experiment::WorkCounters work{};                // counters of every assembly of the call
  std::vector<experiment::Detection> detections;  // in acceptance order
};

// Adds the detection unless one with the same digits (format tag included) in the same space
// is already in the list.
inline void add_unique(std::vector<experiment::Detection>& list, const experiment::Detection& d) {
  for (const experiment::Detection& x : list)
    if (x.digits == d.digits && frame::same_space(x.polygon, d.polygon)) return;
  list.push_back(d);
}

// Assembles each region's observations in region order into the call's detection list. A
// region whose quad is no valid region is skipped. Per region: whether it gave a detection.
inline std::vector<bool> assemble_regions(std::span<const RetailRegion> regions,
                                          const sampling::ImageView& image, Assembly& call) {
  std::vector<bool> read(regions.size(), false);
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const auto transform = scan::transform(regions[i].quad);
    if (!transform) continue;
    const auto found = experiment::assemble_many_budget_options(
        image, *transform, regions[i].observations, call.work, true, call.budget, false);
    read[i] = !found.empty();
    for (const experiment::Detection& d : found) add_unique(call.detections, d);
  }
  return read;
}

// Removes the detections on a barcode the scan has read, counts them in protection_rejects
// and writes the retail JSON of the call.
inline std::string protect_and_write(Collector& collector, Assembly& call) {
  const std::size_t assembled = call.detections.size();
  retain_unprotected(call.detections, collector);
  collector.protection_rejects += assembled - call.detections.size();
  return retail_json(collector, call.detections, call.work);
}

}  // namespace QUORVEL_NATIVE_NS::retail_pipeline::finish_steps
