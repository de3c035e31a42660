// One configuration's probe: compiled once per native configuration (see tests/CMakeLists.txt),
// under the entry name probe_<configuration>.
#include "native-core/region/region_json.hpp"
#include "native-core/region/region_scan.hpp"
#include "native-core/image/scan.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <span>

#include "tests/forms/probe/forms.hpp"
#include "tests/forms/probe/steps.hpp"

namespace quorvel_forms {

namespace {

namespace core = QUORVEL_NATIVE_NS;

// Expects the characters 0 to 9 and does not check them. A text that is too short leaves zeros at
// the end, and characters past the last digit are ignored.
core::experiment::Digits digits_of(std::string_view text) {
  core::experiment::Digits d{};
  for (std::size_t i = 0; i < d.size() && i < text.size(); ++i)
    d[i] = static_cast<std::uint8_t>(text[i] - '0');
  return d;
}

// The discovery counters, where the record has them.
void set_discovery(core::experiment::WorkCounters& work, std::uint64_t max_run_count,
                   std::uint64_t skipped) {
  // The fields are named only inside a generic lambda, so this compiles for a record without them.
  core::experiment::with_discovery(work, [&](auto& w) {
    w.max_run_count = max_run_count;
    w.structural_retry_skipped = skipped;
  });
}

// Counters set by name, the same in every configuration.
core::experiment::WorkCounters some_work() {
  // The values all differ, so two counters written under each other's name would change the text.
  core::experiment::WorkCounters w;
  w.paths = 1;
  w.samples = 2;
  w.forward_blur_conflicts = 58;
  w.redundant_decode_calls_avoided = 61;
  w.extrema_decoder_calls = 66;
  w.selected_retry_limit = 67;
  set_discovery(w, 59, 60);
  return w;
}

// Builds three candidates that differ in kind: one with a detection and a pending retry, one
// failed with a corner that is not a number, and one that has nothing but discovery counters.
core::frame::Frame some_frame() {
  core::frame::Frame f;
  core::experiment::Candidate a;
  a.index = 0;
  a.quad = quad_of({12, 12.5, 40, 12, 40, 30, 12, 30});
  a.observations.resize(2);
  a.work.retry_paths_pending = 1;
  core::experiment::Detection d;
  d.polygon = a.quad;
  d.support = 3;
  d.digits = digits_of("4006381333931");
  a.detections.push_back(d);
  core::experiment::Candidate b;
  // Indices 0, 3 and 4 differ from the positions 0, 1 and 2, so a writer that mixes up the two
  // gives another text.
  b.index = 3;
  b.quad = quad_of({0, 0, 1, 1, 2, 2, std::nan(""), 3});
  b.error = true;
  b.observations.resize(1);
  core::experiment::Candidate c;
  c.index = 4;
  c.quad = quad_of({0, 0, 10, 0, 10, 10, 0, 10});
  set_discovery(c.work, 9, 5);  // not a reason to be unfinished
  f.candidates = {a, b, c};
  core::frame::Barcode bc;
  bc.polygon = a.quad;
  bc.support = 3;
  bc.axis = 0;
  bc.digits = d.digits;
  // These are candidate indices, not positions: 3 names the failed candidate, second in the list.
  bc.candidate_indices = {0, 3};
  f.barcodes.push_back(bc);
  f.comparisons = 7;
  f.truncated = true;
  f.optional_identity_deferred = 2;
  return f;
}

}  // namespace

// Fills the outcome in a fixed order with a single scanner, which goes through the region counts,
// the retail modes, the limit sets and at last the line cases. The scanner keeps its retail
// setting between these parts, so moving one of them can change what a later one starts from.
Outcome QUORVEL_FORMS_NAME(probe)(const Inputs& in) {
  Outcome out;
  out.configuration = core::config::name;
  out.window_retries = has_window_mask<core::region_scan::ScanOptions>;
  out.retail_collector = core::config::retail_collector;
  out.work_counters = core::experiment::work_keys.size();
  static const std::uint8_t pixels[4096] = {};
  for (const ViewInput& v : in.views) {
    auto view = core::sampling::ImageView::create(pixels, v.length, v.width, v.height, v.channels,
                                                  v.stride);
    // Only whether the view is accepted counts; it is dropped without being scanned.
    out.views.push_back(view ? -1 : static_cast<int>(view.error()));
  }
  // 64 rows with a stride of 64 use exactly the 4096 bytes of the blank image.
  auto view = core::sampling::ImageView::create(pixels, 4096, 64, 64, 1, 64);
  core::region_scan::RegionScanner scanner;
  core::region_scan::ScanOptions options;
  options.plan_limit = 1024;
  // One quad more than a scan may take, so that the last count below goes past the limit. All are
  // default quads.
  const std::vector<core::Quad> quads(core::region_scan::max_regions + 1);
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, core::region_scan::max_regions,
                        core::region_scan::max_regions + 1}) {
    auto scanned = scanner.scan(*view, std::span(quads).first(n), options);
    out.scans.push_back(scanned ? -1 : static_cast<int>(scanned.error()));
    if (n == core::region_scan::max_regions && scanned)
      for (const auto& c : scanned->frame.candidates) out.indices.push_back(c.index);
    // The JSON is kept for the single region only, and the indices for the largest count only.
    if (n == 1 && scanned) out.frame_json = core::region_json::frame_json(scanned->frame);
  }
  const core::region_scan::ScanResult empty;
  // Odd modes from 1 to 15, eight in all. A refused mode still adds an entry, so entry i belongs
  // to mode 2i + 1.
  for (std::uint32_t mode = 1; mode <= 15; mode += 2) {
    if (!scanner.retail_configure(mode)) {
      out.retail.push_back("refused");
      continue;
    }
    out.retail.push_back(scanner.retail_finish(*view, empty));
  }

  // Image side.
  for (const Corners& c : in.quads) {
    auto t = core::scan::transform(quad_of(c));
    std::string s;
    if (!t) {
      s = "error " + std::to_string(static_cast<int>(t.error()));
    } else {
      for (double m : t->m) s += hex(m);
    }
    out.transforms.push_back(s);
  }
  for (const auto& m : in.matrices) {
    auto t = core::sampling::Transform::create(m);
    out.matrices.push_back(t ? -1 : static_cast<int>(t.error()));
  }
  // One transform serves all images. If it is refused, each pair of image and path gets "no
  // image", and the list keeps its length of images times paths.
  const auto sampler_transform = core::scan::transform(quad_of(in.sampler_quad));
  core::sampling::Sampler sampler;
  for (const Raster& r : in.sampler_images) {
    auto image = view_of(r);
    for (const PathInput& p : in.paths) {
      if (!image || !sampler_transform) {
        out.profiles.push_back("no image");
        continue;
      }
      // The result has two layers: an error, or a success that may hold no profile. Hence the two
      // dereferences before the samples are read.
      auto sampled =
          sampler.sample(*image, *sampler_transform, {p.axis, p.offset, p.bow, p.margin});
      std::string s;
      if (!sampled) {
        s = "error " + std::to_string(static_cast<int>(sampled.error()));
      } else if (!*sampled) {
        s = "none";
      } else {
        for (float v : **sampled) s += hex(v);
      }
      out.profiles.push_back(s);
    }
  }
  // Taken by value: contrast_bounds gets a copy it may change, while the input list stays as it
  // was.
  for (std::vector<float> values : in.bounds) {
    const auto [lo, hi] = core::sampling::contrast_bounds(values);
    out.bounds.push_back(hex(lo) + hex(hi));
  }

  // Options and retail modes.
  for (const Limits& l : in.limits) {
    // Starts from default options each time, so that a limit from the set before cannot stay
    // behind. The order is that of Limits.
    core::region_scan::ScanOptions o;
    o.path_limit = l[0];
    o.retry_limit = l[1];
    o.check_budget = l[2];
    o.sample_budget = l[3];
    o.plan_limit = l[4];
    const core::Quad q = quad_of({1, 1, 60, 1, 60, 60, 1, 60});
    auto scanned = scanner.scan(*view, std::span(&q, 1), o);
    out.limits.push_back(scanned ? -1 : static_cast<int>(scanned.error()));
  }
  for (std::uint32_t mode = 0; mode <= 16; ++mode) {
    auto configured = scanner.retail_configure(mode);
    out.configure.push_back(configured ? -1 : static_cast<int>(configured.error()));
    // Added for accepted modes only, so this list can be shorter than `configure`; its entry k
    // belongs to the k-th mode marked -1 there.
    if (configured) out.levels.push_back(scanner.retail_levels());
  }

  // Writers.
  for (double r : in.reals) out.reals.push_back(core::region_json::finite_json(r));
  // Besides plain numbers the corners hold a very small value, a negative zero, a very large value
  // and one that is no number, each a different case for the number writer.
  out.coverage = core::region_json::coverage_json(
      quad_of({12, 12.5, 0.00001, -0.0, 1e20, 3, std::nan(""), 2}));
  const core::frame::Frame frame = some_frame();
  out.detections = core::region_json::detection_objects(frame.candidates[0].detections);
  out.barcodes = core::region_json::barcode_objects(frame.barcodes);
  out.work = core::region_json::work(some_work());
  out.frame = core::region_json::frame_json(frame);

  // First lines through the scan.
  core::region_scan::ScanOptions o;
  o.path_limit = 64;
  o.retry_limit = 64;
  o.check_budget = 200'000;
  o.sample_budget = 2'000'000;
  o.plan_limit = 1024;
  for (const LineCase& lc : in.lines) {
    // The three lists are added before any check, so a refused image or scan leaves them empty and
    // the case index still fits.
    std::vector<Lines>& case_lines = out.lines.emplace_back();
    auto& failed = out.failed.emplace_back();
    auto& details = out.error_details.emplace_back();
    auto image = view_of(lc.image);
    if (!image) continue;
    std::vector<core::Quad> regions;
    for (const Corners& c : lc.regions) regions.push_back(quad_of(c));
    auto scanned = scanner.scan(*image, regions, o);
    if (!scanned) continue;
    for (const auto& f : scanned->failed) failed.emplace_back(f.index, f.geometry_valid);
    for (const auto& c : scanned->frame.candidates) {
      const std::string object = core::region_json::candidate_object(c);
      const std::size_t at = object.find("\"error_detail\":");
      // The key with its quotes and colon is 15 characters long, so the value starts at at + 15
      // and runs to the next comma. With the key at 10 and a comma at 29, four characters are
      // taken from 25, such as null. The key must be present, and a value with a comma in it would
      // be cut there.
      details.push_back(object.substr(at + 15, object.find(',', at) - at - 15));
    }
    // The first lines alone: the per-region step where the configuration has one (the scan
    // goes on to discovery and planned lines), else the scan's candidates.
    std::vector<core::experiment::Candidate> first;
    // This function is no template, so the branch not taken is still checked by the compiler: the
    // names in both must exist in every configuration.
    if constexpr (core::config::forms::experiment_first_lines_region) {
      // Made anew for each line case and shared by its regions, so checks and samples spent on one
      // region are gone for the next.
      core::experiment::ConnectionBudget budget{o.check_budget, o.sample_budget};
      first = core::experiment::region_candidates(scanner, scanner.collector, *image, regions,
                                                  core::experiment::multi_fixed3, budget);
    } else {
      first = scanned->frame.candidates;
    }
    for (const core::experiment::Candidate& c : first) {
      Lines l;
      l.paths = c.work.paths;
      l.samples = c.work.samples;
      l.low_contrast = c.work.low_contrast;
      // Only the number of observations is kept, while the detections are compared in full.
      l.observations = c.observations.size();
      l.error = c.error;
      l.detections = core::region_json::detection_objects(c.detections);
      case_lines.push_back(l);
    }
  }
  return out;
}

}  // namespace quorvel_forms
