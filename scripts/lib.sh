# Shared helpers for the scripts: build folder, configure and build.
# shellcheck shell=bash
HALD_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${HALD_JOBS:-$(nproc)}

# hald_build DIR [cmake options...]: configure once (Ninja), then build incrementally. A configure
# that fails shows what cmake said (which package or module it did not find), not only that it failed.
hald_build() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    mkdir -p "$dir"
    if ! cmake -S "$HALD_ROOT" -B "$dir" -G Ninja "$@" >"$dir/configure.log" 2>&1; then
      cat "$dir/configure.log" >&2
      echo "Configuring the build in $dir failed (cmake's output above, also in $dir/configure.log)." >&2
      return 1
    fi
  fi
  cmake --build "$dir" -j "$JOBS"
}

# hald_lint DEB...: lintian's findings on the packages, or why there are none.
hald_lint() {
  if command -v lintian >/dev/null; then
    lintian --no-tag-display-limit "$@" || true
  else
    echo "lintian is not installed: the packages were not checked (apt-get install lintian checks them)."
  fi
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
