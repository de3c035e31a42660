# The recovery configuration: the native core the recovery stage of the medium, high and
# very-high tiers re-scans with. Its switches are the column recovery of the switch table
# (tiers/table.hpp); the low configuration's are the same but for what low's own form brings.
quorvel_native_configuration(recovery
  ROOT quorvel_recovery_core
  # Routines in another form: <routine>=<form>, the form file is <routine>.<form>.cpp.
  FORMS
    # The per-region first lines: axis 0 only unless the region is the full frame.
    native-core/region/experiment_first_lines=region
    # The line policy whose discovery lines and line allowances follow what discovery read.
    native-core/region/experiment_scan_policy=discovery_gated
    # The retail collector's finish without recovery passes (no gray recovery, boxes or anchors).
    native-core/region/retail_collector_finish=subset)
