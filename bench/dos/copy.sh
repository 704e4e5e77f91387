#!/usr/bin/env bash
# QTAP.EXE against a 16-bit real-mode copy (RMCOPY, the same translation and
# input blocks) in DOSBox: a 1 MiB text file of short lines, as a named file
# and as standard input, ROUNDS rounds taking turns, timed by TIMEIT with the
# BIOS clock; once at cycles=max, once at cycles=fixed 50000, one session
# each. Prints each one's total time and QTAP.EXE's over RMCOPY's. The two
# programs' outputs are compared first.
#   bench/dos/copy.sh [BUILDDIR] [ROUNDS]     (default build, 5)
set -eu
. "$(dirname "$0")/../../tests/dos/dosboxlib.sh"
build=$(cd "${1:-build}" && pwd)
rounds=${2:-5}
command -v dosbox >/dev/null || { echo "dosbox is not installed" >&2; exit 1; }
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
c=$w/c
mkdir -p "$c" "$w/home"
cp "$build"/dos/*.EXE "$build"/dostest/timeit.exe "$build"/dostest/rmcopy.exe "$c/"

# Lines of 10 to 70 bytes of varied text up to 1 MiB, and the same with
# CR LF line ends for standard input.
awk 'BEGIN { srand(3); n = 0; while (n < 1048576) { k = 10 + int(rand() * 61); s = "";
       for (j = 0; j < k; j++) s = s sprintf("%c", 32 + int(rand() * 95)); print s; n += k + 1 } }' |
  head -c 1048576 >"$c/TEXT.TXT"
sed 's/$/\r/' "$c/TEXT.TXT" >"$c/CRLF.TXT"

run() { # CYCLES: one session; leaves the lines of TIMEIT in $w/times-CYCLES
  local bat=$c/RUN.BAT i
  {
    printf '@ECHO OFF\r\n'
    printf 'QTAP.EXE TEXT.TXT > Q1.OUT\r\nRMCOPY.EXE TEXT.TXT > R1.OUT\r\n'
    printf 'QTAP.EXE < CRLF.TXT > Q2.OUT\r\nRMCOPY.EXE < CRLF.TXT > R2.OUT\r\n'
    for ((i = 0; i < rounds; i++)); do
      printf 'TIMEIT.EXE 4 NUL QTAP.EXE TEXT.TXT >> T.TXT\r\n'
      printf 'TIMEIT.EXE 4 NUL RMCOPY.EXE TEXT.TXT >> T.TXT\r\n'
      printf 'SET STDIN=CRLF.TXT\r\n'
      printf 'TIMEIT.EXE 4 NUL QTAP.EXE >> T.TXT\r\n'
      printf 'TIMEIT.EXE 4 NUL RMCOPY.EXE >> T.TXT\r\n'
      printf 'SET STDIN=\r\n'
    done
    printf 'EXIT\r\n'
  } >"$bat"
  rm -f "$c/T.TXT"
  dosconf "$w/dosbox.conf" true "$1"
  dosrun "$w/dosbox.conf" "$c" "$w/home" 600 "$w/dosbox.log"
  cmp -s "$c/Q1.OUT" "$c/R1.OUT" || { echo "the named-file copies differ" >&2; exit 1; }
  cmp -s "$c/Q2.OUT" "$c/R2.OUT" || { echo "the standard-input copies differ" >&2; exit 1; }
  tr -d '\r' <"$c/T.TXT" >"$w/times-$1"
}

report() { # CYCLES
  awk -v cycles="$1" -v rounds="$rounds" '
    { split($2, a, "="); ms[NR % 4] += a[2] }
    END {
      printf "cycles=%s, %d rounds of 4 runs each, 1 MiB:\n", cycles, rounds
      printf "  named file:     QTAP.EXE %6d ms  RMCOPY %6d ms  ratio %.2f\n", ms[1], ms[2], ms[1] / ms[2]
      printf "  standard input: QTAP.EXE %6d ms  RMCOPY %6d ms  ratio %.2f\n", ms[3], ms[0], ms[3] / ms[0]
    }' "$w/times-$1"
}

run max
run "fixed 50000"
report max
report "fixed 50000"
