#!/usr/bin/env bash
# The memory each extended level holds: XMEM's record of free memory at the
# DOS prompt, inside QRUN.EXE (one extended level: the launcher, the
# extender and QRUN) and inside QRUN.EXE started by QRUN.EXE (two), in each
# set-up, with what each level takes: conventional memory (the largest free
# block, in bytes) and, under VCPI, the server's pages.
# Usage: bench/dos/levels.sh [BUILDDIR]
# QTAP_DOS_SETUPS names the set-ups (default: xms raw xreal xvcpi), as for
# bench/dos/start.sh, whose DPMI set-ups are not taken here.
set -eu
. "$(dirname "$0")/../../tests/dos/dosboxlib.sh"
build=$(cd "${1:-build}" && pwd)
for f in dos/DOS4GW.EXE dos/QRUN.EXE dostest/xmem.exe; do
  [ -f "$build/$f" ] || { echo "$build/$f is missing: build first" >&2; exit 1; }
done
scratchdir
c=$w/c
mkdir -p "$c/BIN"
cp "$build/dos/DOS4GW.EXE" "$build/dos/QRUN.EXE" "$c/BIN/"
cp "$build/dostest/xmem.exe" "$c/BIN/XMEM.EXE"
printf 'xmem > L1.TXT' >"$c/ONE.TXT"
printf "qrun 'xmem > L2.TXT'" >"$c/TWO.TXT"
printf '@ECHO OFF\r\nSET PATH=C:\\BIN\r\nXMEM > L0.TXT\r\nQRUN.EXE @ONE.TXT\r\nQRUN.EXE @TWO.TXT\r\nEXIT\r\n' >"$c/RUN.BAT"
field() { sed -n "s/.*$1=\\([0-9A-Fa-f]*\\).*/\\1/p" "$c/$2" 2>/dev/null; }
for setup in ${QTAP_DOS_SETUPS:-xms raw xreal xvcpi}; do
  case $setup in
    xms | raw) dosbed dosbox ;;
    xreal | xvcpi) dosbed $setup ;;
    *) echo "the set-ups are xms, raw, xreal and xvcpi, not '$setup'" >&2; exit 2 ;;
  esac
  echo "$setup:"
  if ! (needdosbox 1) >/dev/null 2>&1; then
    echo "  skipped: $(needdosbox 1 2>&1)"
    continue
  fi
  rm -f "$c"/L?.TXT
  mkdir -p "$w/home"
  dosconf "$w/dosbox.conf" "$([ $setup = raw ] && echo false || echo true)"
  dosrun "$w/dosbox.conf" "$c" "$w/home" 300 "$w/dosbox.log" || { echo "DOSBox failed or timed out" >&2; exit 1; }
  for l in 0 1 2; do
    low=$(field low L$l.TXT) pages=$(field vcpi L$l.TXT)
    [ -n "$low" ] || { echo "  level $l: no record: $(cat "$c/L$l.TXT" 2>/dev/null)"; continue; }
    printf '  level %d: %7d bytes of conventional memory free' $l $((16#$low * 16))
    [ -n "$pages" ] && printf ', %5d VCPI pages free' "$pages"
    if [ $l -gt 0 ]; then
      printf '; the level holds %6d bytes' $((16#$prev * 16 - 16#$low * 16))
      [ -n "$pages" ] && printf ' and %3d pages' $((prevp - pages))
    fi
    echo
    prev=$low prevp=${pages:-0}
  done
done
