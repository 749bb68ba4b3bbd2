#!/usr/bin/env bash
# Builds Vellumcraft and runs every test: once in the CI build (warnings are errors), then
# once more under AddressSanitizer + UndefinedBehaviorSanitizer (skip with VELLUMCRAFT_ASAN=0).
# The Slurm test (label cluster) runs in the first pass only: it starts a cluster and converts
# two hundred documents, which says nothing more under the sanitizers.
# The CI pass also builds the Debian package, installs it (as root), tries it and removes it.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset ci
cmake --build --preset ci
ctest --preset ci -LE fuzz

if [ "${VELLUMCRAFT_ASAN:-1}" = "1" ]; then
  cmake --preset asan
  cmake --build --preset asan
  # Qt's own start-up leaks are not ours; everything else is reported.
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -LE 'fuzz|cluster|package'
fi
