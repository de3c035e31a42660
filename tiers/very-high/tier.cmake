# The very-high library (libquorvel_very_high.so): everything this tier is. Its values are in
# tiers/table.hpp (column very_high), the front end's and the native switches. A form entry is
# <routine>=<form> and takes <routine>.<form>.cpp in place of <routine>.cpp.
quorvel_native_configuration(very_high
  ROOT barcode_research_core
  FORMS
    # The grid decoder of profiles of several lengths (76 samples up to the configuration's
    # longest; 512 samples as the fixed-length decoder).
    native-core/decoders/profile=length
    # The read assembly that keeps consensus entries on spaced lines as blockers.
    native-core/region/assembly_inner=consensus
    # The line policy that claims the first reads before discovery, allows every candidate the
    # path limit and rescues unread bars with half-pixel-shifted lines.
    native-core/region/experiment_scan_policy=phase_rescue
    # The secondary stripe detection on a bilinear plane of at most 640 pixels.
    native-core/localizers/stripes_secondary=bilinear)

quorvel_tier(very_high
  CODE 3
  MODE very-high
  NATIVE very_high
  # The front end's recovery stage (re-scans with the recovery configuration).
  RECOVERY ON
  # Front-end routines (interface/, scanner/) in another form.
  FRONT_FORMS
  # C exports of the template (interface/exports.map.in) this library leaves out.
  OMIT_EXPORTS regions_retail)
