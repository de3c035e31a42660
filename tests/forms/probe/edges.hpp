#pragma once
// Hand-made edge cases of the line decoders' helpers, run through one native configuration:
// read merging, clustered-run repair, the local window normalisation, the visual veto, the
// short-symbol width decoder, its insertion rule and run scanners, and the battery's
// threshold-shifted passes. Every result is written out as text (floats with all their
// digits, so equal texts mean equal results). Each configuration's probe (edges.cpp) is
// compiled against that configuration alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel_forms {

// A read of a line in profile coordinates; `digits` 13 characters (fewer are padded with 0).
struct EdgeRead {
  double start = 0.0, end = 0.0;
  std::string digits;
  float error = 0.05f, margin = 0.3f;
};

struct MergeCase {
  std::vector<EdgeRead> into, from;
};

// A hypothesis of a decoder pass; `valid` when its check digit holds.
struct EdgeHypothesis {
  double start = 0.0, end = 0.0;
  float error = 0.0f, margin = 0.0f;
  std::string digits;
  bool valid = false;
};

// An observation already on the candidate's list, in line parameters.
struct EdgeObservation {
  double start = 0.0, end = 0.0;
  bool interval = false;
};

// One veto: the hypotheses of each collected pass (with its lost-evidence flag), the line's
// checked reads and the observations; those from `first` on are the line's own. The line
// runs from 0 to 1 over `n` samples.
struct VetoCase {
  std::vector<std::vector<EdgeHypothesis>> passes;
  std::vector<bool> lost;
  std::vector<EdgeRead> checked;
  std::vector<EdgeObservation> observations;
  std::uint64_t first = 0, n = 1000;
};

struct WidthCase {
  std::vector<float> widths;
  std::uint32_t kind = 4;
};

// A run list: widths of alternating runs, light first.
struct ShortRunCase {
  std::vector<double> widths;
  std::uint32_t formats = 12;
  std::vector<EdgeRead> line;  // the line's EAN-13 reads
};

struct InsertStep {
  double start = 0.0, end = 0.0;
  std::string digits;  // 8 characters
  std::uint32_t kind = 4;
  float error = 0.05f;
};

// One battery call (first-line switches) with the retail collector in this mode.
struct SeamCase {
  std::vector<float> profile;
  std::uint32_t mode = 12;
  bool short_runs = true;  // the collector's first level flag
};

struct EdgeInputs {
  std::vector<MergeCase> merges;
  std::vector<std::vector<float>> clustered;  // profiles: runs at 0.5, then repaired
  std::vector<std::vector<float>> windows;    // profiles for the local normalisation
  std::vector<VetoCase> vetoes;
  std::vector<WidthCase> widths;
  std::vector<ShortRunCase> short_runs;
  std::vector<std::vector<InsertStep>> inserts;  // each sequence into a fresh set, cap 64
  std::vector<std::vector<float>> shifted;       // profiles through the extended battery
  std::vector<SeamCase> seams;                   // what the battery hands to the collector
};

struct EdgeOutcome {
  std::string_view configuration;
  std::vector<std::string> merges, clustered, windows, vetoes, widths, short_runs, inserts, shifted, seams;
};

}  // namespace quorvel_forms
