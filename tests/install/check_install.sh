#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds, against each tier, a small C program
# that calls every export family and the example host examples/scan_file.c, once with
# pkg-config and once with the CMake package (find_package), as hosts would; the example
# then reads the sample PGM.
# usage: check_install.sh <build dir> <C compiler> <source dir>
set -euo pipefail
build=$1 cc=$2 source=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/usr" >"$tmp/install.log" || { cat "$tmp/install.log"; exit 1; }
pcdir=$(dirname "$(find "$tmp/usr" -name quorvel-medium.pc)")
cat >"$tmp/host.c" <<'C'
#include <quorvel.h>
#include <quorvel_multi.h>
#include <quorvel_regions.h>
#include <quorvel_stages.h>
#include <stdio.h>
int main(void) {
  QuorvelMultiSession* session = multi_new();
  if (session == NULL) return 1;
  multi_free(session);
  QuorvelEanState* ean = ean_new();
  QuorvelSampler* sampler = sampler_new();
  if (ean == NULL || sampler == NULL || ean_decode(ean, 0.1f, 0.02f) != 0) return 1;
  ean_destroy(ean);
  sampler_destroy(sampler);
  uint32_t region = regions_new();
  if (region == 0 || regions_prepare(region, 8, 8, 1, 8) != 0 || regions_input_len(region) != 64 ||
      regions_destroy(region) != 0)
    return 1;
  printf("%d %d\n", (int)barcode_mode(), (int)multi_capabilities());
  return 0;
}
C
cp "$source/examples/scan_file.c" "$tmp/scan_file.c"
# The README shows the example as it is.
sed -n '/^```c$/,/^```$/p' "$source/README.md" | sed '1d;$d' | diff -q - "$tmp/scan_file.c" >/dev/null ||
  { echo "README.md's example differs from examples/scan_file.c"; exit 1; }
pgm=$source/samples/code128-small.pgm
wanted_read='Code128 QUORVEL-PGM'

# The CMake host: both programs against every tier's imported target.
mkdir -p "$tmp/cmake-host"
cat >"$tmp/cmake-host/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(quorvel_host LANGUAGES C)
find_package(quorvel 0.1 CONFIG REQUIRED)
foreach(tier low medium high very_high)
  add_executable(host-${tier} ../host.c)
  add_executable(scan_file-${tier} ../scan_file.c)
  foreach(program host scan_file)
    target_link_libraries(${program}-${tier} PRIVATE quorvel::${tier})
    target_compile_options(${program}-${tier} PRIVATE -std=c11 -Wall -Wextra -Werror)
  endforeach()
endforeach()
CMAKE
cmake -S "$tmp/cmake-host" -B "$tmp/cmake-build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$tmp/usr" >"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log"; exit 1; }
cmake --build "$tmp/cmake-build" >>"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log"; exit 1; }

# The pkg-config host: the same programs; then every program of both builds runs.
mode=0
for tier in low medium high very-high; do
  name=${tier/-/_}  # the library's and the imported target's name
  flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs "quorvel-$tier")
  libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir "quorvel-$tier")
  for program in host scan_file; do
    # shellcheck disable=SC2086
    "$cc" -std=c11 -Wall -Wextra -Werror -o "$tmp/$program-$name" "$tmp/$program.c" $flags
  done
  for built in "$tmp" "$tmp/cmake-build"; do
    out=$(LD_LIBRARY_PATH=$libdir "$built/host-$name")
    [ "$out" = "$mode 31" ] || { echo "$built/host-$name printed '$out', wanted '$mode 31'"; exit 1; }
    out=$(LD_LIBRARY_PATH=$libdir "$built/scan_file-$name" "$pgm")
    [ "$out" = "$wanted_read" ] || { echo "$built/scan_file-$name printed '$out', wanted '$wanted_read'"; exit 1; }
  done
  mode=$((mode + 1))
done
# The example's errors: a file that is no PGM, and a missing file.
out=$(LD_LIBRARY_PATH=$libdir "$tmp/scan_file-medium" "$tmp/host.c" 2>&1) && { echo "scan_file read host.c"; exit 1; }
grep -q "not an 8-bit binary PGM file" <<<"$out" || { echo "scan_file on host.c: '$out'"; exit 1; }
LD_LIBRARY_PATH=$libdir "$tmp/scan_file-medium" "$tmp/missing.pgm" 2>/dev/null && { echo "scan_file read a missing file"; exit 1; }
echo "installed: $(cd "$tmp/usr" && find . -type f | sort | tr '\n' ' ')"
