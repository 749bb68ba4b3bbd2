#!/usr/bin/env python3
"""Batches at archive scale, measured (not a test): the figures the Slurm recipe rests on.

1. Shares: the same manifest converted by four local processes, `--shard K/4` each, against one
   `vellumcraft-convert --jobs 4` run; wall time of each (median of --repeat rounds). The four
   shares should lose nothing: within 10% of the single run.
2. A manifest of 1,000,000 lines (real, empty-ish files in 1,000 folders) read, checked and dealt
   into shares: `--shard 3/8 --dry-run`, wall time and peak memory (targets: under 2 s, 200 MB).
3. `--skip-done` over 10,000 finished documents (sources, PDFs and done records in place):
   wall time until the run has decided that nothing is left to do (target: under 5 s).

    python3 bench/archive.py [--bin build/bin] [--repeat N] [--only shards|manifest|skip]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CORPUS = (ROOT / ".." / "shared" / "corpus").resolve()


def run_measured(commands, cwd=None):
    """Runs the commands at once in a fresh helper process; returns (wall, peak KiB of the
    largest process, exit codes)."""
    code = (
        "import resource,subprocess,sys,time,json\n"
        "cmds=json.loads(sys.argv[1]);t=time.perf_counter()\n"
        "ps=[subprocess.Popen(c,stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL,cwd=sys.argv[2] or None) for c in cmds]\n"
        "rc=[p.wait() for p in ps]\n"
        "w=time.perf_counter()-t;a=resource.getrusage(resource.RUSAGE_CHILDREN)\n"
        "print(json.dumps([w,a.ru_maxrss,rc]))\n"
    )
    out = subprocess.run([sys.executable, "-c", code, json.dumps(commands), cwd or ""],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def bench_shards(program, work, repeat):
    # Every corpus document a few times over, in folders, as an archive would hold them.
    root = work / "shards" / "archive"
    docs = sorted(p for p in CORPUS.glob("*.djvu"))
    lines = []
    for copy in range(4):
        for d in docs:
            target = root / f"box{copy}" / d.name
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(d, target)
            lines.append(str(target))
    manifest = work / "shards" / "manifest.txt"
    manifest.write_text("\n".join(lines) + "\n")
    single, sharded = [], []
    for _ in range(repeat):
        for kind in ("single", "sharded"):
            out = work / "shards" / f"out-{kind}"
            shutil.rmtree(out, ignore_errors=True)
            out.mkdir()
            base = [program, "--from", str(manifest), "--mirror-from", str(root), "--to", str(out)]
            if kind == "single":
                wall, _, rc = run_measured([base + ["--jobs", "4"]])
                single.append(wall)
            else:
                wall, _, rc = run_measured(
                    [base + ["--shard", f"{k}/4", "--jobs", "1"] for k in range(4)])
                sharded.append(wall)
            made = len(list(out.rglob("*.pdf")))
            if made != len(lines):
                print(f"  {kind}: {made} PDFs of {len(lines)} (exit {rc})")
    s, h = statistics.median(single), statistics.median(sharded)
    print(f"shares: {len(lines)} documents ({sum(p.stat().st_size for p in docs) * 4 // 1024} KiB)")
    print(f"  one run, --jobs 4:         {s:7.2f} s  (rounds: {', '.join(f'{x:.2f}' for x in single)})")
    print(f"  four runs, --shard K/4:    {h:7.2f} s  (rounds: {', '.join(f'{x:.2f}' for x in sharded)})")
    print(f"  four shares / one run:     {h / s:7.3f}")


def bench_manifest(program, work):
    root = work / "million" / "archive"
    manifest = work / "million" / "manifest.txt"
    count = 1_000_000
    if not manifest.exists():
        print("  making 1,000,000 files (once)...", flush=True)
        with open(manifest, "w") as m:
            for folder in range(1000):
                d = root / f"vol{folder:04d}"
                d.mkdir(parents=True, exist_ok=True)
                for i in range(1000):
                    p = d / f"page-scan-{folder:04d}-{i:04d}.djvu"
                    with open(p, "wb") as f:
                        f.truncate((folder * 7919 + i * 104729) % 5_000_000)  # sparse
                    m.write(f"archive/vol{folder:04d}/page-scan-{folder:04d}-{i:04d}.djvu\n")
    out = work / "million" / "out"
    out.mkdir(exist_ok=True)
    cmd = [program, "--from", str(manifest), "--mirror-from", str(root), "--to", str(out),
           "--shard", "3/8", "--dry-run"]
    walls, peaks = [], []
    for _ in range(3):
        wall, peak, rc = run_measured([cmd])
        assert rc == [0], rc
        walls.append(wall)
        peaks.append(peak)
    listed = subprocess.run(cmd, capture_output=True, check=True).stdout.count(b"\n")
    print(f"manifest: {count:,} lines ({manifest.stat().st_size / 1e6:.0f} MB), share 3 of 8 = {listed:,} documents")
    print(f"  read, stat, checked and dealt: {statistics.median(walls):.2f} s (rounds: {', '.join(f'{x:.2f}' for x in walls)}), "
          f"peak {max(peaks) / 1024:.0f} MB")


def bench_skip(program, work):
    base = work / "skip"
    root, out = base / "archive", base / "out"
    count = 10_000
    shutil.rmtree(base, ignore_errors=True)
    root.mkdir(parents=True)
    out.mkdir()
    # One real document converted, then 10,000 sources and finished PDFs linked to it, each
    # PDF with the record the program leaves beside it.
    sample = CORPUS / "boy_jb2.djvu"
    shutil.copy(sample, base / "sample.djvu")
    subprocess.run([program, "--to", str(base), str(base / "sample.djvu")], check=True,
                   capture_output=True)
    src_stat = (base / "sample.djvu").stat()
    pdf_stat = (base / "sample.pdf").stat()
    lines = []
    for i in range(count):
        folder = f"vol{i // 100:03d}"
        (root / folder).mkdir(exist_ok=True)
        (out / folder).mkdir(exist_ok=True)
        src = root / folder / f"doc{i:05d}.djvu"
        pdf = out / folder / f"doc{i:05d}.pdf"
        os.link(base / "sample.djvu", src)
        os.link(base / "sample.pdf", pdf)
        record = {"program": "vellumcraft-convert", "source": str(src),
                  "source_size": str(src_stat.st_size), "source_mtime_ns": str(src_stat.st_mtime_ns),
                  "pdf_size": str(pdf_stat.st_size), "pdf_mtime_ns": str(pdf_stat.st_mtime_ns)}
        (out / folder / f".doc{i:05d}.pdf.done").write_text(json.dumps(record) + "\n")
        lines.append(str(src))
    manifest = base / "manifest.txt"
    manifest.write_text("\n".join(lines) + "\n")
    walls = []
    for _ in range(3):
        report = base / "report.jsonl"
        report.unlink(missing_ok=True)
        wall, peak, rc = run_measured([[program, "--from", str(manifest), "--mirror-from", str(root),
                                        "--to", str(out), "--skip-done", "--report", str(report)]])
        assert rc == [0], rc
        skipped = sum(1 for l in open(report) if '"skipped"' in l)
        assert skipped == count, skipped
        walls.append(wall)
    print(f"skip-done: {count:,} finished documents, all skipped and reported")
    print(f"  decided in {statistics.median(walls):.2f} s (rounds: {', '.join(f'{x:.2f}' for x in walls)})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=str(ROOT / "build" / "bin"))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", choices=["shards", "manifest", "skip"])
    parser.add_argument("--work", help="folder for the bench's files (default: a temporary one)")
    args = parser.parse_args()
    program = str(Path(args.bin) / "vellumcraft-convert")
    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="vellumcraft-archive-"))
    work.mkdir(parents=True, exist_ok=True)
    (work / "shards").mkdir(exist_ok=True)
    (work / "million").mkdir(exist_ok=True)
    try:
        if args.only in (None, "shards"):
            bench_shards(program, work, args.repeat)
        if args.only in (None, "manifest"):
            bench_manifest(program, work)
        if args.only in (None, "skip"):
            bench_skip(program, work)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
