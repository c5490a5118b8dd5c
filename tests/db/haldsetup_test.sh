#!/usr/bin/env bash
# The main job run twice on a fresh configuration: the first run creates the database and the data
# source and brings the schema to the current version, the second finds both and changes nothing.
set -euo pipefail
prog=$1
tmp=$(mktemp -d "${HALD_TEST_TMP:-/tmp}/haldsetup.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cp "${ODBCSYSINI:-/etc}/odbcinst.ini" "$tmp/odbcinst.ini"
export ODBCSYSINI=$tmp ODBCINI=$tmp/user.ini
db=$tmp/lib/varnholt.db

first=$("$prog" --database "$db")
echo "$first"
grep -q 'Created system data source "Varnholt" (driver SQLite3' <<<"$first"
grep -q "Created database file $db with the delivered schema" <<<"$first"
grep -q 'from version none to 6006' <<<"$first"
grep -q "^Database=$db\$" "$tmp/odbc.ini"

second=$("$prog" --database "$db")
echo "$second"
grep -q 'Data source "Varnholt" exists' <<<"$second"
grep -q "Database file $db exists" <<<"$second"
grep -q 'Schema version 6006 (SQLite): current' <<<"$second"
if grep -q Created <<<"$second"; then echo "second run created something" >&2; exit 1; fi
[ "$(grep -c '^\[Varnholt\]' "$tmp/odbc.ini")" = 1 ]
