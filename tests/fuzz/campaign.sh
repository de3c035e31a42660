#!/usr/bin/env bash
# A coverage-guided fuzz campaign of the fuzz targets with AFL++ (Debian package afl++),
# under AddressSanitizer and UndefinedBehaviorSanitizer. Builds the seed writer and the
# instrumented targets, runs each target in turn, then prints executions, exec/s, coverage,
# crashes and hangs per target. See README.md beside this file.
#
#   tests/fuzz/campaign.sh [--minutes M] [--cores N] [--out DIR] [--seeds-build DIR] [TARGET...]
#
# --seeds-build: an existing build tree (not instrumented) whose fuzz_TARGET programs write
# the seeds, instead of configuring build/fuzz-seeds.
# Defaults: 60 minutes per target on 4 cores, every target, output in build/fuzz-campaign.
# A crash or hang is left in OUT/TARGET/afl/*/crashes or hangs; replay it with the replay
# build (build/dev/tests/fuzz/fuzz_TARGET FILE) and keep it in reproducers/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/../.."
minutes=60
cores=4
out=build/fuzz-campaign
seeds_build=build/fuzz-seeds
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --seeds-build) seeds_build="$2"; shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/targets/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
  targets+=(scan_low)
fi
command -v afl-fuzz >/dev/null || { echo "afl-fuzz not found: apt-get install afl++" >&2; exit 1; }

jobs=${QUORVEL_BUILD_JOBS:-$cores}
programs=()
for t in "${targets[@]}"; do programs+=("fuzz_$t"); done
# The seed writer (engine-less driver) and the instrumented programs.
[ -f "$seeds_build/CMakeCache.txt" ] ||
  cmake -S . -B "$seeds_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TOOLS=OFF >/dev/null
cmake --build "$seeds_build" -j "$jobs" --target "${programs[@]}"
cmake -S . -B build/afl -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=ON -DQUORVEL_TOOLS=OFF \
  -DQUORVEL_FUZZ_ENGINE=afl >/dev/null
cmake --build build/afl -j "$jobs" --target "${programs[@]}"

export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1
# Reports abort (as the engine expects); more than 1 GB of memory is a failure too.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=0:symbolize=0:allocator_may_return_null=0:malloc_limit_mb=1024:hard_rss_limit_mb=1024
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
for t in "${targets[@]}"; do
  dir="$out/$t"
  rm -rf "$dir"
  mkdir -p "$dir"
  "$seeds_build"/tests/fuzz/fuzz_"${t}" --write-seeds "$dir/seeds" --samples samples >/dev/null
  # Saved reproducers join the seeds.
  base=${t%_low}
  [ -d "tests/fuzz/reproducers/$base" ] && cp tests/fuzz/reproducers/"$base"/* "$dir/seeds/" 2>/dev/null || true
  echo "== $t: $minutes min on $cores cores"
  pids=()
  for ((c = 0; c < cores; c++)); do
    role=-S
    [ "$c" -eq 0 ] && role=-M
    afl-fuzz $role "f$c" -i "$dir/seeds" -o "$dir/afl" -m none -t 2000 -V $((minutes * 60)) \
      -- build/afl/tests/fuzz/fuzz_"$t" >"$dir/f$c.log" 2>&1 &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || true; done
done

# Summary: per target the sum over its instances (coverage: the best instance's map).
printf '%-14s %8s %12s %9s %9s %7s %8s %6s\n' target minutes executions exec/s edges map crashes hangs
for t in "${targets[@]}"; do
  execs=0; rate=0; edges=0; cvg=0; crashes=0; hangs=0; time=0
  for s in "$out/$t"/afl/*/fuzzer_stats; do
    [ -f "$s" ] || continue
    v() { awk -F' *: *' -v k="$1" '$1 == k { print $2 }' "$s"; }
    execs=$((execs + $(v execs_done)))
    rate=$(awk -v a="$rate" -v b="$(v execs_per_sec)" 'BEGIN { printf "%.1f", a + b }')
    e=$(v edges_found); [ "$e" -gt "$edges" ] && edges=$e && cvg=$(v bitmap_cvg)
    crashes=$((crashes + $(v saved_crashes)))
    hangs=$((hangs + $(v saved_hangs)))
    rt=$(v run_time); [ "$rt" -gt "$time" ] && time=$rt
  done
  printf '%-14s %8.1f %12d %9s %9d %7s %8d %6d\n' "$t" "$(awk -v s="$time" 'BEGIN { print s / 60 }')" \
    "$execs" "$rate" "$edges" "$cvg" "$crashes" "$hangs"
done
