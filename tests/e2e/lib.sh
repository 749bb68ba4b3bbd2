# What the end-to-end tests share: a private X server, waiting, the program's windows and the
# text of its message boxes. Sourced; expects $work (a fresh folder of the test's own).

app_pid=""
xvfb_pid=""

cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "e2e: $*" >&2
  if [ -s "$work/xvfb.log" ]; then
    echo "e2e: the X server said:" >&2
    tail -n 20 "$work/xvfb.log" >&2
  fi
  if [ -s "$work/app.log" ]; then
    echo "e2e: the program said:" >&2
    tail -n 40 "$work/app.log" >&2
  fi
  [ -n "${DISPLAY:-}" ] && import -window root "$work/failure.png" 2>/dev/null && cp "$work/failure.png" "${shot:-/tmp/vellumcraft-e2e-failure.png}" || true
  exit 1
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# The windows titled like the program's, newest last.
titled_windows() { xdotool search --onlyvisible --name '^Vellumcraft$' 2>/dev/null || true; }
window_count() { [ "$(titled_windows | wc -l)" -ge "$1" ]; }
one_window() { [ "$(titled_windows | wc -l)" -eq 1 ]; }
window_titled() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }

# The text of the message box on top: select it and copy it, as a user would. The text starts
# a few pixels in from the box's top left corner, or $1 pixels in when the box has an icon; a
# click there gives it the keyboard, and the text is selectable.
box_text() {
  local box
  box=$(titled_windows | tail -n 1)
  # xclip stays behind to own the clipboard: not with our output, which would never end.
  printf 'no text copied' | xclip -selection clipboard >/dev/null 2>&1
  xdotool mousemove --window "$box" "${1:-36}" 18 click 1
  sleep 0.2
  xdotool key ctrl+a ctrl+c
  sleep 0.3
  xclip -o -selection clipboard 2>/dev/null || true
}

# A display of our own: Xvfb picks a free number and writes it to us.
start_x_server() {
  exec 9>"$work/display"
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 9>&-
  wait_for 15 test -s "$work/display" || fail "no X server could be started"
  export DISPLAY=":$(head -n 1 "$work/display")"
  wait_for 15 xdpyinfo || fail "the X server on $DISPLAY does not answer"
}
