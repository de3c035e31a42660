#pragma once
// Scan-line candidates: the reads of neighbouring parallel scan lines gathered into
// candidate symbols, and their acceptance as detections (or regions) after the sweep.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "multiformat/records.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat {

// One read of one scan line, as the sweep hands it on.
struct LineEntry {
  std::string text;
  std::optional<std::string> add_on;
  std::string_view format;
  std::size_t start = 0, end = 0;  // run indices
  float error = 0.0f;
  bool complete = false;
  bool gs1 = false;
  std::size_t pass = 0;          // the pass that produced it (the nested pass counts as 0)
  std::size_t from = 0, to = 0;  // first and end sample of the symbol, forward order
};

// An add-on text read on the lines of one candidate, with the number of lines that read it.
struct AddOnLines {
  std::string text;
  std::size_t lines = 0;
};

// A candidate symbol.
struct Group {
  std::string format;
  std::string text;
  // The add-on texts its lines read, in the order first read. The lines of one symbol
  // may disagree (a reflection, a scratch across the add-on): an EAN-2 carries only a
  // parity check, so which text the add-on holds is settled by the lines together.
  std::vector<AddOnLines> add_ons;
  std::size_t add_on_support = 0;  // lines that read an add-on, whatever its text
  std::size_t support = 0;         // distinct lines that read it
  std::size_t last_line = 0;
  float angle = 0.0f;              // family angle, radians
  float start = 0.0f, end = 0.0f;  // extent along the line direction
  float first_offset = 0.0f, last_offset = 0.0f;
  float error = 0.0f;      // smallest error of its reads
  bool late_only = false;  // every read came from a pass above 1
  bool complete = false;
  bool gs1 = false;
};

// The add-on reported with a group: the text read on at least `needed` lines and on at
// least one and a half times as many lines as every other text together (three in five of
// the add-on's lines). Where the lines disagree without such a majority (a tie, or nearly
// one) the add-on is ambiguous and no text is reported.
struct AddOnVerdict {
  std::optional<std::string> text;
  bool ambiguous = false;
};
AddOnVerdict add_on_verdict(const Group& group, std::size_t needed);

// Whether the image gradients over the group's area run along its scan direction (or
// show no dominant direction at all).
bool direction_agrees(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                      const Group& group);

class Candidates {
 public:
  // spacing: the sweep's line spacing in pixels; formats: the scan's mask.
  Candidates(float spacing, std::size_t width, std::size_t height, std::uint32_t formats);

  // The entries of line `line` at normal offset d whose first sample lies at t0 along it.
  void add_line(std::size_t line, float d, float t0, float angle,
                std::span<const LineEntry> entries);

  // After the last line: the accepted detections in acceptance order; incomplete
  // candidates that pass become regions.
  std::vector<Detection> accept(std::span<const std::uint8_t> gray, regions::Regions& regions);

  const std::vector<Group>& groups() const { return groups_; }

 private:
  float spacing_;
  std::size_t width_, height_;
  std::uint32_t formats_;
  std::vector<Group> groups_;  // creation order
  // Groups by format, a NUL byte and text (format names hold no NUL), each list in
  // creation order, to find the first match without walking every group.
  std::map<std::string, std::vector<std::size_t>, std::less<>> by_key_;
  std::string key_;
};

}  // namespace barcode_multiformat
