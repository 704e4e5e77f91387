#!/usr/bin/env bash
# QRUN.EXE against COMMAND.COM in DOSBox, one session: a line of 50 commands
# "tp oN" (the table's test program, an extended program) through QRUN.EXE,
# which writes an option file for each, and a batch file of the same 50
# commands through the DOS shell; ROUNDS rounds taking turns, timed by
# XTIME from the host's times of the files it makes before and after.
# Prints each one's median time per command and the ratio, at cycles=max.
#   bench/dos/runner.sh [BUILDDIR] [ROUNDS]     (default build, 5)
# QTAP_DOS_SETUP chooses the test bed of tests/dos/dosboxlib.sh: dosbox
# (DOSBox 0.74, the default), xreal or xvcpi (DOSBox-X, at QTAP_DOSX_CYCLES
# in place of max).
set -eu
. "$(dirname "$0")/../../tests/dos/dosboxlib.sh"
build=$(cd "${1:-build}" && pwd)
rounds=${2:-5}
dosbed "${QTAP_DOS_SETUP:-dosbox}"
needdosbox 1
scratchdir
c=$w/c
mkdir -p "$c" "$w/home"
cp "$build"/dos/*.EXE "$build"/dostest/TP.EXE "$build"/dostest/xtime.exe "$c/"
n=50
for ((i = 1; i <= n; i++)); do printf 'tp o%d;\n' $i; done >"$c/L50.TXT"
{
  printf '@ECHO OFF\r\n'
  for ((i = 1; i <= n; i++)); do printf 'TP o%d\r\n' $i; done
} >"$c/B50.BAT"
{
  printf '@ECHO OFF\r\nSET PATH=C:\\\r\n'
  printf 'QRUN.EXE @L50.TXT > Q.OUT\r\nZ:\\COMMAND.COM /C B50.BAT > B.OUT\r\nSET STDOUT=NUL\r\n'
  for ((i = 0; i < rounds; i++)); do
    printf 'XTIME.EXE Q%d 2 QRUN.EXE @L50.TXT\r\n' $i
    printf 'XTIME.EXE B%d 2 Z:\\COMMAND.COM /C B50.BAT\r\n' $i
  done
  printf 'EXIT\r\n'
} >"$c/RUN.BAT"
dosconf "$w/dosbox.conf"
dosrun "$w/dosbox.conf" "$c" "$w/home" 600 "$w/dosbox.log"
cmp -s "$c/Q.OUT" "$c/B.OUT" || { echo "the two ways gave different output" >&2; exit 1; }
q=$(xtimed "$c" Q "$rounds" $((2 * n)))
b=$(xtimed "$c" B "$rounds" $((2 * n)))
awk -v q="$q" -v b="$b" -v n="$n" -v rounds="$rounds" 'BEGIN {
  printf "%d commands, medians of %d rounds of 2 runs each way:\n", n, rounds
  printf "  QRUN.EXE (an option file each): %.2f ms per command\n", q
  printf "  COMMAND.COM batch file:         %.2f ms per command\n", b
  printf "  ratio %.2f\n", q / b
}'
