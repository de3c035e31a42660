#!/usr/bin/env bash
# Checks that a tier library exports exactly the names of its version script, carries no
# test seam and, in a normal build, needs nothing at run time beyond the C library and the
# loader.
set -euo pipefail
lib=$1 map=$2 sanitized=${3:-OFF}
expected=$(sed -n 's/^ *\([a-z_0-9]*\);$/\1/p' "$map" | sort)
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | grep -v '^$' | sort -u)
if [ "$expected" != "$actual" ]; then
  echo "export set differs from $map:"; diff <(echo "$expected") <(echo "$actual") || true; exit 1
fi
# The test seams and overrides are compiled only into the test build.
if nm -C "$lib" | grep -q 'quorvel_c::testing::\|quorvel::Seams::\|std::function<.*quorvel::detail::ProbeScan'; then
  echo "the library carries test seams"; exit 1
fi
if [ "$sanitized" != "ON" ]; then
  needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
  for n in $needed; do
    case "$n" in
      libc.so.*|libm.so.*|ld-linux*.so.*) ;;
      *) echo "unexpected run-time dependency: $n"; exit 1 ;;
    esac
  done
fi
echo "$(echo "$expected" | wc -l) exports, dependencies: $(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')"
