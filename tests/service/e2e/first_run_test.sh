#!/usr/bin/env bash
# The main job as a new administrator meets it on a machine whose CUPS already runs: from a clean
# state (no data source, no database, no settings but where CUPS is) scripts/run sets the database
# up, says what it set up, and runs the service; a job from a user who has no row yet (an account
# in the local group "users") is counted, charged and let print.
#
# The test's own CUPS runs privately; the test's account exists only in a private mount namespace,
# where copies of /etc/passwd and /etc/group stand over the machine's.
set -euo pipefail
root=$1 build=$2
. "$root/tests/support/e2e_lib.sh"
[ "$(id -u)" = 0 ] || skip "a private cupsd and a mount namespace need root"
[ -x /usr/sbin/cupsd ] || skip "cupsd is not installed"
unshare -m true 2>/dev/null || skip "no mount namespace can be made here"
# The whole test runs in its own mount namespace, so that CUPS, the service and the submitting
# account all see the test's account.
if [ -z "${HALD_FIRSTRUN_NS:-}" ]; then
  export HALD_FIRSTRUN_NS=1
  exec unshare -m --propagation private "$0" "$@"
fi

tmp=$(mktemp -d "${HALD_TEST_TMP:-/tmp}/firstrun.XXXXXX")
chmod 755 "$tmp"
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  "$root/scripts/cups-server" stop "$tmp/cups" >/dev/null 2>&1 || true
  umount /etc/passwd /etc/group 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  echo "--- scripts/run said:" >&2
  cat "$tmp/run.out" >&2 || true
  for log in "$tmp"/service/*.Log; do
    [ -f "$log" ] && { echo "--- $log (end):" >&2; tail -c 20000 "$log" >&2; }
  done
  exit 1
}

# CUPS runs, with one queue.
socket=$("$root/scripts/cups-server" start "$tmp/cups")
export CUPS_SERVER=$socket
lpadmin -p firstrun -E -v file:///dev/null

# A clean state: ODBC files of our own with the drivers only, settings that name CUPS and keep
# every channel on loopback, our own folders for pipes, registry and events (syslog absent).
. "$root/scripts/lib.sh"
mkdir -p "$tmp/odbc"
hald_write_odbcinst "$tmp/odbc"
export ODBCSYSINI=$tmp/odbc ODBCINI=$tmp/odbc/user.ini
cat > "$tmp/haldsvc.conf" <<CONF
cups_server = $socket
cups_spool_folder = $tmp/cups/spool
client_tcp_port = $(free_port SOCK_STREAM)
reply_tcp_port = $(free_port SOCK_STREAM)
reply_bind_address = 127.0.0.1
server_mailslot_port = $(free_port SOCK_DGRAM)
client_mailslot_port = $(free_port SOCK_DGRAM)
mailslot_bind_address = 127.0.0.1
announcement_targets = 127.0.0.1
service_folder = $tmp/service
CONF
export HALD_CONFIG=$tmp/haldsvc.conf HALD_RUNTIME_DIR=$tmp/run HALD_REGISTRY_MACHINE_DIR=$tmp/registry
export HALD_EVENTLOG_FILE=$tmp/events.log HALD_SYSLOG_SOCKET=$tmp/no-syslog
export HALD_SVCCTL=supervisor HALD_SVCCTL_DIR=$tmp/svcctl

# The account: in the group "users", as Debian makes new accounts.
user=hald-firstrun
cp /etc/passwd "$tmp/passwd"
cp /etc/group "$tmp/group"
echo "$user:x:4242:4242:first run:/nonexistent:/usr/sbin/nologin" >> "$tmp/passwd"
echo "$user:x:4242:" >> "$tmp/group"
if grep -q '^users:' "$tmp/group"; then
  sed -i -E "s/^(users:[^:]*:[^:]*:)(.+)$/\1\2,$user/; s/^(users:[^:]*:[^:]*:)$/\1$user/" "$tmp/group"
else
  echo "users:x:100:$user" >> "$tmp/group"
fi
mount --bind "$tmp/passwd" /etc/passwd
mount --bind "$tmp/group" /etc/group

# The main job, as the README gives it.
db=$tmp/db/varnholt.db
HALD_RUN_BUILD=$build "$root/scripts/run" --database "$db" > "$tmp/run.out" 2>&1 &
pid=$!
wait_for 60 grep -q 'Server started as a console application' "$tmp/run.out" || fail "the service did not start"
grep -q "Created system data source \"Varnholt\"" "$tmp/run.out" || fail "no data source was reported made"
grep -q 'First set-up of this database' "$tmp/run.out" || fail "the set-up was not said"
grep -q 'users (GroupQuotas)' "$tmp/run.out" || fail "the group row was not said"
grep -q 'price 0.10 a page' "$tmp/run.out" || fail "the price was not said"
grep -q 'the service watches every local CUPS queue' "$tmp/run.out" || fail "the watched queues were not said"
wait_for 60 lpstat -p firstrun.hald || fail "the queue was not taken under watch"

# A job of the account, which has no row: 3 pages at 0.10 from the group's 10.00.
zcat "$root/tests/engine/fixtures/PCL/ljet4pjl-a4-3p.pcl.gz" > "$tmp/job.pcl"
chmod 644 "$tmp/job.pcl"
[ -z "$(sqlite3 "$db" "SELECT UserName FROM UserQuotas WHERE UserName = '$user'")" ] || fail "the account had a row"
# Submitted by the account itself: the watched queue takes jobs only from the user CUPS proves.
out=$(setpriv --reuid=4242 --regid=4242 --clear-groups lp -d firstrun -o raw "$tmp/job.pcl")
id=$(sed -n 's/.*firstrun-\([0-9]*\).*/\1/p' <<<"$out")
[ -n "$id" ] || fail "lp said: $out"
printed() { lpstat -W completed -o firstrun.hald | grep -q "^firstrun.hald-$id "; }
wait_for 60 printed || fail "job $id was not let print"
balance=$(sqlite3 "$db" "SELECT printf('%.2f', Balance) FROM UserQuotas WHERE UserName = '$user'")
[ "$balance" = "9.70" ] || fail "balance of $user is '$balance', not 9.70"
pages=$(sqlite3 "$db" "SELECT TotalPages FROM JobLog WHERE UserName = '$user'")
[ "$pages" = "3" ] || fail "job-log pages '$pages', not 3"
grep -q 'Service started' "$tmp/events.log" || fail "no start event in the event file"
echo "first run: job $id of $user counted (3 pages), charged (balance $balance) and printed"
