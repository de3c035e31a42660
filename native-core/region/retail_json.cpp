/*
 * Writes the retail JSON of one finish call by appending fixed pieces to a string: first the
 * barcodes, then the counters in a fixed key order. Counters come from two places, the collector
 * for decoding and recovery and the work record for the assemblies. The unfinished flag joins the
 * limits hit in either with detections left out here.
 */
#include "native-core/native.hpp"

#include <cassert>
#include <cmath>
#include <string>

#include "common/json_text.hpp"
#include "native-core/region/records.hpp"
#include "native-core/region/region_json.hpp"
#include "native-core/region/retail_pipeline.hpp"

namespace QUORVEL_NATIVE_NS::retail_pipeline {

namespace {

// Starts with a comma, so something must already stand in the object. The key is written without
// escaping and must be plain text.
void append_key(std::string& out, const char* key, std::uint64_t value) {
  out += ",\"";
  out += key;
  out += "\":";
  out += std::to_string(value);
}

}  // namespace

std::string retail_json(const Collector& collector, std::span<const experiment::Detection> detections,
                        const experiment::WorkCounters& work) {
  // A detection with a corner that is not finite was never measured: it is left out and the
  // text says unfinished.
  bool dropped = false;
  std::string out = R"({"barcodes":[)";
  // Tracks written entries instead of the loop position, so a skipped first detection leaves no
  // stray comma.
  bool first = true;
  for (const experiment::Detection& d : detections) {
    assert(region_json::finite_quad(d.polygon) && "detections have finite corners");
    // Still needed where asserts are compiled out.
    if (!region_json::finite_quad(d.polygon)) {
      dropped = true;
      continue;
    }
    if (!first) out += ',';
    first = false;
    out += R"({"format":")";
    // Slot 0 is the format tag and the eight digits begin at slot 5, as read_observation lays them
    // out.
    out += d.digits[0] == 14 ? "EAN8" : "UPCE";
    out += R"(","text":")";
    ::quorvel::json_text::append_digit_text(out, std::span<const std::uint8_t>(d.digits).subspan(5, 8));
    out += R"(","polygon":)";
    region_json::append_polygon(out, d.polygon);
    out += R"(,"support":)";
    out += std::to_string(d.support);
    out += '}';
  }
  out += ']';
  const Collector& c = collector;
  append_key(out, "paths", c.paths);
  append_key(out, "digitCalls", c.digit_calls);
  // Includes blocked intervals, not just reads.
  append_key(out, "observations", c.observation_count());
  append_key(out, "checks", work.association_checks);
  append_key(out, "pixels", work.continuity_samples);
  out += R"(,"unfinished":)";
  // The conditional binds more loosely than ||, so the whole chain picks the word.
  out += work.association_truncated != 0 || c.unfinished || dropped ? "true" : "false";
  append_key(out, "peakRequests", c.peak_requests);
  append_key(out, "peakUnique", c.peak_unique);
  append_key(out, "peakCached", c.peak_cached);
  append_key(out, "recoveryBoxes", c.recovery_boxes);
  append_key(out, "recoveryPaths", c.recovery_paths);
  append_key(out, "recoverySamples", c.recovery_samples);
  append_key(out, "protectionSkips", c.protection_skips);
  append_key(out, "protectionRejects", c.protection_rejects);
  append_key(out, "recoveryProfileCalls", c.recovery_profile_calls);
  append_key(out, "grayCalls", c.gray_calls);
  out += '}';
  return out;
}

}  // namespace QUORVEL_NATIVE_NS::retail_pipeline
