#!/usr/bin/env bash
# cmake --install into a temporary prefix lays out every file a sysop gets: each program
# tells the package's version, each manual page renders without a warning, and the examples
# are the files the sysop's guide shows, and the web page lies where velk-telnetd finds it.
set -euo pipefail
build=$1
version=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
for program in bin/velkt200 bin/velkcfg bin/velk-telnetd libexec/velk/dsz libexec/velk/TAPE; do
  if [ ! -x "$prefix/$program" ]; then
    echo "missing program: $program"
    status=1
    continue
  fi
  said=$("$prefix/$program" --version </dev/null 2>&1) || true
  want="$(basename "$program") (VELK TAPE) $version"
  [ "$said" = "$want" ] || { echo "$program --version says \"$said\", not \"$want\""; status=1; }
done
pages=(man1/velkt200.1 man1/velkcfg.1 man1/velk-dsz.1 man1/velk-tape.1 man5/velk-tape-volumes.5
  man1/velk-telnetd.1)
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
for doc in volumes.example copyright changelog.gz examples/DOOR.SYS examples/DOOR32.SYS examples/velk-door; do
  [ -f "$prefix/share/doc/velk/$doc" ] || { echo "missing document: share/doc/velk/$doc"; status=1; }
done
# The web page where velk-telnetd looks for it, beside its bin: its own files and the libraries.
for file in index.html velk.js velk.css xterm.js xterm.css addon-canvas.js zmodem.js; do
  [ -s "$prefix/share/velk/web/$file" ] || { echo "missing web page file: share/velk/web/$file"; status=1; }
done
# The catalogue's home, for the BBS's user to own.
[ -d "$prefix/var/lib/velk" ] || { echo "missing folder: var/lib/velk (the catalogue's home)"; status=1; }
# The example table, copied as the guide says, names no volume that is not there: it parses,
# it lists none, and its catalogue lies in that home.
example=$prefix/share/doc/velk/volumes.example
if [ -f "$example" ]; then
  said=$(VELK_TAPE_VOLUMES=$example "$prefix/libexec/velk/TAPE" LIST /V=1 2>&1) && got=0 || got=$?
  [ "$got" = 4 ] && [[ "$said" == *"(it lists none)"* ]] || {
    echo "the example table does not parse to a table without volumes (status $got): $said"
    status=1
  }
  grep -q '^catalogue=.*/var/lib/velk/catalogue.db$' "$example" || { echo "the example table names no catalogue in var/lib/velk"; status=1; }
fi
# The guide's "Running the door from a BBS" shows the wrapper as the package installs it.
wrapper=$prefix/share/doc/velk/examples/velk-door
if [ -f "$wrapper" ]; then
  sh -n "$wrapper" || { echo "share/doc/velk/examples/velk-door is no valid sh script"; status=1; }
  shown=$(sed -n '/^```sh$/,/^```$/p' "$source/docs/SYSOP.md" | sed '1d;$d')
  [ "$shown" = "$(cat "$wrapper")" ] || {
    echo "docs/SYSOP.md shows another wrapper than share/doc/velk/examples/velk-door:"
    diff <(echo "$shown") "$wrapper" || true
    status=1
  }
fi
exit $status
