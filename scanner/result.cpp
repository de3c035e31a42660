#include "scanner/result.hpp"

#include <cmath>
#include <stdexcept>

#include "common/json_text.hpp"

namespace quorvel {

namespace {

// A coordinate or score that is not finite is written as its bare name. That is not JSON,
// so the front end's read-back of the report refuses it and the scan fails instead of
// reporting a position nobody measured.
bool append_non_finite(std::string& out, double value) {
  if (std::isfinite(value)) return false;
  out += std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  return true;
}

void append_coordinate(std::string& out, double value) {
  if (!append_non_finite(out, value)) json_text::append_float_form(out, value);
}

void append_score(std::string& out, double value) {
  if (!append_non_finite(out, value)) json_text::append_plain(out, value);
}

void append_quad(std::string& out, const geom::Quad& q) {
  out += '[';
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) out += ", ";
    out += '[';
    append_coordinate(out, q.corners[i].x);
    out += ", ";
    append_coordinate(out, q.corners[i].y);
    out += ']';
  }
  out += ']';
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_barcode(std::string& out, const native::frame::Barcode& b) {
  out += R"({"text":")";
  for (std::uint8_t d : b.digits) out += static_cast<char>('0' + (d % 10));
  out += R"(","polygon":)";
  append_quad(out, b.polygon);
  out += R"(,"support":)";
  out += std::to_string(b.support);
  out += R"(,"axis":)";
  out += std::to_string(b.axis);
  out += R"(,"candidate_indices":[)";
  for (std::size_t i = 0; i < b.candidate_indices.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(b.candidate_indices[i]);
  }
  out += "]}";
}

bool known_mode(std::string_view mode) {
  return mode == "low" || mode == "medium" || mode == "high" || mode == "very-high";
}

}  // namespace

std::string Result::to_json(std::string_view mode, double elapsed_ms) const {
  if (!known_mode(mode)) throw std::logic_error("scanner report for an unknown tier");
  if (!std::isfinite(elapsed_ms) || elapsed_ms < 0)
    throw std::logic_error("scanner report with an invalid elapsed time");

  std::string out = R"({"schemaVersion":2,"mode":)";
  json_text::append_string(out, mode);
  out += R"(,"multiple":)";
  append_bool(out, multiple);
  out += R"(,"elapsedMs":)";
  json_text::append_plain(out, elapsed_ms);
  out += R"(,"localizationLimited":)";
  append_bool(out, localization_limited);

  if (detailed) {
    out += R"(,"localization":{"proposals":[)";
    for (std::size_t i = 0; i < proposals.size(); ++i) {
      if (i > 0) out += ',';
      out += R"({"polygon":)";
      append_quad(out, proposals[i].quad);
      out += R"(,"score":)";
      append_score(out, proposals[i].score);
      out += R"(,"text":""})";
    }
    out += R"(],"omitted":)";
    out += std::to_string(omitted);
    out += R"(,"workLimited":)";
    append_bool(out, localization_limited);
    out += R"(},"searchWindows":[{"kind":"full_frame_search","polygon":)";
    append_quad(out, full_frame);
    out += R"(,"candidateIndex":)";
    out += std::to_string(proposals.size());
    out += "}]";
    if (recovery) {
      out += R"(,"recovery":)";
      out += json_text::dump_compact(*recovery);
    }
    out += R"(,"scan":)";
    out += native::region_json::frame_json(scan.frame);
  } else {
    out += R"(,"scan":{"unfinished":)";
    append_bool(out, scan.frame.unfinished);
    out += R"(,"barcodes":[)";
    for (std::size_t i = 0; i < scan.frame.barcodes.size(); ++i) {
      if (i > 0) out += ',';
      append_barcode(out, scan.frame.barcodes[i]);
    }
    out += "]}";
  }
  out += '}';
  return out;
}

}  // namespace quorvel
