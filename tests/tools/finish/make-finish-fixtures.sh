#!/usr/bin/env bash
# Makes the small DjVu documents the VellumFinish tests read, with DjVuLibre's own tools
# (cjb2, djvused, djvm) and ImageMagick. The results are committed under
# tests/fixtures/finish/; run this again only to change them.
#
#   text.djvu        2 pages of hidden text: Czech and Russian words, then Greek, Chinese
#                    and a character beyond the BMP; every word is a black bar in the image
#   rotated.djvu     1 page stored sideways and shown a quarter turn counter-clockwise,
#                    with metadata kept with the page
#   navigation.djvu  4 pages: a nested outline (page numbers, page names, a page title, a
#                    page that does not exist, a web address, a Latin-1 title), links of
#                    every shape, document metadata
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../../fixtures/finish}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Turns UTF-8 text into a djvused string body: printable ASCII stays, every other byte
# becomes an octal escape.
esc() {
    local byte text=""
    for byte in $(printf '%s' "$1" | od -An -v -tu1); do
        if ((byte >= 32 && byte < 127 && byte != 34 && byte != 92)); then
            text+=$(printf "\\$(printf '%03o' "$byte")")
        else
            text+=$(printf '\\%03o' "$byte")
        fi
    done
    printf '%s' "$text"
}

# page <name> <width> <height> <dpi> then lines of "x0 y0 x1 y1 word" on standard input.
# Draws a black bar under every word box (boxes have their origin at the bottom left, as
# in DjVu) and writes the hidden text as one line per distinct y0.
page() {
    local name=$1 width=$2 height=$3 dpi=$4
    local draw=() words=()
    local x0 y0 x1 y1 word
    while read -r x0 y0 x1 y1 word; do
        [[ -z $x0 ]] && continue
        draw+=(-draw "rectangle $x0,$((height - y1)),$((x1 - 1)),$((height - y0 - 1))")
        words+=("$x0 $y0 $x1 $y1 $word")
    done
    convert -size "${width}x${height}" xc:white -fill black "${draw[@]}" -monochrome "$work/$name.pbm"
    cjb2 -dpi "$dpi" "$work/$name.pbm" "$work/$name.djvu"

    {
        printf '(page 0 0 %d %d\n' "$width" "$height"
        local line=-1 entry
        for entry in "${words[@]}"; do
            read -r x0 y0 x1 y1 word <<<"$entry"
            if [[ $y0 != "$line" ]]; then
                [[ $line != -1 ]] && printf ')\n'
                printf ' (line 0 %d %d %d\n' "$y0" "$width" "$y1"
                line=$y0
            fi
            printf '  (word %d %d %d %d "%s")\n' "$x0" "$y0" "$x1" "$y1" "$(esc "$word")"
        done
        [[ $line != -1 ]] && printf ')\n'
        printf ')\n'
    } >"$work/$name.txt"
    djvused "$work/$name.djvu" -e "select 1; set-txt $work/$name.txt" -s
}

# --- text.djvu: 850 x 1100 pixels at 100 dpi --------------------------------------------
page text1 850 1100 100 <<'EOF'
100 950 260 990 Příliš
290 950 490 990 žluťoučký
520 950 660 990 kůň
100 880 230 920 úpěl
260 880 470 920 ďábelské
500 880 610 920 ódy
100 780 270 820 Съешь
300 780 440 820 же
470 780 640 820 ещё
100 710 250 750 этих
280 710 520 750 мягких
100 600 330 650 Quick
360 600 520 650 brown
EOF
page text2 850 1100 100 <<'EOF'
100 950 330 990 Ξεσκεπάζω
360 950 460 990 την
490 950 760 990 ψυχοφθόρα
100 850 250 900 汉字测试
290 850 400 900 𝒜𝓁𝒻
430 850 560 900 naïve
EOF
djvm -c "$out/text.djvu" "$work/text1.djvu" "$work/text2.djvu"

# --- rotated.djvu: stored 600 x 400 at 150 dpi, shown turned ------------------------------
page turned 600 400 150 <<'EOF'
60 300 260 340 Sideways
300 300 420 340 page
60 100 180 160 turned
EOF
printf 'Title\t"Turned page"\nModDate\t"2020-01-02"\n' >"$work/turned-meta.txt"
djvused "$work/turned.djvu" -e "select 1; set-rotation 1; set-meta $work/turned-meta.txt" -s
cp "$work/turned.djvu" "$out/rotated.djvu"

# --- navigation.djvu: four pages of 850 x 1100 at 100 dpi ---------------------------------
for n in 1 2 3 4; do
    page "nb000$n" 850 1100 100 <<EOF
100 950 400 1000 Page$n
EOF
done
djvm -c "$work/navigation.djvu" "$work"/nb000{1,2,3,4}.djvu
cat >"$work/outline.txt" <<EOF
(bookmarks
 ("Chapter one" "#1"
  ("Section by name" "#nb0002.djvu"
   ("Deeper by number" "#3"))
  ("Section by title" "#Appendix"))
 ("$(esc 'Kapitola dvě – Глава два')" "#2"
  ("Missing page" "#9")
  ("Web page" "https://example.org/vellum?a=1&b=2"))
 ("Caf\351 cr\350me" "#4"))
EOF
cat >"$work/links2.txt" <<'EOF'
(maparea "https://example.org/" "Example site" (rect 100 700 300 80) (xor))
(maparea "#4" "To the last page" (oval 450 700 200 100) (xor))
(maparea "#-1" "" (poly 100 400 300 500 250 300) (xor))
(maparea "#nb0003.djvu" "" (text 500 300 150 60) (xor))
(maparea "#9" "nowhere" (rect 600 100 100 100) (xor))
(maparea "" "" (rect 10 10 50 50) (hilite #FFFF00))
EOF
cat >"$work/meta.txt" <<EOF
Title	"$(esc 'Vellum – zkouška')"
Author	"Ada Lovelace"
Subject	"Fixture for the finishing tool"
Keywords	"djvu, pdf, outline"
CreationDate	"2014-02-06T10:20:30+01:00"
year	"1843"
EOF
djvused "$work/navigation.djvu" -e "set-outline $work/outline.txt; select 2; set-ant $work/links2.txt;
    select nb0004.djvu; set-page-title Appendix; create-shared-ant; set-meta $work/meta.txt" -s
cp "$work/navigation.djvu" "$out/navigation.djvu"

ls -l "$out"
