/*
 * Builds the JSON text of a scanned frame by appending to one string, in an order fixed by the
 * code. frame_json writes the whole document, while the other public functions hand out single
 * pieces made by the same private appenders, so a piece reads the same alone or inside the frame.
 * The appenders keep no state between calls and write no enclosing punctuation beyond their own
 * value. Flags that depend on a list come before that list in the text, so they are computed in a
 * pass over the records before it is written.
 */
#include "native-core/region/region_json.hpp"

#include <cassert>
#include <cmath>

#include "common/json_text.hpp"
#include "native-core/image/scan.hpp"

namespace QUORVEL_NATIVE_NS::region_json {

namespace {

namespace json_text = ::quorvel::json_text;

void append_count(std::string& out, std::uint64_t value) { out += std::to_string(value); }

void append_flag(std::string& out, bool value) { out += value ? "true" : "false"; }

bool finite_quad(const Quad& q) {
  for (const Point& p : q.corners)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return true;
}

void append_text(std::string& out, const experiment::Digits& digits) {
  static constexpr char hex[] = "0123456789abcdef";
  for (std::uint8_t d : digits) {
    assert(d <= 9 && "native reads hold digit values 0 to 9");
    const auto c = static_cast<std::uint8_t>(d + 48);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
}

// Polygons put a space after each comma and use the float form, whereas append_coverage uses bare
// commas and the plain form. Sharing one loop between them would change the output text.
void append_polygon(std::string& out, const Quad& q) {
  out += '[';
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) out += ", ";
    out += '[';
    json_text::append_float_form(out, q.corners[i].x);
    out += ", ";
    json_text::append_float_form(out, q.corners[i].y);
    out += ']';
  }
  out += ']';
}

void append_coverage(std::string& out, const Quad& q) {
  out += '[';
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) out += ',';
    out += '[';
    json_text::append_plain(out, q.corners[i].x);
    out += ',';
    json_text::append_plain(out, q.corners[i].y);
    out += ']';
  }
  out += ']';
}

// The table decides both which counters appear and their order, so a new counter shows up here
// once it has an entry in work_keys. Keys are copied unescaped and must therefore need no JSON
// escaping.
void append_work(std::string& out, const experiment::WorkCounters& counters) {
  out += '{';
  bool first = true;
  for (const experiment::WorkKey& k : experiment::work_keys) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += k.key;
    out += "\":";
    append_count(out, counters.*k.field);
  }
  out += '}';
}

// The keys a detection and a reconciled barcode share, without the closing brace.
template <class Read>
void append_read_fields(std::string& out, const Read& r) {
  // The quote that opens the text value ends this literal and is closed by the next one. The
  // object stays open so that append_barcode can add its indices before the brace.
  out += R"({"text":")";
  append_text(out, r.digits);
  out += R"(","polygon":)";
  append_polygon(out, r.polygon);
  out += R"(,"support":)";
  append_count(out, r.support);
  out += R"(,"axis":)";
  append_count(out, r.axis);
}

void append_barcode(std::string& out, const frame::Barcode& b) {
  append_read_fields(out, b);
  out += R"(,"candidate_indices":[)";
  for (std::size_t i = 0; i < b.candidate_indices.size(); ++i) {
    if (i > 0) out += ", ";
    append_count(out, b.candidate_indices[i]);
  }
  out += "]}";
}

void append_detection(std::string& out, const experiment::Detection& d) {
  append_read_fields(out, d);
  out += '}';
}

// Entries with a corner that is not finite are left out: such a position was never measured,
// and the front end could not read it back.
template <typename Entry, typename Append>
bool append_finite_list(std::string& out, std::span<const Entry> entries, Append append) {
  bool dropped = false;
  // Tracks whether an entry was written, not its index: if entry 0 is dropped, a test on the index
  // would put a comma right after the opening bracket.
  bool first = true;
  for (const Entry& e : entries) {
    if (!finite_quad(e.polygon)) {
      dropped = true;
      continue;
    }
    if (!first) out += ',';
    first = false;
    append(out, e);
  }
  return dropped;
}

// Applies the same test as append_finite_list without writing anything, because the unfinished
// flags precede the lists they describe.
bool drops_detections(const experiment::Candidate& c) {
  for (const experiment::Detection& d : c.detections)
    if (!finite_quad(d.polygon)) return true;
  return false;
}

// One non-zero counter is enough: a single planned line still pending marks the candidate
// unfinished even if it has detections. Detections left out of the list count too, so a reader can
// tell a shortened list from a complete one.
bool candidate_unfinished(const experiment::Candidate& c) {
  const experiment::WorkCounters& w = c.work;
  return c.error || w.capped_paths != 0 || w.truncated_paths != 0 || w.retry_paths_pending != 0 ||
         w.sampling_plan_capped != 0 || w.association_truncated != 0 ||
         w.invalid_veto_intervals != 0 || drops_detections(c);
}

void append_candidate(std::string& out, const experiment::Candidate& c) {
  out += R"({"candidate_index":)";
  append_count(out, c.index);
  out += R"(,"coverage":)";
  append_coverage(out, c.quad);
  out += R"(,"error":)";
  append_flag(out, c.error);
  out += R"(,"error_detail":)";
  // The geometry test comes first because an invalid quad may also set the error flag; such a
  // candidate reports invalid_geometry, and sampling_error is left for quads that do have a
  // transform.
  if (!scan::transform(c.quad))
    out += R"("invalid_geometry")";
  else if (c.error)
    out += R"("sampling_error")";
  else
    out += "null";
  out += R"(,"unfinished":)";
  append_flag(out, candidate_unfinished(c));
  out += R"(,"ms":)";
  json_text::append_plain(out, c.ms);
  out += R"(,"work":)";
  append_work(out, c.work);
  out += R"(,"detections":[)";
  // The explicit span lets the template deduce the entry type, which it could not do from a
  // vector.
  append_finite_list(out, std::span(c.detections), append_detection);
  // The array is empty whatever the candidate holds; frame_json reports only the total number of
  // observations.
  out += R"(],"observations":[]})";
}

// Adds no brackets, so an empty span appends nothing.
void append_candidates(std::string& out, std::span<const experiment::Candidate> candidates) {
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) out += ',';
    append_candidate(out, candidates[i]);
  }
}

}  // namespace

// The frame's flag combines its own unfinished state with entries dropped from the lists. A
// candidate unfinished for another reason shows that in its own object and does not raise the flag
// here.
std::string frame_json(const frame::Frame& frame) {
  std::uint64_t observations = 0;
  bool dropped = false;
  for (const experiment::Candidate& c : frame.candidates) {
    observations += c.observations.size();
    dropped = dropped || drops_detections(c);
  }
  for (const frame::Barcode& b : frame.barcodes) dropped = dropped || !finite_quad(b.polygon);

  std::string out;
  // Only a size estimate to limit reallocation: 2 barcodes and 3 candidates reserve 256 + 320 +
  // 6,144 = 6,720 bytes, and longer text still fits by growing.
  out.reserve(256 + frame.barcodes.size() * 160 + frame.candidates.size() * 2048);
  out += R"({"unfinished":)";
  append_flag(out, frame.unfinished || dropped);
  out += R"(,"diagnostics":{"observationsIncluded":false,"observationCount":)";
  append_count(out, observations);
  out += R"(},"reconciliation":{"comparisons":)";
  append_count(out, frame.comparisons);
  out += R"(,"merged":)";
  append_count(out, frame.merged);
  out += R"(,"ambiguous":)";
  append_count(out, frame.ambiguous);
  out += R"(,"conflicting":)";
  append_count(out, frame.conflicting);
  out += R"(,"pending_observations":)";
  append_count(out, frame.pending_observations);
  out += R"(,"truncated":)";
  append_flag(out, frame.truncated);
  out += R"(,"source_pairs":)";
  append_count(out, frame.source_pairs);
  out += R"(,"source_matches":)";
  append_count(out, frame.source_matches);
  out += R"(,"source_pixels":)";
  append_count(out, frame.source_pixels);
  out += R"(,"source_capped":)";
  append_count(out, frame.source_capped);
  out += R"(,"pending_coverage_checks":)";
  append_count(out, frame.pending_coverage_checks);
  out += R"(,"pending_quarantined":)";
  append_count(out, frame.pending_quarantined);
  out += R"(,"optional_identity_deferred":)";
  append_count(out, frame.optional_identity_deferred);
  // This function is not a template, so the skipped branch is still compiled: source_cache_hits
  // must exist in every configuration, and the switch decides only whether the key is written.
  if constexpr (config::identity_cache) {
    out += R"(,"source_cache_hits":)";
    append_count(out, frame.source_cache_hits);
  }
  out += R"(},"barcodes":[)";
  append_finite_list(out, std::span(frame.barcodes), append_barcode);
  out += R"(],"candidates":[)";
  append_candidates(out, frame.candidates);
  out += "]}";
  return out;
}

// Returns comma-separated objects without the array brackets, and an empty string for no
// candidates.
std::string candidate_json(std::span<const experiment::Candidate> candidates) {
  std::string out;
  append_candidates(out, candidates);
  return out;
}

std::string candidate_object(const experiment::Candidate& candidate) {
  std::string out;
  append_candidate(out, candidate);
  return out;
}

std::string work(const experiment::WorkCounters& counters) {
  std::string out;
  append_work(out, counters);
  return out;
}

std::string coverage_json(const Quad& quad) {
  std::string out;
  append_coverage(out, quad);
  return out;
}

std::string finite_json(double value) {
  std::string out;
  json_text::append_plain(out, value);
  return out;
}

std::string text(const experiment::Digits& digits) {
  std::string out;
  append_text(out, digits);
  return out;
}

// Gives one complete object per barcode at the same index as its input. Nothing is filtered here,
// unlike the list in frame_json, so results can be paired with the barcodes by position.
std::vector<std::string> barcode_objects(std::span<const frame::Barcode> barcodes) {
  std::vector<std::string> out;
  out.reserve(barcodes.size());
  for (const frame::Barcode& b : barcodes) append_barcode(out.emplace_back(), b);
  return out;
}

std::vector<std::string> detection_objects(std::span<const experiment::Detection> detections) {
  std::vector<std::string> out;
  out.reserve(detections.size());
  for (const experiment::Detection& d : detections) append_detection(out.emplace_back(), d);
  return out;
}

}  // namespace QUORVEL_NATIVE_NS::region_json
