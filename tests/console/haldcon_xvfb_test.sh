#!/usr/bin/env bash
# The real console on an X display (Xvfb): a first run without the data source "Varnholt" sets it
# up on a new SQLite file, brings the database to the current version and loads the groups; a
# second run opens it without asking; a cancelled set-up, a data source that cannot be opened and
# a database the upgrade cannot bring up to date each end the program with its one message. Then
# a person at the keyboard: Escape leaves the window as it was, Delete, Shift+F10 with a letter,
# Insert and F1 each reach their command; and at a scale of 1.5 the window opens on the screen.
# Prompts are answered from a script file (HALDCON_PROMPT_SCRIPT). Arguments: the haldcon binary,
# the screenshot folder and the xshot picture tool.
set -euo pipefail
haldcon=$1
shots=${2:-}
xshot=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${HALD_XVFB_INNER:-}" ]; then
  # The search for a free display starts at a number of this run's own: other X tests start theirs
  # at the same moment from 99, and two searches from one number can pick the same display. The
  # server does not reset when its last client leaves, or a start right after one that ended could
  # find no display.
  exec env HALD_XVFB_INNER=1 xvfb-run -a -n $((200 + $$ % 700)) -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$0" "$@"
fi

. "$here/../../scripts/lib.sh"
tmp=$(mktemp -d "${HALD_TEST_TMP:-/tmp}/haldcon-xvfb.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/odbc" "$tmp/home" "$tmp/data"
hald_write_odbcinst "$tmp/odbc"
export ODBCSYSINI="$tmp/odbc" ODBCINI="$tmp/home/odbc.ini" HOME="$tmp/home"
export HALD_REGISTRY_USER_DIR="$tmp/registry" HALDCON_DEBUG=1 QT_QPA_PLATFORM=xcb
reset_odbc() { : > "$tmp/odbc/odbc.ini"; : > "$tmp/home/odbc.ini"; }

fail() {
  echo "FAIL: $*" >&2
  for f in "$tmp"/*.err; do
    [ -e "$f" ] || continue
    echo "== $f" >&2
    cat "$f" >&2
  done
  exit 1
}

prompts() { grep -c '^haldcon: prompt' "$tmp/$1.err" || true; }

# run_to_window NAME: starts haldcon with the answers in NAME.answers, waits for its main window
# and the end of the group load, then asks it to end (SIGTERM closes the window) and checks that
# it ended cleanly.
run_to_window() {
  local name=$1 rc=0
  HALDCON_PROMPT_SCRIPT="$tmp/$name.answers" "$haldcon" 2> "$tmp/$name.err" &
  pid=$!
  local shown=
  for _ in $(seq 1 600); do
    if xdotool search --name '^Varnholt 6\.0\.0\.107$' > /dev/null 2>&1 &&
      grep -q 'UpdateAllViews 28' "$tmp/$name.err"; then
      shown=1
      break
    fi
    kill -0 "$pid" 2> /dev/null || fail "$name: haldcon ended before its window came up"
    sleep 0.1
  done
  [ -n "$shown" ] || fail "$name: no main window titled 'Varnholt 6.0.0.107' with the groups loaded"
  grep -q 'UpdateAllViews 21' "$tmp/$name.err" || fail "$name: the group load did not succeed"
  kill -TERM "$pid"
  wait "$pid" || rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "$name: haldcon ended with $rc"
}

# run_to_end NAME MESSAGE: haldcon must end by itself with status 1 after the one message MESSAGE.
run_to_end() {
  local name=$1 message=$2 rc=0
  HALDCON_PROMPT_SCRIPT="$tmp/$name.answers" timeout 120 "$haldcon" 2> "$tmp/$name.err" || rc=$?
  [ "$rc" -eq 1 ] || fail "$name: haldcon ended with $rc, not 1"
  [ "$(grep -c '^haldcon: prompt message' "$tmp/$name.err" || true)" -eq 1 ] || fail "$name: not exactly one message"
  grep -q "^haldcon: prompt message $message:" "$tmp/$name.err" || fail "$name: message $message not shown"
}

# First run: no data source. The message, then the file dialog names a new file.
reset_odbc
db="$tmp/data/varnholt.db"
printf 'ok\nfile %s\nok\n' "$db" > "$tmp/first.answers"
run_to_window first
grep -q '^haldcon: prompt message 57461: .*no ODBC data source named "Varnholt"' "$tmp/first.err" ||
  fail "first: the data-source message was not shown"
grep -q '^haldcon: prompt file:' "$tmp/first.err" || fail "first: no file dialog"
grep -q '^haldcon: prompt message 61005: First set-up of this database' "$tmp/first.err" ||
  fail "first: the new database's first set-up was not told"
[ "$(prompts first)" -eq 3 ] || fail "first: prompts other than the message, the file dialog and the set-up"
cat "$tmp/odbc/odbc.ini" "$tmp/home/odbc.ini" | grep -q "^Database *= *$db" || fail "first: data source not written"
version=$(sqlite3 "$db" "SELECT Data FROM _DB_STATS WHERE Attribute = 'DB_VERSION'")
[ "$version" = 6007 ] || fail "first: database at version '$version', not 6007"

# Second run: the data source opens; nothing is asked.
: > "$tmp/second.answers"
run_to_window second
[ "$(prompts second)" -eq 0 ] || fail "second: the console asked something"

# A cancelled set-up ends the program after the message.
reset_odbc
printf 'ok\nfile-cancel\n' > "$tmp/cancel.answers"
run_to_end cancel 57461
grep -q '^haldcon: prompt file:' "$tmp/cancel.err" || fail "cancel: no file dialog"

# A data source that is set up but cannot be opened is left alone.
reset_odbc
printf '[Varnholt]\nDriver=SQLite3\nDatabase=%s\n' "$tmp/no/such/folder/x.db" > "$tmp/home/odbc.ini"
: > "$tmp/unopenable.answers"
run_to_end unopenable 61001

# A database the upgrade cannot bring to the current version.
reset_odbc
sqlite3 "$tmp/data/broken.db" 'CREATE TABLE Junk (x INTEGER);'
printf '[Varnholt]\nDriver=SQLite3\nDatabase=%s\n' "$tmp/data/broken.db" > "$tmp/home/odbc.ini"
: > "$tmp/broken.answers"
run_to_end broken 57592

[ -n "$xshot" ] || { echo "haldcon under Xvfb: all starts behaved (no picture tool: keyboard run left out)"; exit 0; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
title='^Varnholt 6\.0\.0\.107$'
reset_odbc
printf '[Varnholt]\nDriver=SQLite3\nDatabase=%s\n' "$db" > "$tmp/home/odbc.ini"

# waits until standard error of run NAME has a line matching PATTERN; fails after a while
wait_for() {
  local name=$1 pattern=$2
  for _ in $(seq 1 300); do
    grep -q "$pattern" "$tmp/$name.err" && return 0
    kill -0 "$pid" 2> /dev/null || fail "$name: haldcon ended while waiting for '$pattern'"
    sleep 0.1
  done
  fail "$name: no '$pattern'"
}
start() {
  local name=$1
  shift
  env "$@" HALDCON_PROMPT_SCRIPT="$tmp/$name.answers" "$haldcon" 2> "$tmp/$name.err" &
  pid=$!
}
stop() {
  local name=$1 rc=0
  kill -TERM "$pid"
  wait "$pid" || rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "$name: haldcon ended with $rc"
}
window_rect() {
  eval "$(xdotool search --name "$title" getwindowgeometry --shell | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  echo "$X $Y $WIDTH $HEIGHT"
}

# The keyboard: two users, the first selected when the list has loaded.
sqlite3 "$db" "INSERT INTO UserQuotas (DomainName, UserName, TrackPagesEnabled, BalanceEnabled, Balance) VALUES ('PS1', 'amy', 1, 1, 10), ('PS1', 'bob', 1, 1, 7);"
printf 'no\nno\n' > "$tmp/keys.answers"
start keys
wait_for keys 'UpdateAllViews 7$'
sleep 1
read -r x y w h < <(window_rect)
"$xshot" "$tmp/before.png" "$x" "$y" "$w" "$h" > /dev/null
xdotool key Escape
sleep 1
differ=$("$xshot" "$tmp/after-escape.png" "$x" "$y" "$w" "$h" "$tmp/before.png" | sed -n 's/.*differ=//p')
awk -v d="$differ" 'BEGIN { exit !(d < 0.02) }' || fail "keys: Escape changed $differ of the window"
xdotool key Delete
wait_for keys '^haldcon: prompt message 32816:'
xdotool key shift+F10
sleep 1
xdotool key e
wait_for keys '^haldcon: prompt message 57546:'
xdotool key Insert
for _ in $(seq 1 100); do xdotool search --name '^Custom user$' > /dev/null 2>&1 && break; sleep 0.1; done
xdotool search --name '^Custom user$' > /dev/null 2>&1 || fail "keys: Insert opened no custom user dialog"
xdotool key Escape
for _ in $(seq 1 100); do xdotool search --onlyvisible --name '^Custom user$' > /dev/null 2>&1 || break; sleep 0.1; done
if ! command -v xdg-open > /dev/null; then
  printf 'ok\n' >> "$tmp/keys.answers"
  # With no window manager, nothing gives the keyboard back to the window when the dialog closes.
  xdotool search --name "$title" windowfocus --sync
  xdotool key F1
  wait_for keys '^haldcon: prompt message 61004:'
fi
[ -n "$shots" ] && mkdir -p "$shots/console/xvfb" && cp "$tmp/after-escape.png" "$shots/console/xvfb/after-escape.png"
stop keys

# At a scale of 1.5 the window (1009x657 at first) opens whole on the 1280x1024 screen.
: > "$tmp/scaled.answers"
start scaled QT_SCALE_FACTOR=1.5
wait_for scaled 'UpdateAllViews 28'
for _ in $(seq 1 100); do xdotool search --name "$title" > /dev/null 2>&1 && break; sleep 0.1; done
read -r x y w h < <(window_rect)
[ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1280 ] && [ $((y + h)) -le 1024 ] ||
  fail "scaled: the window at $x,$y ${w}x$h is not on the 1280x1024 screen"
[ -n "$shots" ] && "$xshot" "$shots/console/xvfb/scaled.png" "$x" "$y" "$w" "$h" > /dev/null
stop scaled

echo "haldcon under Xvfb: all starts behaved, and the keyboard and the scaled window too"
