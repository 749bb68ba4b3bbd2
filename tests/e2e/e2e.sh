#!/usr/bin/env bash
# The real program in a real X server, used as a person would: start with an empty settings
# store and a fresh home, add a file through the open-file dialog by typing its name, load
# the samples, start converting, and check the PDFs on disk and the final box.
#
#   tests/e2e/e2e.sh BIN_DIR CORPUS_DIR [SCREENSHOT.png]
set -euo pipefail

bin=$1
corpus=$2
shot=${3:-}
work=$(mktemp -d)
. "$(dirname "$0")/lib.sh"

home=$work/home
mkdir -p "$home/Desktop" "$work/temp" "$work/in" "$work/run"
chmod 700 "$work/run"
cp "$corpus/boy_jb2.djvu" "$work/in/typed name.djvu"

start_x_server

# Starts the program; true when its window shows.
start_program() {
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$work/run TEMP=$work/temp QT_QPA_PLATFORM=xcb \
    "$bin/vellumcraft" >"$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 30 window_count 1
}
started=false
for attempt in 1 2 3; do
  if start_program; then
    started=true
    break
  fi
  # Seen on a loaded machine: the program found no display although the server answered;
  # say what it said, then try again.
  echo "e2e: start $attempt failed: $(head -n 3 "$work/app.log")" >&2
  kill "$app_pid" 2>/dev/null || true
  sleep 1
done
$started || fail "the main window did not appear"
# A window that has just been mapped may not take clicks yet.
sleep 1
main=$(titled_windows | head -n 1)

# The keyboard starts on the job list: typing at once leaves the stored output folder alone.
xdotool windowfocus --sync "$main" 2>/dev/null || true
xdotool type --delay 20 "zq"
sleep 0.5
grep -q "^Text1=$home/Desktop/\$" "$home/.config/Marrowind.ini" ||
  fail "typing in the new window changed the output folder: $(grep '^Text1=' "$home/.config/Marrowind.ini")"

# Positions inside the window (its default size, 96 dpi).
click() { xdotool mousemove --window "$main" "$1" "$2" click 1; }
ADD_FILES="136 197" LOAD_SAMPLES="400 230" START="268 389"

# Add a file through the open-file dialog, typing its full name.
click $ADD_FILES
wait_for 10 window_titled '^Add File\(s\) - Hold Ctrl to select multiple files$' || fail "the open-file dialog did not appear"
dialog=$(xdotool search --onlyvisible --name '^Add File\(s\)' | head -n 1)
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
sleep 0.5
xdotool type --delay 20 "$work/in/typed name.djvu"
xdotool key Return
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Add File' >/dev/null 2>&1" || fail "the open-file dialog did not close"

# Load the samples and decline to open their folder.
click $LOAD_SAMPLES
if ! wait_for 10 window_count 2; then
  click $LOAD_SAMPLES  # a click lost while the window was still settling
  wait_for 20 window_count 2 || fail "the sample folder question did not appear"
fi
question=$(box_text)
case "$question" in
  *"Would you like this software to open the folder"*) ;;
  *) fail "unexpected question: $question" ;;
esac
for _ in 1 2 3; do  # a second question when a repeated click was taken after all
  xdotool key Escape
  wait_for 5 one_window && break
done
one_window || fail "the question did not close"

# Convert.
click $START
samples=$(find "$bin/Samples" -maxdepth 1 -type f | wc -l)
expected=$((samples + 1))
wait_for 120 bash -c "[ \$(find '$home/Desktop' -maxdepth 1 -name '*.pdf' | wc -l) -ge $expected ]" || fail "not every PDF appeared"
wait_for 60 window_count 2 || fail "the final box did not appear"
final=$(box_text)
[ "$final" = "Done." ] || fail "final box says: $final"
[ -n "$shot" ] && import -window root "$shot"
xdotool key Return

for pdf in "$home/Desktop/"*.pdf; do
  pdfinfo "$pdf" >/dev/null 2>&1 || fail "not a readable PDF: $pdf"
done
[ -f "$home/Desktop/typed name.pdf" ] || fail "the typed file was not converted"
[ -z "$(ls -A "$work/temp")" ] || fail "the run left files in the temporary folder: $(ls -A "$work/temp")"
grep -q '^Snapshot=' "$home/.config/Marrowind.ini" || fail "the sample roster was not recorded"

echo "e2e: $expected PDFs made, final box \"$final\""
