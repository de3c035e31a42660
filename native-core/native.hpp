#pragma once
// Every native-core file includes this first. The build compiles native-core once per
// configuration and names the configuration's namespace and switch header on the
// compile line, so one translation unit only ever sees one configuration.
#ifndef QUORVEL_NATIVE_NS
#error "QUORVEL_NATIVE_NS must name the native configuration's namespace"
#endif
#ifndef QUORVEL_NATIVE_CONFIG
#error "QUORVEL_NATIVE_CONFIG must name the native configuration's switch header"
#endif
#include QUORVEL_NATIVE_CONFIG
#include "native-core/geom.hpp"
