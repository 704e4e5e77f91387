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
# fixed 50000), or a DPMI set-up: dpmi (DOSBox 0.74 with XMS, core=normal)
# or dpmixreal (DOSBox-X in real mode) with the project's test host
# BUILDDIR/dpmihost/DPMIHOST.COM. QTAP_DOSBOX_CORE sets DOSBox 0.74's core
# (default auto, normal in dpmi).
#
# Under the host every XTIME runs as the host's child, so that both
# programs start from the same real-mode program with the host installed:
# QTAP.EXE is a client of the host each time, RMCOPY runs beside it as the
# plain DOS program it is, and the host's own load and end lie outside the
# times. The host's count of clients (DPMIHOST.CNT, kept per run as
# NAME.CNT) must be each QTAP.EXE start and nothing for RMCOPY, and the
# host must report nothing (no DPMIHOST.TXT).
set -eu
. "$(dirname "$0")/../../tests/dos/dosboxlib.sh"
build=$(cd "${1:-build}" && pwd)
rounds=${2:-5}
count=${3:-4}
setup=${QTAP_DOS_SETUP:-dosbox}
hosted=false core=${QTAP_DOSBOX_CORE:-auto}
case $setup in
  dpmi) hosted=true core=${QTAP_DOSBOX_CORE:-normal} && dosbed dosbox ;;
  dpmixreal) hosted=true && dosbed xreal ;;
  *) dosbed "$setup" ;;
esac
needdosbox 1
scratchdir
c=$w/c
mkdir -p "$c" "$w/home"
cp "$build"/dos/*.EXE "$build"/dostest/xtime.exe "$build"/dostest/rmcopy.exe "$c/"
host=""
if $hosted; then
  [ -f "$build/dpmihost/DPMIHOST.COM" ] || { echo "$build/dpmihost/DPMIHOST.COM is missing: build first" >&2; exit 1; }
  cp "$build/dpmihost/DPMIHOST.COM" "$c/"
  host='DPMIHOST.COM '
fi
# hostrun NAME LINE: LINE in the batch file, under the host its child and
# its count of clients kept as NAME.CNT.
hostrun() {
  printf '%s%s\r\n' "$host" "$2"
  if $hosted; then printf 'REN DPMIHOST.CNT %s.CNT\r\n' "$1"; fi
}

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
    hostrun Q1 'QTAP.EXE TEXT.TXT > Q1.OUT'
    hostrun R1 'RMCOPY.EXE TEXT.TXT > R1.OUT'
    hostrun Q2 'QTAP.EXE < CRLF.TXT > Q2.OUT'
    hostrun R2 'RMCOPY.EXE < CRLF.TXT > R2.OUT'
    printf 'SET STDOUT=NUL\r\n'
    for ((i = 0; i < rounds; i++)); do
      hostrun QF$i "XTIME.EXE QF$i $count QTAP.EXE TEXT.TXT"
      hostrun RF$i "XTIME.EXE RF$i $count RMCOPY.EXE TEXT.TXT"
      printf 'SET STDIN=CRLF.TXT\r\n'
      hostrun QS$i "XTIME.EXE QS$i $count QTAP.EXE"
      hostrun RS$i "XTIME.EXE RS$i $count RMCOPY.EXE"
      printf 'SET STDIN=\r\n'
    done
    printf 'EXIT\r\n'
  } >"$bat"
  rm -f "$c"/*.BEG "$c"/*.END "$c"/*.BAD "$c"/*.CNT "$c"/DPMIHOST.*
  $hosted && cp "$build/dpmihost/DPMIHOST.COM" "$c/"
  dosconf "$w/dosbox.conf" true "$1" 16 "$core"
  dosrun "$w/dosbox.conf" "$c" "$w/home" 900 "$w/dosbox.log"
  $hosted && hostchecks
  cmp -s "$c/Q1.OUT" "$c/R1.OUT" || { echo "the named-file copies differ" >&2; exit 1; }
  cmp -s "$c/Q2.OUT" "$c/R2.OUT" || { echo "the standard-input copies differ" >&2; exit 1; }
  local k t
  for k in QF RF QS RS; do
    t=$(xtimed "$c" $k "$rounds" "$count") || exit 1
    printf '%s %s\n' $k "$t"
  done >"$w/times-$1"
}

# The host reported nothing, and counted a client for each QTAP.EXE start
# and none for RMCOPY's.
hostchecks() {
  local n want
  for n in Q1 R1 Q2 R2 $(for ((i = 0; i < rounds; i++)); do echo QF$i RF$i QS$i RS$i; done); do
    case $n in Q1 | Q2) want=1 ;; Q*) want=$count ;; *) want=0 ;; esac
    hostcheck "$c" $n $want
  done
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
case $setup in
  dosbox) echo "in DOSBox 0.74 (core=$core)" ;;
  dpmi) echo "in DOSBox 0.74 (core=$core) under the DPMI test host" ;;
  dpmixreal) echo "in DOSBox-X (xreal) under the DPMI test host" ;;
  *) echo "in DOSBox-X ($bed)" ;;
esac
for s in "${speeds[@]}"; do report "$s"; done
