# Run by `cmake --install`: writes one tier's pkg-config file under the prefix the install
# goes to (QUORVEL_PC_TIER, QUORVEL_PC_MODE, QUORVEL_PC_LIBDIR, QUORVEL_PC_INCLUDEDIR and
# QUORVEL_PC_VERSION are set by the install step).
set(prefix ${CMAKE_INSTALL_PREFIX})
set(file $ENV{DESTDIR}${prefix}/${QUORVEL_PC_LIBDIR}/pkgconfig/quorvel-${QUORVEL_PC_MODE}.pc)
file(WRITE ${file} "prefix=${prefix}
libdir=\${prefix}/${QUORVEL_PC_LIBDIR}
includedir=\${prefix}/${QUORVEL_PC_INCLUDEDIR}

Name: quorvel-${QUORVEL_PC_MODE}
Description: quorvel barcode reader, ${QUORVEL_PC_MODE} tier
Version: ${QUORVEL_PC_VERSION}
Cflags: -I\${includedir}/quorvel
Libs: -L\${libdir} -lquorvel_${QUORVEL_PC_TIER}
")
message(STATUS "Installing: ${file}")
