#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset, build-fuzz/) and runs each for SECONDS.
#   tests/fuzz/run-libfuzzer.sh [SECONDS] [TARGET...]     (default 180 s; all four targets)
# The committed seeds in tests/fuzz/corpus/<target> are only read; what libFuzzer adds goes to
# build-fuzz/corpus/<target>, a failing input to build-fuzz/artifacts/<target>-crash-<sha1>.
# Copy a failing input into tests/fuzz/corpus/<target>/ once it is understood: the replay test
# then runs it on every build.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-180}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(djvuargs tobool unscramble openfilestext); fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

status=0
for target in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$target" build-fuzz/artifacts
  echo "== fuzz_$target for $seconds s"
  set +e
  "build-fuzz/bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$target-" \
    "build-fuzz/corpus/$target" "tests/fuzz/corpus/$target" 2>&1 |
    grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|fuzz check failed|ERROR|SUMMARY|artifact'
  code=${PIPESTATUS[0]}
  set -e
  [ "$code" -eq 0 ] || status=1
done
exit $status
