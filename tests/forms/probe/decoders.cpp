// One configuration's decoder probe: compiled once per native configuration (see
// tests/CMakeLists.txt), under the entry name decoders_<configuration>.
#include "native-core/decoders/ean.hpp"
#include "native-core/decoders/ean_blur.hpp"
#include "native-core/decoders/extrema_runs.hpp"
#include "native-core/decoders/local_signal.hpp"
#include "native-core/decoders/multi_profile.hpp"
#include "native-core/decoders/profile.hpp"
#include "native-core/decoders/run_ean.hpp"
#include "native-core/decoders/run_profile.hpp"
#include "native-core/decoders/transition.hpp"
#include "native-core/line_scanners/row_scan.hpp"

#include <concepts>
#include <cstdio>
#include <span>

#include "tests/forms/probe/decoders.hpp"
#include "tests/forms/probe/forms.hpp"

namespace quorvel_forms {
namespace {

namespace core = QUORVEL_NATIVE_NS;
namespace mp = core::multi_profile;

// Append-only builder whose methods return the object, so calls chain. A key writes a space, the
// name and '='; a value ends with a comma: key("mode").num(1u) appends " mode=1,". A key with no
// values after it stays visible, which is how empty lists and missing results show up.
struct Text {
  std::string s;
  Text& key(std::string_view k) {
    s += ' ';
    s += k;
    s += '=';
    return *this;
  }
  // Hexadecimal output loses nothing, and widening a float to double is exact, so two values print
  // alike only if they are equal, with 0 and -0 kept apart. The constraints on the two overloads
  // are disjoint; a scoped enum matches neither and needs a cast first.
  template <std::floating_point F>
  Text& num(F v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a,", static_cast<double>(v));
    s += buf;
    return *this;
  }
  // Values go through an unsigned 64-bit type, so a negative one prints wrapped: -1 becomes
  // 18446744073709551615.
  template <std::integral I>
  Text& num(I v) {
    s += std::to_string(static_cast<unsigned long long>(v));
    s += ',';
    return *this;
  }
  template <class Digits>
  Text& digits(const Digits& d) {
    for (const auto x : d) s += char('0' + x);
    s += ',';
    return *this;
  }
  Text& error(core::profile::Error e) {
    s += core::profile::name(e);
    s += ',';
    return *this;
  }
};

// Shared by the profile decoders' results below. Evidence carries its valid flag as a sixth value,
// while reads have none; the section keys keep the two lists distinguishable when one is empty.
void reads(Text& t, const mp::Reads& r) {
  t.key("evidence");
  for (const auto& e : r.evidence)
    t.num(e.start).num(e.end).num(e.error).num(e.margin).digits(e.digits).num(e.valid ? 1ull
                                                                                      : 0ull);
  t.key("reads");
  for (const auto& e : r.reads)
    t.num(e.start).num(e.end).num(e.error).num(e.margin).digits(e.digits);
  t.key("conflicts");
  for (const auto& e : r.conflict_intervals) t.num(e.start).num(e.end);
  t.key("counters")
      .num(r.run_windows)
      .num(r.quiet_pass)
      .num(r.guard_pass)
      .num(r.bias_model_pass)
      .num(r.bias_guard_pass)
      .num(r.run_decoder_calls)
      .num(r.conflicts)
      .num(r.evidence_capped ? 1ull : 0ull)
      .num(r.truncated ? 1ull : 0ull);
}

// Callers name Position explicitly, because it cannot be deduced when a vector is passed where a
// span is expected. Integer positions are written as doubles, exact up to 2^53.
template <class Position>
void runs(Text& t, std::span<const mp::Run<Position>> list) {
  t.key("runs");
  for (const auto& r : list)
    t.num(static_cast<double>(r.start)).num(static_cast<double>(r.end)).num(r.dark ? 1ull : 0ull);
}

std::string modules_text(std::span<const float> m) {
  Text t;
  // The same modules are decoded under a loose pair of limits, a stricter one, and a negative
  // error limit that no error of zero or more can meet. Status, error and digits are written for
  // each, so results of a rejected decode are compared too.
  for (const auto& [max_error, min_margin] :
       {std::pair{0.1f, 0.02f}, std::pair{0.05f, 0.1f}, std::pair{-0.1f, 0.0f}}) {
    const auto d = core::ean::decode(m, max_error, min_margin);
    t.key("decode").num(d.status).num(d.error).num(d.margin).num(d.guard_error).digits(d.digits);
  }
  const auto b = core::ean::blurred::decode_blurred(m);
  t.key("blurred")
      .num(b.status)
      .num(b.error)
      .num(b.margin)
      .num(b.guard_error)
      .digits(b.digits)
      .num(b.sigma)
      .num(b.level_gap)
      .num(b.parity_margin);
  // The guard positions and digit windows below index the modules directly, so shorter inputs stop
  // after the two whole-symbol decodes.
  if (m.size() >= 95) {
    std::array<float, 7> guards{};
    for (std::size_t i = 0; i < 7; ++i) guards[i] = m[core::ean::blurred::guard_sample_modules[i]];
    for (unsigned level = 0; level < core::ean::blurred::level_count; ++level) {
      const auto g = core::ean::blurred::guard_fit(guards, level);
      t.key("guard").num(g.fits ? 1ull : 0ull).num(g.residual);
      for (unsigned set = 0; set < 3; ++set) {
        // Sets 0 and 1 are tried on the first digit of the left half, at module 3 after the start
        // guard; set 2 on the first digit of the right half, at module 50: 3 guard modules, 6
        // digits of 7 and 5 centre modules.
        const auto f = core::ean::blurred::blurred_digit(
            std::span<const float, 7>(m.data() + (set == 2 ? 50 : 3), 7), level, set);
        t.key("digit").num(f.error).num(f.margin).num(f.digit);
      }
    }
  }
  return t.s;
}

std::string grid_text(std::span<const float> p) {
  Text t;
  core::profile::DecodeStats stats;
  const auto r = core::profile::decode_fixed(p, stats);
  t.key("grid");
  // Three outcomes are told apart: an error, a profile examined without a read ("none,"), and a
  // read, reached through the result and then the optional inside it. The statistics follow in
  // each case.
  if (!r) {
    t.error(r.error());
  } else if (!*r) {
    t.s += "none,";
  } else {
    const auto& g = **r;
    t.num(g.error).num(g.margin).num(g.start).num(g.end).digits(g.digits).num(g.reversed ? 1ull
                                                                                         : 0ull);
  }
  t.key("stats")
      .num(stats.profile_boundary_pairs)
      .num(stats.profile_digit_hypotheses)
      .num(stats.forward_blur_windows)
      .num(stats.forward_blur_model_attempts)
      .num(stats.forward_blur_accepted_windows)
      .num(stats.forward_blur_conflicts);
  for (const auto& i : stats.conflict_intervals) t.num(i.start).num(i.end);
  // A second decoder on the same profile. Finding nothing leaves " run=" with no value, unlike the
  // "none," of the grid.
  const auto run = core::run_profile::decode(p);
  t.key("run");
  if (!run) {
    t.error(run.error());
  } else if (*run) {
    t.num((*run)->start)
        .num((*run)->end)
        .num((*run)->error)
        .num((*run)->margin)
        .digits((*run)->digits);
  }
  return t.s;
}

std::string widths_text(std::span<const float> w) {
  Text t;
  t.key("visual");
  if (const auto v = core::run_ean::decode_visual_evidence(w))
    t.num(v->error).num(v->margin).digits(v->digits);
  t.key("bias");
  if (const auto b = core::run_ean::guard_bias_widths(w))
    for (const float x : *b) t.num(x);
  // The digits the row scanner takes from these widths: through the checked decode where
  // the configuration has it, else its own check digit test.
  t.key("checked");
  // Since this function is not a template, the branch not taken is still compiled: both decode and
  // decode_visual_evidence must exist in each configuration, whichever the constant selects.
  if constexpr (core::config::row_scan_checked_decode) {
    if (const auto d = core::run_ean::decode(w)) t.digits(*d);
  } else {
    const auto v = core::run_ean::decode_visual_evidence(w);
    // Evidence whose check digit fails leaves the key empty, like widths with no evidence.
    if (v && core::ean::check_digit_holds(v->digits)) t.digits(v->digits);
  }
  return t.s;
}

std::string rows_text(const Raster& r) {
  Text t;
  const auto view =
      core::sampling::ImageView::create(r.data, r.length, r.width, r.height, r.channels, r.stride);
  if (!view) return "view error";
  // One scanner serves mode 0 and then mode 1, so whatever it keeps between scans is part of the
  // result; swapping the modes or making a scanner per mode could change the texts.
  core::row_scan::Scanner scanner;
  for (const std::uint32_t mode : {0u, 1u}) {
    const auto reads = scanner.scan_mode(*view, mode);
    t.key("mode").num(mode);
    // A failed scan writes no line counts or reads, and the next mode is still tried.
    if (!reads) {
      t.s += "error,";
      continue;
    }
    t.key("lines").num(scanner.lines_examined()).num(scanner.windows_decoded());
    t.num(scanner.reads_full() ? 1ull : 0ull);
    for (const auto& read : *reads) {
      t.key("read").num(read.axis).num(read.first_line).num(read.last_line).num(read.lines);
      t.num(read.start).num(read.end).num(read.decoded ? 1ull : 0ull).digits(read.digits);
      t.num(read.confirmed ? 1ull : 0ull).digits(read.confirmed_digits);
    }
  }
  return t.s;
}

std::string profile_text(std::span<const float> p) {
  Text t;
  std::vector<mp::IntegerRun> list;
  // Fills the list of runs that the position and clustered decoders reuse. A refused profile ends
  // here with the error's name, so the validated entry points below get only accepted profiles.
  const auto sampled = mp::sample_runs(p, 64, list);
  t.key("sample");
  if (!sampled) {
    t.error(sampled.error());
    return t.s;
  }
  runs<std::uint64_t>(t, list);
  for (const bool bias : {false, true}) {
    for (const bool relaxed : {false, true}) {
      t.key("positions");
      reads(t, mp::decode_positions_mode<std::uint64_t>(list, 64, bias, relaxed));
    }
    // Kept for the clustered decoder further down, which receives a pointer to these reads, or
    // null if this decode failed.
    const auto mode = mp::decode_mode(p, 64, bias);
    t.key("mode");
    if (mode) reads(t, *mode);

    // New for each bias setting, so nothing carries over from the other one. The decode fills it,
    // and its contents are printed even when no result comes back.
    core::local_signal::Scratch s;
    const auto local = core::local_signal::decode_reusing_validated(p, 64, bias, s);
    t.key("local");
    if (local) reads(t, *local);
    t.key("normalised");
    for (const float v : s.local_profile) t.num(v);
    runs<std::uint64_t>(t, s.integer_runs);
    runs<double>(t, s.real_runs);
    t.key("extrema")
        .num(s.extrema_examined)
        .num(s.extrema_decoder_calls)
        .num(s.extrema_calls ? 1ull : 0ull)
        .num(s.extrema_capped ? 1ull : 0ull)
        .num(s.extrema_ambiguous ? 1ull : 0ull);
    for (const auto& e : s.extrema) t.num(e.position).num(e.maximum ? 1ull : 0ull);
    runs<double>(t, s.extremum_runs);
    // Works on what the local decode left in the scratch, so it has to come after that call. The
    // avoided-call count is printed only after this step.
    const auto relaxed = core::local_signal::prepared_short(s, 64, bias);
    t.key("relaxed");
    reads(t, relaxed);
    t.key("avoided").num(s.redundant_decode_calls_avoided).num(s.identical_runs ? 1ull : 0ull);

    const auto clustered =
        core::transition::decode_clustered_runs(p, 64, mode ? &*mode : nullptr, list);
    t.key("clustered")
        .num(clustered.cleanup_examined)
        .num(clustered.cleanup_removed_runs)
        .num(clustered.cleanup_pixels);
    reads(t, clustered.reads);
  }
  return t.s;
}

}  // namespace

// Each input adds exactly one text, errors included, so index i of an output list belongs to input
// i; the images' texts go to rows.
DecoderOutcome QUORVEL_FORMS_NAME(decoders)(const DecoderInputs& in) {
  DecoderOutcome out;
  out.configuration = core::config::name;
  for (const auto& m : in.modules) out.modules.push_back(modules_text(m));
  for (const auto& p : in.grids) out.grids.push_back(grid_text(p));
  for (const auto& w : in.widths) out.widths.push_back(widths_text(w));
  for (const auto& p : in.profiles) out.profiles.push_back(profile_text(p));
  for (const auto& r : in.images) out.rows.push_back(rows_text(r));
  return out;
}

}  // namespace quorvel_forms
