#!/usr/bin/env bash
# The main job run twice on a fresh configuration: the first run creates the database and the data
# source and brings the schema to the current version, the second finds both and changes nothing.
set -euo pipefail
prog=$(realpath "$1")
tmp=$(mktemp -d "${HALD_TEST_TMP:-/tmp}/haldsetup.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cp "${ODBCSYSINI:-/etc}/odbcinst.ini" "$tmp/odbcinst.ini"
export ODBCSYSINI=$tmp ODBCINI=$tmp/user.ini
db=$tmp/lib/varnholt.db

first=$("$prog" --database "$db")
echo "$first"
grep -q 'Created system data source "Varnholt" (driver SQLite3' <<<"$first"
grep -q "Created database file $db with the delivered schema" <<<"$first"
grep -q 'from version none to 6007' <<<"$first"
grep -q "^Database=$db\$" "$tmp/odbc.ini"
# A new database is set up for a new site, and says so: a group row and a price.
grep -q 'First set-up of this database' <<<"$first"
grep -q 'users (GroupQuotas)' <<<"$first"
grep -q 'price 0.10 a page' <<<"$first"
[ "$(sqlite3 "$db" "SELECT GroupName || ' ' || Balance FROM GroupQuotas")" = "users 10.0" ]
[ "$(sqlite3 "$db" "SELECT CostPerPage FROM Printers WHERE Printer = 'DefaultPrinter'")" = "0.1" ]
# A job nobody answers for, or that stays held, is let go after ten minutes rather than never.
grep -q 'nPausedJobCleanupInterval' <<<"$first"
[ "$(sqlite3 "$db" "SELECT Data FROM Configuration WHERE Attribute = 'nPausedJobCleanupInterval'")" = "600000" ]
# Printers charged by paper type find their prices: the common sizes, "Default" for any other size
# and "Plotter" for the inches of a plotter.
grep -q 'paper types (PaperTypes)' <<<"$first"
papers="SELECT COUNT(*) FROM PaperTypes WHERE Name IN ('Default', 'Plotter', 'A4', 'Letter') AND GreyscaleCost > 0"
[ "$(sqlite3 "$db" "$papers")" = 4 ]

second=$("$prog" --database "$db")
echo "$second"
grep -q 'Data source "Varnholt" exists' <<<"$second"
grep -q "Database file $db exists" <<<"$second"
grep -q 'Schema version 6007 (SQLite): current' <<<"$second"
if grep -q 'Created\|First set-up' <<<"$second"; then echo "second run created something" >&2; exit 1; fi
[ "$(grep -c '^\[Varnholt\]' "$tmp/odbc.ini")" = 1 ]

# A user who may not read the database (it is root's and haldadmin's) is told so, not that the
# file is missing.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$tmp"
  if denied=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$prog" 2>&1); then
    echo "a user who may not read the database was not refused" >&2; exit 1
  fi
  echo "$denied"
  grep -q "may not read and write the database file $db" <<<"$denied"
  if grep -q 'missing' <<<"$denied"; then echo "an unreadable database was called missing" >&2; exit 1; fi
fi

# A relative --database is stored as an absolute path: the programs start in folders of their own.
rm -f "$tmp/odbc.ini" "$tmp/user.ini"
mkdir -p "$tmp/here"
third=$(cd "$tmp/here" && "$prog" --database rel/varnholt.db)
echo "$third"
grep -q "^Database=$tmp/here/rel/varnholt.db\$" "$tmp/odbc.ini"
[ -s "$tmp/here/rel/varnholt.db" ]

# Job titles and balances are private: a new database file and the folder made for it are for
# root and the administrators' group only.
[ "$(stat -c %a "$db")" = 640 ]
[ "$(stat -c %a "$tmp/lib")" = 750 ]
if getent group haldadmin >/dev/null; then [ "$(stat -c %G "$db")" = haldadmin ]; fi

# The data source names a file that is not there (moved, or a typing error): nothing is made, the
# run says so and fails; only --create makes a new database at that place.
mv "$tmp/here/rel/varnholt.db" "$tmp/moved.db"
if missing=$(cd "$tmp/here" && "$prog" 2>&1); then echo "a missing database file was not refused" >&2; exit 1; fi
echo "$missing"
grep -q "the database file $tmp/here/rel/varnholt.db, which the data source \"Varnholt\" names, is missing" <<<"$missing"
grep -q 'haldsetup --create' <<<"$missing"
[ ! -e "$tmp/here/rel/varnholt.db" ]
created=$("$prog" --create)
echo "$created"
grep -q "Created database file $tmp/here/rel/varnholt.db with the delivered schema" <<<"$created"
[ "$(stat -c %a "$tmp/here/rel/varnholt.db")" = 640 ]
