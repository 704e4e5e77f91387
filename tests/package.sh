#!/usr/bin/env bash
# The packages: builds the Debian package and the zip of the DOS files from
# a configured build with cpack, checks what each holds, has lintian check
# the Debian package (no error, and no warning that is not overridden with
# its reason), runs the programs from the unpacked package, and, as root on
# a machine with dpkg, installs it, runs the programs from PATH and renders
# the man pages, then removes it again. Last, the sources configure and
# build without the tests and without GoogleTest, and an install of that
# build is taken back by the target uninstall.
#   package.sh BUILDDIR
set -u
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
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
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$w/qtap_${version}_amd64.deb zip=$w/qtap-${version}-dos.zip
[ -f "$deb" ] || bad "no $(basename "$deb"): $(ls "$w")"
[ -f "$zip" ] || bad "no $(basename "$zip"): $(ls "$w")"
[ $fails -eq 0 ] || exit 1
echo "Debian package: $(stat -c %s "$deb") bytes; zip of the DOS files: $(stat -c %s "$zip") bytes"

# The files each package must hold, and nothing else.
dosfiles="DOS4GW.EXE
LICENSE.TXT
QRUN.EXE
QSAY.EXE
QTAP.EXE
README.TXT"
want_deb="./usr/bin/qrun
./usr/bin/qsay
./usr/bin/qtap
./usr/libexec/qtap/dos4gw.exe
./usr/share/doc/qtap/README.md
./usr/share/doc/qtap/changelog.gz
./usr/share/doc/qtap/copyright
./usr/share/lintian/overrides/qtap
$(sed 's|^|./usr/share/qtap/dos/|' <<<"$dosfiles")
./usr/share/man/man1/dos4gw.exe.1.gz
./usr/share/man/man1/qrun.1.gz
./usr/share/man/man1/qsay.1.gz
./usr/share/man/man1/qtap.1.gz"
got_deb=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
[ "$got_deb" = "$(sort <<<"$want_deb")" ] || bad "the Debian package holds:"$'\n'"$got_deb"
got_zip=$(unzip -Z1 "$zip" | sort)
[ "$got_zip" = "$dosfiles" ] || bad "the zip holds:"$'\n'"$got_zip"

# The zip's text files: DOS lines (CR LF, every one), ASCII, README.TXT
# naming every file beside it.
mkdir z && (cd z && unzip -q "$zip") || bad "unzip failed"
for f in README.TXT LICENSE.TXT; do
  [ -s "z/$f" ] || { bad "$f: empty or missing"; continue; }
  [ "$(tr -d '\r' <"z/$f" | wc -l)" -eq "$(grep -c $'\r$' "z/$f")" ] &&
    [ "$(tail -c 2 "z/$f" | od -An -c | tr -d ' ')" = '\r\n' ] || bad "$f: not every line ends in CR LF"
  LC_ALL=C grep -q '[^ -~'$'\r'']' "z/$f" && bad "$f: bytes other than printable ASCII"
done
for f in $dosfiles; do grep -q "$f" z/README.TXT || bad "README.TXT does not name $f"; done
cmp -s <(tr -d '\r' <z/LICENSE.TXT) "$src/LICENSE" || bad "LICENSE.TXT is not LICENSE"

# lintian: every error and every warning fails; informational tags and
# overridden ones (each with its reason in the overrides) do not.
if command -v lintian >/dev/null; then
  lintian --no-cfg --display-info "$deb" >lintian.log 2>&1
  if grep -q '^[EW]: ' lintian.log; then
    bad "lintian:"$'\n'"$(grep '^[EW]: ' lintian.log)"
  elif grep -qv '^[IN]: \|^running with root privileges' lintian.log; then
    bad "lintian did not run:"$'\n'"$(cat lintian.log)"
  else
    echo "lintian: no error, no warning ($(grep -c '^I: ' lintian.log) informational tags)"
  fi
else
  bad "lintian is not installed"
fi

# run PREFIX NAME: the programs of the package unpacked or installed in
# PREFIX, run from PATH with the environment empty; qtap finds the extender
# in PREFIX's libexec/qtap.
run() {
  printf 'one\ntwo\n' >a.txt
  [ "$(env -i PATH="$1/bin:/usr/bin:/bin" qtap a.txt | od -An -c | tr -s ' ')" = " o n e \r \n t w o \r \n" ] ||
    bad "$2: qtap from PATH"
  [ "$(env -i PATH="$1/bin:/usr/bin:/bin" qrun 'echo hi; cat a.txt' | tr -d '\r')" = $'hi\none\ntwo' ] ||
    bad "$2: qrun from PATH"
  [ "$(env -i PATH="$1/bin:/usr/bin:/bin" qsay a b)" = $'a b\r' ] || bad "$2: qsay from PATH"
}
mkdir x && dpkg-deb -x "$deb" x || bad "dpkg-deb -x failed"
run "$w/x/usr" "unpacked"

if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null; then
  echo "not root or no dpkg: the package is not installed"
elif dpkg -s qtap >/dev/null 2>&1; then
  bad "a package qtap is installed already; not replacing it"
else
  if ! dpkg -i "$deb" >dpkg.log 2>&1; then
    cat dpkg.log
    bad "dpkg -i failed"
  else
    run /usr "installed"
    for page in qtap qrun qsay dos4gw.exe; do
      out=$(MANPAGER=cat MANWIDTH=80 man "$page" 2>&1)
      grep -q "$page" <<<"$out" || bad "man $page: $out"
    done
    dpkg -r qtap >>dpkg.log 2>&1 || bad "dpkg -r failed"
    [ ! -e /usr/bin/qtap ] || bad "qtap is left after dpkg -r"
  fi
fi

# Without the tests: configured and built with GoogleTest out of reach.
if cmake -S "$src" -B notests -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  >notests.log 2>&1 && cmake --build notests -j"$(nproc)" >>notests.log 2>&1; then
  for f in qtap qrun qsay dos4gw.exe; do [ -x "notests/bin/$f" ] || bad "without the tests: no bin/$f"; done
  [ ! -e notests/CTestTestfile.cmake ] || bad "without the tests: tests configured"
  # An install from that build and the target that takes it back: no file
  # of it is left.
  if cmake --install notests --prefix "$w/inst" >install.log 2>&1 &&
    cmake --build notests --target uninstall >>install.log 2>&1; then
    left=$(find "$w/inst" -type f)
    [ -z "$left" ] || bad "left after the uninstall target:"$'\n'"$left"
    [ ! -e "$w/inst/libexec/qtap" ] || bad "libexec/qtap is left after the uninstall target"
  else
    tail -20 install.log
    bad "install or uninstall failed"
  fi
else
  tail -20 notests.log
  bad "without the tests: the build failed"
fi

[ $fails -eq 0 ] || exit 1
echo "packages: all checks passed"
