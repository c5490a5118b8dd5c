#!/usr/bin/env bash
# Times the PDF page count of a 10,000-page file, as a process, next to `qpdf --show-npages` and
# `pdfinfo`, on the generated file (classic table) and on qpdf's object-stream rewrite of it.
# Needs hyperfine, qpdf and poppler-utils; uses the release build of scripts/bench.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$root/build/bench
[ -f "$build/src/engine/libtallwick.so" ] || { echo "run scripts/bench first" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O2 -I"$root/src" -I"$here" "$here/tools/pdfcount.cpp" -o "$tmp/pdfcount" \
    -L"$build/src/engine" -ltallwick -Wl,-rpath,"$build/src/engine"
"$tmp/pdfcount" make 10000 "$tmp/table.pdf"
qpdf --object-streams=generate "$tmp/table.pdf" "$tmp/objstm.pdf"
for f in table objstm; do
  echo "== $f.pdf ($(stat -c %s "$tmp/$f.pdf") bytes): pages $("$tmp/pdfcount" "$tmp/$f.pdf")" \
       "qpdf $(qpdf --show-npages "$tmp/$f.pdf") pdfinfo $(pdfinfo "$tmp/$f.pdf" | awk '/^Pages:/{print $2}')"
  hyperfine -N --warmup 3 --runs "${RUNS:-30}" \
    "$tmp/pdfcount $tmp/$f.pdf" "qpdf --show-npages $tmp/$f.pdf" "pdfinfo $tmp/$f.pdf"
done
