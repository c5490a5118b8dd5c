# Shared steps of the demo frame's runs on an X display (sourced by the run scripts, which set
# `demo` to the program first). demo_xvfb_begin NAME "$@" runs the script again under xvfb-run
# when it is not on its own display yet, then makes the private folder `tmp` and the clean-up.

demo_xvfb_begin() {
  local name=$1
  shift
  if [ -z "${HALD_XVFB_INNER:-}" ]; then
    exec env HALD_XVFB_INNER=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$0" "$@"
  fi
  tmp=$(mktemp -d "${HALD_TEST_TMP:-/tmp}/$name.XXXXXX")
  pid=
  trap demo_cleanup EXIT
  export QT_QPA_PLATFORM=xcb
  local lib
  lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  # Libraries' process-lifetime buffers (fontconfig, the X platform's D-Bus connection) are no leaks.
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$lib/../../support/lsan.supp}
}

demo_cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2> /dev/null || true; fi
  rm -rf "$tmp"
}

fail() {
  echo "FAIL: $*" >&2
  for f in "$tmp"/*.txt "$tmp"/*.err; do
    [ -e "$f" ] || continue
    echo "== $f" >&2
    cat "$f" >&2
  done
  exit 1
}

# wait_for FILE WHAT: until the demo wrote FILE (it must keep running meanwhile).
wait_for() {
  for _ in $(seq 1 300); do
    [ -e "$1" ] && return 0
    kill -0 "$pid" 2> /dev/null || fail "$2: the demo ended"
    sleep 0.1
  done
  fail "$2: not there in time"
}

# close_demo NAME: Ctrl+Q closes the frame; the program must end by itself with status 0.
close_demo() {
  local name=$1 rc=0
  xdotool key --clearmodifiers ctrl+q
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2> /dev/null && fail "$name: Ctrl+Q did not close the frame"
  wait "$pid" || rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "$name: the demo ended with $rc"
}

# drag X1 Y1 X2 Y2: the left button pressed at the first point and let go at the second.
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
