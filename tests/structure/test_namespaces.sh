#!/usr/bin/env bash
# The test programs compile their sources in batches of one translation unit each, so every
# test source keeps what it defines in a namespace named after the file: otherwise a helper of
# one source could quietly take the place of a neighbour's (or clash with it). Lists every
# test source of a batched program without its namespace.
set -euo pipefail
tests="$1/tests"
status=0
for dir in common forms interface multiformat native recovery scanner testkit tools; do
  while IFS= read -r path; do
    name=$(basename "$path" .cpp)
    if ! grep -q "^namespace ${name} {" "$path"; then
      echo "${path#"$1"/}: its definitions are not in namespace ${name}"
      status=1
    fi
  done < <(find "$tests/$dir" -name '*.cpp' -not -path '*/probe/*' | sort)
done
exit $status
