#!/usr/bin/env bash
# cpack -G DEB makes a package of the project's version whose control file names the
# runtime dependencies (the shared libraries dpkg-shlibdeps finds, lrzsz that dsz runs,
# mt-st and mtx recommended), and which holds what the sysop's guide uses for a first try,
# the web page among it.
set -euo pipefail
build=$1
version=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >/dev/null
deb=$(ls "$out"/velk_*.deb)
depends=$(dpkg-deb --field "$deb" Depends)
recommends=$(dpkg-deb --field "$deb" Recommends)

# The package names alone, without their versions.
names=" $(sed -E 's/ \([^)]*\)//g; s/,//g' <<<"$depends") "
status=0
for want in lrzsz libarchive13 zlib1g liblzma5 libzstd1 libbz2-1.0 libncursesw6 libstdc++6 libc6; do
  [[ "$names" == *" $want "* ]] || { echo "Depends lacks $want: $depends"; status=1; }
done
[ "$recommends" = "mt-st, mtx" ] || { echo "Recommends is \"$recommends\", not \"mt-st, mtx\""; status=1; }
for field in Maintainer Description Section; do
  [ -n "$(dpkg-deb --field "$deb" "$field")" ] || { echo "no $field"; status=1; }
done
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] ||
  { echo "Version is \"$(dpkg-deb --field "$deb" Version)\", not \"$version\""; status=1; }
contents=$(dpkg-deb --contents "$deb")
for file in /share/doc/velk/copyright /bin/velk-telnetd /share/man/man1/velk-telnetd.1.gz \
  /share/doc/velk/examples/DOOR.SYS /share/doc/velk/examples/DOOR32.SYS /share/doc/velk/examples/velk-door \
  /share/velk/web/index.html /share/velk/web/xterm.js /share/velk/web/zmodem.js; do
  [[ "$contents" == *"$file"* ]] || { echo "the package lacks $file"; status=1; }
done
exit $status
