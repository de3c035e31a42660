#!/usr/bin/env bash
# The region scanner's families include only the records and the families beneath them
# (docs/structure.md, "Inside region/"): in particular no assembly, reconciliation or retail
# file reaches back into the battery. Lists every include that breaks it.
set -euo pipefail
region="$1/native-core/region"

family() {
  case "$1" in
    records.hpp) echo records ;;
    assembly*) echo assembly ;;
    multi_scan* | verified_coverage.* | association.*) echo plans ;;
    invalid_visual.*) echo veto ;;
    frame* | identity.* | pattern_residual.*) echo reconciliation ;;
    region_json.*) echo json ;;
    retail_*) echo retail ;;
    experiment*) echo battery ;;
    region_scan.*) echo entry ;;
    *) echo unknown ;;
  esac
}

# What each family may include from region/ besides itself.
allowed() {
  case "$1" in
    records) echo "" ;;
    assembly | plans | veto | reconciliation) echo "records" ;;
    json) echo "records reconciliation" ;;
    retail) echo "records assembly reconciliation json" ;;
    battery) echo "records assembly plans veto retail" ;;
    entry) echo "records battery reconciliation retail" ;;
  esac
}

status=0
for path in "$region"/*; do
  file=$(basename "$path")
  own=$(family "$file")
  if [ "$own" = unknown ]; then
    echo "$file: in no family of region/"
    status=1
    continue
  fi
  for included in $(sed -n 's|^#include "native-core/region/\([^"]*\)".*|\1|p' "$path"); do
    other=$(family "$included")
    [ "$other" = "$own" ] && continue
    if ! [[ " $(allowed "$own") " == *" $other "* ]]; then
      echo "$file ($own) includes $included ($other)"
      status=1
    fi
  done
done
exit $status
