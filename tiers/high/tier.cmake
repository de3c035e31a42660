# The high library (libquorvel_high.so): everything this tier is. Its values are in
# tiers/table.hpp (column high), the front end's and the native switches. A form entry is
# <routine>=<form> and takes <routine>.<form>.cpp in place of <routine>.cpp.
quorvel_native_configuration(high
  ROOT barcode_research_core
  FORMS
    # The grid decoder of profiles of several lengths (76 samples up to the configuration's
    # longest; 512 samples as the fixed-length decoder).
    native-core/decoders/profile=length
    # The read assembly that keeps consensus entries on spaced lines as blockers.
    native-core/region/assembly_inner=consensus
    # The line policy that allows every candidate the path limit (no survey of the first reads).
    native-core/region/experiment_scan_policy=path_limited
    # The element-width decode with the check digit test, for the row scanner.
    native-core/decoders/run_ean_decode=check_digit)

quorvel_tier(high
  CODE 2
  MODE high
  NATIVE high
  # The front end's recovery stage (re-scans with the recovery configuration).
  RECOVERY ON
  # Front-end routines (interface/, scanner/) in another form.
  FRONT_FORMS
  # C exports of the template (interface/exports.map.in) this library leaves out.
  OMIT_EXPORTS regions_retail)
