#!/usr/bin/env bash
# Makes our own small DjVu documents from pictures drawn here, with DjVuLibre's encoders:
#   tests/fixtures/*.djvu      documents the tests convert
#   resources/Samples/*.djvu   the sample documents shipped beside the program
# Run it by hand after changing it, and commit what it writes (`make-fixtures.sh page-kinds`
# makes only the pages of every kind, `make-fixtures.sh tool-reasons` only the blank pages and
# the documents whose trouble the tools must name, `make-fixtures.sh long-book` only the
# 300-page book). Needs djvulibre-bin and ImageMagick with
# the DejaVu fonts.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
fixtures=$root/tests/fixtures
samples=$root/resources/Samples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$fixtures" "$samples"

font=/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf
pointsize=40   # pixels; about 10 pt at 300 dpi
leading=72
margin=120

# text_page <out.djvu> <width> <height> <line>...
# Draws the lines (words separated by spaces, no apostrophes) in black on white,
# encodes the page with cjb2 at 300 dpi, and gives it a hidden text layer whose word
# boxes are the ink boxes of the drawn words.
text_page() {
    local out=$1 width=$2 height=$3
    shift 3
    local draws=() text="(page 0 0 $width $height" baseline=$((margin + pointsize))
    local line word box w h x y
    for line in "$@"; do
        local pen=$margin words="" lx0=$width ly0=$height lx1=0 ly1=0
        for word in $line; do
            # Ink box of the word alone: WxH+X+Y from the top left corner.
            box=$(convert -size "${width}x${height}" xc:white -font "$font" -pointsize $pointsize \
                -fill black -draw "text $pen,$baseline '$word'" -format '%@' info:)
            IFS='x+' read -r w h x y <<<"$box"
            # DjVu text boxes count y from the bottom of the page.
            local x0=$x y0=$((height - y - h)) x1=$((x + w)) y1=$((height - y))
            words+=" (word $x0 $y0 $x1 $y1 \"$word\")"
            ((x0 < lx0)) && lx0=$x0
            ((y0 < ly0)) && ly0=$y0
            ((x1 > lx1)) && lx1=$x1
            ((y1 > ly1)) && ly1=$y1
            draws+=(-draw "text $pen,$baseline '$word'")
            pen=$((x + w + pointsize / 2))
        done
        text+=$'\n'"  (line $lx0 $ly0 $lx1 $ly1$words)"
        baseline=$((baseline + leading))
    done
    text+=")"
    convert -size "${width}x${height}" xc:white -font "$font" -pointsize $pointsize -fill black \
        "${draws[@]}" -monochrome "$work/page.pbm"
    cjb2 -dpi 300 "$work/page.pbm" "$out"
    printf '%s\n' "$text" >"$work/page.txt"
    djvused "$out" -e "select 1; set-txt $work/page.txt" -s
}

# book <out.djvu> <outline file> -- then, per page, "|"-separated lines.
# Pages are named p0001.djvu, p0002.djvu, ... inside the bundle, so outline entries
# can point at "#p0003.djvu" as well as at "#2".
book() {
    local out=$1 outline=$2
    shift 2
    local pages=() n=0 page
    for page in "$@"; do
        n=$((n + 1))
        local name
        name=$(printf 'p%04d.djvu' $n)
        IFS='|' read -r -a lines <<<"$page"
        text_page "$work/$name" 1240 1748 "${lines[@]}"
        pages+=("$work/$name")
    done
    (cd "$work" && djvm -c "$out" "${pages[@]##*/}")
    djvused "$out" -e "set-outline $outline" -s
}

# page_kinds: tests/fixtures/pagekinds/<kind>-<width>.djvu, one page of each kind the
# decoder writes, at widths that end a row on and off a byte, one pixel wide and as wide
# as a 600 dpi scan. Pages 1 to 9 pixels wide are tall strips showing slices of the
# words; the wide ones are one line of text.
#   bitonal  black text on white (cjb2)                  -> G4
#   two      text of one colour on a tinted ground       -> two-colour G4
#   few      words in three colours on white (cpaldjvu)  -> indexed Deflate
#   many     343 dots of as many colours on white        -> RGB Deflate
#   grey     a grey gradient with text (c44)             -> grey JPEG
#   colour   a colour gradient with text (c44)           -> colour JPEG
page_kinds() {
    local dir=$fixtures/pagekinds width height line
    rm -rf "$dir"
    mkdir -p "$dir"
    for width in 1 7 8 9 4961 4968; do
        # text <fill...> -- <out>: the line of words drawn in the given colours, one a
        # word in turn, cut to the page.
        local shape=(-crop "${width}x1040+20+0" +repage) size=1040x64 height=1040 edge=()
        if ((width > 100)); then
            shape=(-crop "${width}x64+0+0" +repage)
            size=${width}x64 height=64
            # ink up to the last column, where a row's code ends
            edge=(-draw "rectangle $((width - 3)),8 $((width - 1)),56")
        else
            shape=(-rotate 90 "${shape[@]}")
        fi
        text() {
            local ground=$1 out=${*: -1} fills=("${@:2:$#-2}") draws=() pen=8 word n=0
            for word in Narrow pages show slices of words, wide pages one line; do
                draws+=(-fill "${fills[n % ${#fills[@]}]}" -draw "text $pen,46 '$word'")
                pen=$((pen + 28 * ${#word} + 20))
                n=$((n + 1))
            done
            convert -size "$size" xc:"$ground" -font "$font" -pointsize 40 +antialias \
                "${draws[@]}" "${edge[@]}" "${shape[@]}" "$out"
        }
        text white black "$work/k.png"
        convert "$work/k.png" -monochrome "$work/k.pbm"
        cjb2 -dpi 300 "$work/k.pbm" "$dir/bitonal-$width.djvu"

        text '#f4ecd8' '#1a2a6c' "$work/k.ppm"
        cpaldjvu -dpi 300 -colors 2 "$work/k.ppm" "$dir/two-$width.djvu"

        text white navy crimson darkgreen "$work/k.ppm"
        cpaldjvu -dpi 300 -colors 4 "$work/k.ppm" "$dir/few-$width.djvu"

        W=$width H=$height OUT=$work/k.ppm python3 - <<'PYTHON'
import os
w, h = int(os.environ["W"]), int(os.environ["H"])
pixels = bytearray([255]) * (w * h * 3)
colours = [(30 + 35 * r, 30 + 35 * g, 30 + 35 * b)
           for r in range(7) for g in range(7) for b in range(7)]
if w < 100:  # a dot of two rows across the strip every third row
    dots, size = [(0, y) for y in range(0, h - 1, 3)], (w, 2)
else:  # 3x3 dots, 5 pixels apart
    dots, size = [(x, y) for y in range(1, h - 3, 5) for x in range(1, w - 3, 5)], (3, 3)
for (x0, y0), colour in zip(dots, colours):
    for y in range(y0, y0 + size[1]):
        for x in range(x0, x0 + size[0]):
            pixels[(y * w + x) * 3:(y * w + x + 1) * 3] = bytes(colour)
open(os.environ["OUT"], "wb").write(b"P6\n%d %d\n255\n" % (w, h) + pixels)
PYTHON
        cpaldjvu -dpi 300 -colors 4096 "$work/k.ppm" "$dir/many-$width.djvu"

        convert -size "$size" gradient:white-gray30 -font "$font" -pointsize 40 -fill black \
            -draw "text 8,46 'Narrow pages show slices of words'" "${edge[@]}" "${shape[@]}" \
            -colorspace Gray -depth 8 "$work/k.pgm"
        c44 -dpi 300 "$work/k.pgm" "$dir/grey-$width.djvu"

        convert -size "$size" gradient:gold-navy -font "$font" -pointsize 40 -fill crimson \
            -draw "text 8,46 'Narrow pages show slices of words'" "${edge[@]}" "${shape[@]}" \
            "$work/k.ppm"
        c44 -dpi 300 "$work/k.ppm" "$dir/colour-$width.djvu"
    done
}

# tool_reasons: documents whose trouble the tools must name rightly, and blank pages.
#   blank-page.djvu       3 pages; page 2 is only an INFO chunk (a blank verso), as scanned
#                         books have them
#   blank-only.djvu       a single page that is only an INFO chunk
#   missing-include.djvu  2 pages bundled; page 1 includes a component the bundle lacks
#   overlong-form.djvu    page one.djvu whose FORM length says 0xFFFFFFFF
tool_reasons() {
    djvuextract "$fixtures/one.djvu" INFO="$work/info.bin" Sjbz="$work/one.jb2" >/dev/null 2>&1
    WORK=$work FIXTURES=$fixtures python3 - <<'PYTHON'
import os, struct, subprocess

work, fixtures = os.environ["WORK"], os.environ["FIXTURES"]

def chunk(kind, data):
    return kind + struct.pack(">I", len(data)) + data + (b"\0" if len(data) % 2 else b"")

def form(kind, chunks):
    body = kind + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body)) + body

info = open(f"{work}/info.bin", "rb").read()
jb2 = open(f"{work}/one.jb2", "rb").read()
open(f"{work}/blank.djvu", "wb").write(b"AT&T" + form(b"DJVU", [chunk(b"INFO", info)]))
open(f"{fixtures}/blank-only.djvu", "wb").write(b"AT&T" + form(b"DJVU", [chunk(b"INFO", info)]))

def bundle(files):  # [(id, is_page, form)] -> a bundled document
    table = b"".join(struct.pack(">I", len(f))[1:] for _, _, f in files)
    table += bytes(flag for _, flag, _ in files) + b"".join(i + b"\0" for i, _, _ in files)
    open(f"{work}/dirm.raw", "wb").write(table)
    subprocess.run(["bzz", "-e", f"{work}/dirm.raw", f"{work}/dirm.bzz"], check=True)
    packed = open(f"{work}/dirm.bzz", "rb").read()
    head = bytes([0x81]) + struct.pack(">H", len(files))
    position = 4 + 12 + 8 + len(head) + 4 * len(files) + len(packed)
    position += position % 2
    offsets = []
    for _, _, data in files:
        offsets.append(position)
        position += len(data) + len(data) % 2
    dirm = chunk(b"DIRM", head + b"".join(struct.pack(">I", o) for o in offsets) + packed)
    body = b"DJVM" + dirm + b"".join(d + (b"\0" if len(d) % 2 else b"") for _, _, d in files)
    return b"AT&TFORM" + struct.pack(">I", len(body)) + body

good_page = open(f"{fixtures}/one.djvu", "rb").read()[4:]
lacking = form(b"DJVU", [chunk(b"INFO", info), chunk(b"INCL", b"nowhere.djvi"), chunk(b"Sjbz", jb2)])
open(f"{fixtures}/missing-include.djvu", "wb").write(
    bundle([(b"p0001.djvu", 1, lacking), (b"p0002.djvu", 1, good_page)]))
good = bytearray(open(f"{fixtures}/one.djvu", "rb").read())
good[8:12] = b"\xff\xff\xff\xff"
open(f"{fixtures}/overlong-form.djvu", "wb").write(bytes(good))
PYTHON
    cp "$fixtures/one.djvu" "$work/p1.djvu"
    cp "$fixtures/one.djvu" "$work/p3.djvu"
    (cd "$work" && djvm -c "$fixtures/blank-page.djvu" p1.djvu blank.djvu p3.djvu)
}

# long_book: tests/fixtures/long-book.djvu, 300 A4 pages at 300 dpi with little ink on each
# (a heading and the page number), so that the file is small but a run of it takes a while:
# long enough to watch its pages count up and to stop it half-way.
long_book() {
    local dir=$work/long-book n
    mkdir -p "$dir"
    for n in $(seq 1 300); do
        printf '%s\n' "$n"
    done | xargs -P 2 -I{} sh -c '
        name=$(printf "p%04d" {})
        convert -size 2480x3508 xc:white -font "$1" -pointsize 90 -fill black \
            -draw "text 240,400 '"'"'A long book'"'"'" -draw "text 1180,3300 '"'"'{}'"'"'" \
            -draw "rectangle 240,460 2240,470" -monochrome "$2/$name.pbm"
        cjb2 -dpi 300 "$2/$name.pbm" "$2/$name.djvu"
        rm "$2/$name.pbm"' _ "$font" "$dir"
    (cd "$dir" && djvm -c "$fixtures/long-book.djvu" p*.djvu)
}

if [ "${1:-}" = long-book ]; then
    long_book
    ls -l "$fixtures/long-book.djvu"
    exit 0
fi

if [ "${1:-}" = tool-reasons ]; then
    tool_reasons
    ls -l "$fixtures"/blank-page.djvu "$fixtures"/blank-only.djvu "$fixtures"/missing-include.djvu \
        "$fixtures"/overlong-form.djvu
    exit 0
fi

# hostile: tests/fixtures/hostile/*.djvu, the three-page book text2.djvu (hidden text on
# every page, an outline, a link on pages 1 and 3) broken in one way each, by hand-made
# chunks. A reader must keep what the other pages hold and name what it could not read.
#   self-include       page 2 includes itself
#   shared-loop        page 2 includes a shared component that includes page 2
#   directory-offset   page 2 includes a shared component whose offset is the directory's
#   deep-annotation    page 2's annotation nests 1000 parentheses deep
#   deeper-annotation  page 2's annotation nests 100,000 parentheses deep
#   empty-text         page 2's hidden text is a TXTa chunk of three zero bytes (no text)
#   damaged-include    page 2 includes a shared component whose chunk runs past its end
#   deep-outline       the outline is one chain of 1000 entries, each inside the last
#   many-links         page 2 holds 300,000 links (compressed to a few KB)
#   many-keys          page 1 holds 200,000 metadata keys
#   big-outline        six outline titles of 16 MB each, in a few hundred bytes
#   big-text           40 pages, each claiming 16 MB of hidden text, in about 16 KB
#   many-words         page 2's hidden text is a million words, in a few kilobytes
#   missing-include/   the book as an indirect document whose page 2 includes a file that
#                      is neither in its directory nor beside it (a lost dictionary)
hostile() {
    local dir=$fixtures/hostile
    rm -rf "$dir"
    mkdir -p "$dir"
    printf '(maparea "#3" "To page three" (rect 100 100 400 80))\n' >"$work/link1.ant"
    printf '(maparea "https://example.org/" "Example" (rect 100 300 400 80))\n' >"$work/link3.ant"
    cp "$fixtures/text2.djvu" "$work/base.djvu"
    djvused "$work/base.djvu" -e "select 1; set-ant $work/link1.ant; select 3; set-ant $work/link3.ant" -s
    # A small page for big-text, which gives it its text by hand.
    convert -size 200x100 xc:white -fill black -draw "rectangle 20,20 180,80" -monochrome "$work/big.pbm"
    cjb2 -dpi 100 "$work/big.pbm" "$work/big.djvu"
    WORK=$work DIR=$dir python3 - <<'PYTHON'
import os, struct, subprocess

work, out = os.environ["WORK"], os.environ["DIR"]

def chunk(kind, data):
    return kind + struct.pack(">I", len(data)) + data + (b"\0" if len(data) % 2 else b"")

def form(kind, chunks):
    body = kind + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body)) + body

def bzz(data):
    open(f"{work}/raw", "wb").write(data)
    subprocess.run(["bzz", "-e", f"{work}/raw", f"{work}/raw.bzz"], check=True)
    return open(f"{work}/raw.bzz", "rb").read()

def chunks(data):  # the chunks of a form's body: (kind, data)
    at, found = 0, []
    while at + 8 <= len(data):
        size = struct.unpack(">I", data[at + 4:at + 8])[0]
        found.append((data[at:at + 4], data[at + 8:at + 8 + size]))
        at += 8 + size + size % 2
    return found

def read_bundle(path):
    data = open(path, "rb").read()[4:]
    top = chunks(data[12:])
    navm = [d for k, d in top if k == b"NAVM"]
    forms = [b"FORM" + struct.pack(">I", len(d)) + d for k, d in top if k == b"FORM"]
    pages = [(b"p%04d.djvu" % (n + 1), 1, f) for n, f in enumerate(forms)]
    return pages, navm[0] if navm else None

def with_chunk(page, extra, after=b"INFO"):  # the page form with a chunk added after `after`
    kinds = chunks(page[12:])
    out = []
    for kind, data in kinds:
        out.append(chunk(kind, data))
        if kind == after:
            out.append(extra)
    return form(page[8:12], out)

def bundle(name, files, navm=None, offset_override=None):
    """files: (id, flag, form); offset_override: {index: offset}"""
    def directory(offsets):
        table = b"".join(struct.pack(">I", len(f))[1:] for _, _, f in files)
        table += bytes(flag for _, flag, _ in files) + b"".join(i + b"\0" for i, _, _ in files)
        head = bytes([0x81]) + struct.pack(">H", len(files))
        head += b"".join(struct.pack(">I", o) for o in offsets)
        return chunk(b"DIRM", head + bzz(table))
    offsets = [0] * len(files)
    for _ in range(2):
        dirm = directory(offsets)
        position = 4 + 12 + len(dirm) + (len(chunk(b"NAVM", navm)) if navm else 0)
        for n, (_, _, data) in enumerate(files):
            offsets[n] = position
            position += len(data) + len(data) % 2
    for n, value in (offset_override or {}).items():
        offsets[n] = value
    body = b"DJVM" + directory(offsets) + (chunk(b"NAVM", navm) if navm else b"")
    body += b"".join(d + (b"\0" if len(d) % 2 else b"") for _, _, d in files)
    open(f"{out}/{name}.djvu", "wb").write(b"AT&TFORM" + struct.pack(">I", len(body)) + body)

pages, navm = read_bundle(f"{work}/base.djvu")
p1, p2, p3 = pages

def page2(extra):
    return (p2[0], 1, with_chunk(p2[2], extra))

bundle("self-include", [p1, page2(chunk(b"INCL", b"p0002.djvu")), p3], navm)
loop = (b"loop.djvi", 0, form(b"DJVI", [chunk(b"INCL", b"p0002.djvu")]))
bundle("shared-loop", [loop, p1, page2(chunk(b"INCL", b"loop.djvi")), p3], navm)
shared = (b"shared.djvi", 0, form(b"DJVI", [chunk(b"ANTa", b"(zoom page)")]))
bundle("directory-offset", [shared, p1, page2(chunk(b"INCL", b"shared.djvi")), p3], navm,
       {0: 16})
deep = b"(maparea \"#1\" \"\" (rect 1 1 2 2)) " + b"(" * 1000 + b")" * 1000
bundle("deep-annotation", [p1, page2(chunk(b"ANTa", deep)), p3], navm)
deeper = b"(maparea \"#1\" \"\" (rect 1 1 2 2)) " + b"(" * 100000 + b")" * 100000
bundle("deeper-annotation", [p1, page2(chunk(b"ANTa", deeper)), p3], navm)
no_text = form(p2[2][8:12], [chunk(k, d) for k, d in chunks(p2[2][12:]) if k[:3] != b"TXT"]
               + [chunk(b"TXTa", b"\0\0\0")])
bundle("empty-text", [p1, (p2[0], 1, no_text), p3], navm)
# The ANTa chunk claims 64 bytes and holds 10; the form ends with it.
body = b"DJVI" + b"ANTa" + struct.pack(">I", 64) + b"(zoom pag)"
damaged = (b"damaged.djvi", 0, b"FORM" + struct.pack(">I", len(body)) + body)
bundle("damaged-include", [damaged, p1, page2(chunk(b"INCL", b"damaged.djvi")), p3], navm)

def bookmarks(entries):  # (children, title, url) in document order
    data = struct.pack(">H", len(entries))
    for children, title, url in entries:
        data += bytes([children]) + struct.pack(">I", len(title))[1:] + title
        data += struct.pack(">I", len(url))[1:] + url
    return bzz(data)

chain = [(1 if n < 999 else 0, b"Level %d" % n, b"#1") for n in range(1000)]
bundle("deep-outline", pages, bookmarks(chain))
huge = [(0, b"a" * 16777000, b"#%d" % (n % 3 + 1)) for n in range(6)]
bundle("big-outline", pages, bookmarks(huge))

links = b"".join(b"(maparea \"#1\" \"\" (rect %d 10 5 5))\n" % (n % 1000) for n in range(300000))
bundle("many-links", [p1, page2(chunk(b"ANTz", bzz(links))), p3], navm)
keys = b"(metadata " + b"".join(b"(k%d \"v\")" % n for n in range(200000)) + b")"
bundle("many-keys", [(p1[0], 1, with_chunk(p1[2], chunk(b"ANTz", bzz(keys)))), p2, p3], navm)

# Hidden text: its length (24 bits) and bytes, then the zones: a page zone (type 1) of
# x, y, width, height, text start (16 bits each, offset by 0x8000), text length and child
# count (24 bits each).
size = 16777000
zone = bytes([1]) + b"".join(struct.pack(">H", 0x8000 + v) for v in (0, 0, 200, 100, 0))
zone += struct.pack(">I", size)[1:] + struct.pack(">I", 0)[1:]
txtz = chunk(b"TXTz", bzz(struct.pack(">I", size)[1:] + b"a" * size + bytes([1]) + zone))
big = with_chunk(open(f"{work}/big.djvu", "rb").read()[4:], txtz, after=b"Sjbz")
bundle("big-text", [(b"b%04d.djvu" % (n + 1), 1, big) for n in range(40)])

# A million one-letter words on page 2 (a word zone is type 6), which DjVuLibre unpacks to
# far more memory than any real page's text takes.
words = 1000000
word = bytes([6]) + b"".join(struct.pack(">H", 0x8000 + v) for v in (0, 0, 1, 1, 0))
word += struct.pack(">I", 1)[1:] + struct.pack(">I", 0)[1:]
zone = bytes([1]) + b"".join(struct.pack(">H", 0x8000 + v) for v in (0, 0, 200, 100, 0))
zone += struct.pack(">I", words)[1:] + struct.pack(">I", words)[1:]
text = struct.pack(">I", words)[1:] + b"a" * words + bytes([1]) + zone + word * words
others = [chunk(k, d) for k, d in chunks(p2[2][12:]) if k[:3] != b"TXT"]
bundle("many-words", [p1, (p2[0], 1, form(p2[2][8:12], others + [chunk(b"TXTz", bzz(text))])), p3],
       navm)

# Indirect: the index lists the three pages; page 2 includes a file that is nowhere.
os.makedirs(f"{out}/missing-include")
files = [p1, page2(chunk(b"INCL", b"missing.iff")), p3]
table = b"".join(struct.pack(">I", len(f))[1:] for _, _, f in files)
table += bytes(flag for _, flag, _ in files) + b"".join(i + b"\0" for i, _, _ in files)
dirm = chunk(b"DIRM", bytes([0x01]) + struct.pack(">H", len(files)) + bzz(table))
index = b"DJVM" + dirm + chunk(b"NAVM", navm)
open(f"{out}/missing-include/index.djvu", "wb").write(
    b"AT&TFORM" + struct.pack(">I", len(index)) + index)
for ident, _, data in files:
    open(f"{out}/missing-include/{ident.decode()}", "wb").write(b"AT&T" + data)
PYTHON
}

if [ "${1:-}" = hostile ]; then
    hostile
    ls -l "$fixtures/hostile"
    exit 0
fi

# layers: tests/fixtures/layers/*.djvu, compound pages (a JB2 text mask, the text's colours,
# a background picture at a third of the resolution), each of one kind:
#   one-colour   dark red text over a photograph
#   colours      text in five colours (one per line) over the photograph
#   varying      text coloured by a foreground picture (FG44) over the photograph
#   white        text in two colours over a plain white background
#   rotated      one-colour, turned a quarter to the right
layers() {
    local dir=$fixtures/layers
    rm -rf "$dir"
    mkdir -p "$dir"
    convert -size 1500x1100 xc:white -fill black -font "$font" -pointsize 44 \
        -draw "text 90,160 'Layers of a scanned page: the text'" \
        -draw "text 90,330 'is a mask at full resolution, and'" \
        -draw "text 90,500 'its colours paint through it over'" \
        -draw "text 90,670 'a background at a third of it.'" \
        -draw "text 90,840 'Příliš žluťoučký kůň, 0123456789'" \
        -monochrome "$work/mask.pbm"
    cjb2 -dpi 300 "$work/mask.pbm" "$work/mask.djvu"
    convert -size 500x367 gradient:wheat-lightsteelblue \
        -fill tan -draw "circle 380,100 380,170" -fill darkseagreen -draw "polygon 0,367 200,200 420,367" \
        "$work/photo.ppm"
    convert -size 500x367 xc:white "$work/white.ppm"
    convert -size 125x92 gradient:navy-firebrick "$work/inks.ppm"
    for picture in photo white inks; do
        c44 -dpi 100 "$work/$picture.ppm" "$work/$picture.djvu"
        djvuextract "$work/$picture.djvu" "BG44=$work/$picture.iw4"
    done
    local info=INFO=1500,1100,300
    djvumake "$dir/one-colour.djvu" "$info" "Sjbz=$work/mask.djvu" "FGbz=#8b1a1a" \
        "BG44=$work/photo.iw4"
    # Lines from the top; the zones count from the bottom of the page.
    djvumake "$dir/colours.djvu" "$info" "Sjbz=$work/mask.djvu" \
        "FGbz=#000000:0,900,1500,200#b22222:0,740,1500,160#1e3a8a:0,570,1500,170#2e7d32:0,400,1500,170#6a1b9a:0,0,1500,400" \
        "BG44=$work/photo.iw4"
    djvumake "$dir/varying.djvu" "$info" "Sjbz=$work/mask.djvu" "FG44=$work/inks.iw4" \
        "BG44=$work/photo.iw4"
    djvumake "$dir/white.djvu" "$info" "Sjbz=$work/mask.djvu" "FGbz=#000000:0,500,1500,600#0b5394" \
        "BG44=$work/white.iw4"
    cp "$dir/one-colour.djvu" "$dir/rotated.djvu"
    djvused "$dir/rotated.djvu" -e "select 1; set-rotation 1" -s
}

# ocr: tests/fixtures/ocr/, typeset pages for reading text back. english-text.djvu and
# czech-text.djvu have a hidden text layer whose word boxes are the ink of the drawn words;
# english.djvu and czech.djvu are the same pages without it.
ocr() {
    local dir=$fixtures/ocr
    rm -rf "$dir"
    mkdir -p "$dir"
    text_page "$dir/english-text.djvu" 1700 1300 \
        "The quick brown fox jumps over the lazy dog while" \
        "seven bright children gather round the old mill to" \
        "watch the river carry paper boats towards the sea." \
        "Every winter the village keeps a record of storms," \
        "harvests and weddings in a heavy book of lined pages" \
        "that nobody has read from cover to cover since 1887." \
        "Scanned archives hold millions of such volumes, and" \
        "their readers expect to search them as they would" \
        "search any other document on their shelves today." \
        "Printed words become text again when a machine reads" \
        "the shapes of their letters back from the picture." \
        "Numbers such as 2026 and 4096 must survive as well."
    text_page "$dir/czech-text.djvu" 1700 1100 \
        "Příliš žluťoučký kůň úpěl ďábelské ódy u řeky." \
        "Včera večer jsme četli starou knihu o historii" \
        "našeho města, které leží v údolí mezi horami." \
        "Knihovna uchovává tisíce naskenovaných svazků" \
        "a čtenáři v nich chtějí hledat slova stejně snadno" \
        "jako v jakémkoli jiném dokumentu na svém stole." \
        "Šťastný člověk čte každý den několik stránek." \
        "Čísla jako 1918 a 2026 musí zůstat zachována."
    for name in english czech; do
        cp "$dir/$name-text.djvu" "$dir/$name.djvu"
        djvused "$dir/$name.djvu" -e "select 1; remove-txt" -s
    done
}

if [ "${1:-}" = ocr ]; then
    ocr
    exit
fi

if [ "${1:-}" = layers ]; then
    layers
    exit
fi

if [ "${1:-}" = page-kinds ]; then
    page_kinds
    ls -l "$fixtures/pagekinds"
    exit 0
fi

# ---- tests/fixtures ---------------------------------------------------------------

page_kinds
ocr

cat >"$work/text2.outline" <<'OUTLINE'
(bookmarks
 ("Úvod a čeština" "#1"
  ("Kůň a ódy" "#1")
  ("Русский текст" "#2"))
 ("Závěr — Конец" "#p0003.djvu"))
OUTLINE
book "$fixtures/text2.djvu" "$work/text2.outline" \
    "Příliš žluťoučký kůň|úpěl ďábelské ódy.|Čtvrtá řeka, šťastný dům." \
    "Съешь же ещё этих|мягких французских булок,|да выпей чаю." \
    "Závěr knihy: Ďáblův mlýn|Конец книги"

# The same book as an indirect document: an index plus one file per page.
rm -rf "$fixtures/indirect"
mkdir -p "$fixtures/indirect"
djvmcvt -i "$fixtures/text2.djvu" "$fixtures/indirect" index.djvu

text_page "$fixtures/one.djvu" 1240 1748 "One page only." "Jedna strana."

convert -size 600x300 xc:white -font "$font" -pointsize 90 -fill black \
    -draw "text 40,180 'Turned'" -draw "rectangle 20,20 580,40" -monochrome "$work/rotated.pbm"
cjb2 -dpi 300 "$work/rotated.pbm" "$fixtures/rotated.djvu"
djvused "$fixtures/rotated.djvu" -e "select 1; set-rotation 1" -s  # a quarter turn

convert -size 600x400 gradient:gold-navy \
    -fill crimson -draw "circle 420,200 420,320" \
    -fill forestgreen -draw "rectangle 40,40 240,180" \
    -fill white -font "$font" -pointsize 48 -draw "text 60,330 'Colour'" \
    "$work/colour.ppm"
c44 -dpi 150 "$work/colour.ppm" "$fixtures/colour.djvu"

convert -size 400x300 radial-gradient:white-gray20 -swirl 120 \
    -fill black -font "$font" -pointsize 40 -draw "text 100,280 'Grey'" \
    -colorspace Gray -depth 8 "$work/photo.pgm"
c44 -dpi 100 "$work/photo.pgm" "$fixtures/photo.djvu"

printf 'This is a plain text file, not a DjVu document.\n' >"$fixtures/notdjvu.djvu"

# Broken on purpose: include files that include each other. DjVuLibre's own tools
# recurse until they crash on these; the converter must refuse such pages cleanly.
#   include-loop/index.djvu  indirect: page 1 includes a.djvi, a.djvi and b.djvi
#                            include each other; page 2 is fine
#   include-loop.djvu        the same, bundled into one file
#   self-include.djvu        a single page that includes itself
djvuextract "$fixtures/one.djvu" INFO="$work/info.bin" Sjbz="$work/one.jb2" >/dev/null 2>&1
rm -rf "$fixtures/include-loop"
mkdir -p "$fixtures/include-loop"
WORK=$work FIXTURES=$fixtures python3 - <<'PYTHON'
import os, struct, subprocess

work, fixtures = os.environ["WORK"], os.environ["FIXTURES"]

def chunk(kind, data):
    return kind + struct.pack(">I", len(data)) + data + (b"\0" if len(data) % 2 else b"")

def form(kind, chunks):
    body = kind + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body)) + body

info = open(f"{work}/info.bin", "rb").read()
jb2 = open(f"{work}/one.jb2", "rb").read()
good = open(f"{fixtures}/one.djvu", "rb").read()[4:]  # without "AT&T"
files = [  # id, DIRM flag (0 include, 1 page), form
    (b"a.djvi", 0, form(b"DJVI", [chunk(b"INCL", b"b.djvi")])),
    (b"b.djvi", 0, form(b"DJVI", [chunk(b"INCL", b"a.djvi")])),
    (b"p0001.djvu", 1, form(b"DJVU", [chunk(b"INFO", info), chunk(b"INCL", b"a.djvi"), chunk(b"Sjbz", jb2)])),
    (b"p0002.djvu", 1, good),
]

def directory(bundled, offsets):
    table = b"".join(struct.pack(">I", len(f))[1:] for _, _, f in files)
    table += bytes(flag for _, flag, _ in files) + b"".join(i + b"\0" for i, _, _ in files)
    open(f"{work}/dirm.raw", "wb").write(table)
    subprocess.run(["bzz", "-e", f"{work}/dirm.raw", f"{work}/dirm.bzz"], check=True)
    head = bytes([0x81 if bundled else 0x01]) + struct.pack(">H", len(files))
    if bundled:
        head += b"".join(struct.pack(">I", o) for o in offsets)
    return chunk(b"DIRM", head + open(f"{work}/dirm.bzz", "rb").read())

# Indirect: an index plus one file per component.
index = form(b"DJVM", [directory(False, [])])
open(f"{fixtures}/include-loop/index.djvu", "wb").write(b"AT&T" + index)
for ident, _, data in files:
    open(f"{fixtures}/include-loop/{ident.decode()}", "wb").write(b"AT&T" + data)

# Bundled: the directory holds each component's offset, so size it first.
offsets = [0] * len(files)
for _ in range(2):
    dirm = directory(True, offsets)
    position = 4 + 12 + len(dirm)
    for n, (_, _, data) in enumerate(files):
        offsets[n] = position
        position += len(data) + len(data) % 2
dirm = directory(True, offsets)
body = b"DJVM" + dirm + b"".join(d + (b"\0" if len(d) % 2 else b"") for _, _, d in files)
open(f"{fixtures}/include-loop.djvu", "wb").write(b"AT&TFORM" + struct.pack(">I", len(body)) + body)

page = form(b"DJVU", [chunk(b"INFO", info), chunk(b"INCL", b"self-include.djvu"), chunk(b"Sjbz", jb2)])
open(f"{fixtures}/self-include.djvu", "wb").write(b"AT&T" + page)
PYTHON

tool_reasons
hostile
long_book

# ---- resources/Samples ------------------------------------------------------------

cat >"$work/sample.outline" <<'OUTLINE'
(bookmarks
 ("About this sample" "#1"
  ("What the converter keeps" "#2"))
 ("Čeština a русский" "#p0003.djvu"))
OUTLINE
book "$samples/Sample Book.djvu" "$work/sample.outline" \
    "Vellumcraft sample book.|Convert me to PDF:|the pages stay sharp." \
    "Text pages become G4 images,|pictures become JPEG,|the text layer stays behind." \
    "Příliš žluťoučký kůň.|Съешь ещё булок."

convert -size 900x600 gradient:skyblue-seagreen \
    -fill khaki -draw "circle 700,150 700,230" \
    -fill sienna -draw "polygon 0,600 300,330 620,600" \
    -fill white -font "$font" -pointsize 64 -draw "text 40,100 'Sample Colour'" \
    "$work/sample-colour.ppm"
c44 -dpi 150 "$work/sample-colour.ppm" "$samples/Sample Colour.djvu"

ls -l "$fixtures" "$fixtures/indirect" "$fixtures/include-loop" "$samples"
