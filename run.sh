#!/usr/bin/env bash
# Builds the four tier libraries and the host tools, then scans every sample image.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
cmake --build build/release
for f in samples/*.png samples/*.jpg samples/*.pgm samples/*.ppm; do
  [ -e "$f" ] || continue
  echo "== $f"
  build/release/tools/quorvel-scan --tier "${QUORVEL_TIER:-medium}" "$f"
done
