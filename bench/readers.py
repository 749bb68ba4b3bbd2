#!/usr/bin/env python3
"""How four PDF readers draw our PDFs, page by page, against DjVuLibre's own rendering.

Every document is converted with `vellumcraft-convert`; each of its pages is drawn by poppler
(pdftoppm), MuPDF (mutool draw), Ghostscript and, when tests/pdfjs has its packages, pdf.js,
at the page's own resolution, and compared with `ddjvu` at the page's size. A page DjVuLibre
draws in black and white only must come out identical in every reader; any other page is
measured as PSNR (dB). Poppler smooths a picture drawn at about its own size, so for the
black and white pages it draws the page at four times the resolution and the centre of each
4x4 block is taken.

    python3 bench/readers.py [--bin build/bin] [DJVU...]     (default: the shared corpus)

Prints a line per document (pages; black-and-white pages identical in every reader; the worst
PSNR of each reader over the other pages; the widest gap between readers on one page; the
PDF's size against the DjVu's) and any reader's complaints.
"""
import argparse
import math
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CORPUS = (ROOT / ".." / "shared" / "corpus").resolve()
PDFJS = ROOT / "tests" / "pdfjs"


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def page_count(djvu):
    return int(run(["djvused", str(djvu), "-e", "n"]).stdout.strip() or 0)


def own_resolution(pdf, page, width_pixels):
    info = run(["pdfinfo", "-f", str(page), "-l", str(page), str(pdf)]).stdout
    match = re.search(r"Page\s+%d size:\s+([0-9.]+) x" % page, info)
    return round(width_pixels * 72.0 / float(match.group(1)), 3)


def size_of(image):
    w, h = run(["identify", "-format", "%w %h", str(image)]).stdout.split()
    return int(w), int(h)


def colours_of(image):
    return int(run(["identify", "-format", "%k", str(image)]).stdout.strip())


def psnr(a, b):
    out = run(["compare", "-metric", "PSNR", str(a), str(b), "null:"]).stderr.strip()
    value = out.split()[0] if out else "0"
    return math.inf if value == "inf" else float(value)


def differing(a, b):
    out = run(["compare", "-metric", "AE", str(a), str(b), "null:"]).stderr.strip()
    return int(float(out.split()[0])) if out else -1


def quiet(text):
    return "\n".join(l for l in text.splitlines()
                     if l.strip() and "ICC support is not available" not in l)


def draw(pdf, page, dpi, work, pdfjs, blackwhite):
    """The page drawn by each reader at dpi: {reader: (ppm path, complaints)}."""
    drawn = {}
    r = str(dpi)
    out = work / "poppler"
    if blackwhite:
        # Poppler smooths a picture drawn at about its own size: a black and white page is
        # drawn at four times the resolution, in bands (a whole page at that size passes what
        # ImageMagick takes), and the centre of each 4x4 block taken.
        width, height = size_of(work / "ref.ppm")
        bands, said = [], ""
        for top in range(0, height, 256):
            rows = min(256, height - top)
            for left in range(0, width, 2048):
                columns = min(2048, width - left)
                band = work / ("band%05d-%05d" % (top, left))
                p = run(["pdftoppm", "-r", str(4 * dpi), "-f", str(page), "-l", str(page),
                         "-x", str(4 * left), "-y", str(4 * top), "-W", str(4 * columns),
                         "-H", str(4 * rows), "-singlefile", str(pdf), str(band)])
                said += quiet(p.stderr)
                run(["convert", str(band) + ".ppm", "-define", "sample:offset=50", "-sample",
                     "25%", str(band) + ".ppm"])
            row = work / ("row%05d.ppm" % top)
            pieces = sorted(str(b) for b in work.glob("band%05d-*.ppm" % top))
            run(["convert"] + pieces + ["+append", str(row)])
            for piece in pieces:
                Path(piece).unlink()
            bands.append(str(row))
        run(["convert"] + bands + ["-append", str(out) + ".ppm"])
        for band in bands:
            Path(band).unlink()
    else:
        p = run(["pdftoppm", "-r", str(dpi), "-f", str(page), "-l", str(page), "-singlefile",
                 str(pdf), str(out)])
        said = quiet(p.stderr)
    drawn["poppler"] = (Path(str(out) + ".ppm"), said)
    m = run(["mutool", "draw", "-q", "-r", r, "-c", "rgb", "-o", str(work / "mupdf.ppm"), str(pdf),
             str(page)])
    drawn["MuPDF"] = (work / "mupdf.ppm", quiet(m.stderr))
    g = run(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=ppmraw", "-r" + r,
             "-dFirstPage=%d" % page, "-dLastPage=%d" % page,
             "-sOutputFile=" + str(work / "gs.ppm"), str(pdf)])
    drawn["Ghostscript"] = (work / "gs.ppm", quiet(g.stderr + g.stdout))
    if pdfjs:
        j = run(["node", str(PDFJS / "draw.mjs"), str(pdf), str(page), r, str(work / "pdfjs.png")],
                timeout=300)
        run(["convert", str(work / "pdfjs.png"), "-alpha", "off", str(work / "pdfjs.ppm")])
        drawn["pdf.js"] = (work / "pdfjs.ppm", quiet(j.stderr))
    return drawn


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", default=str(ROOT / "build" / "bin"))
    ap.add_argument("docs", nargs="*")
    args = ap.parse_args()
    docs = [Path(d) for d in args.docs] or sorted(CORPUS.glob("*.djvu"))
    pdfjs = (PDFJS / "node_modules").is_dir()
    readers = ["poppler", "MuPDF", "Ghostscript"] + (["pdf.js"] if pdfjs else [])
    print("%-22s %5s %9s %s %7s %6s" % ("document", "pages", "b&w same",
                                          " ".join("%11s" % r for r in readers), "gap", "size"))
    totals = {"pages": 0, "bw": 0, "bwsame": 0, "worst": {r: math.inf for r in readers}, "gap": 0}
    complaints = []
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        for doc in docs:
            out = work / "out"
            out.mkdir(exist_ok=True)
            run([str(Path(args.bin) / "vellumcraft-convert"), "--to", str(out), str(doc)])
            pdf = out / (doc.stem + ".pdf")
            if not pdf.exists():
                print("%-22s not converted" % doc.stem)
                continue
            check = run(["qpdf", "--check", str(pdf)])
            if check.returncode != 0:
                complaints.append("%s: qpdf --check: %s" % (doc.stem, check.stdout[-300:]))
            pages = page_count(doc)
            bw = bwsame = 0
            worst = {r: math.inf for r in readers}
            gap = 0.0
            for page in range(1, pages + 1):
                ref = work / "ref.ppm"
                if run(["ddjvu", "-format=ppm", "-page=%d" % page, str(doc), str(ref)]).returncode:
                    continue
                width, _ = size_of(ref)
                dpi = own_resolution(pdf, page, width)
                blackwhite = colours_of(ref) <= 2
                drawn = draw(pdf, page, dpi, work, pdfjs, blackwhite)
                values = {}
                for reader, (image, said) in drawn.items():
                    if said:
                        complaints.append("%s page %d, %s: %s" % (doc.stem, page, reader, said[:300]))
                    if image.exists() and size_of(image) != size_of(ref):
                        # A reader may round the page up to one more row or column.
                        (w, h), (rw, rh) = size_of(image), size_of(ref)
                        if rw <= w <= rw + 1 and rh <= h <= rh + 1:
                            run(["convert", str(image), "-crop", "%dx%d+0+0" % (rw, rh), "+repage",
                                 str(image)])
                    if not image.exists() or size_of(image) != size_of(ref):
                        values[reader] = 0.0
                    else:
                        values[reader] = psnr(ref, image)
                if blackwhite:
                    bw += 1
                    bwsame += all(v == math.inf for v in values.values())
                else:
                    for reader, v in values.items():
                        worst[reader] = min(worst[reader], v)
                    finite = [v for v in values.values() if v != math.inf]
                    if len(finite) == len(values):
                        gap = max(gap, max(finite) - min(finite))
            ratio = pdf.stat().st_size / doc.stat().st_size
            print("%-22s %5d %4d of %-2d %s %7.2f %5.2fx" % (
                doc.stem[:22], pages, bwsame, bw,
                " ".join("%11s" % ("-" if worst[r] == math.inf else "%.2f" % worst[r])
                         for r in readers), gap, ratio))
            sys.stdout.flush()
            totals["pages"] += pages
            totals["bw"] += bw
            totals["bwsame"] += bwsame
            totals["gap"] = max(totals["gap"], gap)
            for r in readers:
                totals["worst"][r] = min(totals["worst"][r], worst[r])
            for f in out.iterdir():
                f.unlink()
    print("%-22s %5d %4d of %-2d %s %7.2f" % (
        "all", totals["pages"], totals["bwsame"], totals["bw"],
        " ".join("%11s" % ("-" if totals["worst"][r] == math.inf else "%.2f" % totals["worst"][r])
                 for r in readers), totals["gap"]))
    for line in complaints:
        print("  " + line)


if __name__ == "__main__":
    main()
