#!/usr/bin/env bash
# The Windows zip: made from a configured Windows build with cpack, then
# checked: the five programs and the two texts at its top and nothing else,
# the texts in CR LF lines of printable ASCII, README.TXT naming every file,
# LICENSE.TXT the licence, each program a stripped PE that imports system
# DLLs alone (no mingw DLL to carry beside it). With a wine prefix given,
# the unpacked programs then run as a user has them: qtap.exe from another
# directory (it finds dos4gw.exe beside itself, and the stripped copy's
# seal holds), in the direct way and through DidAzi.tmp, and qrun.exe with
# the unpacked directory on PATH.
#   package.sh WINBUILDDIR [WINEPREFIX]
set -u
build=$(cd "$1" && pwd)
prefix=${2:-}
src=$(cd "$(dirname "$0")/../.." && pwd)
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
fails=0
bad() {
  echo "FAIL $*"
  fails=$((fails + 1))
}

cd "$w" || exit 2
cpack --config "$build/CPackConfig.cmake" -B "$w" >cpack.log 2>&1 || { cat cpack.log; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip=$w/qtap-${version}-win64.zip
[ -f "$zip" ] || { bad "no $(basename "$zip"): $(ls "$w")"; exit 1; }
echo "zip of the Windows programs: $(stat -c %s "$zip") bytes"

programs="dos4gw.exe qrun.exe qsay.exe qtap.exe qtap32.exe"
want="LICENSE.TXT
README.TXT
$(tr ' ' '\n' <<<"$programs")"
got=$(unzip -Z1 "$zip" | LC_ALL=C sort)
[ "$got" = "$(LC_ALL=C sort <<<"$want")" ] || bad "the zip holds:"$'\n'"$got"
mkdir z && (cd z && unzip -q "$zip") || bad "unzip failed"

for f in README.TXT LICENSE.TXT; do
  [ -s "z/$f" ] || { bad "$f: empty or missing"; continue; }
  [ "$(tr -d '\r' <"z/$f" | wc -l)" -eq "$(grep -c $'\r$' "z/$f")" ] &&
    [ "$(tail -c 2 "z/$f" | od -An -c | tr -d ' ')" = '\r\n' ] || bad "$f: not every line ends in CR LF"
  LC_ALL=C grep -q '[^ -~'$'\r'']' "z/$f" && bad "$f: bytes other than printable ASCII"
done
for f in $want; do grep -q "$f" z/README.TXT || bad "README.TXT does not name $f"; done
cmp -s <(tr -d '\r' <z/LICENSE.TXT) "$src/LICENSE" || bad "LICENSE.TXT is not LICENSE"
grep -q "^qtap $version for 64-bit Windows"$'\r$' z/README.TXT || bad "README.TXT does not begin with its version"

# The DLLs every 64-bit Windows has; a program that imports any other
# (libstdc++, libgcc, libwinpthread) would need it beside it.
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v objdump)
for f in $programs; do
  [ -f "z/$f" ] || continue
  p=$("$objdump" -p "z/$f" 2>&1)
  grep -q 'file format pei-x86-64' <<<"$p" || { bad "$f: not a 64-bit PE: $(head -3 <<<"$p")"; continue; }
  dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$p")
  [ -n "$dlls" ] || bad "$f: imports no DLL at all"
  for d in $dlls; do
    case ${d,,} in
      kernel32.dll | msvcrt.dll | advapi32.dll | user32.dll | ntdll.dll | api-ms-win-*.dll) ;;
      *) bad "$f imports $d, which Windows does not have" ;;
    esac
  done
  "$objdump" -h "z/$f" | grep -q '\.debug_' && bad "$f: not stripped"
done

if [ -n "$prefix" ]; then
  wine="bash $src/tests/win/wine.sh $prefix"
  mkdir run && cd run || exit 2
  printf 'one\ntwo\n' >a.txt
  $wine "$w/z/qtap.exe" a.txt >out 2>err
  r=$?
  [ $r -eq 0 ] && [ "$(od -An -c out | tr -s ' ')" = " o n e \r \n t w o \r \n" ] ||
    bad "qtap.exe from the zip: status $r, $(od -An -c out | tr -s ' ') $(cat err)"
  long=$(head -c 130 /dev/zero | tr '\0' m)  # names no file: skipped in silence
  $wine "$w/z/qtap.exe" a.txt "$long" >out 2>err
  r=$?
  [ $r -eq 0 ] && [ "$(tr -d '\r' <out)" = $'one\ntwo' ] && [ ! -e DidAzi.tmp ] ||
    bad "qtap.exe from the zip, the response-file way: status $r, $(cat out err; ls)"
  zpath="Z:$(sed 's|/|\\|g' <<<"$w/z")"
  WINEPATH=$zpath $wine "$w/z/qrun.exe" 'echo hi | cat; cat a.txt' >out 2>err
  r=$?
  [ $r -eq 0 ] && [ "$(tr -d '\r' <out)" = $'hi\none\ntwo' ] ||
    bad "qrun.exe from the zip, on PATH: status $r, $(cat out err)"
  [ "$(ls)" = "$(printf 'a.txt\nerr\nout')" ] || bad "files left behind: $(ls)"
  cd "$w" || exit 2
fi

[ $fails -eq 0 ] || exit 1
echo "the Windows zip: all checks passed"
