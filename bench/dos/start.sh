#!/usr/bin/env bash
# Start-up cost of an extended program in DOSBox: a 32-bit program that does
# nothing (PMNULL.EXE, the launcher and its LE module), started through the
# launcher and with the extender started on it directly, against a
# real-mode program that does nothing (RMNULL.EXE), in one DOSBox session
# per memory set-up, taking turns. Also gives the extender's size.
# Usage: bench/dos/start.sh [BUILDDIR] [STARTS] [ROUNDS]
# Each round starts each program STARTS times from a real-mode driver that
# creates a file before the first start and one after the last; the time
# between them is taken from the host's times of those files, since DOSBox
# does much of a start (loading the file, DOS's own work) outside the time it
# emulates, where the BIOS clock would not see it. Prints each one's median
# time per start and what the extended program costs beyond the real-mode
# one; the driver's loop and its DOS calls are in every figure alike.
# QTAP_DOS_SETUP chooses the test bed of tests/dos/dosboxlib.sh: dosbox
# (DOSBox 0.74, the default), xreal or xvcpi (DOSBox-X, with its XMS only,
# at QTAP_DOSX_CYCLES in place of max).
set -eu
. "$(dirname "$0")/../../tests/dos/dosboxlib.sh"
build=$(cd "${1:-build}" && pwd)
starts=${2:-400}
rounds=${3:-5}
dosbed "${QTAP_DOS_SETUP:-dosbox}"
needdosbox 1
for f in dos/DOS4GW.EXE dostest/PMNULL.EXE dostest/rmnull.exe dostest/xtime.exe; do
  [ -f "$build/$f" ] || { echo "$build/$f is missing: build first" >&2; exit 1; }
done
scratchdir
c=$w/c
mkdir -p "$c/BIN" "$c/B"
cp "$build/dos/DOS4GW.EXE" "$c/BIN/"
cp "$build/dostest/PMNULL.EXE" "$c/B/"
cp "$build/dostest/rmnull.exe" "$c/B/RMNULL.EXE"
cp "$build/dostest/xtime.exe" "$c/B/XTIME.EXE"

# The extender's size: its file, and the memory DOS gives it (its load image
# and the minimum allocation of its MZ header).
x=$c/BIN/DOS4GW.EXE
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
last=$(u16 "$x" 2) pages=$(u16 "$x" 4) hdr=$(u16 "$x" 8) minalloc=$(u16 "$x" 10)
image=$((pages * 512 - (last ? 512 - last : 0) - hdr * 16))
printf 'DOS4GW.EXE: %d bytes on disk, %d bytes (%.1f KiB) of conventional memory while it runs\n' \
  "$(stat -c %s "$x")" $((image + minalloc * 16)) "$(awk -v b=$((image + minalloc * 16)) 'BEGIN { print b / 1024 }')"

{
  printf '@ECHO OFF\r\nSET PATH=C:\\BIN\r\nCD \\B\r\n'
  for ((r = 0; r < rounds; r++)); do
    printf 'XTIME.EXE REAL%d %d C:\\B\\RMNULL.EXE\r\n' "$r" "$starts"
    printf 'XTIME.EXE DIRECT%d %d C:\\BIN\\DOS4GW.EXE C:\\B\\PMNULL.EXE\r\n' "$r" "$starts"
    printf 'XTIME.EXE LAUNCH%d %d C:\\B\\PMNULL.EXE\r\n' "$r" "$starts"
  done
  printf 'EXIT\r\n'
} >"$c/RUN.BAT"

xmsways="true false" speed=max
[ $bed = dosbox ] || xmsways=true speed="${QTAP_DOSX_CYCLES:-fixed 50000}, in DOSBox-X ($bed)"
printf '%d starts x %d rounds, cycles=%s\n' "$starts" "$rounds" "$speed"
for xms in $xmsways; do
  rm -f "$c"/B/*.BEG "$c"/B/*.END "$c"/B/*.BAD
  mkdir -p "$w/home"
  dosconf "$w/dosbox.conf" "$xms"
  t0=$(date +%s%N)
  dosrun "$w/dosbox.conf" "$c" "$w/home" 600 "$w/dosbox.log" ||
    { echo "DOSBox failed or timed out" >&2; exit 1; }
  t1=$(date +%s%N)
  [ $xms = true ] && echo "with XMS:" || echo "without XMS (INT 15h memory):"
  declare -A ms
  for n in REAL DIRECT LAUNCH; do
    ms[$n]=$(xtimed "$c/B" $n "$rounds" "$starts") || exit 1
    printf '  %-44s %8.2f ms per start\n' "$(case $n in
      REAL) echo "real-mode program (RMNULL.EXE)" ;;
      DIRECT) echo "extender on PMNULL.EXE, started directly" ;;
      LAUNCH) echo "PMNULL.EXE through the launcher" ;;
      esac)" "${ms[$n]}"
  done
  awk -v r="${ms[REAL]}" -v d="${ms[DIRECT]}" -v l="${ms[LAUNCH]}" 'BEGIN {
    printf "  extended start beyond the real-mode one:    %8.2f ms (%.1f times its time)\n", l - r, l / r
    printf "  of that, the launcher:                      %8.2f ms\n", l - d }'
  echo "  (DOSBox session: $(((t1 - t0) / 1000000)) ms)"
done
