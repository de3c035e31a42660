# The medium library (libquorvel_medium.so): everything this tier is. Its values are in
# tiers/table.hpp (column medium), the front end's and the native switches. A form entry is
# <routine>=<form> and takes <routine>.<form>.cpp in place of <routine>.cpp.
quorvel_native_configuration(medium
  ROOT barcode_research_core
  FORMS)

quorvel_tier(medium
  CODE 1
  MODE medium
  NATIVE medium
  # The front end's recovery stage (re-scans with the recovery configuration).
  RECOVERY ON
  # Front-end routines (interface/, scanner/) in another form.
  FRONT_FORMS
  # C exports of the template (interface/exports.map.in) this library leaves out.
  OMIT_EXPORTS)
