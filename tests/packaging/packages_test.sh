#!/usr/bin/env bash
# Makes the three Debian packages from the test build (a copy of its install, so the build stays as
# it is) and checks what an administrator relies on: every program, library, report and unit in its
# FHS place, the configuration marked as such, maintainer scripts that make the group and the
# private state folders and start nothing.
set -euo pipefail
build=$1
command -v dpkg-deb >/dev/null || { echo "skipped: dpkg-deb is missing"; exit 77; }
tmp=$(mktemp -d "${HALD_TEST_TMP:-/tmp}/packages.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# Quick: no stripping, compression or library dependencies here (scripts/packages makes the real
# ones; dpkg-shlibdeps alone takes a minute over sanitizer builds).
(cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" -D CPACK_STRIP_FILES=OFF \
  -D CPACK_DEBIAN_COMPRESSION_TYPE=none -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF >"$tmp/cpack.log" 2>&1) ||
  { cat "$tmp/cpack.log" >&2; fail "cpack"; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
deb() { ls "$tmp"/out/"$1"_*.deb 2>/dev/null | head -n 1; }
for p in haldsvc haldcon haldclient; do [ -n "$(deb $p)" ] || fail "no package $p"; done

has() {  # package path...
  local list; list=$(dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | sed 's|^\./|/|'); shift
  for path in "$@"; do grep -qx -- "$path" <<<"$list" || fail "$path is not in the package"; done
}
has haldsvc /usr/sbin/haldsvc /usr/sbin/haldsetup /usr/libexec/haldsvc/haldcount \
  "/usr/lib/$multiarch/libtallwick.so.1" "/usr/lib/$multiarch/libjornel.so.1" "/usr/lib/$multiarch/libvetbase.so.1" \
  /etc/haldsvc/haldsvc.conf /lib/systemd/system/haldsvc.service \
  /usr/share/varnholt/schema/sqlite.sql /usr/share/varnholt/schema/postgresql.sql \
  /usr/share/doc/haldsvc/copyright /usr/share/doc/haldsvc/changelog.gz
has haldcon /usr/bin/haldcon /usr/share/varnholt/zel_clientbilling.htm /usr/share/varnholt/UserUsage.rpt \
  /usr/share/applications/haldcon.desktop /usr/share/doc/haldcon/copyright
has haldclient /usr/bin/haldclient /etc/xdg/autostart/haldclient.desktop /usr/share/doc/haldclient/copyright
# Nothing of the build or the tests, nothing under /usr/local, no empty folder of our own.
for p in haldsvc haldcon haldclient; do
  if dpkg-deb -c "$(deb $p)" | grep -E '/usr/local|_test|/include/|/doc/varnholt'; then fail "$p holds files it should not"; fi
done

# Control data: dependencies, configuration files, maintainer scripts.
dpkg-deb -f "$(deb haldsvc)" Depends | grep -q 'cups' || fail "haldsvc does not depend on cups"
dpkg-deb -f "$(deb haldsvc)" Depends | grep -q 'libsqliteodbc | odbc-postgresql' || fail "no database driver dependency"
dpkg-deb -e "$(deb haldsvc)" "$tmp/svc"
grep -qx /etc/haldsvc/haldsvc.conf "$tmp/svc/conffiles" || fail "haldsvc.conf is no conffile"
dpkg-deb -e "$(deb haldclient)" "$tmp/client"
grep -qx /etc/xdg/autostart/haldclient.desktop "$tmp/client/conffiles" || fail "the autostart entry is no conffile"
for s in postinst prerm postrm; do
  [ -x "$tmp/svc/$s" ] || fail "$s is missing or not executable"
  sh -n "$tmp/svc/$s" || fail "$s does not parse"
done
grep -q 'addgroup --system --quiet haldadmin' "$tmp/svc/postinst" || fail "postinst makes no group haldadmin"
grep -q 'install -d -m 0750 -o root -g haldadmin' "$tmp/svc/postinst" || fail "postinst makes no private state folders"
if grep -v '^[[:space:]]*#' "$tmp/svc/postinst" | grep -Eq 'systemctl.*(start|enable)|invoke-rc.d|haldsvc (install|start)'; then
  fail "postinst starts something the administrator did not ask for"
fi
# Removing the package stops the service and gives CUPS its queues back; purging it removes what
# "haldsvc install" registered, so that installing again starts afresh.
grep -Eq '^[^#]*"\$1" = remove .*/usr/sbin/haldsvc' "$tmp/svc/prerm" || fail "prerm does not act on remove"
grep -q '/usr/sbin/haldsvc giveback' "$tmp/svc/prerm" || fail "prerm does not give the queues back"
grep -q '/var/lib/haldsvc/registry' "$tmp/svc/postrm" || fail "purge leaves the service's registration"
grep -q 'ExecStart=/usr/sbin/haldsvc' "$tmp/svc/postrm" || fail "purge leaves the systemd unit haldsvc install wrote"
# The unit the package ships is the one "haldsvc install" would write.
grep -qx 'ExecStart=/usr/sbin/haldsvc' <(dpkg-deb --fsys-tarfile "$(deb haldsvc)" | tar -xO ./lib/systemd/system/haldsvc.service) ||
  fail "the unit does not start /usr/sbin/haldsvc"
# What dpkg does with the service's package: removal, purge and a new installation, in a private
# mount namespace (root only).
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  "$(dirname "$0")/removal_test.sh" "$tmp/out" || fail "removal, purge or a new installation of haldsvc"
elif [ -n "${HALD_TEST_REQUIRE_CUPS:-}" ]; then
  fail "removing and purging haldsvc needs root and a mount namespace"
else
  echo "removal and purge not checked: they need root and a mount namespace"
fi
echo "packages: $(cd "$tmp/out" && ls *.deb | tr '\n' ' ')"
