#!/usr/bin/env bash
# The packages: builds the Debian package and the zip of the DOS files from
# a configured build with cpack, checks what each holds, and, as root on a
# machine with dpkg, installs the Debian package, runs the programs from
# PATH and renders the man pages, then removes it again.
#   package.sh BUILDDIR
set -u
build=$(cd "$1" && pwd)
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
fails=0
bad() {
  echo "FAIL $*"
  fails=$((fails + 1))
}

cd "$w" || exit 2
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$w" >cpack.log 2>&1 || { cat cpack.log; exit 1; }
cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$w" >>cpack.log 2>&1 || { cat cpack.log; exit 1; }
deb=$(ls "$w"/*.deb) zip=$(ls "$w"/*.zip)
echo "Debian package: $(stat -c %s "$deb") bytes; zip of the DOS files: $(stat -c %s "$zip") bytes"

# The files each package must hold, and nothing else.
want_deb="./usr/bin/dos4gw.exe
./usr/bin/qrun
./usr/bin/qsay
./usr/bin/qtap
./usr/share/doc/qtap/README.md
$(cd "$build/dos" && ls | sed 's|^|./usr/share/qtap/dos/|')
./usr/share/man/man1/qrun.1
./usr/share/man/man1/qsay.1
./usr/share/man/man1/qtap.1"
got_deb=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
[ "$got_deb" = "$(sort <<<"$want_deb")" ] || bad "the Debian package holds:"$'\n'"$got_deb"
got_zip=$(unzip -Z1 "$zip" | sort)
[ "$got_zip" = "$(cd "$build/dos" && ls | sort)" ] || bad "the zip holds:"$'\n'"$got_zip"

if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null; then
  echo "not root or no dpkg: the package is not installed"
elif dpkg -s qtap >/dev/null 2>&1; then
  bad "a package qtap is installed already; not replacing it"
else
  if ! dpkg -i "$deb" >dpkg.log 2>&1; then
    cat dpkg.log
    bad "dpkg -i failed"
  else
    printf 'one\ntwo\n' >a.txt
    [ "$(env -i PATH=/usr/bin:/bin qtap a.txt | od -An -c | tr -s ' ')" = " o n e \r \n t w o \r \n" ] ||
      bad "qtap from PATH"
    [ "$(env -i PATH=/usr/bin:/bin qrun 'echo hi; cat a.txt' | tr -d '\r')" = $'hi\none\ntwo' ] ||
      bad "qrun from PATH"
    [ "$(env -i PATH=/usr/bin:/bin qsay a b)" = $'a b\r' ] || bad "qsay from PATH"
    for page in qtap qrun qsay; do
      out=$(MANPAGER=cat MANWIDTH=80 man "$page" 2>&1)
      grep -q "$page" <<<"$out" || bad "man $page: $out"
    done
    dpkg -r qtap >>dpkg.log 2>&1 || bad "dpkg -r failed"
    [ ! -e /usr/bin/qtap ] || bad "qtap is left after dpkg -r"
  fi
fi

[ $fails -eq 0 ] || exit 1
echo "packages: all checks passed"
