#!/usr/bin/env bash
# The customize dialog on the demo frame under an X display (Xvfb), driven by the real pointer and
# keyboard (xdotool): the first run opens the dialog from the View menu (Alt+V, C), drags the
# palette's first command onto the end of the Standard toolbar, ends the dialog with OK and closes
# the frame (which saves the layout); the second run must show the toolbar with that button.
# Arguments: the demo program, the folder for the picture.
set -euo pipefail
demo=$1
shots=$2

. "$(dirname "$0")/../frame/demo_xvfb_lib.sh"
demo_xvfb_begin customize-xvfb "$@"
mkdir -p "$shots"

start() {
  local name=$1
  "$demo" --registry "$tmp/registry" --report "$tmp/$name" --customize-shot "$shots/customize-demo-xvfb.png" \
    2> "$tmp/$name.err" &
  pid=$!
  wait_for "$tmp/$name-ready" "$name: the frame"
}

# value FILE KEY: the rest of the line that starts with KEY, commas as spaces.
value() {
  local line
  line=$(grep "^$2 " "$1") || fail "no '$2' in $(basename "$1")"
  echo "${line#"$2 "}" | tr ',' ' '
}

rect_of() {
  local line
  line=$(grep "^$2 " "$1") || fail "no line for $2 in $(basename "$1")"
  echo "${line##*rect=}" | tr ',' ' '
}

buttons_of() {
  local line
  line=$(grep "^$2 " "$1") || fail "no line for $2 in $(basename "$1")"
  line=${line##*buttons=}
  echo "${line%% *}"
}

click() {
  xdotool mousemove "$1" "$2"
  sleep 0.1
  xdotool click 1
  sleep 0.4
}

start first
before=$(buttons_of "$tmp/first-open.txt" 'bar E800')
# View > Customize... by the keyboard.
xdotool key --clearmodifiers alt+v
sleep 0.4
xdotool key --clearmodifiers c
wait_for "$tmp/first-customize.txt" "first: the customize dialog"
sleep 0.3
# The buttons tab, then the palette's first command onto the Standard toolbar's last button.
read -r tx ty < <(value "$tmp/first-customize.txt" tab1)
click "$tx" "$ty"
wait_for "$tmp/first-palette.txt" "first: the buttons tab"
sleep 0.2
read -r px py < <(value "$tmp/first-palette.txt" palette0)
read -r bx by bw bh < <(rect_of "$tmp/first-open.txt" 'bar E800')
drag "$px" "$py" $((bx + bw - 14)) $((by + bh / 2))
read -r ox oy < <(value "$tmp/first-customize.txt" ok)
click "$ox" "$oy"
wait_for "$tmp/first-customize-ended.txt" "first: the end of the customize dialog"
grep -q '^result 1$' "$tmp/first-customize-ended.txt" || fail "first: the dialog did not end with OK"
[ -s "$shots/customize-demo-xvfb.png" ] || fail "first: no picture"
close_demo first
after=$(buttons_of "$tmp/first-closed.txt" 'bar E800')
[ "$after" -eq $((before + 1)) ] || fail "first: Standard has $after buttons, not $((before + 1))"

# Second run: the button is still there.
start second
again=$(buttons_of "$tmp/second-open.txt" 'bar E800')
[ "$again" -eq "$after" ] || fail "second: Standard has $again buttons, not $after"
close_demo second
echo "ok"
