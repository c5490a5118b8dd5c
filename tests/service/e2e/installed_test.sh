#!/usr/bin/env bash
# The service as installed (its program in a folder of its own, not in a build tree) keeps its
# files where an administrator looks for them and nobody else reads them: state (held-job records)
# in the state folder, the debug log and the event file in the log folder, both for root and the
# group haldadmin only; its exclude file is read beside its settings; nothing is written into the
# program's folder. The folders are the installed ones moved into the test's own by the
# environment (HALD_STATE_DIR, HALD_LOG_DIR, HALD_CONFIG, ...).
#
# CUPS runs privately; the group haldadmin exists only in a private mount namespace, where a copy
# of /etc/group stands over the machine's.
set -euo pipefail
root=$1 build=$2
. "$root/tests/support/e2e_lib.sh"
[ "$(id -u)" = 0 ] || skip "a private cupsd and a mount namespace need root"
[ -x /usr/sbin/cupsd ] || skip "cupsd is not installed"
unshare -m true 2>/dev/null || skip "no mount namespace can be made here"
if [ -z "${HALD_INSTALLED_NS:-}" ]; then
  export HALD_INSTALLED_NS=1
  exec unshare -m --propagation private "$0" "$@"
fi

tmp=$(mktemp -d "${HALD_TEST_TMP:-/tmp}/installed.XXXXXX")
chmod 755 "$tmp"
prog=$tmp/usr/sbin/haldsvc
cleanup() {
  [ -x "$prog" ] && "$prog" stop >/dev/null 2>&1 || true
  "$root/scripts/cups-server" stop "$tmp/cups" >/dev/null 2>&1 || true
  umount /etc/group 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  find "$tmp/usr" "$tmp/var" "$tmp/etc" -printf '%M %g %p\n' >&2 2>/dev/null || true
  for log in "$tmp"/var/log/haldsvc/*.Log "$tmp"/usr/sbin/*.Log; do
    [ -f "$log" ] && { echo "--- $log (end):" >&2; tail -c 20000 "$log" >&2; }
  done
  exit 1
}
mode_group() { stat -c '%a %G' "$1"; }

# CUPS with two queues: one the service watches, one its exclude file names.
socket=$("$root/scripts/cups-server" start "$tmp/cups")
export CUPS_SERVER=$socket
lpadmin -p inst-held -E -v file:///dev/null
lpadmin -p inst-excluded -E -v file:///dev/null

# The administrators' group, as the package makes it.
cp /etc/group "$tmp/group"
echo "haldadmin:x:4243:" >> "$tmp/group"
mount --bind "$tmp/group" /etc/group

# The program where a package puts it, its settings and exclude file where a package keeps them.
mkdir -p "$tmp/usr/sbin" "$tmp/etc/haldsvc"
cp "$build/src/service/haldsvc" "$prog"
cat > "$tmp/etc/haldsvc/haldsvc.conf" <<CONF
cups_server = $socket
cups_spool_folder = $tmp/cups/spool
client_tcp_port = $(free_port SOCK_STREAM)
reply_tcp_port = $(free_port SOCK_STREAM)
reply_bind_address = 127.0.0.1
server_mailslot_port = $(free_port SOCK_DGRAM)
client_mailslot_port = $(free_port SOCK_DGRAM)
mailslot_bind_address = 127.0.0.1
announcement_targets = 127.0.0.1
CONF
echo inst-excluded > "$tmp/etc/haldsvc/vxexclude.txt"
export HALD_CONFIG=$tmp/etc/haldsvc/haldsvc.conf
export HALD_STATE_DIR=$tmp/var/lib/haldsvc HALD_LOG_DIR=$tmp/var/log/haldsvc
export HALD_EVENTLOG_FILE=$tmp/var/log/haldsvc/Application.log HALD_SYSLOG_SOCKET=$tmp/no-syslog
export HALD_RUNTIME_DIR=$tmp/run HALD_REGISTRY_MACHINE_DIR=$tmp/registry
export HALD_SVCCTL=supervisor HALD_SVCCTL_DIR=$tmp/svcctl HALD_COUNTER=$build/src/service/haldcount

# A database whose unknown users print uncharged: this test is about files, not charges.
. "$root/scripts/lib.sh"
mkdir -p "$tmp/odbc"
hald_write_odbcinst "$tmp/odbc"
export ODBCSYSINI=$tmp/odbc ODBCINI=$tmp/odbc/user.ini
"$build/src/db/haldsetup" --database "$tmp/db/varnholt.db" >/dev/null
sqlite3 "$tmp/db/varnholt.db" "INSERT INTO Configuration (Attribute, Data) VALUES ('nUnknownUserJobAction', '2')"

"$prog" install >/dev/null || fail "install"
out=$("$prog" start) || fail "start: $out"
wait_for 60 lpstat -p inst-held.hald || fail "the queue was not taken under watch"
zcat "$root/tests/engine/fixtures/PCL/ljet4pjl-a4-3p.pcl.gz" > "$tmp/job.pcl"
id=$(lp -d inst-held -o raw "$tmp/job.pcl" | sed -n 's/.*inst-held-\([0-9]*\).*/\1/p')
[ -n "$id" ] || fail "the job was not taken"
printed() { lpstat -W completed -o inst-held.hald | grep -q "^inst-held.hald-$id "; }
wait_for 60 printed || fail "job $id was not let print"
"$prog" stop >/dev/null || fail "stop"

# Nothing beside the program.
[ "$(ls -A "$tmp/usr/sbin")" = haldsvc ] || fail "files were written beside the installed program: $(ls -A "$tmp/usr/sbin")"
# State and logs in their folders, for root and haldadmin only.
for folder in "$HALD_STATE_DIR" "$HALD_LOG_DIR"; do
  [ "$(mode_group "$folder")" = "750 haldadmin" ] || fail "$folder is $(mode_group "$folder" 2>&1), not 750 haldadmin"
done
[ -d "$HALD_STATE_DIR/held/inst-held" ] || fail "no held-job records in the state folder"
logs=("$HALD_LOG_DIR"/haldsvc_*_1.Log)
[ -f "${logs[0]}" ] || fail "no debug log in the log folder"
for file in "${logs[0]}" "$HALD_EVENTLOG_FILE"; do
  [ "$(mode_group "$file")" = "640 haldadmin" ] || fail "$file is $(mode_group "$file" 2>&1), not 640 haldadmin"
done
grep -q 'Service started' "$HALD_EVENTLOG_FILE" || fail "no start event in the event file"
# The exclude file beside the settings was read.
grep -q 'Not monitoring (excluded by vxexclude.txt): inst-excluded' "${logs[0]}" || fail "the exclude file was not read"
if lpstat -p inst-excluded.hald >/dev/null 2>&1; then fail "the excluded queue was held"; fi
"$prog" remove >/dev/null || fail "remove"
echo "installed: state, logs and exclude file where they belong; job $id printed"
