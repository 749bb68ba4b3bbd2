#!/usr/bin/env bash
# Converts an archive of DjVu documents to PDF as a Slurm job array: one array task per share
# of the manifest. Submit it from the folder that holds the manifest, e.g. for 64 shares:
#
#   sbatch --array=0-63 scripts/slurm/convert-array.sbatch MANIFEST ROOT OUT
#
# MANIFEST  the documents, one path a line (relative paths count from the manifest's folder)
# ROOT      the archive's top folder: ROOT/a/b/x.djvu becomes OUT/a/b/x.pdf
# OUT       the output tree, on a file system every node shares
#
# Every task writes one JSON line per document to OUT/report.jsonl (override with REPORT=...)
# and its log to OUT/logs/. Run the same command again after a failure or a lost node: what is
# done is left alone (--skip-done), and only what is missing or failed is converted. Then:
#
#   vellumcraft-convert --summarize OUT/report.jsonl
#   vellumcraft-convert --retry-failed OUT/report.jsonl > retry.txt
#
# The limits below come from our measured peaks: one conversion at a time stays under 300 MB
# (the decoder, tiff2pdf and the finishing tool, one after the other), a 300-page book takes
# about a minute of one core, and a task converts two documents per CPU at once. Raise --time
# for shares of more than a few thousand documents each.
#SBATCH --job-name=vellumcraft
#SBATCH --cpus-per-task=4
#SBATCH --mem=3G
#SBATCH --time=12:00:00
#SBATCH --output=logs/%x-%A_%a.out
#SBATCH --open-mode=append
#SBATCH --signal=B:TERM@120
set -euo pipefail

manifest=${1:?usage: sbatch --array=0-N convert-array.sbatch MANIFEST ROOT OUT}
root=${2:?the archive root is missing}
out=${3:?the output folder is missing}
report=${REPORT:-$out/report.jsonl}
program=${VELLUMCRAFT_CONVERT:-vellumcraft-convert}
cpus=${SLURM_CPUS_PER_TASK:-1}

mkdir -p "$out"
# Two documents per CPU of the task, never more than its memory holds at 300 MB each.
jobs=$((2 * cpus))
if [ -n "${SLURM_MEM_PER_NODE:-}" ]; then
  by_memory=$((SLURM_MEM_PER_NODE / 300))
  [ "$by_memory" -lt "$jobs" ] && jobs=$by_memory
  [ "$jobs" -lt 1 ] && jobs=1
fi

# exec: the program becomes the batch shell, so it receives Slurm's SIGTERM on scancel, and two
# minutes before the time limit (--signal=B:TERM@120); it stops its tools and removes its
# temporary files, and what it finished stays done for the next submission.
exec "$program" --from "$manifest" --mirror-from "$root" --to "$out" \
  --shard slurm --skip-done --report "$report" --jobs "$jobs"
