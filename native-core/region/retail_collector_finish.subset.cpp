// The collector's finish without recovery passes: no gray recovery, no boxes around unread
// regions, no anchor lines. What the scan gathered is assembled per region, the same digits
// in the same space are kept once, detections on a barcode the scan has read are removed,
// and the retail JSON is written with the key set of every form (the counters of the passes
// this form has no part of stay 0).
#include "native-core/native.hpp"

#include <string>

#include "native-core/region/retail_collector_finish_steps.hpp"
#include "native-core/region/retail_pipeline.hpp"

namespace QUORVEL_NATIVE_NS::retail_pipeline {

std::string Collector::finish(const sampling::ImageView& image, const LineSampler&) {
  finish_steps::Assembly call;
  finish_steps::assemble_regions(regions, image, call);
  return finish_steps::protect_and_write(*this, call);
}

}  // namespace QUORVEL_NATIVE_NS::retail_pipeline
