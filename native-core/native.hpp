#pragma once
// Every native-core file includes this first. The build compiles native-core once per
// configuration and names the configuration on the compile line (its root namespace and its
// name), so one translation unit only ever sees one configuration.
//
// QUORVEL_NATIVE_NS is `<root namespace>::<configuration>`: files open their namespaces as
// `namespace QUORVEL_NATIVE_NS::module {` and may name it in references too. The
// configuration's namespace is declared inline here, before anything else opens it, so code
// says `barcode_research_core::module::…` while the symbols of two configurations differ
// and link side by side into one program; objects of one configuration never satisfy
// references compiled against another.
#ifndef QUORVEL_NATIVE_ROOT
#error "QUORVEL_NATIVE_ROOT must name the native configuration's root namespace"
#endif
#ifndef QUORVEL_NATIVE_CONFIGURATION
#error "QUORVEL_NATIVE_CONFIGURATION must name the native configuration"
#endif
#define QUORVEL_NATIVE_NS QUORVEL_NATIVE_ROOT::QUORVEL_NATIVE_CONFIGURATION

namespace QUORVEL_NATIVE_ROOT {
inline namespace QUORVEL_NATIVE_CONFIGURATION {}
}  // namespace QUORVEL_NATIVE_ROOT

#include "tiers/table.hpp"

// The configuration's switches: its column of the switch table (tiers/table.hpp), read as
// `config::<switch>`.
namespace QUORVEL_NATIVE_NS {
using config = ::quorvel::tiers::Switches<::quorvel::tiers::Native::QUORVEL_NATIVE_CONFIGURATION>;
}  // namespace QUORVEL_NATIVE_NS
#include "common/geom.hpp"
