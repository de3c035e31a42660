#!/usr/bin/env python3
"""The region scanner's records in their own header and the battery's files under one prefix.

Run from the root of a work tree whose native-core/region/ is as it was before this move
(any branch): it renames with git mv, so history follows the files, rewrites the includes,
the manifests' form entries and the docs' file names, splits the records out of
experiment.hpp and applies the hand-over of the retail collector from the battery to the
region scanner, with the line sampler the collector's finish takes for its anchor lines
instead of a battery of its own (a patch at the end of this file, applied three-way).
Nothing is committed.

  python3 scripts/moves/region-records.py
"""
import pathlib
import re
import subprocess
import sys

REGION = "native-core/region/"

# The battery's member files take the class file's prefix (docs/structure.md): the scan
# policy is Experiment::scan_policy and the first lines are the battery's routine that only
# some configurations have. Read assembly is a family of its own (the battery and the
# retail collector's finish both assemble), so its files take the prefix assembly.
ROUTINES = {
    "scan_policy": "experiment_scan_policy",
    "first_lines": "experiment_first_lines",
    "inner_assembly": "assembly_inner",
    "experiment_assembly": "assembly",
}
RENAMES = [
    ("scan_policy.cpp", "experiment_scan_policy.cpp"),
    ("scan_policy.discovery_gated.cpp", "experiment_scan_policy.discovery_gated.cpp"),
    ("scan_policy.path_limited.cpp", "experiment_scan_policy.path_limited.cpp"),
    ("scan_policy.phase_rescue.cpp", "experiment_scan_policy.phase_rescue.cpp"),
    ("scan_policy_steps.cpp", "experiment_scan_policy_steps.cpp"),
    ("scan_policy_steps.hpp", "experiment_scan_policy_steps.hpp"),
    ("first_lines.region.cpp", "experiment_first_lines.region.cpp"),
    ("inner_assembly.consensus.cpp", "assembly_inner.consensus.cpp"),
    ("experiment_assembly.cpp", "assembly.cpp"),
    ("experiment_assembly.hpp", "assembly.hpp"),
]

# What only the battery header declares: a file that names none of these needs the records.
BATTERY_NAMES = re.compile(r"\b(Experiment|initial_candidate|region_candidates?)\b")
# What only the entry header declares besides the scan options and limits.
ENTRY_NAMES = re.compile(r"\b(RegionScanner|ScanResult|FailedCandidate)\b")

EXPERIMENT_INCLUDE = '#include "native-core/region/experiment.hpp"'
ENTRY_INCLUDE = '#include "native-core/region/region_scan.hpp"'
RECORDS_INCLUDE = '#include "native-core/region/records.hpp"'


def git(*args, **kw):
    return subprocess.run(["git", *args], check=True, text=True, capture_output=True, **kw).stdout


def read(path):
    return pathlib.Path(path).read_text()


def write(path, text):
    pathlib.Path(path).write_text(text)


def tracked():
    return [f for f in git("ls-files").splitlines() if pathlib.Path(f).is_file()]


def code_of(text):
    """The text without comments and string literals, for the name tests."""
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r'"(\\.|[^"\\\n])*"', '""', text)


def rename_files():
    for old, new in RENAMES:
        if pathlib.Path(REGION + old).exists():
            git("mv", REGION + old, REGION + new)
    pattern = re.compile(r"\b(region/)(" + "|".join(ROUTINES) + r")(?=[._=])")
    for f in tracked():
        if not f.endswith((".cpp", ".hpp", ".cmake", ".md", ".txt")):
            continue
        text = read(f)
        moved = pattern.sub(lambda m: m.group(1) + ROUTINES[m.group(2)], text)
        if moved != text:
            write(f, moved)


def cut(text, start, end):
    """The text from the line that begins with `start` up to (not including) the line that
    begins with `end`, and the text without it."""
    a = text.index("\n" + start) + 1
    b = text.index("\n" + end, a) + 1
    return text[a:b], text[:a] + text[b:]


def split_records():
    battery = read(REGION + "experiment.hpp")
    if "class Experiment {" not in battery:
        sys.exit("experiment.hpp holds no battery class")
    entry = read(REGION + "region_scan.hpp")

    # The records: everything of experiment.hpp before the battery class, the line policy,
    # and the scan options of the entry header.
    body_start = battery.index("namespace QUORVEL_NATIVE_NS::experiment {\n")
    battery_start = battery.index("// The region scanner's working state")
    records_body = battery[body_start:battery_start]
    policy, battery = cut(battery, "// The line policy a scan hands", "// The per-region first-lines step")
    options_detail, entry = cut(entry, "namespace detail {\nstruct WindowMask", "// Options of one region scan")
    options, entry = cut(entry, "// Options of one region scan", "// A candidate whose error flag")
    limit = "inline constexpr std::size_t max_regions = 64;\n\n"
    entry = entry.replace(limit, "")

    records = (
        "#pragma once\n"
        "// The records a region scan passes among its stages: the observations read on scan lines,\n"
        "// the detections assembled from them, the budget pair of the connection tests, the work\n"
        "// counters, the per-region candidate that holds them all, the line policy of the first\n"
        "// lines, and the options and limits of the scan. Every group of native-core/region/\n"
        "// includes this header for them; the battery itself is experiment.hpp.\n"
        '#include "native-core/native.hpp"\n\n'
        "#include <array>\n#include <cstddef>\n#include <cstdint>\n#include <expected>\n"
        "#include <string_view>\n#include <type_traits>\n#include <vector>\n\n"
        '#include "native-core/image/sampling.hpp"\n\n'
        + records_body.replace("class AssemblyScratch;\n\n", "")
        + policy
        + "}  // namespace QUORVEL_NATIVE_NS::experiment\n\n"
        + "namespace QUORVEL_NATIVE_NS::region_scan {\n\n"
        + options_detail
        + options
        + "// The most regions one scan takes.\n"
        + limit
        + "}  // namespace QUORVEL_NATIVE_NS::region_scan\n"
    )
    write(REGION + "records.hpp", records)

    # The battery: its own comment, the records' header, the class and its free functions.
    head, rest = battery[:body_start], battery[battery_start:]
    head = head.replace(
        "// The records a region scan passes among its stages: the observations read on scan lines,\n"
        "// the detections assembled from them, the budget pair of the connection tests, the work\n"
        "// counters and the per-region candidate that holds them all.\n",
        "// The battery: the region scanner's line operations on their kept storage (class\n"
        "// Experiment) and the first lines of a candidate. The records they fill are in records.hpp.\n",
    )
    head = head.replace('#include "native-core/region/retail_pipeline.hpp"\n',
                        '#include "native-core/region/records.hpp"\n'
                        '#include "native-core/region/retail_pipeline.hpp"\n')
    head = head.replace("namespace QUORVEL_NATIVE_NS::region_scan {\nstruct ScanOptions;\n}\n", "")
    head = re.sub(r"#include <(string_view|type_traits|array|cstddef)>\n", "", head)
    write(REGION + "experiment.hpp",
          head + "namespace QUORVEL_NATIVE_NS::experiment {\n\nclass AssemblyScratch;\n\n" + rest)
    write(REGION + "region_scan.hpp", entry.replace(EXPERIMENT_INCLUDE,
                                                    EXPERIMENT_INCLUDE + "\n" + RECORDS_INCLUDE))
    git("add", REGION + "records.hpp")


def include_records():
    """Files that name nothing of the battery (or of the entry) include the records."""
    for f in tracked():
        if not f.endswith((".cpp", ".hpp")) or f == REGION + "records.hpp":
            continue
        text = read(f)
        code = code_of(text)
        new = text
        if EXPERIMENT_INCLUDE in text and not BATTERY_NAMES.search(code):
            new = new.replace(EXPERIMENT_INCLUDE, RECORDS_INCLUDE)
        if (f.startswith(REGION) and f != REGION + "region_scan.cpp" and ENTRY_INCLUDE in new
                and not ENTRY_NAMES.search(code)):
            new = new.replace(ENTRY_INCLUDE, RECORDS_INCLUDE)
        if new.count(RECORDS_INCLUDE) > 1:
            first = new.index(RECORDS_INCLUDE) + len(RECORDS_INCLUDE)
            new = new[:first] + new[first:].replace(RECORDS_INCLUDE + "\n", "")
        if new != text:
            write(f, new)


def stage():
    git("add", "-A", "native-core", "tests", "tiers", "recovery-core", "docs", "interface",
        "scanner", "README.md")


def apply_patch():
    # A three-way apply needs the moves staged (they are its base).
    stage()
    patch = read(__file__).split("\n# --- patch ---\n", 1)[1]
    patch = "\n".join(line[2:] if line.startswith("# ") else line[1:] for line in patch.splitlines()) + "\n"
    subprocess.run(["git", "apply", "--3way", "--whitespace=nowarn"], input=patch, text=True, check=True)


def main():
    if not pathlib.Path(REGION + "experiment.hpp").exists():
        sys.exit("run from the root of a quorvel work tree")
    rename_files()
    split_records()
    include_records()
    if "--no-patch" not in sys.argv:
        apply_patch()
    stage()


if __name__ == "__main__":
    main()

# --- patch ---
# diff --git a/README.md b/README.md
# index 698bff6..5c263c8 100644
# --- a/README.md
# +++ b/README.md
# @@ -206,7 +206,7 @@ and `quorvel-bench --tiers medium --levels nosymbol --formats 15`.
#  | `native-core/localizers/` | the stripe detector and shear refinement, the block and oriented localisers |
#  | `native-core/decoders/` | the profile decoders: 95-module fit, blur model, run-length, width and transition decoders, short symbols, read merging |
#  | `native-core/line_scanners/` | the scanners built on the decoders: continuity, bands, rows, five lines |
# -| `native-core/region/` | the region scanner: battery (`experiment`), line policies, assembly, verified coverage, reconciliation (`frame`), identity, region JSON, the retail collector |
# +| `native-core/region/` | the region scanner, one flat folder of prefix families (docs/structure.md): the records (`records.hpp`), the entry (`region_scan`), read assembly (`assembly*`), the battery with its line policies (`experiment*`), plans and verified coverage, reconciliation (`frame`), identity, region JSON, the retail collector (`retail_*`) |
#  | `recovery-core/` | the recovery configuration: its manifest and switch header |
#  | `tiers/<tier>/` | one tier: manifest (`tier.cmake`), constants (`tier.hpp`), native switches (`config.hpp`) |
#  | `common/` | helpers every layer uses: saturating numeric conversions, JSON number and digit text, the IEEE total-order key, pixel lookups and the four-lane gather, geometry records |
# diff --git a/docs/structure.md b/docs/structure.md
# index 69471f6..53cd237 100644
# --- a/docs/structure.md
# +++ b/docs/structure.md
# @@ -64,7 +64,33 @@ below it (image/ is the lowest, region/ the highest), and every header includes
#  | `localizers/` | the stripe detector and shear refinement, the block and oriented localisers |
#  | `decoders/` | the profile decoders: the 95-module fit and its blur model, run-length, width and transition decoders, the short-symbol decoders, read merging |
#  | `line_scanners/` | the scanners built on the decoders: continuity, bands, rows, the five-line scanner |
# -| `region/` | the region scanner: the battery (`experiment`), line policies, assembly, verified coverage, reconciliation (`frame`), identity, region JSON, the retail collector |
# +| `region/` | the region scanner: its records, read assembly, the battery (`experiment`, with its line policies), scan-line plans and verified coverage, reconciliation (`frame`), identity, region JSON, the retail collector |
# +
# +### Inside region/
# +
# +region/ is one flat folder of prefix families. The families stand in layers: each includes
# +from region/ only the records and the families above it in the table below, so no arrow
# +points back up (`tests/structure/region_families.sh` checks every include). They could be
# +sub-folders; they are kept flat because most families are two to six files, a prefix names
# +the family as plainly as a folder would, and the manifests name a form by its file
# +(`native-core/region/<routine>=<form>`), which sub-folders would lengthen for nothing.
# +
# +| family | files | includes from region/ |
# +|---|---|---|
# +| records | `records.hpp`: observations, detections, the connection budget, the work counters and their keys, the candidate, the line policy, the scan options and limits | nothing |
# +| assembly | `assembly.hpp`, `assembly.cpp`, `assembly_inner.*`: read assembly, the connection tests and their cache (the battery and the retail finish both assemble) | records |
# +| plans | `multi_scan*`, `verified_coverage.*`, `association.*` | records |
# +| veto | `invalid_visual.*` | records |
# +| reconciliation | `frame*`, `identity.*`, `pattern_residual.*` | records |
# +| JSON | `region_json.*` | records, reconciliation |
# +| retail | `retail_*`: the retail collector, its finish and JSON | records, assembly, reconciliation, JSON |
# +| battery | `experiment.hpp` (class `Experiment`, the first lines), `experiment.cpp`, `experiment_<member>.cpp` per line operation, `experiment_steps.*`, `experiment_scan_policy*` (the scan policy, its steps and forms), `experiment_first_lines.*` | records, assembly, plans, veto, the retail header |
# +| entry | `region_scan.*`: the region scanner, which is the battery plus the retail collector where the configuration has one (`[[no_unique_address]]`, an empty record elsewhere), handed to every line call that feeds it | records, battery, reconciliation, retail |
# +
# +The retail finish samples its anchor lines through a line sampler its caller hands it (the
# +region scanner hands its battery's), so the collector needs no battery of its own. A file
# +that needs only the records includes `records.hpp`. A new file takes its family's prefix; a
# +member of `Experiment` is `experiment_<member>.cpp`.
#  
#  A source file left at the top of native-core/ stops the configure: it would belong to no
#  stage.
# @@ -81,8 +107,8 @@ stage.
#     (native configuration) or `FRONT_FORMS scanner/<file>=<form>` (front end). A routine
#     without a base file is added only to the configurations that name a form of it.
#  3. A member of a class that gets a form is first split out of the class's file into a file
# -   of its own, named `<class-file>_<member>.cpp` (as `region/assembly.cpp` and each of the
# -   experiment's line operations, `region/experiment_<member>.cpp`, are), so a form replaces one member, not the file of all of them. An underscore joins the
# +   of its own, named `<class-file>_<member>.cpp` (as each of the experiment's line
# +   operations, `region/experiment_<member>.cpp`, is), so a form replaces one member, not the file of all of them. An underscore joins the
#     member's name; a dot marks only a form.
#  4. A long routine that gets a form is first cut into shared steps (a `<file>_steps.hpp`
#     beside it, as `region/experiment_scan_policy_steps.hpp` and the battery's `region/experiment_steps.hpp`), so the form holds only what differs.
# diff --git a/interface/regions.cpp b/interface/regions.cpp
# index f02a63e..0a19c78 100644
# --- a/interface/regions.cpp
# +++ b/interface/regions.cpp
# @@ -184,7 +184,7 @@ int32_t scan(std::uint32_t handle, std::uint64_t count, std::uint32_t mode, cons
#      const std::span<const native::Quad> quads(regions.data(), count);
#      // Configurations without a retail collector write the frame alone: nothing to reset
#      // before the scan, no short-code pass after it.
# -    if constexpr (native::config::retail_collector) s->scanner.collector.reset();
# +    native::retail_pipeline::with_collector(s->scanner.collector, [](auto& c) { c.reset(); });
#      const auto result = s->scanner.scan(*image, quads, options);
#      if (!result) return 5;
#      std::string out = native::region_json::frame_json(result->frame);
# @@ -376,11 +376,12 @@ int32_t regions_retail(uint32_t handle, uint32_t mask, uint32_t level) {
#      State* s = borrow.find(handle);
#      if (s == nullptr) return 1;
#      if ((mask & 1u) == 0 || mask > 15u || level > 3u) return 5;
# -    auto& collector = s->scanner.collector;
# -    collector.mode = mask;
# -    collector.short_runs = level >= 1;
# -    collector.peak_passes = level >= 2;
# -    collector.extended_peaks = level == 3;
# +    native::retail_pipeline::with_collector(s->scanner.collector, [&](auto& c) {
# +      c.mode = mask;
# +      c.short_runs = level >= 1;
# +      c.peak_passes = level >= 2;
# +      c.extended_peaks = level == 3;
# +    });
#      return 0;
#    });
#  }
# diff --git a/native-core/region/experiment.hpp b/native-core/region/experiment.hpp
# index 47d9c14..f37a96e 100644
# --- a/native-core/region/experiment.hpp
# +++ b/native-core/region/experiment.hpp
# @@ -24,10 +24,12 @@ struct Segment;
#  namespace QUORVEL_NATIVE_NS::experiment {
#  
#  class AssemblyScratch;
# +using retail_pipeline::ScanCollector;
#  
#  // The region scanner's working state and its line operations. The lists keep their storage
#  // from line to line and scan to scan; every operation clears and refills what it uses. One
# -// experiment serves one scan at a time.
# +// experiment serves one scan at a time. The retail collector is the scanner's: the line
# +// operations that feed it take it from their caller.
#  class Experiment {
#   public:
#    Experiment();
# @@ -35,7 +37,6 @@ class Experiment {
#    Experiment(Experiment&&) noexcept;
#    Experiment& operator=(Experiment&&) noexcept;
#  
# -  retail_pipeline::Collector collector;
#    // Conflict intervals of the last profile_decode, in profile sample positions.
#    std::vector<multi_profile::Interval> conflict_intervals;
#    // The current line, normalised to [0, 1] with dark high (gray levels after a segment
# @@ -79,20 +80,23 @@ class Experiment {
#                                                        WorkCounters& work);
#  
#    // The decoder battery on the current `profile` (the line at `offset` from `start` to `end`):
# -  // appends its reads and conflict intervals to the candidate's observations.
# -  void collect_policy(std::uint64_t axis, WorkCounters& work, Candidate& candidate, bool local_signal_pass,
# -                      bool bias_pass, double offset, double start, double end);
# +  // appends its reads and conflict intervals to the candidate's observations, and hands the
# +  // collector its short reads and peak passes.
# +  void collect_policy(ScanCollector& collector, std::uint64_t axis, WorkCounters& work,
# +                      Candidate& candidate, bool local_signal_pass, bool bias_pass, double offset,
# +                      double start, double end);
#  
#    // The scan policy over the quads: one candidate per quad, in input order, after its first
#    // lines, discovery, planned retries, cleanup lines and the final assembly. Parameters
#    // when the quad count or an option is out of its bound.
#    std::expected<std::vector<Candidate>, sampling::Error> scan_policy(
# -      const sampling::ImageView& image, std::span<const Quad> quads,
# +      ScanCollector& collector, const sampling::ImageView& image, std::span<const Quad> quads,
#        const region_scan::ScanOptions& options);
#  
#    // One discovery, planned or cleanup segment of a candidate: sampled, decoded, and decoded
# -  // again over the region's interior when asked.
# -  void retry_segment(const sampling::ImageView& image, const sampling::Transform& transform,
# +  // again over the region's interior when asked; the collector is told the region.
# +  void retry_segment(ScanCollector& collector, const sampling::ImageView& image,
# +                     const sampling::Transform& transform,
#                       const multi_scan::Segment& segment, Candidate& candidate,
#                       bool local_signal_pass, bool interior_retry, bool bias_pass);
#  
# @@ -146,12 +150,13 @@ class Experiment {
#  // axis 0 at 0.2, 0.5 and 0.8; a region whose corners lie within a pixel of the image's
#  // corners (in order) is the full frame and is scanned along axis 1 as well. The budget is
#  // the scan's and shrinks by what the assembly takes.
# -Candidate region_candidate(Experiment& experiment, const sampling::ImageView& image,
# -                           const Quad& region, std::uint64_t index, const LinePolicy& policy,
# -                           ConnectionBudget& budget);
# +Candidate region_candidate(Experiment& experiment, ScanCollector& collector,
# +                           const sampling::ImageView& image, const Quad& region,
# +                           std::uint64_t index, const LinePolicy& policy, ConnectionBudget& budget);
#  
#  // region_candidate for every region, in order (indices 0, 1, ...).
# -std::vector<Candidate> region_candidates(Experiment& experiment, const sampling::ImageView& image,
# +std::vector<Candidate> region_candidates(Experiment& experiment, ScanCollector& collector,
# +                                         const sampling::ImageView& image,
#                                           std::span<const Quad> regions, const LinePolicy& policy,
#                                           ConnectionBudget& budget);
#  
# @@ -160,7 +165,8 @@ std::vector<Candidate> region_candidates(Experiment& experiment, const sampling:
#  // 512-point grid and decoded, and their reads are assembled under the scan's budget into
#  // the candidate's first detections. A quad that is not a valid region gives a candidate
#  // with its error flag set and no lines.
# -Candidate initial_candidate(Experiment& experiment, const sampling::ImageView& image,
# -                            const Quad& quad, std::uint64_t index, ConnectionBudget& budget);
# +Candidate initial_candidate(Experiment& experiment, ScanCollector& collector,
# +                            const sampling::ImageView& image, const Quad& quad,
# +                            std::uint64_t index, ConnectionBudget& budget);
#  
#  }  // namespace QUORVEL_NATIVE_NS::experiment
# diff --git a/native-core/region/experiment_collect_policy.cpp b/native-core/region/experiment_collect_policy.cpp
# index 6a70ee7..c1c14b4 100644
# --- a/native-core/region/experiment_collect_policy.cpp
# +++ b/native-core/region/experiment_collect_policy.cpp
# @@ -6,10 +6,11 @@
#  
#  namespace QUORVEL_NATIVE_NS::experiment {
#  
# -void Experiment::collect_policy(std::uint64_t axis, WorkCounters& work, Candidate& candidate,
# -                                bool local_signal_pass, bool bias_pass, double offset, double start,
# -                                double end) {
# -  Battery battery(*this, axis, work, candidate, local_signal_pass, bias_pass, offset, start, end);
# +void Experiment::collect_policy(ScanCollector& collector, std::uint64_t axis, WorkCounters& work,
# +                                Candidate& candidate, bool local_signal_pass, bool bias_pass,
# +                                double offset, double start, double end) {
# +  Battery battery(*this, collector, axis, work, candidate, local_signal_pass, bias_pass, offset,
# +                  start, end);
#    if (!battery.runs()) return;
#  
#    // Relaxed quiet zones: secondary reads.
# @@ -18,7 +19,7 @@ void Experiment::collect_policy(std::uint64_t axis, WorkCounters& work, Candidat
#    // Strict quiet zones, the retail collector's passes over them (where there is one), repairs
#    // and ink spread.
#    multi_profile::Reads strict = battery.strict_pass();
# -  if constexpr (config::retail_collector) battery.retail_runs(strict);
# +  battery.retail_runs(strict);
#    multi_profile::Reads total = battery.repaired(std::move(strict));
#  
#    if (local_signal_pass && !battery.local_signal_stage(total)) return;
# diff --git a/native-core/region/experiment_first_lines.region.cpp b/native-core/region/experiment_first_lines.region.cpp
# index 684a0c9..35264af 100644
# --- a/native-core/region/experiment_first_lines.region.cpp
# +++ b/native-core/region/experiment_first_lines.region.cpp
# @@ -31,14 +31,14 @@ bool full_frame(const Quad& q, const sampling::ImageView& image) {
#  
#  }  // namespace
#  
# -Candidate region_candidate(Experiment& experiment, const sampling::ImageView& image,
# -                           const Quad& region, std::uint64_t index, const LinePolicy& policy,
# -                           ConnectionBudget& budget) {
# +Candidate region_candidate(Experiment& experiment, ScanCollector& collector,
# +                           const sampling::ImageView& image, const Quad& region,
# +                           std::uint64_t index, const LinePolicy& policy, ConnectionBudget& budget) {
#    // Only the battery on 512-sample lines at the three fixed positions is a policy of this
#    // configuration.
#    assert(policy.bytes == multi_fixed3.bytes && "only the fixed three-line policy");
#    (void)policy;
# -  experiment.collector.coverage(region);
# +  collector.coverage(region);
#  
#    Candidate candidate;
#    candidate.index = index;
# @@ -66,7 +66,7 @@ Candidate region_candidate(Experiment& experiment, const sampling::ImageView& im
#        }
#        const sampling::Profile profile = **sampled;
#        experiment.profile.assign(profile.begin(), profile.end());
# -      experiment.collect_policy(axis, candidate.work, candidate, false, false, p, line_start,
# +      experiment.collect_policy(collector, axis, candidate.work, candidate, false, false, p, line_start,
#                                  line_end);
#      }
#    }
# @@ -77,13 +77,14 @@ Candidate region_candidate(Experiment& experiment, const sampling::ImageView& im
#    return candidate;
#  }
#  
# -std::vector<Candidate> region_candidates(Experiment& experiment, const sampling::ImageView& image,
# +std::vector<Candidate> region_candidates(Experiment& experiment, ScanCollector& collector,
# +                                         const sampling::ImageView& image,
#                                           std::span<const Quad> regions, const LinePolicy& policy,
#                                           ConnectionBudget& budget) {
#    std::vector<Candidate> candidates;
#    candidates.reserve(regions.size());
#    for (std::size_t i = 0; i < regions.size(); ++i)
# -    candidates.push_back(region_candidate(experiment, image, regions[i], i, policy, budget));
# +    candidates.push_back(region_candidate(experiment, collector, image, regions[i], i, policy, budget));
#    return candidates;
#  }
#  
# diff --git a/native-core/region/experiment_initial_candidate.cpp b/native-core/region/experiment_initial_candidate.cpp
# index b6be882..b68c1dd 100644
# --- a/native-core/region/experiment_initial_candidate.cpp
# +++ b/native-core/region/experiment_initial_candidate.cpp
# @@ -9,9 +9,10 @@
#  
#  namespace QUORVEL_NATIVE_NS::experiment {
#  
# -Candidate initial_candidate(Experiment& experiment, const sampling::ImageView& image, const Quad& quad,
# -                            std::uint64_t index, ConnectionBudget& budget) {
# -  if constexpr (config::retail_collector) experiment.collector.coverage(quad);
# +Candidate initial_candidate(Experiment& experiment, ScanCollector& collector,
# +                            const sampling::ImageView& image, const Quad& quad, std::uint64_t index,
# +                            ConnectionBudget& budget) {
# +  retail_pipeline::with_collector(collector, [&](auto& c) { c.coverage(quad); });
#    Candidate candidate;
#    candidate.index = index;
#    candidate.quad = quad;
# @@ -41,7 +42,7 @@ Candidate initial_candidate(Experiment& experiment, const sampling::ImageView& i
#          continue;
#        }
#        experiment.profile.assign((*line)->begin(), (*line)->end());
# -      experiment.collect_policy(axis, work, candidate, false, false, position, -0.15, 1.15);
# +      experiment.collect_policy(collector, axis, work, candidate, false, false, position, -0.15, 1.15);
#      }
#    }
#    candidate.detections = assemble_candidate(image, *transform, candidate.observations, work, false, budget,
# diff --git a/native-core/region/experiment_retry_segment.cpp b/native-core/region/experiment_retry_segment.cpp
# index 67cff63..262b4a3 100644
# --- a/native-core/region/experiment_retry_segment.cpp
# +++ b/native-core/region/experiment_retry_segment.cpp
# @@ -10,11 +10,12 @@
#  
#  namespace QUORVEL_NATIVE_NS::experiment {
#  
# -void Experiment::retry_segment(const sampling::ImageView& image, const sampling::Transform& transform,
# +void Experiment::retry_segment(ScanCollector& collector, const sampling::ImageView& image,
# +                               const sampling::Transform& transform,
#                                 const multi_scan::Segment& segment, Candidate& candidate, bool local_signal_pass,
#                                 bool interior_retry, bool bias_pass) {
#    // The retail collector records which regions its lines covered.
# -  if constexpr (config::retail_collector) collector.coverage(candidate.quad);
# +  retail_pipeline::with_collector(collector, [&](auto& c) { c.coverage(candidate.quad); });
#    WorkCounters& work = candidate.work;
#    work.paths += 1;
#    work.retry_paths += 1;
# @@ -29,7 +30,7 @@ void Experiment::retry_segment(const sampling::ImageView& image, const sampling:
#    // The interior re-normalisation often gives the very samples decoded already: that second
#    // battery then takes the first one's decoder results (see LineMemo).
#    const auto decode = [&] {
# -    collect_policy(segment.axis, work, candidate, local_signal_pass, bias_pass, segment.offset, segment.start,
# +    collect_policy(collector, segment.axis, work, candidate, local_signal_pass, bias_pass, segment.offset, segment.start,
#                     segment.end);
#    };
#    if (*sampled) {
# diff --git a/native-core/region/experiment_scan_policy.cpp b/native-core/region/experiment_scan_policy.cpp
# index cd05b07..d16d963 100644
# --- a/native-core/region/experiment_scan_policy.cpp
# +++ b/native-core/region/experiment_scan_policy.cpp
# @@ -7,10 +7,10 @@ namespace QUORVEL_NATIVE_NS::experiment {
#  // The plain line policy: first lines of both axes, discovery over every region, allowances
#  // from the supports found and cleanup lines beside every read (the steps are shared with the
#  // other policies).
# -std::expected<std::vector<Candidate>, sampling::Error> Experiment::scan_policy(const sampling::ImageView& image,
# +std::expected<std::vector<Candidate>, sampling::Error> Experiment::scan_policy(ScanCollector& collector, const sampling::ImageView& image,
#                                                                       std::span<const Quad> quads,
#                                                                       const region_scan::ScanOptions& options) {
# -  return policy::plain_policy(*this, image, quads, options);
# +  return policy::plain_policy(*this, collector, image, quads, options);
#  }
#  
#  }  // namespace QUORVEL_NATIVE_NS::experiment
# diff --git a/native-core/region/experiment_scan_policy.discovery_gated.cpp b/native-core/region/experiment_scan_policy.discovery_gated.cpp
# index 6763eb9..2c4d2ab 100644
# --- a/native-core/region/experiment_scan_policy.discovery_gated.cpp
# +++ b/native-core/region/experiment_scan_policy.discovery_gated.cpp
# @@ -18,7 +18,7 @@ namespace {
#  
#  using namespace policy;
#  
# -std::expected<std::vector<Candidate>, sampling::Error> gated_policy(Experiment& experiment,
# +std::expected<std::vector<Candidate>, sampling::Error> gated_policy(Experiment& experiment, ScanCollector& collector,
#                                                                      const sampling::ImageView& image,
#                                                                      std::span<const Quad> quads,
#                                                                      const Options& options, bool discovery) {
# @@ -29,10 +29,10 @@ std::expected<std::vector<Candidate>, sampling::Error> gated_policy(Experiment&
#    ConnectionBudget remaining = starting_budget(options);
#    LineCount count{0, options.retry_limit, options.unbounded};
#  
# -  std::vector<Candidate> candidates = region_candidates(experiment, image, quads, multi_fixed3, remaining);
# +  std::vector<Candidate> candidates = region_candidates(experiment, collector, image, quads, multi_fixed3, remaining);
#    const auto transforms = transforms_of(quads);
#  
# -  if (discovery) discovery_lines(experiment, image, candidates, transforms, options, count, DiscoveryRules{true});
# +  if (discovery) discovery_lines(experiment, collector, image, candidates, transforms, options, count, DiscoveryRules{true});
#    close_discovery(candidates);
#  
#    auto coverage_state = coverage::CoverageState::start(options.check_budget);
# @@ -83,13 +83,13 @@ std::expected<std::vector<Candidate>, sampling::Error> gated_policy(Experiment&
#    }
#  
#    if (options.path_limit > 0 && count.room())
# -    sweeps(experiment, image, candidates, plans, nullptr, switches, count, SweepRules{limit, 0, {}});
# +    sweeps(experiment, collector, image, candidates, plans, nullptr, switches, count, SweepRules{limit, 0, {}});
#  
#    const auto second_claims = verify(candidates, coverage_state, image);
#    const auto extensions =
#        extension_lists(candidates, plans, remaining.checks, second_claims, coverage_state, ExtensionRules{true});
#    if (options.path_limit > 0 && count.room())
# -    sweeps(experiment, image, candidates, plans, &extensions, switches, count, SweepRules{limit, limit, {}});
# +    sweeps(experiment, collector, image, candidates, plans, &extensions, switches, count, SweepRules{limit, limit, {}});
#  
#    final_assembly(experiment, image, candidates, plans, remaining,
#                   options.switches[Options::single_read_detections]);
# @@ -98,13 +98,13 @@ std::expected<std::vector<Candidate>, sampling::Error> gated_policy(Experiment&
#  
#  }  // namespace
#  
# -std::expected<std::vector<Candidate>, sampling::Error> Experiment::scan_policy(const sampling::ImageView& image,
# +std::expected<std::vector<Candidate>, sampling::Error> Experiment::scan_policy(ScanCollector& collector, const sampling::ImageView& image,
#                                                                       std::span<const Quad> quads,
#                                                                       const region_scan::ScanOptions& options) {
#    // A configuration that takes this policy without the discovery record (no longest run
#    // list to gate on) keeps the plain policy.
# -  if constexpr (!config::discovery_counters) return policy::plain_policy(*this, image, quads, options);
# -  return gated_policy(*this, image, quads, options, true);
# +  if constexpr (!config::discovery_counters) return policy::plain_policy(*this, collector, image, quads, options);
# +  return gated_policy(*this, collector, image, quads, options, true);
#  }
#  
#  }  // namespace QUORVEL_NATIVE_NS::experiment
# diff --git a/native-core/region/experiment_scan_policy.path_limited.cpp b/native-core/region/experiment_scan_policy.path_limited.cpp
# index 8ae2090..5318724 100644
# --- a/native-core/region/experiment_scan_policy.path_limited.cpp
# +++ b/native-core/region/experiment_scan_policy.path_limited.cpp
# @@ -10,17 +10,17 @@
#  namespace QUORVEL_NATIVE_NS::experiment {
#  
#  std::expected<std::vector<Candidate>, sampling::Error> Experiment::scan_policy(
# -    const sampling::ImageView& image, std::span<const Quad> quads, const region_scan::ScanOptions& options) {
# +    ScanCollector& collector, const sampling::ImageView& image, std::span<const Quad> quads, const region_scan::ScanOptions& options) {
#    using namespace policy;
#    ConnectionBudget remaining = starting_budget(options);
# -  auto first = first_candidates(*this, image, quads, options, remaining);
# +  auto first = first_candidates(*this, collector, image, quads, options, remaining);
#    if (!first) return std::unexpected(first.error());
#    std::vector<Candidate>& candidates = *first;
#    LineCount count{0, options.retry_limit, options.unbounded};
#    const auto transforms = transforms_of(quads);
#  
#    // Discovery: five lines of each axis across every region, taken in turn.
# -  discovery_lines(*this, image, candidates, transforms, options, count, DiscoveryRules{false});
# +  discovery_lines(*this, collector, image, candidates, transforms, options, count, DiscoveryRules{false});
#  
#    auto coverage_state = coverage::CoverageState::start(options.check_budget);
#    const auto claims = verify(candidates, coverage_state, image);
# @@ -28,7 +28,7 @@ std::expected<std::vector<Candidate>, sampling::Error> Experiment::scan_policy(
#    // Plans, each allowed what the path limit leaves.
#    const Plans plans = path_limited_plans(candidates, transforms, claims, coverage_state, options, PlanRules{});
#  
# -  path_limited_retries(*this, image, candidates, plans, options, count, coverage_state, remaining,
# +  path_limited_retries(*this, collector, image, candidates, plans, options, count, coverage_state, remaining,
#                         ExtensionRules{false});
#    return std::move(*first);
#  }
# diff --git a/native-core/region/experiment_scan_policy.phase_rescue.cpp b/native-core/region/experiment_scan_policy.phase_rescue.cpp
# index f329e58..4a1b8db 100644
# --- a/native-core/region/experiment_scan_policy.phase_rescue.cpp
# +++ b/native-core/region/experiment_scan_policy.phase_rescue.cpp
# @@ -36,7 +36,7 @@ bool worth_rescue(const Candidate& c, const std::optional<multi_scan::Plan>& pla
#  // The half-pixel-shifted discovery lines of every unread candidate with bars, on each axis
#  // whose middle line is sampled nearest-pixel, then a new assembly of all its reads where a
#  // rescue line ran.
# -void phase_rescue(Experiment& experiment, const sampling::ImageView& image, std::span<Candidate> candidates,
# +void phase_rescue(Experiment& experiment, ScanCollector& collector, const sampling::ImageView& image, std::span<Candidate> candidates,
#                    const Plans& plans, const Options& options, LineCount& count, ConnectionBudget& remaining) {
#    const LineSwitches switches = line_switches(options);
#    for (std::size_t i = 0; i < candidates.size(); ++i) {
# @@ -56,7 +56,7 @@ void phase_rescue(Experiment& experiment, const sampling::ImageView& image, std:
#          }
#          c.work.retry_paths_pending = minus(c.work.retry_paths_pending, 1);
#          c.work.phase_rescue_paths += 1;
# -        experiment.retry_segment(image, t, *line, c, switches.local_signal_pass, switches.interior_retry,
# +        experiment.retry_segment(collector, image, t, *line, c, switches.local_signal_pass, switches.interior_retry,
#                                   switches.bias_pass);
#          count.lines += 1;
#        }
# @@ -71,10 +71,10 @@ void phase_rescue(Experiment& experiment, const sampling::ImageView& image, std:
#  }  // namespace
#  
#  std::expected<std::vector<Candidate>, sampling::Error> Experiment::scan_policy(
# -    const sampling::ImageView& image, std::span<const Quad> quads, const region_scan::ScanOptions& options) {
# +    ScanCollector& collector, const sampling::ImageView& image, std::span<const Quad> quads, const region_scan::ScanOptions& options) {
#    ConnectionBudget remaining = starting_budget(options);
#    auto coverage_state = coverage::CoverageState::start(options.check_budget);
# -  auto first = first_candidates(*this, image, quads, options, remaining);
# +  auto first = first_candidates(*this, collector, image, quads, options, remaining);
#    if (!first) return std::unexpected(first.error());
#    std::vector<Candidate>& candidates = *first;
#    LineCount count{0, options.retry_limit, options.unbounded};
# @@ -89,16 +89,16 @@ std::expected<std::vector<Candidate>, sampling::Error> Experiment::scan_policy(
#    // Discovery: five lines of each axis across every region, the lines at 0.1, 0.5 and 0.9
#    // cut by the early claims.
#    const DiscoveryCut cut{early_claims, &coverage_state};
# -  discovery_lines(*this, image, candidates, transforms, options, count, DiscoveryRules{false, &cut});
# +  discovery_lines(*this, collector, image, candidates, transforms, options, count, DiscoveryRules{false, &cut});
#    close_discovery(candidates);
#  
#    // Plans, each allowed what the path limit leaves, none for a region without structure.
#    const auto claims = verify(candidates, coverage_state, image);
#    const Plans plans = path_limited_plans(candidates, transforms, claims, coverage_state, options, PlanRules{true});
#  
# -  path_limited_retries(*this, image, candidates, plans, options, count, coverage_state, remaining,
# +  path_limited_retries(*this, collector, image, candidates, plans, options, count, coverage_state, remaining,
#                         ExtensionRules{true});
# -  phase_rescue(*this, image, candidates, plans, options, count, remaining);
# +  phase_rescue(*this, collector, image, candidates, plans, options, count, remaining);
#    return std::move(*first);
#  }
#  
# diff --git a/native-core/region/experiment_scan_policy_steps.cpp b/native-core/region/experiment_scan_policy_steps.cpp
# index ce77908..c6a3f9f 100644
# --- a/native-core/region/experiment_scan_policy_steps.cpp
# +++ b/native-core/region/experiment_scan_policy_steps.cpp
# @@ -76,7 +76,7 @@ std::vector<std::optional<sampling::Transform>> transforms_of(std::span<const Qu
#    return transforms;
#  }
#  
# -void discovery_lines(Experiment& experiment, const sampling::ImageView& image, std::span<Candidate> candidates,
# +void discovery_lines(Experiment& experiment, ScanCollector& collector, const sampling::ImageView& image, std::span<Candidate> candidates,
#                       std::span<const std::optional<sampling::Transform>> transforms, const Options& options,
#                       LineCount& count, DiscoveryRules rules) {
#    const LineSwitches switches = line_switches(options);
# @@ -118,7 +118,7 @@ void discovery_lines(Experiment& experiment, const sampling::ImageView& image, s
#        c.work.retry_paths_pending += 1;
#        const auto run = [&](const Segment& s) {
#          c.work.retry_paths_pending = minus(c.work.retry_paths_pending, 1);
# -        experiment.retry_segment(image, *transforms[i], s, c, switches.local_signal_pass && !plain,
# +        experiment.retry_segment(collector, image, *transforms[i], s, c, switches.local_signal_pass && !plain,
#                                   switches.interior_retry && !plain, switches.bias_pass);
#          count.lines += 1;
#          c.work.discovery_paths += 1;
# @@ -216,7 +216,7 @@ std::expected<std::vector<Segment>, sampling::Error> planned_segments(const samp
#    return segments;
#  }
#  
# -void sweeps(Experiment& experiment, const sampling::ImageView& image, std::span<Candidate> candidates,
# +void sweeps(Experiment& experiment, ScanCollector& collector, const sampling::ImageView& image, std::span<Candidate> candidates,
#              const Plans& plans, const std::vector<std::vector<Segment>>* lists, LineSwitches switches,
#              LineCount& count, const SweepRules& rules) {
#    for (std::uint64_t k = 0; k < rules.passes && count.room(); ++k) {
# @@ -227,7 +227,7 @@ void sweeps(Experiment& experiment, const sampling::ImageView& image, std::span<
#        const std::uint64_t limit = rules.candidate_limit != 0 ? rules.candidate_limit : c.work.selected_retry_limit;
#        if (segments.size() <= k || c.work.retry_paths >= limit) continue;
#        c.work.retry_paths_pending = minus(c.work.retry_paths_pending, 1);
# -      experiment.retry_segment(image, plans[i]->transform, segments[k], c, switches.local_signal_pass,
# +      experiment.retry_segment(collector, image, plans[i]->transform, segments[k], c, switches.local_signal_pass,
#                                 switches.interior_retry, switches.bias_pass);
#        count.lines += 1;
#        if (!count.room()) break;
# @@ -366,7 +366,7 @@ std::optional<multi_scan::Plan> candidate_plan(const sampling::Transform& t, Can
#    return multi_scan::Plan{t, std::move(*segments)};
#  }
#  
# -std::expected<std::vector<Candidate>, sampling::Error> first_candidates(Experiment& experiment,
# +std::expected<std::vector<Candidate>, sampling::Error> first_candidates(Experiment& experiment, ScanCollector& collector,
#                                                                          const sampling::ImageView& image,
#                                                                          std::span<const Quad> quads,
#                                                                          const Options& options,
# @@ -376,7 +376,7 @@ std::expected<std::vector<Candidate>, sampling::Error> first_candidates(Experime
#    std::vector<Candidate> candidates;
#    candidates.reserve(quads.size());
#    for (std::size_t i = 0; i < quads.size(); ++i)
# -    candidates.push_back(initial_candidate(experiment, image, quads[i], i, remaining));
# +    candidates.push_back(initial_candidate(experiment, collector, image, quads[i], i, remaining));
#    return candidates;
#  }
#  
# @@ -394,26 +394,26 @@ Plans path_limited_plans(std::span<Candidate> candidates,
#    return plans;
#  }
#  
# -void path_limited_retries(Experiment& experiment, const sampling::ImageView& image, std::span<Candidate> candidates,
# +void path_limited_retries(Experiment& experiment, ScanCollector& collector, const sampling::ImageView& image, std::span<Candidate> candidates,
#                            const Plans& plans, const Options& options, LineCount& count,
#                            coverage::CoverageState& coverage_state, ConnectionBudget& remaining,
#                            ExtensionRules extension_rules) {
#    const LineSwitches switches = line_switches(options);
#    const std::uint64_t limit = options.path_limit;
#    const SweepRules rules{limit, limit, {}};
# -  if (limit > 0 && count.room()) sweeps(experiment, image, candidates, plans, nullptr, switches, count, rules);
# +  if (limit > 0 && count.room()) sweeps(experiment, collector, image, candidates, plans, nullptr, switches, count, rules);
#    const auto claims = verify(candidates, coverage_state, image);
#    const auto beside = extension_lists(candidates, plans, remaining.checks, claims, coverage_state, extension_rules);
# -  if (limit > 0 && count.room()) sweeps(experiment, image, candidates, plans, &beside, switches, count, rules);
# +  if (limit > 0 && count.room()) sweeps(experiment, collector, image, candidates, plans, &beside, switches, count, rules);
#    final_assembly(experiment, image, candidates, plans, remaining, options.switches[Options::single_read_detections]);
#  }
#  
# -std::expected<std::vector<Candidate>, sampling::Error> plain_policy(Experiment& experiment,
# +std::expected<std::vector<Candidate>, sampling::Error> plain_policy(Experiment& experiment, ScanCollector& collector,
#                                                                      const sampling::ImageView& image,
#                                                                      std::span<const Quad> quads,
#                                                                      const Options& options) {
#    ConnectionBudget remaining = starting_budget(options);
# -  auto first = first_candidates(experiment, image, quads, options, remaining);
# +  auto first = first_candidates(experiment, collector, image, quads, options, remaining);
#    if (!first) return std::unexpected(first.error());
#    std::vector<Candidate>& candidates = *first;
#    const LineSwitches switches = line_switches(options);
# @@ -421,7 +421,7 @@ std::expected<std::vector<Candidate>, sampling::Error> plain_policy(Experiment&
#    const auto transforms = transforms_of(quads);
#  
#    // Discovery: five lines of each axis across every region, taken in turn.
# -  discovery_lines(experiment, image, candidates, transforms, options, count, DiscoveryRules{false});
# +  discovery_lines(experiment, collector, image, candidates, transforms, options, count, DiscoveryRules{false});
#  
#    auto coverage_state = coverage::CoverageState::start(options.check_budget);
#    const auto first_claims = verify(candidates, coverage_state, image);
# @@ -485,7 +485,7 @@ std::expected<std::vector<Candidate>, sampling::Error> plain_policy(Experiment&
#    // Retry passes over the plans.
#    if (options.path_limit > 0 && count.room()) {
#      several = several || multiple;
# -    sweeps(experiment, image, candidates, plans, nullptr, switches, count, SweepRules{pass_limit, 0, probe_grants});
# +    sweeps(experiment, collector, image, candidates, plans, nullptr, switches, count, SweepRules{pass_limit, 0, probe_grants});
#    }
#  
#    // Cleanup lines beside every read, paid from a local share of the remaining checks.
# @@ -493,7 +493,7 @@ std::expected<std::vector<Candidate>, sampling::Error> plain_policy(Experiment&
#    const auto cleanup =
#        extension_lists(candidates, plans, remaining.checks, second_claims, coverage_state, ExtensionRules{false});
#    if (options.path_limit > 0 && count.room())
# -    sweeps(experiment, image, candidates, plans, &cleanup, switches, count, SweepRules{pass_limit, 0, {}});
# +    sweeps(experiment, collector, image, candidates, plans, &cleanup, switches, count, SweepRules{pass_limit, 0, {}});
#  
#    final_assembly(experiment, image, candidates, plans, remaining,
#                   options.switches[Options::single_read_detections]);
# diff --git a/native-core/region/experiment_scan_policy_steps.hpp b/native-core/region/experiment_scan_policy_steps.hpp
# index c75a426..c7b9766 100644
# --- a/native-core/region/experiment_scan_policy_steps.hpp
# +++ b/native-core/region/experiment_scan_policy_steps.hpp
# @@ -98,7 +98,7 @@ struct DiscoveryRules {
#  // when the scan's or the candidate's limit is reached counts as pending, and so does every
#  // piece of a cut line that a limit stops; a line whose ends do not map marks the candidate's
#  // error.
# -void discovery_lines(Experiment& experiment, const sampling::ImageView& image,
# +void discovery_lines(Experiment& experiment, ScanCollector& collector, const sampling::ImageView& image,
#                       std::span<Candidate> candidates,
#                       std::span<const std::optional<sampling::Transform>> transforms,
#                       const Options& options, LineCount& count, DiscoveryRules rules);
# @@ -153,7 +153,7 @@ struct SweepRules {
#  // Sweep k retries segment k of every candidate's list in turn (`lists` null: the plans'
#  // own segments), one pending line less each; the sweeps stop when the scan's line limit is
#  // reached.
# -void sweeps(Experiment& experiment, const sampling::ImageView& image, std::span<Candidate> candidates,
# +void sweeps(Experiment& experiment, ScanCollector& collector, const sampling::ImageView& image, std::span<Candidate> candidates,
#              const Plans& plans, const std::vector<std::vector<Segment>>* lists, LineSwitches switches,
#              LineCount& count, const SweepRules& rules);
#  
# @@ -219,7 +219,7 @@ std::optional<multi_scan::Plan> candidate_plan(const sampling::Transform& t, Can
#  
#  // The checks every policy makes before any work (Parameters for too many quads or an option
#  // out of its bound), then each quad's candidate with its first lines under the scan's budget.
# -std::expected<std::vector<Candidate>, sampling::Error> first_candidates(Experiment& experiment,
# +std::expected<std::vector<Candidate>, sampling::Error> first_candidates(Experiment& experiment, ScanCollector& collector,
#                                                                          const sampling::ImageView& image,
#                                                                          std::span<const Quad> quads,
#                                                                          const Options& options,
# @@ -234,14 +234,14 @@ Plans path_limited_plans(std::span<Candidate> candidates,
#  // The lines after the plans, every candidate allowed the path limit: the sweeps over the
#  // plans, the lines beside every read (paid from a local share of the remaining checks, cut
#  // by the claims verified after the sweeps) and their sweeps, then the final assembly.
# -void path_limited_retries(Experiment& experiment, const sampling::ImageView& image, std::span<Candidate> candidates,
# +void path_limited_retries(Experiment& experiment, ScanCollector& collector, const sampling::ImageView& image, std::span<Candidate> candidates,
#                            const Plans& plans, const Options& options, LineCount& count,
#                            coverage::CoverageState& coverage_state, ConnectionBudget& remaining,
#                            ExtensionRules extension_rules);
#  
#  // The plain line policy (first lines of both axes, untargeted discovery, allowances from the
#  // supports found, probe grants, cleanup lines).
# -std::expected<std::vector<Candidate>, sampling::Error> plain_policy(Experiment& experiment,
# +std::expected<std::vector<Candidate>, sampling::Error> plain_policy(Experiment& experiment, ScanCollector& collector,
#                                                                      const sampling::ImageView& image,
#                                                                      std::span<const Quad> quads,
#                                                                      const Options& options);
# diff --git a/native-core/region/experiment_steps.cpp b/native-core/region/experiment_steps.cpp
# index 2f60b3e..e9bff84 100644
# --- a/native-core/region/experiment_steps.cpp
# +++ b/native-core/region/experiment_steps.cpp
# @@ -56,10 +56,11 @@ using steps::read_limit;
#  using steps::profile_decodable;
#  namespace mp = multi_profile;
#  
# -Experiment::Battery::Battery(Experiment& experiment, std::uint64_t axis, WorkCounters& work_counters,
# -                             Candidate& candidate, bool local_signal, bool bias, double offset,
# -                             double start, double end)
# +Experiment::Battery::Battery(Experiment& experiment, ScanCollector& scan_collector,
# +                             std::uint64_t axis, WorkCounters& work_counters, Candidate& candidate,
# +                             bool local_signal, bool bias, double offset, double start, double end)
#      : e(experiment),
# +      collector(scan_collector),
#        work(work_counters),
#        observations(candidate.observations),
#        local_signal_pass(local_signal),
# @@ -70,11 +71,18 @@ Experiment::Battery::Battery(Experiment& experiment, std::uint64_t axis, WorkCou
#    e.evidence_.evidence.clear();
#    e.evidence_.evidence_capped = false;
#    e.profile_reads_.clear();
# -  // The results of an earlier battery on the same samples, or a place for this one's.
# +  // The results of an earlier battery on the same samples, or a place for this one's. The
# +  // retail mode and the short runs are the collector's: none without one.
# +  std::uint32_t mode = 0;
# +  bool short_runs = false;
# +  retail_pipeline::with_collector(collector, [&](const auto& c) {
# +    mode = c.mode;
# +    short_runs = c.short_runs;
# +  });
#    const std::uint8_t passes = static_cast<std::uint8_t>(
# -      (local_signal_pass ? 1u : 0u) | (bias_pass ? 2u : 0u) | (e.collector.short_runs ? 4u : 0u));
# -  e.replay_ = e.memos_->find(profile, e.collector.mode, passes);
# -  e.record_ = e.replay_ != nullptr ? nullptr : &e.memos_->start(profile, e.collector.mode, passes);
# +      (local_signal_pass ? 1u : 0u) | (bias_pass ? 2u : 0u) | (short_runs ? 4u : 0u));
# +  e.replay_ = e.memos_->find(profile, mode, passes);
# +  e.record_ = e.replay_ != nullptr ? nullptr : &e.memos_->start(profile, mode, passes);
#  }
#  
#  Experiment::Battery::~Battery() {
# @@ -121,20 +129,21 @@ Experiment::Battery::Reads Experiment::Battery::strict_pass() {
#  void Experiment::Battery::retail_runs(const Reads& strict) {
#    const std::span<const mp::IntegerRun> line_runs(e.runs);
#    const std::uint64_t n = line.n;
# -  auto& collector = e.collector;
# -  // Short symbols (EAN-8, UPC-E) from the line's own runs, for the retail collector.
# -  if (collector.wants_short() && collector.short_runs) {
# -    mp::retail_short::ShortReads shorts = take(&LineMemo::shorts, [&] {
# -      mp::retail_short::ShortReads fresh;
# -      mp::retail_short::decode_runs(line_runs, collector.mode, read_limit, strict, fresh);
# -      return fresh;
# -    });
# -    collector.append(std::move(shorts), line.axis, n, line.offset, line.start, line.end);
# -  }
# +  retail_pipeline::with_collector(collector, [&](auto& c) {
# +    // Short symbols (EAN-8, UPC-E) from the line's own runs, for the retail collector.
# +    if (c.wants_short() && c.short_runs) {
# +      mp::retail_short::ShortReads shorts = take(&LineMemo::shorts, [&] {
# +        mp::retail_short::ShortReads fresh;
# +        mp::retail_short::decode_runs(line_runs, c.mode, read_limit, strict, fresh);
# +        return fresh;
# +      });
# +      c.append(std::move(shorts), line.axis, n, line.offset, line.start, line.end);
# +    }
#  
# -  // Peak pass (the collector applies its own gates).
# -  if (!local_signal_pass || collector.extended_peaks)
# -    collector.peaks(profile, n, strict, line.axis, line.offset, line.start, line.end);
# +    // Peak pass (the collector applies its own gates).
# +    if (!local_signal_pass || c.extended_peaks)
# +      c.peaks(profile, n, strict, line.axis, line.offset, line.start, line.end);
# +  });
#  }
#  
#  Experiment::Battery::Reads Experiment::Battery::repaired(Reads strict) {
# @@ -167,7 +176,6 @@ Experiment::Battery::Reads Experiment::Battery::repaired(Reads strict) {
#  bool Experiment::Battery::local_signal_stage(Reads& total) {
#    const std::uint64_t n = line.n;
#    auto& scratch = e.local_signal;
# -  auto& collector = e.collector;
#    // A replay finds the scratch as the recorded call's prepared_short left it, which is where
#    // a fresh decode and prepared_short would leave it again (the collector only reads it).
#    auto local = take(&LineMemo::local, [&] {
# @@ -200,11 +208,11 @@ bool Experiment::Battery::local_signal_stage(Reads& total) {
#    work.extrema_ambiguous += ls.extrema_ambiguous ? 1 : 0;
#    work.extrema_decoder_calls += ls.extrema_decoder_calls;
#    work.redundant_decode_calls_avoided += ls.redundant_decode_calls_avoided;
# -  if constexpr (config::retail_collector)
# -    if (collector.wants_short())
# -      collector.append(
# -          take(&LineMemo::local_shorts, [&] { return collector.local_reads(scratch, *local); }),
# -          line.axis, n, line.offset, line.start, line.end);
# +  retail_pipeline::with_collector(collector, [&](auto& c) {
# +    if (c.wants_short())
# +      c.append(take(&LineMemo::local_shorts, [&] { return c.local_reads(scratch, *local); }),
# +               line.axis, n, line.offset, line.start, line.end);
# +  });
#    total = merge(std::move(total), std::move(*local));
#  
#    // Thresholds shifted on short native-resolution segments whose runs fall just short
# diff --git a/native-core/region/experiment_steps.hpp b/native-core/region/experiment_steps.hpp
# index b6e5b57..70973ec 100644
# --- a/native-core/region/experiment_steps.hpp
# +++ b/native-core/region/experiment_steps.hpp
# @@ -239,6 +239,7 @@ struct Experiment::Battery {
#    using Reads = multi_profile::Reads;
#  
#    Experiment& e;
# +  ScanCollector& collector;
#    WorkCounters& work;
#    std::vector<Observation>& observations;
#    const bool local_signal_pass;
# @@ -247,8 +248,9 @@ struct Experiment::Battery {
#    const steps::Line line;
#    const std::size_t first;  // this line's first observation
#  
# -  Battery(Experiment& experiment, std::uint64_t axis, WorkCounters& work, Candidate& candidate,
# -          bool local_signal_pass, bool bias_pass, double offset, double start, double end);
# +  Battery(Experiment& experiment, ScanCollector& collector, std::uint64_t axis, WorkCounters& work,
# +          Candidate& candidate, bool local_signal_pass, bool bias_pass, double offset, double start,
# +          double end);
#    ~Battery();
#    Battery(const Battery&) = delete;
#    Battery& operator=(const Battery&) = delete;
# @@ -279,7 +281,8 @@ struct Experiment::Battery {
#    // The strict pass: the battery set.
#    Reads strict_pass();
#  
# -  // The retail collector's short reads from the line's runs and its peak pass.
# +  // The retail collector's short reads from the line's runs and its peak pass (nothing
# +  // without a collector).
#    void retail_runs(const Reads& strict);
#  
#    // Clustered runs repaired (local-signal pass) and the ink-spread pass merged in.
# diff --git a/native-core/region/frame.hpp b/native-core/region/frame.hpp
# index 758a8fc..18250fb 100644
# --- a/native-core/region/frame.hpp
# +++ b/native-core/region/frame.hpp
# @@ -12,10 +12,6 @@
#  #include "native-core/region/records.hpp"
#  #include "native-core/image/sampling.hpp"
#  
# -namespace QUORVEL_NATIVE_NS::region_scan {
# -struct ScanOptions;
# -}  // namespace QUORVEL_NATIVE_NS::region_scan
# -
#  namespace QUORVEL_NATIVE_NS::frame {
#  
#  // One image-level retail barcode after reconciliation: the candidates its detections came
# diff --git a/native-core/region/multi_scan.hpp b/native-core/region/multi_scan.hpp
# index f6b1051..a3d5494 100644
# --- a/native-core/region/multi_scan.hpp
# +++ b/native-core/region/multi_scan.hpp
# @@ -23,11 +23,6 @@
#  #include "native-core/region/multi_scan_segment.hpp"
#  #include "native-core/image/sampling.hpp"
#  
# -// A plan request is the scan's option record (native-core/region/region_scan.hpp).
# -namespace QUORVEL_NATIVE_NS::region_scan {
# -struct ScanOptions;
# -}
# -
#  namespace QUORVEL_NATIVE_NS::multi_scan {
#  
#  // Segment limits.
# diff --git a/native-core/region/region_scan.cpp b/native-core/region/region_scan.cpp
# index 18a3ec7..35ae9af 100644
# --- a/native-core/region/region_scan.cpp
# +++ b/native-core/region/region_scan.cpp
# @@ -17,19 +17,14 @@ std::expected<void, sampling::Error> check(const ScanOptions& options) {
#  
#  std::expected<void, sampling::Error> RegionScanner::retail_configure(std::uint32_t mode) {
#    if ((mode & ~0xEu) != 1u) return std::unexpected(sampling::Error::Parameters);
# -  collector.mode = mode;
# -  const bool levels = mode >= 4;
# -  collector.short_runs = levels;
# -  collector.peak_passes = levels;
# -  collector.extended_peaks = levels;
# -  collector.reset();
# +  retail_pipeline::with_collector(collector, [&](auto& c) { c.configure(mode); });
#    return {};
#  }
#  
#  std::expected<ScanResult, sampling::Error> RegionScanner::scan(const sampling::ImageView& image,
#                                                                 std::span<const Quad> regions,
#                                                                 const ScanOptions& options) {
# -  auto candidates = scan_policy(image, regions, options);
# +  auto candidates = scan_policy(collector, image, regions, options);
#    // The kept line results are this image's lines (up to 16 lines of samples and reads): a
#    // later image seldom repeats one, so they are not held between scans.
#    forget_lines();
# @@ -42,11 +37,20 @@ std::expected<ScanResult, sampling::Error> RegionScanner::scan(const sampling::I
#  
#  std::optional<std::string> RegionScanner::retail_finish(const sampling::ImageView& image,
#                                                          const ScanResult& result) {
# -  if (!collector.wants_short()) return std::nullopt;
# -  // Short reads are kept off the barcodes the scan read with support 3 or more.
# -  for (const frame::Barcode& b : result.frame.barcodes)
# -    if (b.support > 2) collector.known_barcodes.push_back(b.polygon);
# -  return collector.finish(image);
# +  std::optional<std::string> json;
# +  retail_pipeline::with_collector(collector, [&](auto& c) {
# +    if (!c.wants_short()) return;
# +    // Short reads are kept off the barcodes the scan read with support 3 or more.
# +    for (const frame::Barcode& b : result.frame.barcodes)
# +      if (b.support > 2) c.known_barcodes.push_back(b.polygon);
# +    json = c.finish(image, [&](const Quad& quad, std::uint64_t axis, double position) {
# +      return diagnostic_profile(image, quad, axis, true, position);
# +    });
# +  });
# +  // The anchor lines went through the battery's kept line bounds; like the scan's own lines
# +  // they are this image's.
# +  forget_lines();
# +  return json;
#  }
#  
#  }  // namespace QUORVEL_NATIVE_NS::region_scan
# diff --git a/native-core/region/region_scan.hpp b/native-core/region/region_scan.hpp
# index 5cd3876..e30c6ff 100644
# --- a/native-core/region/region_scan.hpp
# +++ b/native-core/region/region_scan.hpp
# @@ -13,6 +13,7 @@
#  #include "native-core/region/experiment.hpp"
#  #include "native-core/region/records.hpp"
#  #include "native-core/region/frame.hpp"
# +#include "native-core/region/retail_pipeline.hpp"
#  #include "native-core/image/sampling.hpp"
#  
#  namespace QUORVEL_NATIVE_NS::region_scan {
# @@ -29,10 +30,14 @@ struct ScanResult {
#    std::vector<FailedCandidate> failed;  // in candidate order
#  };
#  
# -// The region scanner is the experiment seen through its entry operations: its lists,
# -// scratch and retail collector persist from scan to scan.
# +// The region scanner is the experiment seen through its entry operations, with the retail
# +// collector where the configuration has one, which it hands to the experiment's line calls:
# +// its lists, scratch and collector persist from scan to scan. Without a collector the retail
# +// operations accept the same modes and keep none.
#  class RegionScanner : public experiment::Experiment {
#   public:
# +  [[no_unique_address]] retail_pipeline::ScanCollector collector;
# +
#    // Accepts the odd modes 1 to 15; resets the retail collector.
#    std::expected<void, sampling::Error> retail_configure(std::uint32_t mode);
#  
# @@ -41,18 +46,32 @@ class RegionScanner : public experiment::Experiment {
#                                                    std::span<const Quad> regions,
#                                                    const ScanOptions& options);
#  
# -  // The retail collector's JSON when retail reads were asked for, else nothing.
# +  // The retail collector's JSON when retail reads were asked for, else nothing (always
# +  // nothing without a collector).
#    std::optional<std::string> retail_finish(const sampling::ImageView& image,
#                                             const ScanResult& result);
#  
# -  // The retail mode word of the last successful retail_configure, if any.
# +  // The retail mode word of the last successful retail_configure, if any (none without a
# +  // collector).
#    std::optional<std::uint32_t> retail_mode() const {
# -    return collector.mode != 0 ? std::optional<std::uint32_t>(collector.mode) : std::nullopt;
# +    std::optional<std::uint32_t> mode;
# +    retail_pipeline::with_collector(collector, [&](const auto& c) {
# +      if (c.mode != 0) mode = c.mode;
# +    });
# +    return mode;
#    }
# -  // The collector's three level flags (short runs, peak passes, extended peaks).
# +  // The collector's three level flags (short runs, peak passes, extended peaks); all off
# +  // without a collector.
#    std::array<bool, 3> retail_levels() const {
# -    return {collector.short_runs, collector.peak_passes, collector.extended_peaks};
# +    std::array<bool, 3> levels{};
# +    retail_pipeline::with_collector(collector, [&](const auto& c) {
# +      levels = {c.short_runs, c.peak_passes, c.extended_peaks};
# +    });
# +    return levels;
#    }
#  };
# +static_assert(config::retail_collector ||
# +                  sizeof(RegionScanner) == sizeof(experiment::Experiment),
# +              "a scanner without a collector holds nothing for it");
#  
#  }  // namespace QUORVEL_NATIVE_NS::region_scan
# diff --git a/native-core/region/retail_collector_finish.cpp b/native-core/region/retail_collector_finish.cpp
# index 3cd486a..af06037 100644
# --- a/native-core/region/retail_collector_finish.cpp
# +++ b/native-core/region/retail_collector_finish.cpp
# @@ -7,7 +7,6 @@
#  #include <optional>
#  
#  #include "common/numeric.hpp"
# -#include "native-core/region/experiment.hpp"
#  #include "native-core/region/assembly.hpp"
#  #include "native-core/region/frame.hpp"
#  #include "native-core/region/retail_collector_finish_steps.hpp"
# @@ -82,7 +81,7 @@ void Collector::decode_recovery_line(std::span<const float> line, std::uint64_t
#      recovery_profile(line, len, reads, axis, offset, start, end);
#  }
#  
# -std::string Collector::finish(const sampling::ImageView& image) {
# +std::string Collector::finish(const sampling::ImageView& image, const LineSampler& anchor_line) {
#    finish_steps::Assembly call;
#    experiment::ConnectionBudget& budget = call.budget;
#    experiment::WorkCounters& work = call.work;
# @@ -211,7 +210,6 @@ std::string Collector::finish(const sampling::ImageView& image) {
#    }
#    std::vector<experiment::Detection> anchor_found;
#    std::uint64_t anchor_samples = 0;
# -  std::optional<experiment::Experiment> sampler_state;
#    for (std::size_t a = 0; a < anchors.size() && a < max_anchors; ++a) {
#      const Anchor& anchor = anchors[a];
#      const auto& c = anchor.quad.corners;
# @@ -224,7 +222,6 @@ std::string Collector::finish(const sampling::ImageView& image) {
#      current = anchor.region;
#      const std::uint64_t noted = region_peaks[anchor.region];
#      region_peaks[anchor.region] = 0;
# -    if (!sampler_state) sampler_state.emplace();
#      for (const double d : {-1.0, 1.0, -2.0, 2.0, -4.0, 4.0, -8.0, 8.0}) {
#        if (anchor_samples + n > anchor_sample_cap || recovery_samples + n > recovery_sample_budget) {
#          unfinished = true;
# @@ -232,7 +229,7 @@ std::string Collector::finish(const sampling::ImageView& image) {
#        }
#        const double p = d / across + anchor.offset;
#        if (!(p >= 0.0 && p <= 1.0)) continue;
# -      const auto profile = sampler_state->diagnostic_profile(image, anchor.quad, anchor.axis, true, p);
# +      const auto profile = anchor_line(anchor.quad, anchor.axis, p);
#        if (!profile || !*profile) continue;
#        const std::uint64_t len = (*profile)->size();
#        if (anchor_samples + len > anchor_sample_cap || recovery_samples + len > recovery_sample_budget) {
# diff --git a/native-core/region/retail_collector_finish.subset.cpp b/native-core/region/retail_collector_finish.subset.cpp
# index 1bac747..5259551 100644
# --- a/native-core/region/retail_collector_finish.subset.cpp
# +++ b/native-core/region/retail_collector_finish.subset.cpp
# @@ -12,7 +12,7 @@
#  
#  namespace QUORVEL_NATIVE_NS::retail_pipeline {
#  
# -std::string Collector::finish(const sampling::ImageView& image) {
# +std::string Collector::finish(const sampling::ImageView& image, const LineSampler&) {
#    finish_steps::Assembly call;
#    finish_steps::assemble_regions(regions, image, call);
#    return finish_steps::protect_and_write(*this, call);
# diff --git a/native-core/region/retail_pipeline.cpp b/native-core/region/retail_pipeline.cpp
# index 3142f17..e6afce9 100644
# --- a/native-core/region/retail_pipeline.cpp
# +++ b/native-core/region/retail_pipeline.cpp
# @@ -85,6 +85,15 @@ void Collector::reset() {
#    unfinished = false;
#  }
#  
# +void Collector::configure(std::uint32_t retail_mode) {
# +  mode = retail_mode;
# +  const bool levels = retail_mode >= 4;
# +  short_runs = levels;
# +  peak_passes = levels;
# +  extended_peaks = levels;
# +  reset();
# +}
# +
#  void Collector::coverage(const Quad& quad) {
#    if (!wants_short()) return;
#    // Plain equality of all eight values: a NaN never finds its region again.
# diff --git a/native-core/region/retail_pipeline.hpp b/native-core/region/retail_pipeline.hpp
# index 96a786c..bd71b6d 100644
# --- a/native-core/region/retail_pipeline.hpp
# +++ b/native-core/region/retail_pipeline.hpp
# @@ -4,25 +4,25 @@
#  // and then turns it into short-symbol barcodes and the retail JSON. Every hook does nothing
#  // unless the retail mode asks for a short symbol (bit 2 or bit 3).
#  //
# -// The collector is part of the scanner state (experiment::Experiment), whose header defines
# -// the observation and detection records held here; include experiment.hpp to use them.
# +// The region scanner holds the collector where the configuration has one and hands it to the
# +// battery's line calls (retail_pipeline::ScanCollector); the records it keeps are the region
# +// scan's own (records.hpp).
#  #include "native-core/native.hpp"
#  
#  #include <cstdint>
# +#include <expected>
# +#include <functional>
# +#include <optional>
#  #include <span>
#  #include <string>
# +#include <type_traits>
#  #include <vector>
#  
#  #include "native-core/decoders/local_signal.hpp"
#  #include "native-core/decoders/multi_profile.hpp"
#  #include "native-core/decoders/retail_short.hpp"
#  #include "native-core/image/sampling.hpp"
# -
# -namespace QUORVEL_NATIVE_NS::experiment {
# -struct Observation;
# -struct Detection;
# -struct WorkCounters;
# -}  // namespace QUORVEL_NATIVE_NS::experiment
# +#include "native-core/region/records.hpp"
#  
#  namespace QUORVEL_NATIVE_NS::retail_pipeline {
#  
# @@ -100,6 +100,9 @@ class Collector {
#  
#    // Empties the per-scan state; keeps the mode, the level flags and the scratch storage.
#    void reset();
# +  // Takes a retail mode word as a region scan does: from mode 4 on every level pass (short
# +  // runs, peak passes, extended peaks) is on; then resets. The caller checks the word.
# +  void configure(std::uint32_t retail_mode);
#    // Makes the region current, adding it when no region has exactly this quad.
#    void coverage(const Quad& quad);
#    // Counts the set and stores its reads and blocked intervals as observations of the
# @@ -128,9 +131,18 @@ class Collector {
#    // along the quad's direction, and its points at 10 %, 50 % and 90 % inside the quad.
#    static bool protected_segment(std::span<const Quad> quads, Point p, Point q, double modules);
#  
# +  // One line across a region at pixel resolution, normalised with dark high; absent for too
# +  // little contrast.
# +  using Line = std::expected<std::optional<std::vector<float>>, sampling::Error>;
# +  // How the finish samples its anchor lines: the line across `quad` along `axis` at
# +  // `position`. The region scanner answers it with its battery's line sampling, so the
# +  // collector keeps no line storage of its own and needs no battery.
# +  using LineSampler = std::function<Line(const Quad& quad, std::uint64_t axis, double position)>;
# +
#    // Turns what was gathered into short-symbol barcodes and returns the retail JSON. Adds box
# -  // regions and recovery observations; the next reset clears them.
# -  std::string finish(const sampling::ImageView& image);
# +  // regions and recovery observations; the next reset clears them. `anchor_line` samples
# +  // the anchor lines (the form without recovery passes samples none).
# +  std::string finish(const sampling::ImageView& image, const LineSampler& anchor_line);
#  
#    // Observations of all regions.
#    std::uint64_t observation_count() const;
# @@ -144,6 +156,20 @@ class Collector {
#    std::vector<float> recovery_line_;                   // samples of a box line
#  };
#  
# +// What a configuration without a collector holds in its place: nothing, in no space
# +// ([[no_unique_address]]), and no hook reaches it.
# +struct NoCollector {};
# +
# +// The collector of a region scan: Collector where the configuration has one.
# +using ScanCollector = std::conditional_t<config::retail_collector, Collector, NoCollector>;
# +
# +// Runs `f` on the collector in configurations that have one; nothing elsewhere. `f` takes
# +// `auto&`, so shared code calls the collector's hooks without a configuration test of its own.
# +template <class C, class F>
# +constexpr void with_collector(C& collector, F&& f) {
# +  if constexpr (!std::is_same_v<std::remove_const_t<C>, NoCollector>) f(collector);
# +}
# +
#  // Removes the detections whose middle line lies on a known barcode of the collector.
#  void retain_unprotected(std::vector<experiment::Detection>& detections, const Collector& collector);
#  // The same step under the name the collector without recovery passes knows it by (its known
# diff --git a/tests/CMakeLists.txt b/tests/CMakeLists.txt
# index 9201808..1cbec4b 100644
# --- a/tests/CMakeLists.txt
# +++ b/tests/CMakeLists.txt
# @@ -148,6 +148,9 @@ add_subdirectory(tiers)
#  add_subdirectory(fuzz)
#  # Thread stress of the deliverables (also built alone with ThreadSanitizer, QUORVEL_TSAN).
#  add_subdirectory(stress)
# +# The region scanner's families include only the families beneath them.
# +add_test(NAME structure.region_families
# +         COMMAND ${PROJECT_SOURCE_DIR}/tests/structure/region_families.sh ${PROJECT_SOURCE_DIR})
#  
#  # The host tools, when they are built.
#  if(TARGET quorvel-scan AND TARGET quorvel-bench)
# diff --git a/tests/forms/forms_test.cpp b/tests/forms/forms_test.cpp
# index 56a1601..5acb497 100644
# --- a/tests/forms/forms_test.cpp
# +++ b/tests/forms/forms_test.cpp
# @@ -295,11 +295,20 @@ std::string without_discovery_keys(std::string text) {
#  }
#  
#  // What every configuration's shared routines give alike: views, scans and limits refused,
# -// retail modes, transforms, profiles, bounds, number forms and the record writers.
# +// retail modes, transforms, profiles, bounds, number forms and the record writers. A scanner
# +// without a collector accepts the same retail modes and keeps none of them.
#  void expect_same_shared_results(const Outcome& a, const Outcome& b) {
#    EXPECT_EQ(a.views, b.views);
#    EXPECT_EQ(a.scans, b.scans);
# -  EXPECT_EQ(a.retail, b.retail);
# +  for (const Outcome* o : {&a, &b})
# +    if (!o->retail_collector) {
# +      EXPECT_EQ(o->retail, std::vector<std::optional<std::string>>(o->retail.size()));
# +      EXPECT_EQ(o->levels, (std::vector<std::array<bool, 3>>(o->levels.size())));
# +    }
# +  if (a.retail_collector == b.retail_collector) {
# +    EXPECT_EQ(a.retail, b.retail);
# +    EXPECT_EQ(a.levels, b.levels);
# +  }
#    EXPECT_EQ(a.transforms, b.transforms);
#    EXPECT_EQ(a.matrices, b.matrices);
#    EXPECT_EQ(a.profiles, b.profiles);
# @@ -307,7 +316,6 @@ void expect_same_shared_results(const Outcome& a, const Outcome& b) {
#    EXPECT_EQ(a.reals, b.reals);
#    EXPECT_EQ(a.limits, b.limits);
#    EXPECT_EQ(a.configure, b.configure);
# -  EXPECT_EQ(a.levels, b.levels);
#    EXPECT_EQ(a.coverage, b.coverage);
#    EXPECT_EQ(a.detections, b.detections);
#    EXPECT_EQ(a.barcodes, b.barcodes);
# diff --git a/tests/forms/probe/battery.cpp b/tests/forms/probe/battery.cpp
# index 735d4c8..5b59387 100644
# --- a/tests/forms/probe/battery.cpp
# +++ b/tests/forms/probe/battery.cpp
# @@ -63,6 +63,7 @@ BatteryOutcome QUORVEL_FORMS_NAME(battery)(const BatteryInputs& in) {
#    const auto transform = core::scan::transform(quad_of(in.quad));
#    if (!image || !transform) return out;
#    ex::Experiment experiment;
# +  ex::ScanCollector collector;
#  
#    for (const SegmentInput& g : in.segments) {
#      ex::WorkCounters work;
# @@ -106,11 +107,12 @@ BatteryOutcome QUORVEL_FORMS_NAME(battery)(const BatteryInputs& in) {
#        w.discovery_done = b.discovery_done;
#        w.max_run_count = b.max_run_count;
#      });
# -    auto& collector = experiment.collector;
# -    collector.mode = b.retail_mode;
# -    collector.short_runs = collector.peak_passes = collector.extended_peaks = b.retail_mode > 3;
# +    core::retail_pipeline::with_collector(collector, [&](auto& c) {
# +      c.mode = b.retail_mode;
# +      c.short_runs = c.peak_passes = c.extended_peaks = b.retail_mode > 3;
# +    });
#      experiment.profile = b.profile;
# -    experiment.collect_policy(b.axis, candidate.work, candidate, b.extended, b.second, b.offset,
# +    experiment.collect_policy(collector, b.axis, candidate.work, candidate, b.extended, b.second, b.offset,
#                                b.start, b.end);
#      std::string s;
#      for (std::size_t i = b.observations_before; i < candidate.observations.size(); ++i)
# diff --git a/tests/forms/probe/collector.cpp b/tests/forms/probe/collector.cpp
# index 28aefe1..3482dbb 100644
# --- a/tests/forms/probe/collector.cpp
# +++ b/tests/forms/probe/collector.cpp
# @@ -17,6 +17,14 @@ namespace core = QUORVEL_NATIVE_NS;
#  namespace rp = core::retail_pipeline;
#  namespace rs = core::multi_profile::retail_short;
#  
# +// The finish's anchor lines through the scanner's battery, as the scanner's own finish takes them.
# +template <class Scanner>
# +rp::Collector::LineSampler anchor_lines(Scanner& scanner, const core::sampling::ImageView& view) {
# +  return [&scanner, &view](const core::Quad& quad, std::uint64_t axis, double position) {
# +    return scanner.diagnostic_profile(view, quad, axis, true, position);
# +  };
# +}
# +
#  template <typename Options>
#  constexpr bool has_window_mask = requires(Options o) { o.window_mask; };
#  
# @@ -46,7 +54,8 @@ core::region_scan::ScanOptions probe_options() {
#    return o;
#  }
#  
# -CollectorState state_of(const rp::Collector& c) {
# +template <class Collector>
# +CollectorState state_of(const Collector& c) {
#    CollectorState s;
#    s.items = c.regions.size();
#    s.current = c.current;
# @@ -79,9 +88,10 @@ core::experiment::Detection detection(core::Point start, core::Point end, std::u
#    return d;
#  }
#  
# -}  // namespace
# -
# -CollectorOutcome QUORVEL_FORMS_NAME(collector)(const CollectorInputs& in) {
# +// The probe through the scanner that holds the collector: a template, so that a configuration
# +// without a collector (whose scanner holds none) compiles it without running it.
# +template <class Scanner>
# +CollectorOutcome probe_collector(const CollectorInputs& in) {
#    CollectorOutcome out;
#    out.configuration = core::config::name;
#  
# @@ -89,7 +99,7 @@ CollectorOutcome QUORVEL_FORMS_NAME(collector)(const CollectorInputs& in) {
#      ShortScan s;
#      const auto view = core::sampling::ImageView::create(k.image.data, k.image.length, k.image.width,
#                                                          k.image.height, k.image.channels, k.image.stride);
# -    core::region_scan::RegionScanner scanner;
# +    Scanner scanner;
#      if (view && scanner.retail_configure(k.mode)) {
#        const core::Quad region = quad_of(k.region);
#        auto scanned = scanner.scan(*view, std::span(&region, 1), probe_options());
# @@ -104,7 +114,7 @@ CollectorOutcome QUORVEL_FORMS_NAME(collector)(const CollectorInputs& in) {
#          }
#          s.retail = scanner.retail_finish(*view, *scanned);
#        }
# -      const rp::Collector& c = scanner.collector;
# +      const auto& c = scanner.collector;
#        s.items = c.regions.size();
#        s.observations = c.observation_count();
#        s.paths = c.paths;
# @@ -123,9 +133,9 @@ CollectorOutcome QUORVEL_FORMS_NAME(collector)(const CollectorInputs& in) {
#  
#    // Modes without short symbols: every hook returns at once and there is no retail JSON.
#    for (const std::uint32_t mode : {1u, 3u}) {
# -    core::region_scan::RegionScanner scanner;
# +    Scanner scanner;
#      if (!scanner.retail_configure(mode)) continue;
# -    rp::Collector& c = scanner.collector;
# +    auto& c = scanner.collector;
#      c.coverage(quad);
#      c.peaks(profile, profile.size(), no_reads, 0, 0.5, -0.15, 1.15);
#      c.local(scanner.local_signal, no_reads, 0, profile.size(), 0.5, -0.15, 1.15);
# @@ -135,9 +145,9 @@ CollectorOutcome QUORVEL_FORMS_NAME(collector)(const CollectorInputs& in) {
#  
#    // Items by exact quad.
#    {
# -    core::region_scan::RegionScanner scanner;
# +    Scanner scanner;
#      if (scanner.retail_configure(15)) {
# -      rp::Collector& c = scanner.collector;
# +      auto& c = scanner.collector;
#        c.coverage(quad);
#        out.coverage.push_back(state_of(c));
#        c.coverage(quad);
# @@ -156,9 +166,9 @@ CollectorOutcome QUORVEL_FORMS_NAME(collector)(const CollectorInputs& in) {
#  
#    // Peak passes of one item.
#    {
# -    core::region_scan::RegionScanner scanner;
# +    Scanner scanner;
#      if (scanner.retail_configure(15)) {
# -      rp::Collector& c = scanner.collector;
# +      auto& c = scanner.collector;
#        c.coverage(quad);
#        for (int i = 0; i < 33; ++i) {
#          c.peaks(profile, profile.size(), no_reads, 0, (i + 1) / 40.0, -0.15, 1.15);
# @@ -169,9 +179,9 @@ CollectorOutcome QUORVEL_FORMS_NAME(collector)(const CollectorInputs& in) {
#  
#    // The observation cap of an item.
#    {
# -    core::region_scan::RegionScanner scanner;
# +    Scanner scanner;
#      if (scanner.retail_configure(15)) {
# -      rp::Collector& c = scanner.collector;
# +      auto& c = scanner.collector;
#        c.coverage(core::Quad{});
#        for (int i = 0; i < 513; ++i) {
#          rs::ShortReads set;
# @@ -179,7 +189,7 @@ CollectorOutcome QUORVEL_FORMS_NAME(collector)(const CollectorInputs& in) {
#          c.append(std::move(set), 0, 4096, 0.5, 0.0, 1.0);
#          if (i >= 511) {
#            out.capped.push_back(state_of(c));
# -          out.capped_json.push_back(c.finish(*view));
# +          out.capped_json.push_back(c.finish(*view, anchor_lines(scanner, *view)));
#          }
#        }
#      }
# @@ -187,10 +197,10 @@ CollectorOutcome QUORVEL_FORMS_NAME(collector)(const CollectorInputs& in) {
#  
#    // Without items, and freshly configured.
#    {
# -    core::region_scan::RegionScanner scanner;
# +    Scanner scanner;
#      if (scanner.retail_configure(15)) {
#        out.empty_json = scanner.retail_finish(*view, core::region_scan::ScanResult{}).value_or("none");
# -      rp::Collector& c = scanner.collector;
# +      auto& c = scanner.collector;
#        rs::ShortReads first;
#        first.reads.push_back(ean8_read(10, 60));
#        first.digit_calls = 3;
# @@ -198,20 +208,20 @@ CollectorOutcome QUORVEL_FORMS_NAME(collector)(const CollectorInputs& in) {
#        rs::ShortReads second;
#        second.digit_calls = 4;
#        c.append(std::move(second), 1, 100, 0.5, 0.0, 1.0);
# -      out.itemless_json = c.finish(*view);
# +      out.itemless_json = c.finish(*view, anchor_lines(scanner, *view));
#      }
#    }
#  
#    // An item that counted digit calls but assembled nothing.
#    {
# -    core::region_scan::RegionScanner scanner;
# +    Scanner scanner;
#      if (scanner.retail_configure(15)) {
# -      rp::Collector& c = scanner.collector;
# +      auto& c = scanner.collector;
#        c.coverage(quad);
#        rs::ShortReads tried;
#        tried.digit_calls = 5;
#        c.append(std::move(tried), 0, 512, 0.5, -0.15, 1.15);
# -      out.unread_json = c.finish(*view);
# +      out.unread_json = c.finish(*view, anchor_lines(scanner, *view));
#      }
#    }
#  
# @@ -232,4 +242,16 @@ CollectorOutcome QUORVEL_FORMS_NAME(collector)(const CollectorInputs& in) {
#    return out;
#  }
#  
# +}  // namespace
# +
# +CollectorOutcome QUORVEL_FORMS_NAME(collector)(const CollectorInputs& in) {
# +  if constexpr (core::config::retail_collector) {
# +    return probe_collector<core::region_scan::RegionScanner>(in);
# +  } else {
# +    CollectorOutcome out;
# +    out.configuration = core::config::name;
# +    return out;
# +  }
# +}
# +
#  }  // namespace quorvel_forms
# diff --git a/tests/forms/probe/edges.cpp b/tests/forms/probe/edges.cpp
# index 8df564e..71f6daf 100644
# --- a/tests/forms/probe/edges.cpp
# +++ b/tests/forms/probe/edges.cpp
# @@ -215,11 +215,14 @@ EdgeOutcome QUORVEL_FORMS_NAME(edges)(const EdgeInputs& in) {
#        if (const auto d = mp::decode_mode(s, cap, false)) shifted += d->run_windows;
#      }
#      ex::Experiment experiment;
# -    experiment.collector.mode = 1;
# -    experiment.collector.short_runs = experiment.collector.peak_passes = experiment.collector.extended_peaks = false;
# +    ex::ScanCollector collector;
# +    core::retail_pipeline::with_collector(collector, [](auto& c) {
# +      c.mode = 1;
# +      c.short_runs = c.peak_passes = c.extended_peaks = false;
# +    });
#      experiment.profile = p;
#      ex::Candidate candidate;
# -    experiment.collect_policy(0, candidate.work, candidate, true, false, 0.5, 0.0, 1.0);
# +    experiment.collect_policy(collector, 0, candidate.work, candidate, true, false, 0.5, 0.0, 1.0);
#      out.shifted.push_back("runs=" + std::to_string(runs.size()) + " windows=" +
#                            std::to_string(candidate.work.run_windows) + " other=" + std::to_string(other) +
#                            " shifted=" + std::to_string(shifted));
# @@ -227,22 +230,26 @@ EdgeOutcome QUORVEL_FORMS_NAME(edges)(const EdgeInputs& in) {
#  
#    for (const SeamCase& c : in.seams) {
#      ex::Experiment experiment;
# -    auto& collector = experiment.collector;
# -    collector.mode = c.mode;
# -    collector.short_runs = c.short_runs;
# -    collector.peak_passes = collector.extended_peaks = false;
# +    ex::ScanCollector scan_collector;
#      core::Quad quad;
#      const double corners[4][2] = {{0, 0}, {100, 0}, {100, 10}, {0, 10}};
#      for (std::size_t i = 0; i < 4; ++i) quad.corners[i] = {corners[i][0], corners[i][1]};
# -    collector.coverage(quad);
# +    core::retail_pipeline::with_collector(scan_collector, [&](auto& collector) {
# +      collector.mode = c.mode;
# +      collector.short_runs = c.short_runs;
# +      collector.peak_passes = collector.extended_peaks = false;
# +      collector.coverage(quad);
# +    });
#      experiment.profile = c.profile;
#      ex::Candidate candidate;
# -    experiment.collect_policy(0, candidate.work, candidate, false, false, 0.5, 0.0, 1.0);
# -    out.seams.push_back("paths=" + std::to_string(collector.paths) + " digit_calls=" +
# -                        std::to_string(collector.digit_calls) + " observations=" +
# -                        std::to_string(collector.observation_count()) + " unfinished=" +
# -                        std::to_string(collector.unfinished) + " line_observations=" +
# -                        std::to_string(candidate.observations.size()));
# +    experiment.collect_policy(scan_collector, 0, candidate.work, candidate, false, false, 0.5, 0.0, 1.0);
# +    core::retail_pipeline::with_collector(scan_collector, [&](const auto& collector) {
# +      out.seams.push_back("paths=" + std::to_string(collector.paths) + " digit_calls=" +
# +                          std::to_string(collector.digit_calls) + " observations=" +
# +                          std::to_string(collector.observation_count()) + " unfinished=" +
# +                          std::to_string(collector.unfinished) + " line_observations=" +
# +                          std::to_string(candidate.observations.size()));
# +    });
#    }
#    return out;
#  }
# diff --git a/tests/forms/probe/forms.hpp b/tests/forms/probe/forms.hpp
# index 4a9218d..292f480 100644
# --- a/tests/forms/probe/forms.hpp
# +++ b/tests/forms/probe/forms.hpp
# @@ -71,6 +71,7 @@ struct Lines {
#  struct Outcome {
#    std::string_view configuration;  // the configuration's name
#    bool window_retries = false;     // its region options carry a window mask
# +  bool retail_collector = false;   // its region scanner holds a retail collector
#    std::size_t work_counters = 0;   // counters of its work record
#    std::vector<int> views;          // per view input: -1 accepted, else the error number
#    std::vector<int> scans;          // per region count: -1 scanned, else the error number
# diff --git a/tests/forms/probe/line_memo.cpp b/tests/forms/probe/line_memo.cpp
# index 0a3ab82..80cb546 100644
# --- a/tests/forms/probe/line_memo.cpp
# +++ b/tests/forms/probe/line_memo.cpp
# @@ -33,18 +33,19 @@ void observations(std::string& s, const std::vector<ex::Observation>& list) {
#    }
#  }
#  
# -std::string state(const ex::Experiment& e, const ex::Candidate& c) {
# +std::string state(const ex::ScanCollector& collector, const ex::Candidate& c) {
#    std::string s;
#    observations(s, c.observations);
#    s += counters(ex::work_keys, c.work) + "\n";
# -  const auto& k = e.collector;
# -  for (std::size_t r = 0; r < k.regions.size(); ++r) {
# -    s += "region " + std::to_string(r) + " digits " + std::to_string(k.region_digit_calls[r]) + " peaks " +
# -         std::to_string(k.region_peaks[r]) + "\n";
# -    observations(s, k.regions[r].observations);
# -  }
# -  s += "paths " + std::to_string(k.paths) + " digit_calls " + std::to_string(k.digit_calls) + " peak_requests " +
# -       std::to_string(k.peak_requests) + (k.unfinished ? " unfinished\n" : "\n");
# +  core::retail_pipeline::with_collector(collector, [&](const auto& k) {
# +    for (std::size_t r = 0; r < k.regions.size(); ++r) {
# +      s += "region " + std::to_string(r) + " digits " + std::to_string(k.region_digit_calls[r]) + " peaks " +
# +           std::to_string(k.region_peaks[r]) + "\n";
# +      observations(s, k.regions[r].observations);
# +    }
# +    s += "paths " + std::to_string(k.paths) + " digit_calls " + std::to_string(k.digit_calls) + " peak_requests " +
# +         std::to_string(k.peak_requests) + (k.unfinished ? " unfinished\n" : "\n");
# +  });
#    return s;
#  }
#  
# @@ -68,16 +69,17 @@ LineMemoOutcome QUORVEL_FORMS_NAME(line_memo)(const LineMemoInputs& in) {
#        for (const std::uint64_t axis : {0u, 1u}) segments.push_back({axis, offset, -0.15, 1.15, n, false, false});
#  
#    ex::Experiment kept, fresh;
# -  configure(kept, in.retail_mode);
# -  configure(fresh, in.retail_mode);
# +  ex::ScanCollector kept_collector, fresh_collector;
# +  configure(kept_collector, in.retail_mode);
# +  configure(fresh_collector, in.retail_mode);
#    ex::Candidate a, b;
#    a.quad = b.quad = quad;
#    std::vector<std::vector<float>> decoded;
#    for (const auto& segment : segments) {
# -    kept.retry_segment(*view, *t, segment, a, in.local_signal, true, in.bias);
# +    kept.retry_segment(kept_collector, *view, *t, segment, a, in.local_signal, true, in.bias);
#  
#      // The same steps one by one, every battery decoded afresh.
# -    fresh.collector.coverage(b.quad);
# +    core::retail_pipeline::with_collector(fresh_collector, [&](auto& c) { c.coverage(b.quad); });
#      b.work.paths += 1;
#      b.work.retry_paths += 1;
#      const auto battery = [&] {
# @@ -87,7 +89,7 @@ LineMemoOutcome QUORVEL_FORMS_NAME(line_memo)(const LineMemoInputs& in) {
#                                                            fresh.profile.size() * sizeof(float)) == 0);
#        decoded.push_back(fresh.profile);
#        fresh.forget_lines();
# -      fresh.collect_policy(segment.axis, b.work, b, in.local_signal, in.bias, segment.offset, segment.start,
# +      fresh.collect_policy(fresh_collector, segment.axis, b.work, b, in.local_signal, in.bias, segment.offset, segment.start,
#                             segment.end);
#      };
#      const auto sampled = fresh.sample_segment(*view, *t, segment.axis, segment.samples, true, segment.offset,
# @@ -101,8 +103,8 @@ LineMemoOutcome QUORVEL_FORMS_NAME(line_memo)(const LineMemoInputs& in) {
#      if (fresh.normalize_interior(b.work, segment.start, segment.end)) battery();
#    }
#    out.batteries = decoded.size();
# -  out.kept = state(kept, a) + (a.error ? "error\n" : "");
# -  out.fresh = state(fresh, b) + (b.error ? "error\n" : "");
# +  out.kept = state(kept_collector, a) + (a.error ? "error\n" : "");
# +  out.fresh = state(fresh_collector, b) + (b.error ? "error\n" : "");
#    return out;
#  }
#  
# diff --git a/tests/forms/probe/policy.cpp b/tests/forms/probe/policy.cpp
# index f5b68da..c33372a 100644
# --- a/tests/forms/probe/policy.cpp
# +++ b/tests/forms/probe/policy.cpp
# @@ -160,8 +160,8 @@ PolicyOutcome QUORVEL_FORMS_NAME(policy)(const PolicyInputs& in) {
#      o.switches[core::region_scan::ScanOptions::local_signal_pass] = true;
#      ex::policy::LineCount count{0, d.retry_limit, false};
#      const auto transforms = ex::policy::transforms_of(quads);
# -    ex::policy::discovery_lines(scanner, *image, candidates, transforms, o, count,
# -                                ex::policy::DiscoveryRules{d.gated});
# +    ex::policy::discovery_lines(scanner, scanner.collector, *image, candidates, transforms, o,
# +                                count, ex::policy::DiscoveryRules{d.gated});
#      for (const ex::Candidate& c : candidates)
#        lines.push_back(counters(c.work) + (c.error ? " error" : "") + " lines=" + std::to_string(count.lines));
#    }
# diff --git a/tests/forms/probe/probe.cpp b/tests/forms/probe/probe.cpp
# index 013fd11..dea294e 100644
# --- a/tests/forms/probe/probe.cpp
# +++ b/tests/forms/probe/probe.cpp
# @@ -109,6 +109,7 @@ Outcome QUORVEL_FORMS_NAME(probe)(const Inputs& in) {
#    Outcome out;
#    out.configuration = core::config::name;
#    out.window_retries = has_window_mask<core::region_scan::ScanOptions>;
# +  out.retail_collector = core::config::retail_collector;
#    out.work_counters = core::experiment::work_keys.size();
#    static const std::uint8_t pixels[4096] = {};
#    for (const ViewInput& v : in.views) {
# @@ -236,7 +237,7 @@ Outcome QUORVEL_FORMS_NAME(probe)(const Inputs& in) {
#      std::vector<core::experiment::Candidate> first;
#      if constexpr (core::config::region_first_lines) {
#        core::experiment::ConnectionBudget budget{o.check_budget, o.sample_budget};
# -      first = core::experiment::region_candidates(scanner, *image, regions,
# +      first = core::experiment::region_candidates(scanner, scanner.collector, *image, regions,
#                                                    core::experiment::multi_fixed3, budget);
#      } else {
#        first = scanned->frame.candidates;
# diff --git a/tests/forms/probe/tiered.cpp b/tests/forms/probe/tiered.cpp
# index 42c1cbf..29028cb 100644
# --- a/tests/forms/probe/tiered.cpp
# +++ b/tests/forms/probe/tiered.cpp
# @@ -155,7 +155,8 @@ TieredOutcome QUORVEL_FORMS_NAME(tiered)() {
#      e.forget_lines();
#      e.profile = symbol_profile(n, false);
#      ex::Candidate c;
# -    e.collect_policy(0, c.work, c, false, false, 0.5, -0.15, 1.15);
# +    ex::ScanCollector collector;
# +    e.collect_policy(collector, 0, c.work, c, false, false, 0.5, -0.15, 1.15);
#      out.battery_grid_calls.push_back(c.work.forward_blur_calls);
#    }
#  
# diff --git a/tests/native/battery_checks.hpp b/tests/native/battery_checks.hpp
# index c29484b..be6aff4 100644
# --- a/tests/native/battery_checks.hpp
# +++ b/tests/native/battery_checks.hpp
# @@ -6,20 +6,17 @@
#  #include <cstdint>
#  #include <vector>
#  
# -#include "native-core/region/experiment.hpp"
# +#include "native-core/region/records.hpp"
# +#include "native-core/region/retail_pipeline.hpp"
#  
#  namespace battery_checks {
#  
#  namespace experiment = ::QUORVEL_NATIVE_NS::experiment;
# +namespace retail_pipeline = ::QUORVEL_NATIVE_NS::retail_pipeline;
#  
# -// Mode 4 and above turn on the level passes (short runs, peak passes, extended peaks).
# -inline void configure(experiment::Experiment& e, std::uint32_t mode) {
# -  e.collector.mode = mode;
# -  const bool levels = mode >= 4;
# -  e.collector.short_runs = levels;
# -  e.collector.peak_passes = levels;
# -  e.collector.extended_peaks = levels;
# -  e.collector.reset();
# +// The collector in a retail mode as a scan sets it; nothing in configurations without one.
# +inline void configure(retail_pipeline::ScanCollector& collector, std::uint32_t mode) {
# +  retail_pipeline::with_collector(collector, [&](auto& c) { c.configure(mode); });
#  }
#  
#  inline void expect_same_observations(const std::vector<experiment::Observation>& a,
# diff --git a/tests/native/experiment_test.cpp b/tests/native/experiment_test.cpp
# index 6ac092e..0526a2e 100644
# --- a/tests/native/experiment_test.cpp
# +++ b/tests/native/experiment_test.cpp
# @@ -347,9 +347,10 @@ TEST(InvalidVisual, InvalidStringAloneVetoesNothing) {
#  TEST(Battery, FirstLineSwitchesOff) {
#    const std::string text = "4006381333931";
#    experiment::Experiment e;
# +  experiment::ScanCollector collector;
#    experiment::Candidate cand;
#    e.profile = run_fixture::profile(512, {Symbol{text, 100.0, 3.0}});
# -  e.collect_policy(0, cand.work, cand, false, false, 0.5, -0.15, 1.15);
# +  e.collect_policy(collector, 0, cand.work, cand, false, false, 0.5, -0.15, 1.15);
#    const auto& w = cand.work;
#    EXPECT_EQ(w.bias_paths, 0u);
#    EXPECT_EQ(w.cleanup_paths, 0u);
# @@ -384,9 +385,10 @@ std::vector<float> tight_quiet_zones(const std::string& text) {
#  TEST(Battery, RelaxedOnlyReadIsSecondary) {
#    const std::string text = "4006381333931";
#    experiment::Experiment e;
# +  experiment::ScanCollector collector;
#    experiment::Candidate cand;
#    e.profile = tight_quiet_zones(text);
# -  e.collect_policy(1, cand.work, cand, false, false, 0.25, 0.0, 1.0);
# +  e.collect_policy(collector, 1, cand.work, cand, false, false, 0.25, 0.0, 1.0);
#    ASSERT_EQ(cand.observations.size(), 1u);
#    EXPECT_TRUE(cand.observations[0].secondary);
#    EXPECT_EQ(cand.observations[0].digits, digits_of(text));
# @@ -400,9 +402,10 @@ TEST(Battery, AllPassesOnASegment) {
#    // the clustered-run, ink-spread and local-signal passes counted.
#    const std::string text = "036000291452";
#    experiment::Experiment e;
# +  experiment::ScanCollector collector;
#    experiment::Candidate cand;
#    e.profile = run_fixture::profile(600, {Symbol{text, 120.0, 3.5}});
# -  e.collect_policy(0, cand.work, cand, true, true, 0.5, -0.15, 1.15);
# +  e.collect_policy(collector, 0, cand.work, cand, true, true, 0.5, -0.15, 1.15);
#    const auto& w = cand.work;
#    EXPECT_EQ(w.bias_paths, 1u);
#    EXPECT_EQ(w.cleanup_paths, 1u);
# @@ -427,11 +430,12 @@ TEST(Battery, RenderedSymbolEndToEnd) {
#    const auto t = native::scan::transform(native_test::quad_of(img->quad));
#    ASSERT_TRUE(t);
#    experiment::Experiment e;
# +  experiment::ScanCollector collector;
#    experiment::Candidate cand;
#    for (const double offset : {0.3, 0.5}) {
#      const auto r = e.sample_segment(view, *t, 0, 512, false, offset, -0.15, 1.15, cand.work);
#      ASSERT_TRUE(r && *r);
# -    e.collect_policy(0, cand.work, cand, false, false, offset, -0.15, 1.15);
# +    e.collect_policy(collector, 0, cand.work, cand, false, false, offset, -0.15, 1.15);
#    }
#    EXPECT_EQ(cand.work.samples, 1024u);
#    EXPECT_EQ(cand.work.accepted_paths, 2u);
# @@ -441,7 +445,7 @@ TEST(Battery, RenderedSymbolEndToEnd) {
#    const auto made = e.native_sample(view, *t, 0, native_work, 0.5);
#    ASSERT_TRUE(made && *made);
#    EXPECT_EQ(e.profile.size(), 371u);  // ceil(285 * 1.3)
# -  e.collect_policy(0, cand.work, cand, false, false, 0.5, -0.15, 1.15);
# +  e.collect_policy(collector, 0, cand.work, cand, false, false, 0.5, -0.15, 1.15);
#    EXPECT_EQ(cand.work.accepted_paths, 3u);
#    ASSERT_FALSE(cand.observations.empty());
#    for (const auto& o : cand.observations) {
# @@ -519,9 +523,10 @@ TEST(Battery, ThresholdShiftedPassesOnlyJustShortOfASymbol) {
#        ASSERT_GT(extra, 0u);
#      }
#      experiment::Experiment e;
# +    experiment::ScanCollector collector;
#      experiment::Candidate cand;
#      e.profile = p;
# -    e.collect_policy(0, cand.work, cand, true, false, 0.5, 0.0, 1.0);
# +    e.collect_policy(collector, 0, cand.work, cand, true, false, 0.5, 0.0, 1.0);
#      EXPECT_EQ(cand.work.run_windows, other_windows(p) + (c.shifted ? extra : 0)) << c.n << " " << c.faint;
#      EXPECT_EQ(cand.work.cleanup_paths, 1u);
#      EXPECT_EQ(cand.work.bias_paths, 0u);
# diff --git a/tests/native/line_memo_across_test.cpp b/tests/native/line_memo_across_test.cpp
# index 554c9bb..d694a7f 100644
# --- a/tests/native/line_memo_across_test.cpp
# +++ b/tests/native/line_memo_across_test.cpp
# @@ -52,16 +52,17 @@ TEST(LineMemo, BatteriesOnSamplesOfEarlierSegmentsMatchFreshDecoding) {
#        for (const bool local_signal_pass : {false, true})
#          for (const bool bias_pass : {false, true}) {
#            experiment::Experiment kept, fresh;
# -          configure(kept, mode);
# -          configure(fresh, mode);
# +          experiment::ScanCollector ca, cb;
# +          configure(ca, mode);
# +          configure(cb, mode);
#            experiment::Candidate a, b;
#            a.quad = b.quad = quad;
#            std::vector<std::vector<float>> decoded;  // the samples of every battery, in order
#            for (const auto& segment : segments) {
# -            kept.retry_segment(view, *t, segment, a, local_signal_pass, true, bias_pass);
# +            kept.retry_segment(ca, view, *t, segment, a, local_signal_pass, true, bias_pass);
#  
#              // The same steps one by one, every battery decoded afresh.
# -            fresh.collector.coverage(b.quad);
# +            cb.coverage(b.quad);
#              b.work.paths += 1;
#              b.work.retry_paths += 1;
#              const auto battery = [&] {
# @@ -69,8 +70,8 @@ TEST(LineMemo, BatteriesOnSamplesOfEarlierSegmentsMatchFreshDecoding) {
#                  repeat_seen = repeat_seen || same_samples(decoded[k], fresh.profile);
#                decoded.push_back(fresh.profile);
#                fresh.forget_lines();
# -              fresh.collect_policy(segment.axis, b.work, b, local_signal_pass, bias_pass, segment.offset,
# -                                   segment.start, segment.end);
# +              fresh.collect_policy(cb, segment.axis, b.work, b, local_signal_pass, bias_pass,
# +                                   segment.offset, segment.start, segment.end);
#              };
#              const auto sampled = fresh.sample_segment(view, *t, segment.axis, segment.samples, true, segment.offset,
#                                                        segment.start, segment.end, b.work);
# @@ -84,8 +85,6 @@ TEST(LineMemo, BatteriesOnSamplesOfEarlierSegmentsMatchFreshDecoding) {
#            expect_same_observations(a.observations, b.observations);
#            for (const auto& key : experiment::work_keys)
#              EXPECT_EQ(a.work.*key.field, b.work.*key.field) << key.key << " " << data << " " << mode;
# -          const auto& ca = kept.collector;
# -          const auto& cb = fresh.collector;
#            ASSERT_EQ(ca.regions.size(), cb.regions.size());
#            for (std::size_t r = 0; r < ca.regions.size(); ++r)
#              expect_same_observations(ca.regions[r].observations, cb.regions[r].observations);
# diff --git a/tests/native/line_memo_test.cpp b/tests/native/line_memo_test.cpp
# index ae097bc..889a223 100644
# --- a/tests/native/line_memo_test.cpp
# +++ b/tests/native/line_memo_test.cpp
# @@ -42,26 +42,28 @@ TEST(LineMemo, RepeatedBatteryMatchesFreshDecoding) {
#            const native::multi_scan::Segment segment{0, offset, -0.15, 1.15, n, false, false};
#  
#            experiment::Experiment kept;
# +          experiment::ScanCollector kept_collector;
#            experiment::Candidate a;
#            a.quad = quad;
# -          kept.retry_segment(view, *t, segment, a, local_signal_pass, true, bias_pass);
# +          kept.retry_segment(kept_collector, view, *t, segment, a, local_signal_pass, true, bias_pass);
#  
#            // The same steps one by one.
#            experiment::Experiment fresh;
# +          experiment::ScanCollector collector;
#            experiment::Candidate b;
#            b.quad = quad;
# -          fresh.collector.coverage(b.quad);
# +          collector.coverage(b.quad);
#            b.work.paths += 1;
#            b.work.retry_paths += 1;
#            const auto sampled = fresh.sample_segment(view, *t, 0, n, true, offset, -0.15, 1.15, b.work);
#            ASSERT_TRUE(sampled && *sampled) << n << " " << offset;
# -          fresh.collect_policy(0, b.work, b, local_signal_pass, bias_pass, offset, -0.15, 1.15);
# +          fresh.collect_policy(collector, 0, b.work, b, local_signal_pass, bias_pass, offset, -0.15, 1.15);
#            const std::vector<float> first = fresh.profile;
#            if (fresh.normalize_interior(b.work, -0.15, 1.15)) {
#              unchanged_seen = unchanged_seen ||
#                               (first.size() == fresh.profile.size() &&
#                                std::memcmp(first.data(), fresh.profile.data(), first.size() * sizeof(float)) == 0);
# -            fresh.collect_policy(0, b.work, b, local_signal_pass, bias_pass, offset, -0.15, 1.15);
# +            fresh.collect_policy(collector, 0, b.work, b, local_signal_pass, bias_pass, offset, -0.15, 1.15);
#            }
#  
#            EXPECT_FALSE(a.error);
# diff --git a/tests/native/retail_collector_test.cpp b/tests/native/retail_collector_test.cpp
# index b2298f0..6767350 100644
# --- a/tests/native/retail_collector_test.cpp
# +++ b/tests/native/retail_collector_test.cpp
# @@ -53,12 +53,18 @@ rs::ShortReads set_of(std::vector<rs::ShortRead> reads, std::vector<mp::Interval
#    return s;
#  }
#  
# +// The collector's finish with its anchor lines sampled by a battery of the test's own, as the
# +// region scanner hands its battery.
# +std::string finish(rp::Collector& c, const native::sampling::ImageView& view) {
# +  experiment::Experiment battery;
# +  return c.finish(view, [&](const Quad& quad, std::uint64_t axis, double position) {
# +    return battery.diagnostic_profile(view, quad, axis, true, position);
# +  });
# +}
# +
#  rp::Collector configured(std::uint32_t mode) {
#    rp::Collector c;
# -  c.mode = mode;
# -  const bool levels = mode >= 4;
# -  c.short_runs = c.peak_passes = c.extended_peaks = levels;
# -  c.reset();
# +  c.configure(mode);
#    return c;
#  }
#  
# @@ -71,12 +77,12 @@ constexpr const char* empty_json =
#  TEST(RetailCollector, EmptyScanWritesEveryKey) {
#    const tk::Image blank = tk::Image::blank(64, 64);
#    rp::Collector c = configured(15);
# -  EXPECT_EQ(c.finish(native_test::view_of(blank)), empty_json);
# +  EXPECT_EQ(finish(c, native_test::view_of(blank)), empty_json);
#    // Everything counted comes back to zero with the next reset.
#    c.coverage(rect(0, 0, 10, 10));
#    c.append(set_of({ean8_read(1, 30)}, {}, 3), 0, 64, 0.5, 0.0, 1.0);
#    c.reset();
# -  EXPECT_EQ(c.finish(native_test::view_of(blank)), empty_json);
# +  EXPECT_EQ(finish(c, native_test::view_of(blank)), empty_json);
#  }
#  
#  TEST(RetailCollector, ModesWithoutShortSymbolsOnlyCount) {
# @@ -360,7 +366,7 @@ TEST(RetailFinish, BoxOrder) {
#      c.coverage(quads[i]);
#      c.append(set_of({}, {}, calls[i]), 0, 64, 0.5, 0, 1);
#    }
# -  const std::string json = c.finish(native_test::view_of(white));
# +  const std::string json = finish(c, native_test::view_of(white));
#    const auto j = nlohmann::json::parse(json);
#    EXPECT_EQ(j["recoveryBoxes"], 3);
#    ASSERT_EQ(c.regions.size(), 7u);
# @@ -394,14 +400,14 @@ TEST(RetailFinish, BoxesSkipped) {
#        c.append(set_of({}, {}, 1), 0, 64, 0.5, 0, 1);
#      }
#      if (k.quads.empty()) c.coverage(rect(10, 10, 90, 60));
# -    const auto j = nlohmann::json::parse(c.finish(native_test::view_of(white)));
# +    const auto j = nlohmann::json::parse(finish(c, native_test::view_of(white)));
#      EXPECT_EQ(j["recoveryBoxes"], k.boxes) << k.what;
#    }
#    // A box at the border: the rows start at column 0.
#    rp::Collector c = configured(15);
#    c.coverage(rect(-20, 10, 100, 90));
#    c.append(set_of({}, {}, 1), 0, 64, 0.5, 0, 1);
# -  c.finish(native_test::view_of(white));
# +  finish(c, native_test::view_of(white));
#    ASSERT_EQ(c.regions.size(), 2u);
#    EXPECT_EQ(c.regions[1].quad, rect(0, 10, 100, 90));
#  }
# @@ -433,34 +439,35 @@ TEST(RetailFinish, OnlyEan8GivesAnchors) {
#      auto r = ean8_read(0, 511);
#      r.kind = kind;
#      c.append(set_of({r}), 0, 512, 0.5, -0.15, 1.15);
# -    const auto j = nlohmann::json::parse(c.finish(view));
# +    const auto j = nlohmann::json::parse(finish(c, view));
#      EXPECT_EQ(j["recoveryBoxes"], 0);
#      EXPECT_EQ(j["recoveryPaths"], kind == 4 ? 8 : 0) << kind;
#    }
#  }
#  
#  // Lines of a rendered EAN-8 through the scanner's own sampling and decoder battery.
# -void scan_lines(experiment::Experiment& e, const tk::Image& image, const Quad& quad) {
# +void scan_lines(experiment::Experiment& e, rp::Collector& collector, const tk::Image& image,
# +                const Quad& quad) {
#    const auto view = native_test::view_of(image);
#    const auto t = native::scan::transform(quad);
#    ASSERT_TRUE(t);
# -  e.collector.coverage(quad);
# +  collector.coverage(quad);
#    experiment::Candidate cand;
#    cand.quad = quad;
#    for (const double offset : {0.3, 0.4, 0.5, 0.6, 0.7}) {
#      const auto r = e.sample_segment(view, *t, 0, 512, false, offset, -0.15, 1.15, cand.work);
#      ASSERT_TRUE(r && *r);
# -    e.collect_policy(0, cand.work, cand, false, false, offset, -0.15, 1.15);
# +    e.collect_policy(collector, 0, cand.work, cand, false, false, offset, -0.15, 1.15);
#    }
#  }
#  
#  TEST(RetailFinish, RenderedEan8) {
#    const Scene s = ean8_scene();
#    experiment::Experiment e;
# -  e.collector = configured(15);
# -  scan_lines(e, s.image, s.quad);
# -  EXPECT_GT(e.collector.paths, 0u);
# -  const std::string json = e.collector.finish(native_test::view_of(s.image));
# +  rp::Collector collector = configured(15);
# +  scan_lines(e, collector, s.image, s.quad);
# +  EXPECT_GT(collector.paths, 0u);
# +  const std::string json = finish(collector, native_test::view_of(s.image));
#    const auto j = nlohmann::json::parse(json);
#    ASSERT_EQ(j["barcodes"].size(), 1u) << json;
#    const auto& b = j["barcodes"][0];
# @@ -476,11 +483,11 @@ TEST(RetailFinish, RenderedEan8) {
#    const double w = (q.corners[1].x - q.corners[0].x) * 95.0 / 67.0;
#    const double mid = (q.corners[0].x + q.corners[1].x) / 2.0;
#    experiment::Experiment again;
# -  again.collector = configured(15);
# -  scan_lines(again, s.image, s.quad);
# -  again.collector.known_barcodes.push_back(
# +  rp::Collector again_collector = configured(15);
# +  scan_lines(again, again_collector, s.image, s.quad);
# +  again_collector.known_barcodes.push_back(
#        rect(mid - w / 2, q.corners[0].y - 5, mid + w / 2, q.corners[2].y + 5));
# -  const auto k = nlohmann::json::parse(again.collector.finish(native_test::view_of(s.image)));
# +  const auto k = nlohmann::json::parse(finish(again_collector, native_test::view_of(s.image)));
#    EXPECT_TRUE(k["barcodes"].empty());
#    EXPECT_EQ(k["protectionRejects"], 1);
#  }
# diff --git a/tests/native/scan_policy_test.cpp b/tests/native/scan_policy_test.cpp
# index 62ba6cf..dafddd7 100644
# --- a/tests/native/scan_policy_test.cpp
# +++ b/tests/native/scan_policy_test.cpp
# @@ -71,8 +71,9 @@ TEST(InitialCandidate, UprightEan13ReadsOnTheThreeAcrossLines) {
#    const tk::Image img = ean("400638133393", 3);
#    const Quad quad = quad_of(img.quad);
#    experiment::Experiment e;
# +  experiment::ScanCollector collector;
#    experiment::ConnectionBudget budget{200'000, 2'000'000};
# -  const auto c = experiment::initial_candidate(e, view_of(img), quad, 7, budget);
# +  const auto c = experiment::initial_candidate(e, collector, view_of(img), quad, 7, budget);
#    EXPECT_FALSE(c.error);
#    EXPECT_EQ(c.index, 7u);
#    EXPECT_EQ(c.work.paths, 6u);
# @@ -107,9 +108,10 @@ TEST(InitialCandidate, UprightEan13ReadsOnTheThreeAcrossLines) {
#  TEST(InitialCandidate, BlankAndDegenerateRegions) {
#    const tk::Image blank = tk::Image::blank(200, 100, 200);
#    experiment::Experiment e;
# +  experiment::ScanCollector collector;
#    experiment::ConnectionBudget budget{1000, 1000};
#    const Quad q{{Point{10, 10}, Point{190, 10}, Point{190, 90}, Point{10, 90}}};
# -  const auto c = experiment::initial_candidate(e, view_of(blank), q, 0, budget);
# +  const auto c = experiment::initial_candidate(e, collector, view_of(blank), q, 0, budget);
#    EXPECT_FALSE(c.error);
#    EXPECT_EQ(c.work.paths, 6u);
#    EXPECT_EQ(c.work.samples, 3072u);
# @@ -119,7 +121,7 @@ TEST(InitialCandidate, BlankAndDegenerateRegions) {
#    EXPECT_EQ(budget.checks, 1000u);
#  
#    const Quad collinear{{Point{10, 10}, Point{100, 10}, Point{190, 10}, Point{10, 90}}};
# -  const auto d = experiment::initial_candidate(e, view_of(blank), collinear, 3, budget);
# +  const auto d = experiment::initial_candidate(e, collector, view_of(blank), collinear, 3, budget);
#    EXPECT_TRUE(d.error);
#    EXPECT_EQ(d.index, 3u);
#    EXPECT_TRUE(d.observations.empty());
# @@ -179,7 +181,7 @@ TEST(ScanPolicy, LineLimits) {
#  
#    auto o = front_end_options(~0ull);
#    o.path_limit = 0;
# -  const auto none = s.scan_policy(view_of(img), two, o);
# +  const auto none = s.scan_policy(s.collector, view_of(img), two, o);
#    ASSERT_TRUE(none);
#    for (const auto& c : *none) {
#      EXPECT_EQ(c.work.discovery_paths, 0u);
# @@ -191,7 +193,7 @@ TEST(ScanPolicy, LineLimits) {
#  
#    o = front_end_options(~0ull);
#    o.retry_limit = 3;
# -  const auto three = s.scan_policy(view_of(img), two, o);
# +  const auto three = s.scan_policy(s.collector, view_of(img), two, o);
#    ASSERT_TRUE(three);
#    // Pass 0 for both, pass 1 for the first; the rest only counts as pending.
#    EXPECT_EQ((*three)[0].work.discovery_paths, 2u);
# diff --git a/tests/structure/region_families.sh b/tests/structure/region_families.sh
# new file mode 100755
# index 0000000..547f276
# --- /dev/null
# +++ b/tests/structure/region_families.sh
# @@ -0,0 +1,53 @@
# +#!/usr/bin/env bash
# +# The region scanner's families include only the records and the families beneath them
# +# (docs/structure.md, "Inside region/"): in particular no assembly, reconciliation or retail
# +# file reaches back into the battery. Lists every include that breaks it.
# +set -euo pipefail
# +region="$1/native-core/region"
# +
# +family() {
# +  case "$1" in
# +    records.hpp) echo records ;;
# +    assembly*) echo assembly ;;
# +    multi_scan* | verified_coverage.* | association.*) echo plans ;;
# +    invalid_visual.*) echo veto ;;
# +    frame* | identity.* | pattern_residual.*) echo reconciliation ;;
# +    region_json.*) echo json ;;
# +    retail_*) echo retail ;;
# +    experiment*) echo battery ;;
# +    region_scan.*) echo entry ;;
# +    *) echo unknown ;;
# +  esac
# +}
# +
# +# What each family may include from region/ besides itself.
# +allowed() {
# +  case "$1" in
# +    records) echo "" ;;
# +    assembly | plans | veto | reconciliation) echo "records" ;;
# +    json) echo "records reconciliation" ;;
# +    retail) echo "records assembly reconciliation json" ;;
# +    battery) echo "records assembly plans veto retail" ;;
# +    entry) echo "records battery reconciliation retail" ;;
# +  esac
# +}
# +
# +status=0
# +for path in "$region"/*; do
# +  file=$(basename "$path")
# +  own=$(family "$file")
# +  if [ "$own" = unknown ]; then
# +    echo "$file: in no family of region/"
# +    status=1
# +    continue
# +  fi
# +  for included in $(sed -n 's|^#include "native-core/region/\([^"]*\)".*|\1|p' "$path"); do
# +    other=$(family "$included")
# +    [ "$other" = "$own" ] && continue
# +    if ! [[ " $(allowed "$own") " == *" $other "* ]]; then
# +      echo "$file ($own) includes $included ($other)"
# +      status=1
# +    fi
# +  done
# +done
# +exit $status
