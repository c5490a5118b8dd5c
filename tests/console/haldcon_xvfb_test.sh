#!/usr/bin/env bash
# The real console on an X display (Xvfb): a first run without the data source "Varnholt" sets it
# up on a new SQLite file, brings the database to the current version and loads the groups; a
# second run opens it without asking; a cancelled set-up, a data source that cannot be opened and
# a database the upgrade cannot bring up to date each end the program with its one message.
# Prompts are answered from a script file (HALDCON_PROMPT_SCRIPT). Arguments: the haldcon binary.
set -euo pipefail
haldcon=$1
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${HALD_XVFB_INNER:-}" ]; then
  exec env HALD_XVFB_INNER=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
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
printf 'ok\nfile %s\n' "$db" > "$tmp/first.answers"
run_to_window first
grep -q '^haldcon: prompt message 57461: .*no ODBC data source named "Varnholt"' "$tmp/first.err" ||
  fail "first: the data-source message was not shown"
grep -q '^haldcon: prompt file:' "$tmp/first.err" || fail "first: no file dialog"
[ "$(prompts first)" -eq 2 ] || fail "first: prompts other than the message and the file dialog"
cat "$tmp/odbc/odbc.ini" "$tmp/home/odbc.ini" | grep -q "^Database *= *$db" || fail "first: data source not written"
version=$(sqlite3 "$db" "SELECT Data FROM _DB_STATS WHERE Attribute = 'DB_VERSION'")
[ "$version" = 6005 ] || fail "first: database at version '$version', not 6005"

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

echo "haldcon under Xvfb: all starts behaved"
