#!/usr/bin/env bash
# Scans every sample with one tier's library (three option sets) and compares the reports
# with the tier's golden file byte for byte, timing keys ("elapsedMs", "extraMs") masked.
# usage: check_golden.sh <quorvel-scan> <tier> <samples dir> <golden file> [--update]
set -euo pipefail
scan=$(realpath "$1") tier=$2 samples=$3 golden=$(realpath -m "$4")
actual=$(cd "$samples" && for options in 0 2 7; do
  echo "== options $options"
  "$scan" --tier "$tier" --formats 0x27fff --options "$options" ./*.png
done | sed -E 's/"(elapsedMs|extraMs)":[-0-9.eE+]+/"\1":0/g')
if [ "${5:-}" = "--update" ]; then printf '%s\n' "$actual" >"$golden"; exit 0; fi
if ! diff <(printf '%s\n' "$actual") "$golden" >/tmp/golden-$$.diff; then
  echo "reports of $tier differ from $golden:"; head -40 /tmp/golden-$$.diff; rm -f /tmp/golden-$$.diff; exit 1
fi
rm -f /tmp/golden-$$.diff
echo "$tier: $(grep -c schemaVersion "$golden") reports match"
