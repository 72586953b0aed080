#!/usr/bin/env bash
# cmake --install into a temporary prefix lays out every file a sysop gets, and each
# manual page renders without a warning.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
for program in bin/velkt200 bin/velkcfg libexec/velk/dsz libexec/velk/TAPE; do
  [ -x "$prefix/$program" ] || { echo "missing program: $program"; status=1; }
done
pages=(man1/velkt200.1 man1/velkcfg.1 man1/velk-dsz.1 man1/velk-tape.1 man5/velk-tape-volumes.5)
for page in "${pages[@]}"; do
  file="$prefix/share/man/$page.gz"
  if [ ! -f "$file" ]; then
    echo "missing manual page: share/man/$page.gz"
    status=1
    continue
  fi
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "share/man/$page.gz renders with warnings:"; echo "$warnings"; status=1; }
done
for doc in volumes.example copyright changelog.gz; do
  [ -f "$prefix/share/doc/velk/$doc" ] || { echo "missing document: share/doc/velk/$doc"; status=1; }
done
exit $status
