// One configuration's collector probe: compiled once per native configuration (see
// tests/CMakeLists.txt), under the entry name collector_<configuration>.
#include <cmath>
#include <type_traits>

#include "native-core/region/records.hpp"
#include "native-core/region/region_scan.hpp"
#include "native-core/region/retail_pipeline.hpp"
#include "native-core/image/scan.hpp"

#include "tests/forms/probe/collector.hpp"
#include "tests/forms/probe/steps.hpp"

namespace quorvel_forms {
namespace {

namespace core = QUORVEL_NATIVE_NS;
namespace rp = core::retail_pipeline;
namespace rs = core::multi_profile::retail_short;

// The finish's anchor lines through the scanner's battery, as the scanner's own finish takes them.
template <class Scanner>
rp::Collector::LineSampler anchor_lines(Scanner& scanner, const core::sampling::ImageView& view) {
  // Scanner and view are captured by reference, so both must outlive the returned sampler.
  return [&scanner, &view](const core::Quad& quad, std::uint64_t axis, double position) {
    return scanner.diagnostic_profile(view, quad, axis, true, position);
  };
}

// Corners run (x0,y0), (x1,y0), (x1,y1), (x0,y1), around the outline, so neighbours in the list
// share an edge.
core::Quad rect(double x0, double y0, double x1, double y1) {
  return core::Quad{{core::Point{x0, y0}, core::Point{x1, y0}, core::Point{x1, y1}, core::Point{x0, y1}}};
}

// The options the recovery stage scans its probes with; every window retried where the
// options carry a window mask.
core::region_scan::ScanOptions probe_options() {
  core::region_scan::ScanOptions o;
  // The generic lambda makes the options type dependent, so the assignment is discarded where
  // there is no window_mask. Written directly in this ordinary function, the member access would
  // be checked in every configuration and fail to compile.
  [](auto& options) {
    if constexpr (has_window_mask<std::remove_reference_t<decltype(options)>>) options.window_mask = ~std::uint64_t{0};
  }(o);
  o.path_limit = 64;
  o.retry_limit = 64;
  o.check_budget = 200'000;
  o.sample_budget = 2'000'000;
  o.plan_limit = 1024;
  o.switches = {true, true, true, true, false};
  return o;
}

// The current index is checked against region_peaks before use, so a collector with no entry for
// it reports 0 item peaks instead of reading past the end.
template <class Collector>
CollectorState state_of(const Collector& c) {
  CollectorState s;
  s.items = c.regions.size();
  s.current = c.current;
  s.observations = c.observation_count();
  s.paths = c.paths;
  s.digit_calls = c.digit_calls;
  s.peak_requests = c.peak_requests;
  s.peak_unique = c.peak_unique;
  s.item_peaks = c.current < c.region_peaks.size() ? c.region_peaks[c.current] : 0;
  s.unfinished = c.unfinished;
  return s;
}

// The digits 96385074 carry a correct EAN-8 check digit: 3*(9+3+5+7) + (6+8+0) = 86, and 4 brings
// it to 90.
rs::ShortRead ean8_read(double start, double end) {
  rs::ShortRead r;
  r.digits = {9, 6, 3, 8, 5, 0, 7, 4};
  r.start = start;
  r.end = end;
  r.kind = rs::ean8;
  r.error = 0.05f;
  r.margin = 0.2f;
  return r;
}

// The corners go start, end, end, start, which folds the polygon into a segment without height.
// The tag takes the first of the 13 digits, four zeros follow, and the last eight are those of
// ean8_read.
core::experiment::Detection detection(core::Point start, core::Point end, std::uint8_t tag) {
  core::experiment::Detection d;
  d.polygon.corners = {start, end, end, start};
  d.support = 3;
  d.digits = {tag, 0, 0, 0, 0, 9, 6, 3, 8, 5, 0, 7, 4};
  return d;
}

// The probe through the scanner that holds the collector: a template, so that a configuration
// without a collector (whose scanner holds none) compiles it without running it.
template <class Scanner>
CollectorOutcome probe_collector(const CollectorInputs& in) {
  CollectorOutcome out;
  out.configuration = core::config::name;

  for (const ShortScanCase& k : in.scans) {
    ShortScan s;
    const auto view = core::sampling::ImageView::create(k.image.data, k.image.length, k.image.width,
                                                        k.image.height, k.image.channels, k.image.stride);
    Scanner scanner;
    if (view && scanner.retail_configure(k.mode)) {
      const core::Quad region = quad_of(k.region);
      auto scanned = scanner.scan(*view, std::span(&region, 1), probe_options());
      if (scanned) {
        s.scanned = true;
        // The scan's own barcodes are replaced by this single read, and this has to happen before
        // retail_finish, which receives the changed result.
        if (k.read_polygon) {
          core::frame::Barcode read;
          read.polygon = quad_of(*k.read_polygon);
          read.support = k.read_support;
          read.digits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
          scanned->frame.barcodes = {read};
        }
        s.retail = scanner.retail_finish(*view, *scanned);
      }
      // Read after the finish, so its effects on the collector are included. When the scan fails,
      // the counts are still taken while scanned stays false.
      const auto& c = scanner.collector;
      s.items = c.regions.size();
      s.observations = c.observation_count();
      s.paths = c.paths;
      s.peak_requests = c.peak_requests;
      s.protected_polygons = c.known_barcodes.size();
    }
    // Pushed even when the view or the mode was refused, so results stay aligned with in.scans by
    // index.
    out.scans.push_back(std::move(s));
  }

  const auto view = core::sampling::ImageView::create(in.image.data, in.image.length, in.image.width,
                                                      in.image.height, in.image.channels, in.image.stride);
  // The cases below share this one image; without a view the outcome holds only the configuration
  // and the scans.
  if (!view) return out;
  const core::Quad quad = quad_of(in.quad);
  const std::span<const float> profile(in.profile);
  const core::multi_profile::Reads no_reads;

  // Modes without short symbols: every hook returns at once and there is no retail JSON.
  for (const std::uint32_t mode : {1u, 3u}) {
    Scanner scanner;
    if (!scanner.retail_configure(mode)) continue;
    auto& c = scanner.collector;
    c.coverage(quad);
    c.peaks(profile, profile.size(), no_reads, 0, 0.5, -0.15, 1.15);
    c.local(scanner.local_signal, no_reads, 0, profile.size(), 0.5, -0.15, 1.15);
    out.inert.push_back(state_of(c));
    out.inert_finish.push_back(scanner.retail_finish(*view, core::region_scan::ScanResult{}));
  }

  // Items by exact quad.
  {
    Scanner scanner;
    if (scanner.retail_configure(15)) {
      auto& c = scanner.collector;
      c.coverage(quad);
      out.coverage.push_back(state_of(c));
      // The same quad again: comparing this state with the one before shows whether a repeat adds
      // an item.
      c.coverage(quad);
      out.coverage.push_back(state_of(c));
      // Moves one coordinate per step from the original quad: i = 0 is x of corner 0, i = 1 its y,
      // and i = 7 is y of corner 3. The eight quads therefore differ from the original and from
      // each other.
      for (std::size_t i = 0; i < 8; ++i) {
        core::Quad other = quad;
        double& v = i % 2 == 0 ? other.corners[i / 2].x : other.corners[i / 2].y;
        v += 0.25;
        c.coverage(other);
        out.coverage.push_back(state_of(c));
      }
      // Back to the first quad after eight others, to record which item becomes current when it is
      // not the latest one. This is the eleventh state in the list.
      c.coverage(quad);
      out.coverage.push_back(state_of(c));
    }
  }

  // Peak passes of one item.
  {
    Scanner scanner;
    if (scanner.retail_configure(15)) {
      auto& c = scanner.collector;
      c.coverage(quad);
      // The offsets run from 1/40 = 0.025 to 33/40 = 0.825 without repeating, so no pass has the
      // same line as an earlier one. A state after every pass shows at which one a count stops
      // rising.
      for (int i = 0; i < 33; ++i) {
        c.peaks(profile, profile.size(), no_reads, 0, (i + 1) / 40.0, -0.15, 1.15);
        out.peaks.push_back(state_of(c));
      }
    }
  }

  // The observation cap of an item.
  {
    Scanner scanner;
    if (scanner.retail_configure(15)) {
      auto& c = scanner.collector;
      c.coverage(core::Quad{});
      // Read i covers 4i to 4i + 2, leaving a gap of 2 before the next, so no two overlap. The
      // last, i = 512, ends at 2050, within the 4096 samples passed to append.
      for (int i = 0; i < 513; ++i) {
        rs::ShortReads set;
        set.reads.push_back(ean8_read(4.0 * i, 4.0 * i + 2.0));
        c.append(std::move(set), 0, 4096, 0.5, 0.0, 1.0);
        // Index 511 is the 512th append and 512 the 513th, so state and JSON are kept on both
        // sides of that step. The first finish runs on a collector that is then appended to again.
        if (i >= 511) {
          out.capped.push_back(state_of(c));
          out.capped_json.push_back(c.finish(*view, anchor_lines(scanner, *view)));
        }
      }
    }
  }

  // Without items, and freshly configured.
  {
    Scanner scanner;
    if (scanner.retail_configure(15)) {
      // Taken before anything is collected; "none" marks a finish that returned no JSON, as
      // distinct from one that returned text.
      out.empty_json = scanner.retail_finish(*view, core::region_scan::ScanResult{}).value_or("none");
      // No coverage call comes first, so both appends arrive while there is no item. One brings a
      // read with its digit calls on axis 0, the other digit calls alone on axis 1.
      auto& c = scanner.collector;
      rs::ShortReads first;
      first.reads.push_back(ean8_read(10, 60));
      first.digit_calls = 3;
      c.append(std::move(first), 0, 100, 0.5, 0.0, 1.0);
      rs::ShortReads second;
      second.digit_calls = 4;
      c.append(std::move(second), 1, 100, 0.5, 0.0, 1.0);
      out.itemless_json = c.finish(*view, anchor_lines(scanner, *view));
    }
  }

  // An item that counted digit calls but assembled nothing.
  {
    Scanner scanner;
    if (scanner.retail_configure(15)) {
      auto& c = scanner.collector;
      c.coverage(quad);
      rs::ShortReads tried;
      tried.digit_calls = 5;
      c.append(std::move(tried), 0, 512, 0.5, -0.15, 1.15);
      out.unread_json = c.finish(*view, anchor_lines(scanner, *view));
    }
  }

  // The protection step: a polygon of 95 one-pixel modules, 40 pixels tall.
  {
    // This collector stands alone, without a scanner or a configured mode; the known polygon is
    // all it is given.
    rp::Collector c;
    c.known_barcodes.push_back(rect(0, 0, 95, 40));
    const core::Point a{14, 20}, b{81, 20};  // 67 modules of one pixel along the middle
    constexpr double pi = 3.14159265358979323846;
    // Turns the same 67-pixel segment by 20 degrees about its centre (47.5, 20), using half its
    // length, 33.5. The ends land near (16.0, 8.5) and (79.0, 31.5), still inside the 95 by 40
    // polygon.
    const double t = 20.0 * pi / 180.0, h = 33.5;
    const core::Point ta{47.5 - h * std::cos(t), 20 - h * std::sin(t)}, tb{47.5 + h * std::cos(t), 20 + h * std::sin(t)};
    // Three variations: level with tag 14, tilted with tag 14, level with tag 18. Each goes in a
    // list of its own, so the recorded size is 1 if it was kept and 0 if it was removed.
    for (const auto& d : {detection(a, b, 14), detection(ta, tb, 14), detection(a, b, 18)}) {
      std::vector<core::experiment::Detection> list{d};
      rp::retain_segments(list, c);
      out.retained.push_back(list.size());
    }
  }
  return out;
}

}  // namespace

CollectorOutcome QUORVEL_FORMS_NAME(collector)(const CollectorInputs& in) {
  // This function is not a template, so RegionScanner must be a known name even where the branch
  // is discarded. Such a configuration returns its name and otherwise default results.
  if constexpr (core::config::retail_collector) {
    return probe_collector<core::region_scan::RegionScanner>(in);
  } else {
    CollectorOutcome out;
    out.configuration = core::config::name;
    return out;
  }
}

}  // namespace quorvel_forms
