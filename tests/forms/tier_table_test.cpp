// The tier table (tiers/table.hpp) in full, written out once: every front-end constant of the
// four tiers, every switch of the five native configurations as compiled (the switches that
// forms bring included) and the forms each manifest names. A value that changes here changes
// a tier on purpose.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/forms/probe/switches.hpp"
#include "tiers/table.hpp"

namespace quorvel_forms {
SwitchesOutcome switches_low();
SwitchesOutcome switches_medium();
SwitchesOutcome switches_high();
SwitchesOutcome switches_very_high();
SwitchesOutcome switches_recovery();
}  // namespace quorvel_forms

namespace tier_table_test {

namespace {

using namespace quorvel::tiers;

// The columns of the native tables, in the order of tiers::Native.
const std::array<std::string_view, 5> configurations = {"low", "medium", "high", "very_high",
                                                        "recovery"};

template <std::size_t N>
struct Row {
  std::string_view name;
  std::array<std::uint64_t, N> values;
};

// Each tier with the native configuration its manifest names (NATIVE): its own.
constexpr Native native_of(Tier t) {
  switch (t) {
    case Tier::low: return Native::low;
    case Tier::medium: return Native::medium;
    case Tier::high: return Native::high;
    case Tier::very_high: return Native::very_high;
  }
  return Native::medium;
}
template <Tier t>
using FrontEnd = Constants<t, native_of(t)>;

// Every cell of the table against the columns given, named by its row and column.
template <std::size_t N>
void expect_table(const std::array<std::string_view, N>& names, const std::vector<Row<N>>& table,
                  const std::array<std::vector<std::uint64_t>, N>& columns) {
  for (std::size_t c = 0; c < N; ++c) {
    ASSERT_EQ(columns[c].size(), table.size()) << names[c];
    for (std::size_t r = 0; r < table.size(); ++r)
      EXPECT_EQ(columns[c][r], table[r].values[c]) << table[r].name << " in " << names[c];
  }
}

template <Tier t>
std::vector<std::uint64_t> front_end_values() {
  using c = FrontEnd<t>;
  return {static_cast<std::uint64_t>(c::code), c::has_recovery_stage, c::linear_effort,
          c::other_effort, c::other_effort_with_qr, c::native_retail_pass, c::search_windows,
          c::refined_proposals, c::max_candidates, c::recovery_probes_per_cell,
          c::secondary_stripe_pass};
}

// clang-format off
TEST(TierTable, FrontEndConstants) {
  const std::array<std::string_view, 4> names = {"low", "medium", "high", "very-high"};
  const std::vector<Row<4>> table = {
      //                            low  medium  high  very-high
      {"code",                     {0,   1,      2,    3}},
      {"has_recovery_stage",       {0,   1,      1,    1}},
      {"linear_effort",            {0,   1,      2,    2}},
      {"other_effort",             {1,   1,      1,    1}},
      {"other_effort_with_qr",     {0,   1,      2,    3}},
      {"native_retail_pass",       {0,   1,      0,    0}},
      {"search_windows",           {0,   1,      1,    1}},
      {"refined_proposals",        {0,   1,      4,    1}},
      {"max_candidates",           {32,  32,     32,   63}},
      {"recovery_probes_per_cell", {0,   1,      2,    2}},
      {"secondary_stripe_pass",    {0,   0,      0,    1}},
  };
  const std::array<std::string_view, 4> mode = {
      FrontEnd<Tier::low>::name, FrontEnd<Tier::medium>::name, FrontEnd<Tier::high>::name,
      FrontEnd<Tier::very_high>::name};
  const std::array<std::vector<std::uint64_t>, 4> columns = {
      front_end_values<Tier::low>(), front_end_values<Tier::medium>(),
      front_end_values<Tier::high>(), front_end_values<Tier::very_high>()};
  EXPECT_EQ(mode, names);
  expect_table(names, table, columns);
}

TEST(TierTable, NativeSwitchesAsCompiled) {
  const std::vector<Row<5>> table = {
      //                                      low  medium  high  very_high  recovery
      {"stripe_sqrt_magnitudes",             {0,   0,      0,    1,         0}},
      {"stripe_sparse_gradient",             {1,   0,      0,    0,         1}},
      {"variable_profile_max",               {0,   0,      384,  1536,      0}},
      {"window_retries",                     {0,   1,      1,    1,         0}},
      {"retail_collector",                   {1,   1,      0,    0,         1}},
      {"first_lines_per_axis",               {3,   3,      5,    5,         3}},
      {"interior_single_precision",          {1,   0,      1,    1,         1}},
      {"short_block_clears_union",           {1,   0,      0,    0,         1}},
      {"assembly_close_compares_every_read", {1,   0,      1,    1,         1}},
      {"assembly_fallback_total_order",      {1,   0,      1,    1,         1}},
      {"reconcile_arbitration",              {0,   0,      0,    1,         0}},
      {"identity_cache",                     {0,   0,      0,    1,         0}},
      {"reconcile_probe_fails_when_spent",   {1,   0,      0,    0,         1}},
      // Brought by the forms the manifests name.
      {"row_scan_checked_decode",            {1,   0,      1,    0,         0}},
      {"consensus_evidence",                 {0,   0,      1,    1,         0}},
      {"discovery_counters",                 {1,   0,      0,    1,         1}},
      {"rescue_counters",                    {0,   0,      0,    1,         0}},
      {"selected_retry_limits",              {1,   1,      0,    0,         1}},
  };
  using namespace quorvel_forms;
  const std::array<SwitchesOutcome, 5> compiled = {switches_low(), switches_medium(), switches_high(),
                                                   switches_very_high(), switches_recovery()};
  std::array<std::vector<std::uint64_t>, 5> columns;
  for (std::size_t c = 0; c < compiled.size(); ++c) {
    EXPECT_EQ(compiled[c].configuration, configurations[c]);
    std::vector<std::string_view> rows;
    for (const auto& [name, value] : compiled[c].switches) {
      rows.push_back(name);
      columns[c].push_back(value);
    }
    std::vector<std::string_view> expected_rows;
    for (const Row<5>& row : table) expected_rows.push_back(row.name);
    EXPECT_EQ(rows, expected_rows) << configurations[c];
  }
  expect_table(configurations, table, columns);
}
// clang-format on

template <Native c>
std::vector<std::uint64_t> forms_taken() {
  using f = Forms<c>;
  return {f::profile_length, f::run_ean_decode_check_digit, f::stripes_secondary_bilinear,
          f::assembly_inner_consensus, f::experiment_first_lines_region,
          f::experiment_scan_policy_discovery_gated, f::experiment_scan_policy_path_limited,
          f::experiment_scan_policy_phase_rescue, f::retail_collector_finish_subset};
}

// clang-format off
// The forms each manifest names, which the switches above read: medium is every routine's base
// form, low the recovery configuration's forms and the row scanner's checked decode.
TEST(TierTable, FormsOfTheManifests) {
  const std::vector<Row<5>> table = {
      //                                                 low  medium  high  very_high  recovery
      {"decoders/profile=length",                       {0,   0,      1,    1,         0}},
      {"decoders/run_ean_decode=check_digit",           {1,   0,      1,    0,         0}},
      {"localizers/stripes_secondary=bilinear",         {0,   0,      0,    1,         0}},
      {"region/assembly_inner=consensus",               {0,   0,      1,    1,         0}},
      {"region/experiment_first_lines=region",          {1,   0,      0,    0,         1}},
      {"region/experiment_scan_policy=discovery_gated", {1,   0,      0,    0,         1}},
      {"region/experiment_scan_policy=path_limited",    {0,   0,      1,    0,         0}},
      {"region/experiment_scan_policy=phase_rescue",    {0,   0,      0,    1,         0}},
      {"region/retail_collector_finish=subset",         {1,   0,      0,    0,         1}},
  };
  const std::array<std::vector<std::uint64_t>, 5> columns = {
      forms_taken<Native::low>(), forms_taken<Native::medium>(), forms_taken<Native::high>(),
      forms_taken<Native::very_high>(), forms_taken<Native::recovery>()};
  expect_table(configurations, table, columns);
}
// clang-format on

}  // namespace

}  // namespace tier_table_test
