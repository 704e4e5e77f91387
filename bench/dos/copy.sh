#!/usr/bin/env bash
# QTAP.EXE against a 16-bit real-mode copy (RMCOPY, the same translation and
# input blocks) in DOSBox: a 1 MiB text file of short lines, as a named file
# and as standard input, ROUNDS rounds of COUNT copies each, taking turns,
# timed by XTIME (from the host's times of the files it makes before and
# after, as DOSBox does DOS's work outside the time it emulates); once at
# cycles=max, once at cycles=fixed 50000, one session each. Prints each
# one's median time per copy and QTAP.EXE's over RMCOPY's. The two
# programs' outputs are compared first.
#   bench/dos/copy.sh [BUILDDIR] [ROUNDS] [COUNT]     (default build, 5, 4)
# QTAP_DOS_SETUP chooses the test bed of tests/dos/dosboxlib.sh: dosbox
# (DOSBox 0.74, the default), xreal or xvcpi (DOSBox-X, whose wasm build
# runs at fixed speeds only: there the two sessions run at fixed 20000 and
# fixed 50000).
set -eu
. "$(dirname "$0")/../../tests/dos/dosboxlib.sh"
build=$(cd "${1:-build}" && pwd)
rounds=${2:-5}
count=${3:-4}
dosbed "${QTAP_DOS_SETUP:-dosbox}"
needdosbox 1
scratchdir
c=$w/c
mkdir -p "$c" "$w/home"
cp "$build"/dos/*.EXE "$build"/dostest/xtime.exe "$build"/dostest/rmcopy.exe "$c/"

# Lines of 10 to 70 bytes of varied text up to 1 MiB, and the same with
# CR LF line ends for standard input.
awk 'BEGIN { srand(3); n = 0; while (n < 1048576) { k = 10 + int(rand() * 61); s = "";
       for (j = 0; j < k; j++) s = s sprintf("%c", 32 + int(rand() * 95)); print s; n += k + 1 } }' |
  head -c 1048576 >"$c/TEXT.TXT"
sed 's/$/\r/' "$c/TEXT.TXT" >"$c/CRLF.TXT"

run() { # CYCLES: one session; leaves the median ms per copy in $w/times-CYCLES
  local bat=$c/RUN.BAT i
  {
    printf '@ECHO OFF\r\n'
    printf 'QTAP.EXE TEXT.TXT > Q1.OUT\r\nRMCOPY.EXE TEXT.TXT > R1.OUT\r\n'
    printf 'QTAP.EXE < CRLF.TXT > Q2.OUT\r\nRMCOPY.EXE < CRLF.TXT > R2.OUT\r\nSET STDOUT=NUL\r\n'
    for ((i = 0; i < rounds; i++)); do
      printf 'XTIME.EXE QF%d %d QTAP.EXE TEXT.TXT\r\n' $i "$count"
      printf 'XTIME.EXE RF%d %d RMCOPY.EXE TEXT.TXT\r\n' $i "$count"
      printf 'SET STDIN=CRLF.TXT\r\n'
      printf 'XTIME.EXE QS%d %d QTAP.EXE\r\n' $i "$count"
      printf 'XTIME.EXE RS%d %d RMCOPY.EXE\r\n' $i "$count"
      printf 'SET STDIN=\r\n'
    done
    printf 'EXIT\r\n'
  } >"$bat"
  rm -f "$c"/*.BEG "$c"/*.END
  dosconf "$w/dosbox.conf" true "$1"
  dosrun "$w/dosbox.conf" "$c" "$w/home" 600 "$w/dosbox.log"
  cmp -s "$c/Q1.OUT" "$c/R1.OUT" || { echo "the named-file copies differ" >&2; exit 1; }
  cmp -s "$c/Q2.OUT" "$c/R2.OUT" || { echo "the standard-input copies differ" >&2; exit 1; }
  local k t
  for k in QF RF QS RS; do
    t=$(xtimed "$c" $k "$rounds" "$count") || exit 1
    printf '%s %s\n' $k "$t"
  done >"$w/times-$1"
}


report() { # CYCLES
  awk -v cycles="$1" -v rounds="$rounds" -v count="$count" '
    { t[$1] = $2 }
    END {
      printf "cycles=%s, 1 MiB, medians of %d rounds of %d copies, ms per copy:\n", cycles, rounds, count
      printf "  named file:     QTAP.EXE %7.1f  RMCOPY %7.1f  ratio %.2f\n", t["QF"], t["RF"], t["QF"] / t["RF"]
      printf "  standard input: QTAP.EXE %7.1f  RMCOPY %7.1f  ratio %.2f\n", t["QS"], t["RS"], t["QS"] / t["RS"]
    }' "$w/times-$1"
}

speeds=(max "fixed 50000")
[ $bed = dosbox ] || speeds=("fixed 20000" "fixed 50000")
for s in "${speeds[@]}"; do run "$s"; done
[ $bed = dosbox ] || echo "in DOSBox-X ($bed)"
for s in "${speeds[@]}"; do report "$s"; done
