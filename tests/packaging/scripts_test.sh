#!/usr/bin/env bash
# The helpers of the two commands, as a new administrator meets them: a build that cannot be
# configured says what cmake missed (here a pkg-config module nobody has), and packages that were
# not checked say why.
set -euo pipefail
root=$1
tmp=$(mktemp -d "${HALD_TEST_TMP:-/tmp}/scripts.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# A source tree of one CMakeLists.txt that needs a module no machine has, built by lib.sh as the
# scripts build.
mkdir -p "$tmp/src/scripts"
cp "$root/scripts/lib.sh" "$tmp/src/scripts/"
cat > "$tmp/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(probe NONE)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PROBE REQUIRED IMPORTED_TARGET hald-no-such-module)
CMAKE
if out=$(cd "$tmp" && bash -c '. src/scripts/lib.sh; hald_build "$1"' _ "$tmp/build" 2>&1); then
  fail "configuring a tree that needs a missing module succeeded"
fi
echo "$out"
grep -q "hald-no-such-module" <<<"$out" || fail "the missing module is not named"

# Packages checked without lintian: said, not skipped silently.
mkdir -p "$tmp/bin"
for tool in bash cat echo dirname nproc; do ln -s "$(command -v $tool)" "$tmp/bin/$tool"; done
out=$(PATH=$tmp/bin bash -c '. "$1/scripts/lib.sh"; hald_lint "$2"' _ "$root" "$tmp/none.deb" 2>&1)
echo "$out"
grep -q "lintian is not installed" <<<"$out" || fail "a missing lintian is not said"
