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

if [ -z "${HALD_XVFB_INNER:-}" ]; then
  exec env HALD_XVFB_INNER=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

tmp=$(mktemp -d "${HALD_TEST_TMP:-/tmp}/demo-frame-xvfb.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2> /dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=xcb
here=$(cd "$(dirname "$0")" && pwd)
# Libraries' process-lifetime buffers (fontconfig, the X platform's D-Bus connection) are no leaks.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/../../support/lsan.supp}
mkdir -p "$shots"

fail() {
  echo "FAIL: $*" >&2
  for f in "$tmp"/*.txt "$tmp"/*.err; do
    [ -e "$f" ] || continue
    echo "== $f" >&2
    cat "$f" >&2
  done
  exit 1
}

# start NAME [args]: runs the demo in the background until it reports that it is up.
start() {
  local name=$1
  shift
  "$demo" --registry "$tmp/registry" --report "$tmp/$name" "$@" 2> "$tmp/$name.err" &
  pid=$!
  for _ in $(seq 1 300); do
    [ -e "$tmp/$name-ready" ] && return 0
    kill -0 "$pid" 2> /dev/null || fail "$name: the demo ended before its frame came up"
    sleep 0.1
  done
  fail "$name: the frame did not come up"
}

# finish NAME: Ctrl+Q closes the frame; the program must end by itself with status 0.
finish() {
  local name=$1 rc=0 wid
  # Without a window manager nothing gives the frame the keyboard back after the drags.
  wid=$(xdotool search --name '^Toolkit demo$' | head -n 1) || true
  [ -n "$wid" ] || fail "$name: no window titled 'Toolkit demo'"
  xdotool windowfocus "$wid" || true
  sleep 0.2
  xdotool key --clearmodifiers ctrl+q
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2> /dev/null && fail "$name: Ctrl+Q did not close the frame"
  wait "$pid" || rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "$name: the demo ended with $rc"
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

drag() {
  xdotool mousemove "$1" "$2"
  sleep 0.1
  xdotool mousedown 1
  sleep 0.1
  xdotool mousemove $(( ($1 + $3) / 2 )) $(( ($2 + $4) / 2 ))
  sleep 0.1
  xdotool mousemove "$3" "$4"
  sleep 0.1
  xdotool mouseup 1
  sleep 0.4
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
