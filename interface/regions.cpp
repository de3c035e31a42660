// The regions_ exports: per-thread sessions over the native localisation (stripe detector and
// shear refinement) and the native region scanner. Sessions live in a registry private to the
// calling thread, so no call takes a lock; the registry is freed with its sessions when the
// thread ends. Compiled per tier, against the tier's native configuration.
#include "quorvel_regions.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json_text.hpp"
#include "interface/boundary.hpp"
#include "interface/regions.hpp"
#include "native-core/native.hpp"
#include "native-core/region/region_json.hpp"
#include "native-core/region/region_scan.hpp"
#include "native-core/image/sampling.hpp"
#include "native-core/localizers/shear.hpp"
#include "native-core/localizers/stripes.hpp"
#include "scanner/secondary_pass.hpp"

namespace native = barcode_research_core;

namespace quorvel_regions {

namespace {

using quorvel_c::OutOfMemory;

constexpr std::uint64_t max_footprint = 134'217'728;
constexpr std::size_t quad_values = native::region_scan::max_regions * 8;  // 512
constexpr std::size_t max_sessions = 4;
constexpr std::uint32_t last_handle = 0xFFFFFFFFu;  // never issued
constexpr std::uint64_t max_refined = 8;
constexpr std::uint32_t max_mode = 63;

struct State {
  bool prepared = false;
  std::uint64_t width = 0, height = 0, channels = 0, stride = 0;
  native::region_scan::RegionScanner scanner;
  std::vector<std::uint8_t> input;
  std::vector<double> quads;
  std::string output;

  std::expected<native::sampling::ImageView, native::sampling::Error> view() const {
    return native::sampling::ImageView::create(input.data(), input.size(), width, height, channels, stride);
  }
};

// Whether this thread's registry is still to be made, in use, or already torn down. A plain
// byte with constant initialisation and no destructor, so it stays readable while the thread's
// other thread-local objects are destroyed, after the registry itself is gone.
enum class Lifetime : std::uint8_t { unused, alive, destroyed };
thread_local Lifetime lifetime = Lifetime::unused;

struct Registry {
  std::map<std::uint32_t, std::unique_ptr<State>> sessions;
  std::uint32_t next = 1;
  // A call in progress on this thread (only a signal handler or thread-exit code can start
  // another one meanwhile): 0 free, > 0 shared holders, -1 held exclusively.
  int borrow = 0;

  ~Registry() {
    lifetime = Lifetime::destroyed;
    sessions.clear();
  }
};

// The calling thread's registry, made on the first call (which registers its destructor for
// thread exit); null once it has been torn down.
Registry* thread_registry() {
  if (lifetime == Lifetime::destroyed) return nullptr;
  thread_local Registry instance;
  lifetime = Lifetime::alive;
  return &instance;
}

// Holds the registry for one call. A registry that is gone, or held in a way that excludes
// this call, is seen as having no sessions.
class Borrow {
 public:
  explicit Borrow(bool exclusive) : registry_(thread_registry()), exclusive_(exclusive) {
    if (registry_ == nullptr) return;
    if (registry_->borrow < 0 || (exclusive && registry_->borrow > 0)) {
      registry_ = nullptr;
      return;
    }
    registry_->borrow = exclusive ? -1 : registry_->borrow + 1;
  }
  ~Borrow() {
    if (registry_ == nullptr) return;
    registry_->borrow = exclusive_ ? 0 : registry_->borrow - 1;
  }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;

  Registry* registry() const { return registry_; }
  State* find(std::uint32_t handle) const {
    if (registry_ == nullptr) return nullptr;
    const auto it = registry_->sessions.find(handle);
    return it == registry_->sessions.end() ? nullptr : it->second.get();
  }

 private:
  Registry* registry_;
  bool exclusive_;
};

// Runs body in the fault boundary: no exception reaches the host.
template <typename Fault, typename Body>
Fault guarded(Fault fault, Body&& body) noexcept {
  return quorvel_c::boundary<OutOfMemory::is_fault>(fault, body);
}

// The footprint width x channels + stride x (height - 1), or nothing when the geometry is
// invalid or the footprint exceeds the limit.
std::optional<std::uint64_t> footprint(std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                                       std::uint64_t stride) {
  if (width == 0 || height == 0) return std::nullopt;
  if (channels != 1 && channels != 3 && channels != 4) return std::nullopt;
  std::uint64_t row = 0, rows = 0, total = 0;
  if (__builtin_mul_overflow(width, channels, &row) || row > stride) return std::nullopt;
  if (__builtin_mul_overflow(height - 1, stride, &rows)) return std::nullopt;
  if (__builtin_add_overflow(row, rows, &total) || total > max_footprint) return std::nullopt;
  return total;
}

void append_polygon(std::string& out, const native::Quad& quad) {
  out += '[';
  for (std::size_t c = 0; c < 4; ++c) {
    if (c > 0) out += ", ";
    out += '[';
    quorvel::json_text::append_float_form(out, quad.corners[c].x);
    out += ", ";
    quorvel::json_text::append_float_form(out, quad.corners[c].y);
    out += ']';
  }
  out += ']';
}

// Configurations without window retries have no region mask: every region is scanned alike.
template <typename Options>
void set_region_mask(Options& options, std::uint64_t mask) {
  if constexpr (requires { options.window_mask; }) options.window_mask = mask;
}

int32_t scan(std::uint32_t handle, std::uint64_t count, std::uint32_t mode, const std::array<std::uint64_t, 5>& budgets,
             std::uint64_t mask) {
  // A fault inside the region scanner is its failure.
  return guarded(int32_t{5}, [&]() -> int32_t {
    Borrow borrow(true);
    State* s = borrow.find(handle);
    if (s == nullptr) return 1;
    s->output.clear();
    if (!s->prepared) return 4;
    if (count > native::region_scan::max_regions || mode > max_mode) return 5;

    native::region_scan::ScanOptions options;
    set_region_mask(options, mask);
    options.path_limit = budgets[0];
    options.retry_limit = budgets[1];
    options.check_budget = budgets[2];
    options.sample_budget = budgets[3];
    options.plan_limit = budgets[4];
    options.unbounded = (mode & 32u) != 0;
    for (std::size_t i = 0; i < options.switches.size(); ++i) options.switches[i] = ((mode >> i) & 1u) != 0;

    const auto image = s->view();
    if (!image) return 6;

    std::array<native::Quad, native::region_scan::max_regions> regions{};
    for (std::size_t k = 0; k < count; ++k)
      for (std::size_t c = 0; c < 4; ++c) regions[k].corners[c] = {s->quads[8 * k + 2 * c], s->quads[8 * k + 2 * c + 1]};

    const std::span<const native::Quad> quads(regions.data(), count);
    // Configurations without a retail collector write the frame alone: nothing to reset
    // before the scan, no short-code pass after it.
    native::retail_pipeline::with_collector(s->scanner.collector, [](auto& c) { c.reset(); });
    const auto result = s->scanner.scan(*image, quads, options);
    if (!result) return 5;
    std::string out = native::region_json::frame_json(result->frame);
    if constexpr (native::config::retail_collector) {
      // Known barcodes (support above 2) go to the collector before its report is written;
      // nothing happens unless the mask asks for EAN-8 or UPC-E.
      if (const auto retail = s->scanner.retail_finish(*image, *result)) {
        out.pop_back();  // the frame object's closing brace
        out += ",\"retail\":";
        out += *retail;
        out += '}';
      }
    }
    s->output = std::move(out);
    return 0;
  });
}

}  // namespace

std::string localisation_json(const native::stripes::Result& result, std::span<const native::stripes::Proposal> refined,
                              std::uint64_t examined, const SecondaryProposals* secondary) {
  const std::uint64_t n = result.proposals.size();
  std::string out = "{\"proposals\":[";
  bool first = true;
  auto proposal = [&](const native::stripes::Proposal& p) {
    if (!first) out += ',';
    first = false;
    out += "{\"polygon\":";
    append_polygon(out, p.quad);
    out += ",\"text\":\"\",\"score\":";
    quorvel::json_text::append_plain(out, p.score);
    out += '}';
  };
  for (const auto& p : result.proposals) proposal(p);
  for (const auto& p : refined) proposal(p);
  if (secondary != nullptr)
    for (const auto& p : secondary->appended) proposal(p);
  const std::uint64_t secondary_omitted = secondary != nullptr ? secondary->omitted : 0;
  const bool secondary_limited = secondary != nullptr && (secondary->limited || secondary_omitted > 0);
  out += "],\"omitted\":";
  out += std::to_string(result.omitted + (n - examined) + secondary_omitted);
  out += ",\"workLimited\":";
  out += examined < n || result.work_limited || secondary_limited ? "true" : "false";
  out += ",\"trace\":{";
  for (std::size_t i = 0; i < native::stripes::counter::count; ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += native::stripes::trace_names[i];
    out += "\":";
    out += std::to_string(result.trace[i]);
  }
  out += ",\"shearExamined\":";
  out += std::to_string(examined);
  out += ",\"shearAdded\":";
  out += std::to_string(refined.size());
  out += ",\"shearUnexamined\":";
  out += std::to_string(n - examined);
  if (secondary != nullptr) {
    out += ",\"secondaryProposals\":";
    out += std::to_string(secondary->proposals);
    out += ",\"secondaryAdded\":";
    out += std::to_string(secondary->appended.size());
    out += ",\"secondaryOmitted\":";
    out += std::to_string(secondary_omitted);
  }
  out += "}}";
  return out;
}

}  // namespace quorvel_regions

using namespace quorvel_regions;

extern "C" {

int32_t regions_version(void) { return 1; }
int32_t regions_completion_supported(void) __attribute__((alias("regions_version")));

uint32_t regions_new(void) {
  return guarded(uint32_t{0}, []() -> uint32_t {
    Borrow borrow(true);
    Registry* r = borrow.registry();
    if (r == nullptr || r->sessions.size() >= max_sessions || r->next == last_handle) return 0;
    auto state = std::make_unique<State>();
    const std::uint32_t handle = r->next;
    r->sessions.emplace(handle, std::move(state));
    ++r->next;
    return handle;
  });
}

int32_t regions_prepare(uint32_t handle, uint64_t width, uint64_t height, uint64_t channels, uint64_t stride) {
  // What can fail here besides the checks is allocation.
  return guarded(int32_t{3}, [&]() -> int32_t {
    Borrow borrow(true);
    State* s = borrow.find(handle);
    if (s == nullptr) return 1;
    s->prepared = false;
    s->output.clear();
    const auto bytes = footprint(width, height, channels, stride);
    if (!bytes) return 2;
    try {
      s->input.reserve(*bytes);
      s->quads.reserve(quad_values);
    } catch (const std::bad_alloc&) {
      return 3;
    }
    // Within the old length the bytes stay; beyond it they are zero.
    s->input.resize(*bytes);
    s->quads.assign(quad_values, 0.0);
    s->width = width;
    s->height = height;
    s->channels = channels;
    s->stride = stride;
    s->prepared = true;
    return 0;
  });
}

uint8_t* regions_input_ptr(uint32_t handle) {
  return guarded(static_cast<uint8_t*>(nullptr), [&]() -> uint8_t* {
    Borrow borrow(false);
    State* s = borrow.find(handle);
    return s != nullptr && s->prepared ? s->input.data() : nullptr;
  });
}

uint64_t regions_input_len(uint32_t handle) {
  return guarded(uint64_t{0}, [&]() -> uint64_t {
    Borrow borrow(false);
    State* s = borrow.find(handle);
    return s != nullptr && s->prepared ? s->input.size() : 0;
  });
}

double* regions_quads_ptr(uint32_t handle) {
  return guarded(static_cast<double*>(nullptr), [&]() -> double* {
    Borrow borrow(false);
    State* s = borrow.find(handle);
    return s != nullptr && s->prepared ? s->quads.data() : nullptr;
  });
}

int32_t regions_localize(uint32_t handle, uint64_t max) {
  // A fault inside the detector or the refinement is a detector failure.
  return guarded(int32_t{6}, [&]() -> int32_t {
    Borrow borrow(true);
    State* s = borrow.find(handle);
    if (s == nullptr) return 1;
    s->output.clear();
    if (max > max_refined) return 5;
    if (!s->prepared) return 4;
    const auto image = s->view();
    if (!image) return 6;
    const auto result = native::stripes::detect_grid(*image);
    if (!result) return 6;
    const std::uint64_t examined = std::min<std::uint64_t>(max, result->proposals.size());
    std::vector<native::stripes::Proposal> refined;
    for (std::uint64_t i = 0; i < examined; ++i)
      if (auto p = native::shear::refine(*image, result->proposals[i].quad)) refined.push_back(*p);
    if constexpr (quorvel::tier::secondary_stripe_pass) {
      // Large images: the secondary detection, whatever the limit; its failure only limits.
      std::vector<native::stripes::Proposal> appended;
      const auto terms = quorvel::secondary_pass::run(
          *image, appended, [&](const native::Quad& q) { return native::shear::refine(*image, q); });
      const SecondaryProposals secondary{appended, terms.proposals, terms.omitted, terms.limited};
      s->output = localisation_json(*result, refined, examined, &secondary);
    } else {
      s->output = localisation_json(*result, refined, examined);
    }
    return 0;
  });
}

int32_t regions_scan(uint32_t handle, uint64_t count, uint32_t mode, uint64_t b1, uint64_t b2, uint64_t b3,
                     uint64_t b4, uint64_t b5) {
  return scan(handle, count, mode, {b1, b2, b3, b4, b5}, ~std::uint64_t{0});
}

int32_t regions_scan_mask(uint32_t handle, uint64_t count, uint32_t mode, uint64_t b1, uint64_t b2, uint64_t b3,
                          uint64_t b4, uint64_t b5, uint32_t low, uint32_t high) {
  return scan(handle, count, mode, {b1, b2, b3, b4, b5}, region_mask(low, high));
}

int32_t regions_retail(uint32_t handle, uint32_t mask, uint32_t level) {
  return guarded(int32_t{1}, [&]() -> int32_t {
    Borrow borrow(true);
    State* s = borrow.find(handle);
    if (s == nullptr) return 1;
    if ((mask & 1u) == 0 || mask > 15u || level > 3u) return 5;
    native::retail_pipeline::with_collector(s->scanner.collector, [&](auto& c) {
      c.mode = mask;
      c.short_runs = level >= 1;
      c.peak_passes = level >= 2;
      c.extended_peaks = level == 3;
    });
    return 0;
  });
}

const uint8_t* regions_output_ptr(uint32_t handle) {
  return guarded(static_cast<const uint8_t*>(nullptr), [&]() -> const uint8_t* {
    Borrow borrow(false);
    State* s = borrow.find(handle);
    return s != nullptr ? reinterpret_cast<const uint8_t*>(s->output.data()) : nullptr;
  });
}

uint64_t regions_output_len(uint32_t handle) {
  return guarded(uint64_t{0}, [&]() -> uint64_t {
    Borrow borrow(false);
    State* s = borrow.find(handle);
    return s != nullptr ? s->output.size() : 0;
  });
}

int32_t regions_destroy(uint32_t handle) {
  return guarded(int32_t{1}, [&]() -> int32_t {
    Borrow borrow(true);
    Registry* r = borrow.registry();
    if (r == nullptr) return 1;
    const auto it = r->sessions.find(handle);
    if (it == r->sessions.end()) return 1;
    // Taken out of the map before it is freed, so the map never names a dying session.
    std::unique_ptr<State> state = std::move(it->second);
    r->sessions.erase(it);
    state.reset();
    return 0;
  });
}

}  // extern "C"
