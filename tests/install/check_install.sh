#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a small C program against each
# tier with pkg-config, as a host would.
# usage: check_install.sh <build dir> <C compiler>
set -euo pipefail
build=$1 cc=$2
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
mode=0
for tier in low medium high very-high; do
  flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs "quorvel-$tier")
  libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir "quorvel-$tier")
  # shellcheck disable=SC2086
  "$cc" -std=c11 -Wall -Wextra -Werror -o "$tmp/host-$tier" "$tmp/host.c" $flags
  out=$(LD_LIBRARY_PATH=$libdir "$tmp/host-$tier")
  [ "$out" = "$mode 31" ] || { echo "quorvel-$tier: host printed '$out', wanted '$mode 31'"; exit 1; }
  mode=$((mode + 1))
done
echo "installed: $(cd "$tmp/usr" && find . -type f | sort | tr '\n' ' ')"
