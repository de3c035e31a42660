# The low library (libquorvel_low.so): everything this tier is. Its values are in
# tiers/table.hpp (column low), the front end's and the native switches. A form entry is
# <routine>=<form> and takes <routine>.<form>.cpp in place of <routine>.cpp.
# Its own native configuration: the recovery configuration's forms plus its own.
quorvel_native_configuration(low
  ROOT barcode_research_core
  FORMS_OF recovery
  FORMS
    # The element-width decode with the check digit test, for the row scanner.
    native-core/decoders/run_ean_decode=check_digit)

quorvel_tier(low
  CODE 0
  MODE low
  NATIVE low
  # The front end's recovery stage (re-scans with the recovery configuration).
  RECOVERY OFF
  # Front-end routines (interface/, scanner/) in another form.
  FRONT_FORMS
  # C exports of the template (interface/exports.map.in) this library leaves out.
  OMIT_EXPORTS regions_scan_mask)
