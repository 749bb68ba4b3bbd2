#!/usr/bin/env python3
"""Text recognition in VellumFinish: what it costs and what it finds.

For every corpus document without hidden text, and for DjVu3Spec_5-10 with its text removed
(`djvused`, page by page `remove-txt`), the finishing tool runs twice on the same plain PDF
(DjVuConvert + tiff2pdf): once as usual and once with `--ocr LANGS`. Prints per document the
pages read, the recognition time a page (the difference of the two runs' wall time over the
pages), the peak memory with and without recognition, and the words found. For DjVu3Spec_5-10
it also compares the words found with its own text layer: the share of its words
found in the same order (longest common subsequence).

    python3 bench/ocr.py [--bin build/bin] [--languages auto]
"""
import argparse
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CORPUS = (ROOT / ".." / "shared" / "corpus").resolve()


def run(argv):
    return subprocess.run(argv, capture_output=True, text=True)


def timed(argv):
    """Wall seconds, CPU seconds and peak KiB of one command, in a helper of its own."""
    code = (
        "import resource,subprocess,sys,time,json\n"
        "t=time.perf_counter();r=subprocess.run(json.loads(sys.argv[1]),stdout=subprocess.DEVNULL,"
        "stderr=subprocess.DEVNULL).returncode\n"
        "w=time.perf_counter()-t;a=resource.getrusage(resource.RUSAGE_CHILDREN)\n"
        "print(json.dumps([r,w,a.ru_utime+a.ru_stime,a.ru_maxrss]))\n"
    )
    out = run([sys.executable, "-c", code, json.dumps(argv)])
    return json.loads(out.stdout)


def words_of_djvu(djvu):
    return run(["djvutxt", str(djvu)]).stdout.split()


def words_of_pdf(pdf):
    return run(["pdftotext", "-raw", str(pdf), "-"]).stdout.split()


def share_in_order(expected, actual):
    if not expected:
        return 0.0
    previous = [0] * (len(actual) + 1)
    for word in expected:
        current = [0]
        for j, other in enumerate(actual):
            current.append(previous[j] + 1 if word == other else max(previous[j + 1], current[j]))
        previous = current
    return previous[-1] / len(expected)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=str(ROOT / "build" / "bin"))
    parser.add_argument("--languages", default="auto")
    args = parser.parse_args()
    binary = Path(args.bin)
    work = Path(tempfile.mkdtemp(prefix="vc-ocr-"))
    try:
        documents = [d for d in sorted(CORPUS.glob("*.djvu")) if not words_of_djvu(d)]
        original = CORPUS / "DjVu3Spec_5-10.djvu"
        bare = work / "DjVu3Spec_5-10-without-text.djvu"
        shutil.copy(original, bare)
        pages = int(run(["djvused", "-e", "n", str(bare)]).stdout)
        for page in range(1, pages + 1):
            run(["djvused", str(bare), "-e", f"select {page}; remove-txt", "-s"])
        documents.append(bare)
        languages = run([str(binary / "VellumFinish"), "--ocr-languages", args.languages]).stdout.strip()
        print(f"languages: {languages}")
        print(f"{'document':34} {'pages':>5} {'s/page':>7} {'cpu/page':>8} {'MB':>5} {'MB plain':>8} {'words':>6}")
        for djvu in documents:
            tiff, plain = work / "pages.tif", work / "plain.pdf"
            if run([str(binary / "DjVuConvert"), str(djvu), "/silent", f"/convert={tiff}"]).returncode not in (0, 3):
                print(f"{djvu.name:34} not converted")
                continue
            run(["tiff2pdf", "-o", str(plain), str(tiff)])
            n = int(run(["djvused", "-e", "n", str(djvu)]).stdout)
            finish = [str(binary / "VellumFinish"), str(djvu), str(plain), "-o"]
            _, wall0, cpu0, peak0 = timed(finish + [str(work / "plain-out.pdf")])
            code, wall1, cpu1, peak1 = timed(finish[:1] + ["--ocr", args.languages] + finish[1:] + [str(work / "ocr.pdf")])
            found = words_of_pdf(work / "ocr.pdf")
            print(f"{djvu.name:34} {n:5d} {(wall1 - wall0) / n:7.2f} {(cpu1 - cpu0) / n:8.2f} "
                  f"{peak1 / 1024:5.0f} {peak0 / 1024:8.0f} {len(found):6d}" + ("" if code == 0 else f"  exit {code}"))
            if djvu == bare:
                own = words_of_djvu(original)
                print(f"  its own text layer: {len(own)} words; found in order: {100 * share_in_order(own, found):.1f}%")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
