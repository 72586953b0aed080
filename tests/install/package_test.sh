#!/usr/bin/env bash
# cpack -G DEB makes a package whose control file names the runtime dependencies: the
# shared libraries dpkg-shlibdeps finds, lrzsz that dsz runs, mt-st and mtx recommended.
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >/dev/null
deb=$(ls "$out"/velk_*.deb)
depends=$(dpkg-deb --field "$deb" Depends)
recommends=$(dpkg-deb --field "$deb" Recommends)

# The package names alone, without their versions.
names=" $(sed -E 's/ \([^)]*\)//g; s/,//g' <<<"$depends") "
status=0
for want in lrzsz libarchive13 libncursesw6 libstdc++6 libc6; do
  [[ "$names" == *" $want "* ]] || { echo "Depends lacks $want: $depends"; status=1; }
done
[ "$recommends" = "mt-st, mtx" ] || { echo "Recommends is \"$recommends\", not \"mt-st, mtx\""; status=1; }
for field in Maintainer Description Section; do
  [ -n "$(dpkg-deb --field "$deb" "$field")" ] || { echo "no $field"; status=1; }
done
contents=$(dpkg-deb --contents "$deb")
[[ "$contents" == *"/share/doc/velk/copyright"* ]] || { echo "no copyright file"; status=1; }
exit $status
