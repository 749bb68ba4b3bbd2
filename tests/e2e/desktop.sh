#!/usr/bin/env bash
# The program as a desktop starts it, in a real X server: files on its command line, a second
# start handing its file to the open window, Escape during a run of a long book answered Yes,
# the window's size kept across a restart, and the final box's button for the PDFs' folder.
#
#   tests/e2e/desktop.sh BIN_DIR FIXTURES_DIR [SCREENSHOT_DIR]
set -euo pipefail

bin=$1
fixtures=$2
shots=${3:-}
work=$(mktemp -d)
. "$(dirname "$0")/lib.sh"

home=$work/home
out=$home/Desktop
mkdir -p "$out" "$work/temp" "$work/in" "$work/run"
chmod 700 "$work/run"
cp "$fixtures/text2.djvu" "$work/in/first.djvu"
cp "$fixtures/long-book.djvu" "$work/in/long book.djvu"
cp "$fixtures/one.djvu" "$work/in/third.djvu"
[ -n "$shots" ] && mkdir -p "$shots"
shoot() { [ -z "$shots" ] || import -window root "$shots/$1"; }

start_x_server

environment=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$work/run"
  TEMP="$work/temp" QT_QPA_PLATFORM=xcb)
# A second start, which must hand its files to the open window and end.
hand_over() { env "${environment[@]}" timeout 20 "$bin/vellumcraft" "$@" >>"$work/app.log" 2>&1; }

# Starts the window with the given files; true when it shows.
start_window() {
  env "${environment[@]}" "$bin/vellumcraft" "$@" >"$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 30 window_count 1
}
start_window_or_fail() {
  for attempt in 1 2 3; do
    start_window "$@" && return 0
    echo "e2e: start $attempt failed: $(head -n 3 "$work/app.log")" >&2
    kill "$app_pid" 2>/dev/null || true
    sleep 1
  done
  fail "the main window did not appear"
}

# Waits until the box on top says what the pattern matches; its text is in $box.
box=""
box_matches() {
  box=$(box_text "$2")
  [[ "$box" == $1 ]]
}
# wait_for_box PATTERN SECONDS [TEXT_X]
wait_for_box() {
  for _ in $(seq "$2"); do
    window_count 2 && box_matches "$1" "${3:-36}" && return 0
    sleep 1
  done
  fail "no box saying $1 appeared; the last one said: $box"
}

start_window_or_fail "$work/in/first.djvu" "$work/in/long book.djvu"
sleep 1
main=$(titled_windows | head -n 1)
shoot desktop-command-line.png

# A second start hands its file to the window and ends; no second window opens.
hand_over "$work/in/third.djvu" || fail "the second start did not hand its file over and end"
sleep 1
one_window || fail "the second start opened a window of its own"

# Convert, and ask to stop while the long book converts.
xdotool windowfocus --sync "$main" 2>/dev/null || true
xdotool key ctrl+Return
wait_for 60 test -f "$out/first.pdf" || fail "the first file was not converted"
# At once: the book takes about two seconds on a quick machine.
xdotool key Escape
wait_for_box "Stop converting?*" 20 90  # right of the question mark
[ "$box" = "Stop converting? The file in progress is abandoned; finished PDFs are kept." ] ||
  fail "unexpected question: $box"
shoot desktop-stop-question.png
xdotool key Return  # Yes, the default
wait_for_box "Done.*" 60
expected="Done.

2 of 3 files not converted because the run was stopped:
$work/in/long book.djvu
$work/in/third.djvu"
[ "$box" = "$expected" ] || fail "final box says: $box"
xdotool key Return

pdfinfo "$out/first.pdf" >/dev/null 2>&1 || fail "not a readable PDF: $out/first.pdf"
[ "$(ls -A "$out")" = "first.pdf" ] || fail "besides first.pdf the folder holds: $(ls -A "$out")"
[ -z "$(ls -A "$work/temp")" ] || fail "the run left files in the temporary folder: $(ls -A "$work/temp")"

# The size the window is left at is the size it opens at.
xdotool windowsize --sync "$main" 900 700 2>/dev/null || xdotool windowsize "$main" 900 700
wait_for 10 grep -q '^WindowPlacement=.* 900 700$' "$home/.config/Marrowind.ini" ||
  fail "the window's size was not stored: $(grep Window "$home/.config/Marrowind.ini" || true)"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
start_window_or_fail
sleep 1
main=$(titled_windows | head -n 1)
size=$(xdotool getwindowgeometry "$main" | sed -n 's/^ *Geometry: //p')
[ "$size" = "900x700" ] || fail "the window opened at $size, not at 900x700"

# Everything converted into one folder: the final box offers to open it.
hand_over "$work/in/third.djvu" || fail "the second start did not hand its file over and end"
sleep 1
xdotool windowfocus --sync "$main" 2>/dev/null || true
xdotool key ctrl+Return
wait_for_box "Done.*" 60
[ "$box" = "Done." ] || fail "final box says: $box"
shoot desktop-final-box.png
xdotool key Return
[ -f "$out/third.pdf" ] || fail "the handed-over file was not converted"

echo "e2e: command line, hand-over, stop, window size and final box as they should be"
