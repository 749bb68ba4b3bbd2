#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset, build-fuzz/) and runs each for SECONDS.
#   tests/fuzz/run-libfuzzer.sh [SECONDS] [TARGET...]     (default 180 s; every target)
# Targets: djvuargs tobool unscramble openfilestext (the program's own readers) and
# finishtext finishanno finishoutline finishmeta (VellumFinish's readers of the DjVu) and
# finishsymbols (its cutting of a page into shapes for JBIG2).
#
# Each target runs in libFuzzer's fork mode and goes on after a finding, so one run counts
# them all: a crash, a sanitizer report (undefined behaviour stops the input too), an input
# that takes more than 20 s, or more than 2 GB. The committed seeds in
# tests/fuzz/corpus/<target> are only read; what libFuzzer adds goes to
# build-fuzz/corpus/<target>, each failing input to build-fuzz/artifacts/<target>-<kind>-<sha1>.
# Run one again with `build-fuzz/bin/fuzz_<target> <file>` for its stack. Copy a failing input
# into tests/fuzz/corpus/<target>/ once the reader copes with it: the replay test then runs it
# on every build.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-180}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(djvuargs tobool unscramble openfilestext finishtext finishanno finishoutline finishmeta finishsymbols)
fi

cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}"

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/lsan.supp"
status=0
for target in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$target" build-fuzz/artifacts
  before=$(find build-fuzz/artifacts -name "$target-*" | wc -l)
  touch "build-fuzz/$target.log.start"
  echo "== fuzz_$target for $seconds s"
  set +e
  "build-fuzz/bin/fuzz_$target" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -timeout=20 -rss_limit_mb=2048 -max_total_time="$seconds" \
    -artifact_prefix="build-fuzz/artifacts/$target-" \
    "build-fuzz/corpus/$target" "tests/fuzz/corpus/$target" >"build-fuzz/$target.log" 2>&1
  code=$?
  set -e
  grep -E '^#[0-9]+: ' "build-fuzz/$target.log" | tail -n 1 || true
  found=$(($(find build-fuzz/artifacts -name "$target-*" | wc -l) - before))
  echo "   $found new failing inputs (exit $code; the whole log: build-fuzz/$target.log)"
  # Fork mode logs little of a finding: each new one is run again for its first complaint
  # and the function it came from.
  find build-fuzz/artifacts -name "$target-*" -newer "build-fuzz/$target.log.start" |
    head -n 50 | while read -r input; do
      report=$("build-fuzz/bin/fuzz_$target" -timeout=20 "$input" 2>&1 || true)
      complaint=$(grep -m 1 -E 'fuzz check failed|ERROR: [A-Za-z]+Sanitizer|runtime error|libFuzzer: (timeout|out-of-memory)' <<<"$report" |
        sed -E 's/==[0-9]+==//; s/ on (unknown )?address.*//' || true)
      where=$(grep -m 1 -E '^ +#0 ' <<<"$report" | sed -E 's/.* in ([^(]+).*/\1/' || true)
      echo "${complaint:-(not again)} ${where:+in $where}"
    done | sort | uniq -c | sort -rn
  [ "$code" -eq 0 ] && [ "$found" -eq 0 ] || status=1
done
exit $status
