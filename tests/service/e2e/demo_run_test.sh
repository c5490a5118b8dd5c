#!/usr/bin/env bash
# The main job on a machine where CUPS does not run: scripts/run starts a private CUPS with a demo
# queue and says how to print to it "as any user"; a user who is not root (nobody) runs the command
# it printed, and the job is held, counted, charged to nobody and let print.
#
# Everything the demo makes under /var/lib stays in a private mount namespace (where a temporary
# folder stands over /var/lib), and the service's ports in a private network namespace: nothing of
# the machine's own is touched.
set -euo pipefail
root=$1 build=$2
. "$root/tests/support/e2e_lib.sh"
[ "$(id -u)" = 0 ] || skip "a private cupsd and namespaces need root"
[ -x /usr/sbin/cupsd ] || skip "cupsd is not installed"
unshare -m -n true 2>/dev/null || skip "no mount and network namespace can be made here"
if [ -z "${HALD_DEMO_NS:-}" ]; then
  export HALD_DEMO_NS=1
  exec unshare -m -n --propagation private "$0" "$@"
fi
ip link set lo up

tmp=$(mktemp -d "${HALD_TEST_TMP:-/tmp}/demo.XXXXXX")
chmod 755 "$tmp"
mkdir -p "$tmp/varlib"
mount --bind "$tmp/varlib" /var/lib
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  for state in /var/lib/haldsvc-demo /var/lib/haldsvc/demo-cups; do
    [ -f "$state/cupsd.pid" ] && "$root/scripts/cups-server" stop "$state" >/dev/null 2>&1 || true
  done
  umount /var/lib 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  echo "--- scripts/run said:" >&2
  cat "$tmp/run.out" >&2 || true
  exit 1
}

# No CUPS: the scheduler libcups would ask is not there. Our own ODBC files, pipes, registry and
# events.
export CUPS_SERVER=$tmp/no-cups.sock
. "$root/scripts/lib.sh"
mkdir -p "$tmp/odbc"
hald_write_odbcinst "$tmp/odbc"
chmod 755 "$tmp/odbc"
export ODBCSYSINI=$tmp/odbc ODBCINI=$tmp/odbc/user.ini
export HALD_RUNTIME_DIR=$tmp/run HALD_REGISTRY_MACHINE_DIR=$tmp/registry
export HALD_EVENTLOG_FILE=$tmp/events.log HALD_SYSLOG_SOCKET=$tmp/no-syslog
export HALD_COUNTER=$build/src/service/haldcount

HALD_RUN_BUILD=$build "$root/scripts/run" > "$tmp/run.out" 2>&1 &
pid=$!
wait_for 90 grep -q 'Server started as a console application' "$tmp/run.out" || fail "the service did not start"
grep -q 'as any user' "$tmp/run.out" || fail "the demo does not say who may print"
command=$(grep -m1 -E '^ +CUPS_SERVER=.* lp -d demo ' "$tmp/run.out" | sed 's/^ *//')
[ -n "$command" ] || fail "no command to print with"
db=/var/lib/haldsvc/varnholt.db
socket=${command#CUPS_SERVER=}
socket=${socket%% *}
wait_for 60 env CUPS_SERVER="$socket" lpstat -p demo.hald || fail "the demo queue was not taken under watch"

# The printed command, run by a user who is not root.
out=$(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/ sh -c "$command" 2>&1) || fail "as nobody: $out"
id=$(sed -n 's/.*demo-\([0-9]*\).*/\1/p' <<<"$out")
[ -n "$id" ] || fail "lp said: $out"
charged() { [ "$(sqlite3 "$db" "SELECT printf('%.2f', Balance) FROM UserQuotas WHERE UserName = 'nobody'")" = 9.40 ]; }
wait_for 60 charged || fail "nobody's job $id was not charged ($(sqlite3 "$db" "SELECT Balance FROM UserQuotas WHERE UserName = 'nobody'" 2>&1))"
echo "demo: job $id of nobody, printed as the demo says, charged 6 pages"
