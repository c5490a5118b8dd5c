#!/usr/bin/env bash
# The demo frame on an X display (Xvfb) driven by the real pointer and keyboard (xdotool): a first
# run moves the Edit toolbar to the frame's left side and floats the Reports toolbar, then closes
# with Ctrl+Q, which saves the layout; a second run must bring the same layout back (the bars'
# places and rectangles as reported by the program, and the saved profile's values), and its
# picture shows the menu bar, the toolbars and the open Reports menu with its images.
# Arguments: the demo program, the folder for the picture.
set -euo pipefail
demo=$1
shots=$2

. "$(dirname "$0")/demo_xvfb_lib.sh"
demo_xvfb_begin demo-frame-xvfb "$@"
mkdir -p "$shots"

# start NAME [args]: runs the demo in the background until it reports that it is up.
start() {
  local name=$1
  shift
  "$demo" --registry "$tmp/registry" --report "$tmp/$name" "$@" 2> "$tmp/$name.err" &
  pid=$!
  wait_for "$tmp/$name-ready" "$name: the frame"
}

# finish NAME: Ctrl+Q closes the frame, which writes its layout.
finish() {
  local name=$1 wid
  # Without a window manager nothing gives the frame the keyboard back after the drags.
  wid=$(xdotool search --name '^Toolkit demo$' | head -n 1) || true
  [ -n "$wid" ] || fail "$name: no window titled 'Toolkit demo'"
  xdotool windowfocus "$wid" || true
  sleep 0.2
  close_demo "$name"
  [ -e "$tmp/$name-closed.txt" ] || fail "$name: no layout written at closing"
}

# field NAME BAR N: the N-th comma-separated number of the bar's rect= in NAME-open.txt.
rect_of() {
  local name=$1 bar=$2
  local line
  line=$(grep "^$bar " "$tmp/$name-open.txt") || fail "$name: no line for $bar"
  echo "${line##*rect=}" | tr ',' ' '
}

# profile_of: the saved profile's values as "key|value" lines, sorted (the store's key order and
# write times are not the layout's). Left out: the vertical docked size that a bar last measured,
# which loading a layout measures anew for every bar (the shown sizes are compared in the reports).
profile_of() {
  awk -F'\t' '$1 == "K" { key = $2; next } $1 == "V" && $2 !~ /^MRUVertDockC[XY]$/ { print key "|" $0 }' \
    "$tmp/registry/user.reg" | LC_ALL=C sort
}

# First run: the defaults, all on the top side.
start first
grep -q '^bar E801 dock E81B ' "$tmp/first-open.txt" || fail "first: Edit is not docked at the top"
grep -q '^bar E802 dock E81B ' "$tmp/first-open.txt" || fail "first: Reports is not docked at the top"
grep -q '^bar E8FF dock E81B ' "$tmp/first-open.txt" || fail "first: no menu bar at the top"
read -r fx fy fw fh < <(rect_of first frame)
# Reports (the last bar of its row, so that the others keep their places) by its gripper into the
# middle of the view; then Edit by its gripper to the left edge of the frame, half way down.
read -r rx ry rw rh < <(rect_of first 'bar E802')
drag $((rx + 4)) $((ry + rh / 2)) $((fx + fw / 2 + 60)) $((fy + fh / 2 + 40))
read -r ex ey ew eh < <(rect_of first 'bar E801')
drag $((ex + 4)) $((ey + eh / 2)) $((fx + 2)) $((fy + fh / 2))
finish first
grep -q '^bar E801 dock E81C ' "$tmp/first-closed.txt" || fail "first: the drag did not dock Edit on the left"
grep -q '^bar E802 float ' "$tmp/first-closed.txt" || fail "first: the drag did not float Reports"
profile_of > "$tmp/profile-first.txt"
grep -q '^Software.Brayfield.Varnholt.DemoFrame-Summary|V	Bars	' "$tmp/profile-first.txt" || fail "first: no saved layout"

# Second run: the saved layout comes back as it was; its picture with the File menu open.
start second --shot "$shots/demo-frame-xvfb.png"
diff -u "$tmp/first-closed.txt" "$tmp/second-open.txt" > "$tmp/layout.diff" ||
  fail "second: the layout differs from the saved one: $(cat "$tmp/layout.diff")"
[ -s "$shots/demo-frame-xvfb.png" ] || fail "second: no picture"
finish second
diff -u "$tmp/first-closed.txt" "$tmp/second-closed.txt" > /dev/null || fail "second: the layout changed on its own"
profile_of > "$tmp/profile-second.txt"
diff -u "$tmp/profile-first.txt" "$tmp/profile-second.txt" > "$tmp/profile.diff" ||
  fail "second: the saved profile changed on its own: $(head -c 3000 "$tmp/profile.diff")"
echo "ok"
