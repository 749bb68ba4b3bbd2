#!/usr/bin/env bash
# The Slurm recipe on a real (one-node) Slurm cluster: an archive of about 200 small documents,
# some of them broken, converted by the array script in four shares; one array task is
# cancelled halfway, then the same array is submitted again. Every good document must be
# converted exactly once, every bad one reported with its reason, no partial PDF may be left
# anywhere, and the summary's totals must be right. The cluster is stopped and its files are
# removed at the end, whatever happened.
#
#   tests/cluster/slurm_archive_test.sh BIN_DIR FIXTURES_DIR SBATCH_SCRIPT
#
# Needs root, munge and slurm-wlm (scripts/install-deps.sh); exits 77 (skipped) without them.
set -euo pipefail

bin=$1
fixtures=$2
script=$3
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "slurm test: skipped, it starts Slurm's daemons and needs root"
  exit 77
fi
for tool in munged slurmctld slurmd sbatch squeue scancel sinfo; do
  if ! command -v "$tool" >/dev/null; then
    echo "slurm test: skipped, $tool is missing (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

work=$(mktemp -d /tmp/vellumcraft-slurm.XXXXXX)
# shellcheck source=minicluster.sh
source "$here/minicluster.sh"
finish() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -d "$work/cluster/log" ]; then
    echo "--- the cluster's logs, last lines ---"
    tail -n 15 "$work"/cluster/log/*.log || true
    echo "--- the array tasks' output, last lines ---"
    tail -n 5 "$work"/logs/* 2>/dev/null || true
  fi
  cluster_stop
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT

log() { echo "[$(date -u +%H:%M:%S)] $*"; }
fail() {
  echo "slurm test: FAILED: $*" >&2
  exit 1
}

# The archive: 20 volumes of 10 documents, from the committed fixtures; every 20th document is
# broken in one of several ways, and the manifest names one file that does not exist.
root=$work/archive
out=$work/out
mkdir -p "$root" "$out" "$work/logs" "$work/temp"
good=(one.djvu text2.djvu blank-page.djvu colour.djvu photo.djvu blank-only.djvu)
bad=(notdjvu.djvu self-include.djvu)
: >"$work/good.txt"
: >"$work/bad.txt"
for v in $(seq -w 0 19); do
  mkdir -p "$root/vol$v"
  for d in $(seq -w 0 9); do
    n=$((10#$v * 10 + 10#$d))
    file=vol$v/doc$d.djvu
    if [ $((n % 20)) -eq 7 ]; then
      # Under its own name: the page that includes itself does so only where it finds itself.
      file=vol$v/${bad[$((n / 20 % ${#bad[@]}))]}
      cp "$fixtures/$(basename "$file")" "$root/$file"
      echo "$root/$file" >>"$work/bad.txt"
    else
      cp "$fixtures/${good[$((n % ${#good[@]}))]}" "$root/$file"
      echo "$root/$file" >>"$work/good.txt"
    fi
  done
done
: >"$root/vol19/empty.djvu"
echo "$root/vol19/empty.djvu" >>"$work/bad.txt"
echo "$root/vol19/missing.djvu" >>"$work/bad.txt"
# The manifest lists paths relative to its own folder, in shuffled order.
(cd "$work" && cat good.txt bad.txt | sed "s|^$work/||" | shuf --random-source=<(yes)) >"$work/manifest.txt"
documents=$(wc -l <"$work/manifest.txt")
good_count=$(wc -l <"$work/good.txt")
bad_count=$(wc -l <"$work/bad.txt")
log "archive: $documents documents, $good_count good, $bad_count bad"

log "starting munged, slurmctld and slurmd"
cluster_start "$work/cluster" || fail "the cluster did not start"
sinfo

# Each array task one CPU and memory for one conversion at a time, so that two run at once
# and two wait.
submit() {
  sbatch --parsable --array=0-3 --cpus-per-task=1 --mem=400M --time=10 \
    --output="$work/logs/%A_%a.out" \
    --export="ALL,VELLUMCRAFT_CONVERT=$bin/vellumcraft-convert,TEMP=$work/temp" \
    --chdir="$work" "$script" "$work/manifest.txt" "$root" "$out"
}
# Waits until no task of job $1 is left in the queue.
wait_job() {
  for _ in $(seq 600); do
    squeue -h -j "$1" 2>/dev/null | grep -q . || return 0
    sleep 0.5
  done
  fail "job $1 did not end within five minutes"
}
lines() { [ -f "$out/report.jsonl" ] && wc -l <"$out/report.jsonl" || echo 0; }

job=$(submit)
log "submitted array job $job (4 tasks)"
# Task 1 is cancelled once it runs and has converted a few of its documents.
cancelled=no
for _ in $(seq 600); do
  state=$(squeue -h -j "${job}_1" -o '%T' 2>/dev/null || true)
  if [ "$state" = RUNNING ] && [ "$(lines)" -ge 30 ]; then
    scancel "${job}_1"
    cancelled=yes
    log "cancelled task ${job}_1 with $(lines) report lines written"
    break
  fi
  sleep 0.2
done
[ "$cancelled" = yes ] || fail "task ${job}_1 was never seen running halfway"
wait_job "$job"
first=$(lines)
log "first pass ended: $first report lines"
[ "$first" -lt "$documents" ] || fail "the cancelled task converted its whole share anyway"
# Nothing half-written: no temporary PDF, no PDF that is not finished.
leftovers=$(find "$out" -name '.*.pdf.*' ! -name '.*.pdf.done' | wc -l)
[ "$leftovers" -eq 0 ] || fail "temporary files left after the cancel: $(find "$out" -name '.*.pdf.*')"

job2=$(submit)
log "submitted array job $job2 again, with --skip-done"
wait_job "$job2"
log "second pass ended: $(lines) report lines"
for f in "$work"/logs/*.out; do echo "--- $(basename "$f")"; cat "$f"; done | grep -v '^Processing: ' || true

# Every good document: exactly one "complete" line in the report, a finished PDF at its mirrored
# path, and its done record.
python3 - "$work" "$root" "$out" <<'PY' || fail "the report or the output tree is wrong"
import json, os, sys
work, root, out = sys.argv[1:]
good = open(f"{work}/good.txt").read().split()
bad = open(f"{work}/bad.txt").read().split()
records = [json.loads(l) for l in open(f"{out}/report.jsonl")]
problems = []
complete = {}
for r in records:
    if r["status"] == "complete":
        complete[r["source"]] = complete.get(r["source"], 0) + 1
for g in good:
    pdf = out + g[len(root):-5] + ".pdf"
    if complete.get(g, 0) != 1:
        problems.append(f"{g} converted {complete.get(g, 0)} times")
    # The cancel stops a task, it does not fail or spoil the document it was converting.
    spoilt = [r for r in records if r["source"] == g and r["status"] not in ("complete", "skipped")]
    if spoilt:
        problems.append(f"{g}: {spoilt}")
    data = open(pdf, "rb").read() if os.path.exists(pdf) else b""
    if not (data.startswith(b"%PDF-") and b"%%EOF" in data[-1024:]):
        problems.append(f"{pdf} missing or not finished")
    if not os.path.exists(os.path.join(os.path.dirname(pdf), "." + os.path.basename(pdf) + ".done")):
        problems.append(f"{pdf} has no done record")
for b in bad:
    mine = [r for r in records if r["source"] == b]
    if not mine or any(r["status"] != "failed" or not r["reason"] for r in mine):
        problems.append(f"{b}: {mine}")
    if os.path.exists(out + b[len(root):-5] + ".pdf"):
        problems.append(f"{b} has a PDF")
for dirpath, _, names in os.walk(out):
    for n in names:
        if n.startswith(".") and ".pdf." in n and not n.endswith(".done"):
            problems.append(f"left behind: {dirpath}/{n}")
for p in problems[:20]:
    print(p)
print(f"report: {len(records)} lines, {sum(complete.values())} complete, "
      f"{sum(r['status'] == 'failed' for r in records)} failed, "
      f"{sum(r['status'] == 'skipped' for r in records)} skipped")
sys.exit(1 if problems else 0)
PY

# The runs' staging folders (the tools and their TIFFs) are gone too, the cancelled one's as well.
[ -z "$(find "$work/temp" -mindepth 1 -print -quit)" ] || fail "left in the temporary folder: $(ls -A "$work/temp")"

summary=$("$bin/vellumcraft-convert" --summarize "$out/report.jsonl") && status=0 || status=$?
echo "$summary"
[ "$status" -eq 1 ] || fail "--summarize exited $status with failures in the report"
grep -qx "documents: $documents" <<<"$summary" || fail "the summary does not count $documents documents"
grep -qx "complete: $good_count" <<<"$summary" || fail "the summary does not count $good_count complete"
grep -qx "failed: $bad_count" <<<"$summary" || fail "the summary does not count $bad_count failed"
"$bin/vellumcraft-convert" --retry-failed "$out/report.jsonl" | sort >"$work/retry.txt"
sort "$work/bad.txt" | cmp -s - "$work/retry.txt" || fail "--retry-failed does not list exactly the bad documents"
log "passed"
