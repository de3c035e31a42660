#pragma once
// The region JSON: one object per region scan with the frame's flags and reconciliation
// counts, its barcodes and every candidate's outcome with its work counters. Written from
// fixed pieces: keys in a fixed order, no white space except the ", " inside polygons and
// index lists, numbers in the forms below.
#include "native-core/native.hpp"

#include <span>
#include <string>
#include <vector>


#include "native-core/region/records.hpp"
#include "native-core/region/frame.hpp"

namespace QUORVEL_NATIVE_NS::region_json {

// The whole object. A barcode or detection with a corner that is not finite is never
// written: it is left out and the frame (and its candidate) reads "unfinished":true.
std::string frame_json(const frame::Frame& frame);

// The candidate objects, joined by "," without brackets.
std::string candidate_json(std::span<const experiment::Candidate> candidates);

std::string candidate_object(const experiment::Candidate& candidate);

// The "work" object: every counter under its key, in the order of `experiment::work_keys`.
std::string work(const experiment::WorkCounters& counters);

// Whether every corner is finite: a polygon that is not was never measured, and no report
// writes it.
bool finite_quad(const Quad& quad);

// The four corners as [[x, y], [x, y], [x, y], [x, y]] in the float form, the polygon of a
// barcode or detection in the region and retail reports.
void append_polygon(std::string& out, const Quad& quad);

// The four corners as [[x,y],[x,y],[x,y],[x,y]] in real form, no spaces.
std::string coverage_json(const Quad& quad);

// Real form: shortest digits that read back as the same double, never an exponent, whole
// values without a fractional part (3, 12.5, 0.00001); null when not finite.
std::string finite_json(double value);

// The 13 digit values as characters: value k is the character (k + 48) mod 256, so 0 ... 9
// give "0" ... "9". Unquoted. Anything that would not stay a plain JSON string character is
// written as a \u00XX escape.
std::string text(const experiment::Digits& digits);

// The barcode and detection objects, one text each; the caller joins them with ",".
// Polygons are [[x0, y0], [x1, y1], [x2, y2], [x3, y3]] with every coordinate in list form:
// shortest digits with at least one fractional digit (3.0), in exponent form below 1e-4 (not
// 0) or from 1e16 on (1e-5, 2.5e16).
std::vector<std::string> barcode_objects(std::span<const frame::Barcode> barcodes);
std::vector<std::string> detection_objects(std::span<const experiment::Detection> detections);

}  // namespace QUORVEL_NATIVE_NS::region_json
