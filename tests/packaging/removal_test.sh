#!/usr/bin/env bash
# The service's package as dpkg installs, removes, purges and installs it again on a print server:
# removing it stops the service and gives CUPS its queue back, so jobs print; purging it takes the
# logs and the registration and keeps the database; installed again, "haldsvc install" works.
#
# usage: removal_test.sh DEB_FOLDER
# Runs in a private mount namespace in which /usr, /etc and /var are overlays of the machine's own
# and /run is empty, so the machine's files and its dpkg database stay as they are; CUPS runs
# privately. The package's dependencies are taken as present (the test stack installs them).
set -euo pipefail
debs=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/e2e_lib.sh"
if [ -z "${HALD_REMOVAL_NS:-}" ]; then
  export HALD_REMOVAL_NS=1
  exec unshare -m --propagation private "$0" "$@"
fi

tmp=$(mktemp -d "${HALD_TEST_TMP:-/tmp}/removal.XXXXXX")
chmod 755 "$tmp"
# The running service holds the lock on its pid file (in this namespace's own /run).
runs() { [ -e /run/haldsvc/haldsvc.pid ] && ! flock -n /run/haldsvc/haldsvc.pid true; }
cleanup() {
  [ -x /usr/sbin/haldsvc ] && /usr/sbin/haldsvc stop >/dev/null 2>&1 || true
  if runs; then kill "$(cat /run/haldsvc/haldsvc.pid)" 2>/dev/null || true; fi
  "$here/../../scripts/cups-server" stop "$tmp/cups" >/dev/null 2>&1 || true
  for d in /run /var /etc /usr; do umount -l "$d" 2>/dev/null || true; done
  umount -l "$tmp/layers" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  tail -n 40 /var/log/haldsvc/*.Log /var/log/haldsvc/Application.log 2>/dev/null >&2 || true
  exit 1
}

mkdir -p "$tmp/layers"
mount -t tmpfs tmpfs "$tmp/layers"
for d in usr etc var; do
  mkdir -p "$tmp/layers/$d/up" "$tmp/layers/$d/work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$tmp/layers/$d/up,workdir=$tmp/layers/$d/work" "/$d"
done
# No systemd and no system CUPS here: the service runs under its own supervisor.
mount -t tmpfs tmpfs /run
# The installed defaults, not the test run's folders; events go to the event file.
unset HALD_CONFIG HALD_STATE_DIR HALD_LOG_DIR HALD_EVENTLOG_FILE HALD_REGISTRY_MACHINE_DIR HALD_REGISTRY_USER_DIR \
  HALD_RUNTIME_DIR HALD_SVCCTL_DIR HALD_SYSTEMD_UNIT_DIR HALD_COUNTER ODBCSYSINI ODBCINI
export HALD_SYSLOG_SOCKET=$tmp/no-syslog HALD_SVCCTL=supervisor DEBIAN_FRONTEND=noninteractive

socket=$("$here/../../scripts/cups-server" start "$tmp/cups")
export CUPS_SERVER=$socket
lpadmin -p rm-q -E -v file:///dev/null
printed() {  # queue: a job sent to it now completes there
  local id
  id=$(echo page | lp -d rm-q | sed -n 's/.*rm-q-\([0-9]*\).*/\1/p')
  [ -n "$id" ] && wait_for 60 sh -c "lpstat -W completed -o $1 | grep -q '^$1-$id '"
}
held() { lpstat -p rm-q.hald; }
settings() {
  cat >> /etc/haldsvc/haldsvc.conf <<CONF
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
}
db=/var/lib/haldsvc/varnholt.db
rows() { sqlite3 "$db" "SELECT COUNT(*) FROM PrintServers"; }

echo "== installed"
dpkg -i --force-depends "$debs"/haldsvc_*.deb >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log" >&2; fail "dpkg -i"; }
settings
/usr/sbin/haldsetup >/dev/null || fail "haldsetup"
# Jobs of users without a row print uncharged: this is about the package, not charges.
sqlite3 "$db" "INSERT INTO Configuration (Attribute, Data) VALUES ('nUnknownUserJobAction', '2')"
/usr/sbin/haldsvc install >/dev/null || fail "haldsvc install"
/usr/sbin/haldsvc start >/dev/null || fail "haldsvc start"
wait_for 60 held || fail "the queue was not held"
runs || fail "no service process holds its pid file"
printed rm-q.hald || fail "a job did not print through the companion queue"
[ "$(rows)" = 1 ] || fail "the server has no row"

echo "== dpkg -r haldsvc"
dpkg -r haldsvc || fail "dpkg -r"
if runs; then fail "the service still runs after the removal (process $(cat /run/haldsvc/haldsvc.pid))"; fi
if held >/dev/null 2>&1; then fail "the companion queue stayed"; fi
if grep -q hald-hold "$tmp/cups/cupsd.conf"; then fail "the hold policies stayed in cupsd.conf"; fi
printed rm-q || fail "a job did not print on the queue given back"
[ "$(rows)" = 0 ] || fail "the server's row stayed"
[ -d /var/lib/haldsvc/registry ] || fail "the removal took the registration"

echo "== dpkg -P haldsvc"
dpkg -P haldsvc || fail "dpkg -P"
[ ! -e /var/lib/haldsvc/registry ] || fail "the purge left the registration"
[ ! -e /var/log/haldsvc ] || fail "the purge left the logs"
[ -s "$db" ] || fail "the purge took the database"

echo "== installed again"
dpkg -i --force-depends "$debs"/haldsvc_*.deb >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log" >&2; fail "dpkg -i again"; }
settings
out=$(/usr/sbin/haldsvc install) || fail "haldsvc install after the purge: $out"
out=$(/usr/sbin/haldsvc start) || fail "haldsvc start after the purge: $out"
wait_for 60 held || fail "the queue was not held again"
printed rm-q.hald || fail "a job did not print through the companion queue again"
/usr/sbin/haldsvc stop >/dev/null
/usr/sbin/haldsvc remove >/dev/null || fail "haldsvc remove"
echo "removal, purge and a new installation behave"
