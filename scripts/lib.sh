# Shared helpers for the scripts: build folder, configure and build.
# shellcheck shell=bash
HALD_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${HALD_JOBS:-$(nproc)}

# hald_build DIR [cmake options...]: configure once (Ninja), then build incrementally.
hald_build() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$HALD_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  fi
  cmake --build "$dir" -j "$JOBS"
}

# Writes odbcinst.ini (drivers by their absolute paths) into DIR, so that ODBCSYSINI=DIR works
# whatever the machine's own configuration says.
hald_write_odbcinst() {
  local dir=$1 libdir
  libdir=$(dirname "$(find /usr/lib -name 'libsqlite3odbc.so' -print -quit 2>/dev/null)")
  cat > "$dir/odbcinst.ini" <<INI
[SQLite3]
Description=SQLite3 ODBC Driver
Driver=$libdir/libsqlite3odbc.so
Setup=$libdir/libsqlite3odbc.so
Threading=2

[PostgreSQL Unicode]
Description=PostgreSQL ODBC driver (Unicode version)
Driver=$libdir/psqlodbcw.so
INI
}
