#!/usr/bin/env bash
# Builds everything and runs all tests: once in a release build (which also checks the
# deliverables' exports and run-time dependencies), once under AddressSanitizer and
# UndefinedBehaviorSanitizer (the fuzz targets replay their seeds and reproducers there),
# and the thread-stress tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=ON -DQUORVEL_TOOLS=ON >/dev/null
cmake --build build/release
ctest --test-dir build/release --output-on-failure -j "$jobs"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=ON \
  -DQUORVEL_TOOLS=OFF >/dev/null
cmake --build build/sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
# ThreadSanitizer: only the libraries and the thread-stress tests (8 threads sharing and
# destroying scanner and result handles; scans running while the process exits).
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TSAN=ON \
  -DQUORVEL_TOOLS=OFF >/dev/null
cmake --build build/tsan --target thread_stress exit_race
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs"
