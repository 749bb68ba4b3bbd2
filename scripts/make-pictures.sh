#!/bin/sh
# Draws the program's own pictures into resources/beside/: the hand pointer (HAND-M.CUR), the
# drag pointer for moving list entries (drag.ico) and the program icon (vellumcraft.png, and
# resources/desktop/icons/ for the desktop).
# Needs ImageMagick, rsvg-convert (librsvg2-bin) and python3. Run from anywhere; the results are committed.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/resources/beside"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# The hand: index finger up, three folded fingers, thumb to the left. Hot spot: the fingertip.
convert -size 32x32 xc:none -fill white -stroke black -strokewidth 1.2 \
  -draw "roundrectangle 6,13 25,29 4,4" \
  -draw "roundrectangle 10,1 15,19 2.5,2.5" \
  -draw "roundrectangle 15,10 19.5,19 2,2" \
  -draw "roundrectangle 19.5,11 23.5,19 2,2" \
  -draw "roundrectangle 23,13 26.5,20 1.7,1.7" \
  -draw "polygon 7,23 2,17 3,15 5,15 9,19" \
  -stroke none -draw "rectangle 7,20 24.5,27.5" \
  -draw "rectangle 11,14 14.5,19" \
  "$work/hand.png"

# The drag pointer: a double arrow up and down across two list lines.
convert -size 32x32 xc:none -fill white -stroke black -strokewidth 1.2 \
  -draw "polygon 16,1 24,10 19,10 19,22 24,22 16,31 8,22 13,22 13,10 8,10" \
  -stroke "#1f6fb2" -strokewidth 2 -draw "line 2,13 10,13" -draw "line 22,13 30,13" \
  -draw "line 2,19 10,19" -draw "line 22,19 30,19" \
  "$work/drag.png"

# The program icon is drawn in resources/desktop/vellumcraft.svg: the window's icon and the
# desktop's icons at the sizes of the hicolor theme are made from it.
icons="$here/resources/desktop/icons"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$icons/${size}x${size}"
  rsvg-convert -w $size -h $size "$here/resources/desktop/vellumcraft.svg" \
    -o "$icons/${size}x${size}/vellumcraft.png"
done

convert "$work/drag.png" "$out/drag.ico"
convert "$work/hand.png" "$work/hand.ico"
cp "$icons/256x256/vellumcraft.png" "$out/vellumcraft.png"

# A cursor file is an icon file of type 2 whose directory entry holds the hot spot where an
# icon keeps its planes and bit count.
python3 - "$work/hand.ico" "$out/HAND-M.CUR" 11 1 <<'PY'
import struct, sys
src, dst, hx, hy = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = bytearray(open(src, "rb").read())
reserved, kind, count = struct.unpack_from("<HHH", data, 0)
assert reserved == 0 and kind == 1 and count >= 1
struct.pack_into("<H", data, 2, 2)
for i in range(count):
    struct.pack_into("<HH", data, 6 + 16 * i + 4, hx, hy)
open(dst, "wb").write(data)
PY
echo "pictures written to $out"
