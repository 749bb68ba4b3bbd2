#!/usr/bin/env python3
"""Vellumcraft's benchmark: our converter next to DjVuLibre's own, side by side in one run.

For every document of the bench set it runs, alternating, `vellumcraft-convert`,
`ddjvu -format=pdf`, and `ddjvu -format=tiff` + `tiff2pdf`, and records wall time, CPU time,
the peak memory of the largest process and the output size. It prints one table with the
ratios ours / ddjvu per document and in total, plus PDF size / DjVu size. Each figure is the
median of --repeat rounds (one tool after the other in each), and of at least five for a
document that takes us under a second.

    python3 bench/run.py [--bin build/bin] [--quick] [--repeat N]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CORPUS = (ROOT / ".." / "shared" / "corpus").resolve()
WORK = ROOT / "bench" / "out"
SHORT_ROUNDS = 5  # rounds for a document that takes us under a second


def measured(argv_list):
    """Runs the commands one after the other in a fresh helper process so that the peak memory
    belongs to these commands alone. Returns (ok, wall, cpu, peak KiB)."""
    code = (
        "import resource,subprocess,sys,time,json\n"
        "cmds=json.loads(sys.argv[1]);ok=True\n"
        "b=resource.getrusage(resource.RUSAGE_CHILDREN);t=time.perf_counter()\n"
        "for c in cmds:\n"
        "    ok = subprocess.run(c,stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL).returncode in (0,) and ok\n"
        "w=time.perf_counter()-t;a=resource.getrusage(resource.RUSAGE_CHILDREN)\n"
        "print(json.dumps([ok,w,(a.ru_utime-b.ru_utime)+(a.ru_stime-b.ru_stime),a.ru_maxrss]))\n"
    )
    out = subprocess.run([sys.executable, "-c", code, json.dumps(argv_list)], capture_output=True, text=True)
    ok, wall, cpu, peak = json.loads(out.stdout)
    return ok, wall, cpu, peak


def make_bench_set(quick):
    """The corpus, two long books joined from corpus pages with djvm, and 500 one-page files."""
    WORK.mkdir(parents=True, exist_ok=True)
    docs = sorted(p for p in CORPUS.glob("*.djvu"))
    books = WORK / "books"
    books.mkdir(exist_ok=True)
    spec = CORPUS / "DjVu3Spec_5-10.djvu"  # six bitonal text pages
    # The 10-page book is the short document the long ones' memory is measured against.
    for pages in ((10, 60) if quick else (10, 300, 800)):
        book = books / f"book{pages}.djvu"
        if not book.exists():
            parts = [str(spec)] * -(-pages // 6)
            subprocess.run(["djvm", "-c", str(book)] + parts, check=True)
            for extra in range(len(parts) * 6, pages, -1):
                subprocess.run(["djvm", "-d", str(book), str(extra)], check=True)
        docs.append(book)
    many = WORK / "many"
    count = 50 if quick else 500
    singles = [CORPUS / n for n in ("boy.djvu", "boy_jb2.djvu", "ccitt_2.djvu", "chicken.djvu",
                                    "happy_birthday.djvu", "links.djvu")]
    if not many.exists() or len(list(many.glob("*.djvu"))) != count:
        shutil.rmtree(many, ignore_errors=True)
        many.mkdir()
        for i in range(count):
            shutil.copy(singles[i % len(singles)], many / f"page{i:03d}.djvu")
    return docs, sorted(many.glob("*.djvu"))


def djvu_text_bytes(path):
    """Bytes of the DjVu's hidden-text chunks (TXTa, TXTz), as djvudump lists them."""
    out = subprocess.run(["djvudump", str(path)], capture_output=True, text=True).stdout
    total = 0
    for line in out.splitlines():
        parts = line.split()
        if parts and parts[0] in ("TXTa", "TXTz") and len(parts) > 1:
            total += int(parts[1].strip("[]"))
    return total


def text_layer_bytes(bindir, path, tmp):
    """What the hidden text adds to our PDF: the document finished as it is, less the same
    document finished after `djvused -e remove-txt` (the page images are the same in both)."""
    tif, plain, full, bare = tmp / "t.tif", tmp / "plain.pdf", tmp / "full.pdf", tmp / "bare.pdf"
    stripped = tmp / "notext.djvu"
    for f in (tif, plain, full, bare, stripped):
        f.unlink(missing_ok=True)
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([str(bindir / "DjVuConvert"), str(path), "/silent", f"/convert={tif}"], **quiet)
    subprocess.run(["tiff2pdf", str(tif), "-o", str(plain)], **quiet)
    shutil.copy(path, stripped)
    os.chmod(stripped, 0o644)
    subprocess.run(["djvused", str(stripped), "-e", "remove-txt", "-s"], **quiet)
    for source, out in ((path, full), (stripped, bare)):
        subprocess.run([str(bindir / "VellumFinish"), "-o", str(out), "--", str(source), str(plain)], **quiet)
    if not full.exists() or not bare.exists():
        return None
    return full.stat().st_size - bare.stat().st_size


def psnr(a, b):
    """ImageMagick's PSNR of two images of one size, in dB ("inf" when they are equal)."""
    out = subprocess.run(["compare", "-metric", "PSNR", str(a), str(b), "null:"],
                         capture_output=True, text=True)
    return out.stderr.strip().split()[0] if out.stderr.strip() else "?"


def colour_fidelity(ours, tmp):
    """PSNR of colour pages in our PDF and in ddjvu's, each against DjVuLibre's own rendering
    of the page at full resolution."""
    lines = []
    for name, page in (("boy.djvu", 1), ("chicken.djvu", 1), ("history_2.djvu", 1),
                       ("navm_fgbz.djvu", 1), ("carte.djvu", 1)):
        doc = CORPUS / name
        if not doc.exists():
            continue
        work = tmp / "psnr"
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir()
        dpi = subprocess.run(["djvudump", str(doc)], capture_output=True, text=True).stdout
        dpi = next((int(w) for line in dpi.splitlines() if "INFO" in line
                    for w, nxt in zip(line.split(), line.split()[1:]) if nxt.startswith("dpi")), 300)
        subprocess.run(["ddjvu", "-format=ppm", f"-page={page}", str(doc), str(work / "ref.ppm")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([str(ours), "--to", str(work), str(doc)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["ddjvu", "-format=pdf", f"-page={page}", str(doc), str(work / "d.pdf")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        values = []
        for pdf, first in ((work / (doc.stem + ".pdf"), page), (work / "d.pdf", 1)):
            # mupdf draws an image at its own resolution pixel for pixel, without smoothing.
            subprocess.run(["mutool", "draw", "-q", "-r", str(dpi), "-c", "rgb", "-o",
                            str(pdf.with_suffix(".ppm")), str(pdf), str(first)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            values.append(psnr(work / "ref.ppm", pdf.with_suffix(".ppm")))
        lines.append(f"  {name} page {page}: ours {values[0]} dB, ddjvu {values[1]} dB")
    return lines


def pdf_size(folder):
    return sum(p.stat().st_size for p in Path(folder).glob("*.pdf"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default=str(ROOT / "build" / "bin"))
    ap.add_argument("--quick", action="store_true", help="a small bench set, for a first look")
    ap.add_argument("--repeat", type=int, default=1, help="runs per tool and document; the median counts")
    args = ap.parse_args()

    ours = Path(args.bin) / "vellumcraft-convert"
    if not ours.exists():
        sys.exit(f"{ours} is missing: build first (cmake --preset dev && cmake --build --preset dev)")
    docs, many = make_bench_set(args.quick)

    rows = []
    totals = {k: [0.0, 0.0, 0, 0] for k in ("ours", "ddjvu", "tiff")}
    djvu_total = 0
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        for doc in docs + [None]:
            label = doc.name if doc else f"{len(many)} one-page files"
            inputs = [str(d) for d in many] if doc is None else [str(doc)]
            djvu_bytes = sum(os.path.getsize(p) for p in inputs)
            runs = {tool: [] for tool in ("ours", "ddjvu", "tiff")}
            rounds = args.repeat
            done = 0
            while done < rounds:
                # One round runs each tool once, so that the three share the machine's moods.
                for tool, tool_runs in runs.items():
                    out = tmp / tool
                    shutil.rmtree(out, ignore_errors=True)
                    out.mkdir()
                    if tool == "ours":
                        cmds = [[str(ours), "--to", str(out)] + inputs]
                    elif tool == "ddjvu":
                        cmds = [["ddjvu", "-format=pdf", p, str(out / (Path(p).stem + ".pdf"))] for p in inputs]
                    else:
                        cmds = []
                        for p in inputs:
                            tif = str(out / (Path(p).stem + ".tif"))
                            cmds += [["ddjvu", "-format=tiff", p, tif],
                                     ["tiff2pdf", "-o", str(out / (Path(p).stem + ".pdf")), tif]]
                    ok, wall, cpu, peak = measured(cmds)
                    tool_runs.append((wall, cpu, peak, pdf_size(out), ok))
                done += 1
                # A document done in well under a second is decided by milliseconds, where one
                # run is mostly noise: such documents get at least five rounds.
                if done == 1 and runs["ours"][0][0] < 1.0:
                    rounds = max(rounds, SHORT_ROUNDS)
            results = {}
            for tool, tool_runs in runs.items():
                wall = statistics.median(r[0] for r in tool_runs)
                cpu = statistics.median(r[1] for r in tool_runs)
                peak = max(r[2] for r in tool_runs)
                size = tool_runs[-1][3]
                results[tool] = (wall, cpu, peak, size, all(r[4] for r in tool_runs))
                t = totals[tool]
                t[0] += wall; t[1] += cpu; t[2] = max(t[2], peak); t[3] += size
            djvu_total += djvu_bytes
            text = None
            if doc is not None and djvu_text_bytes(doc) > 0:
                text = (djvu_text_bytes(doc), text_layer_bytes(Path(args.bin), doc, tmp))
            rows.append((label, djvu_bytes, results, text))

    def ratio(a, b):
        return f"{a / b:5.2f}" if b else "  -  "

    head = (f"{'document':34} {'DjVu KB':>8} | {'ours s':>7} {'ddjvu s':>7} {'wall':>5} | {'cpu':>5} | "
            f"{'ours MB':>7} {'ddjvu MB':>8} | {'ours KB':>8} {'ddjvu KB':>9} {'size':>5} | "
            f"{'PDF/DjVu':>8} {'tiff s':>6} {'tiff KB':>8} | {'text KB':>7} {'layer KB':>8}")
    print(head)
    print("-" * len(head))
    for label, djvu_bytes, r, text in rows:
        o, d, t = r["ours"], r["ddjvu"], r["tiff"]
        flag = "" if o[4] else "  (ours failed)"
        print(f"{label[:34]:34} {djvu_bytes / 1024:8.0f} | {o[0]:7.2f} {d[0]:7.2f} {ratio(o[0], d[0])} | "
              f"{ratio(o[1], d[1])} | {o[2] / 1024:7.0f} {d[2] / 1024:8.0f} | {o[3] / 1024:8.0f} {d[3] / 1024:9.0f} "
              f"{ratio(o[3], d[3])} | {ratio(o[3], djvu_bytes):>8} {t[0]:6.2f} {t[3] / 1024:8.0f} | "
              f"{(f'{text[0] / 1024:7.1f}' if text else ''):>7} "
              f"{(f'{text[1] / 1024:8.1f}' if text and text[1] is not None else ''):>8}{flag}")
    o, d, t = totals["ours"], totals["ddjvu"], totals["tiff"]
    print("-" * len(head))
    print(f"{'total':34} {djvu_total / 1024:8.0f} | {o[0]:7.2f} {d[0]:7.2f} {ratio(o[0], d[0])} | "
          f"{ratio(o[1], d[1])} | {o[2] / 1024:7.0f} {d[2] / 1024:8.0f} | {o[3] / 1024:8.0f} {d[3] / 1024:9.0f} "
          f"{ratio(o[3], d[3])} | {ratio(o[3], djvu_total):>8} {t[0]:6.2f} {t[3] / 1024:8.0f}")
    print("\nwall, cpu, size: ours / ddjvu -format=pdf; MB: peak memory of the largest process; "
          "tiff: ddjvu -format=tiff + tiff2pdf;\ntext KB: the DjVu's hidden-text chunks; layer KB: what the "
          "hidden text adds to our PDF")

    # Memory must not grow with the document: the longest book against the 10-page one.
    peaks = {label: r["ours"][2] for label, _, r, _ in rows}
    books = [d for d in docs if d.parent.name == "books"]
    if len(books) > 1:
        short, long = peaks[books[0].name], peaks[books[-1].name]
        print(f"\npeak memory: {books[-1].name} {long / 1024:.0f} MB, {books[0].name} {short / 1024:.0f} MB,"
              f" ratio {long / short:.2f}")

    # The window's event loop during a run of the longest book but one (the 300-page book).
    gap = Path(args.bin) / "vellumcraft-windowgap"
    if gap.exists() and len(books) > 1:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        out = subprocess.run([str(gap), str(books[-2])], capture_output=True, text=True, env=env)
        print(f"\nwindow during a run of {books[-2].name}: {out.stdout.splitlines()[0] if out.stdout else out.stderr}")
    with tempfile.TemporaryDirectory() as tmp:
        print("\ncolour pages against DjVuLibre's rendering (PSNR):")
        print("\n".join(colour_fidelity(ours, Path(tmp))))


if __name__ == "__main__":
    main()
