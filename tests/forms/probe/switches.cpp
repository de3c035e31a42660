// One configuration's switch values, under the entry name switches_<configuration>.
#include "native-core/native.hpp"

#include "tests/forms/probe/forms.hpp"
#include "tests/forms/probe/switches.hpp"

namespace quorvel_forms {

// Pairs the constants of the configuration this probe is compiled against with their names, giving
// plain data that can be compared across configurations without naming their types.
SwitchesOutcome QUORVEL_FORMS_NAME(switches)() {
  using config = QUORVEL_NATIVE_NS::config;
  SwitchesOutcome out;
  out.configuration = config::name;
  // Names and constants are matched by hand, so a new switch shows up only once it has a row here,
  // placed in the table's order. The values widen to 64 bits: true becomes 1, while
  // variable_profile_max keeps its number. The names are string literals, so the views stay valid
  // after the return.
  out.switches = {
      {"stripe_sqrt_magnitudes", config::stripe_sqrt_magnitudes},
      {"stripe_sparse_gradient", config::stripe_sparse_gradient},
      {"variable_profile_max", config::variable_profile_max},
      {"window_retries", config::window_retries},
      {"retail_collector", config::retail_collector},
      {"first_lines_per_axis", config::first_lines_per_axis},
      {"interior_single_precision", config::interior_single_precision},
      {"short_block_clears_union", config::short_block_clears_union},
      {"assembly_close_compares_every_read", config::assembly_close_compares_every_read},
      {"assembly_fallback_total_order", config::assembly_fallback_total_order},
      {"reconcile_arbitration", config::reconcile_arbitration},
      {"identity_cache", config::identity_cache},
      {"reconcile_probe_fails_when_spent", config::reconcile_probe_fails_when_spent},
      {"row_scan_checked_decode", config::row_scan_checked_decode},
      {"consensus_evidence", config::consensus_evidence},
      {"discovery_counters", config::discovery_counters},
      {"rescue_counters", config::rescue_counters},
      {"selected_retry_limits", config::selected_retry_limits},
  };
  return out;
}

}  // namespace quorvel_forms
