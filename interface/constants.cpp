// The three constant queries: they touch no state and cannot fail.
#include "quorvel.h"

#include QUORVEL_TIER_HEADER

extern "C" {

int32_t barcode_abi_version(void) { return 4; }
int32_t barcode_capabilities(void) { return 1; }
int32_t barcode_mode(void) { return quorvel::tier::code; }

}  // extern "C"
