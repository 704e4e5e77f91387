#!/usr/bin/env bash
# Start-up cost of extended programs in each DOS set-up: QTAP.EXE on a
# missing file and QSAY.EXE against a 32-bit program that does nothing
# (PMNULL.EXE, the launcher and its LE module), with a real-mode program
# that does nothing (RMNULL.EXE) as the floor, in one session per set-up,
# taking turns; the ratios to PMNULL.EXE are taken in that session.
# Usage: bench/dos/start.sh [BUILDDIR] [STARTS] [ROUNDS]
# QTAP_DOS_SETUPS names the set-ups (default: xms raw xreal xvcpi dpmi
# dpmixreal): xms and raw are DOSBox 0.74 with and without its XMS driver,
# xreal and xvcpi DOSBox-X in real mode and under its memory manager's VCPI
# (at QTAP_DOSX_CYCLES in place of max), dpmi and dpmixreal the DPMI
# set-ups: DOSBox 0.74 with XMS at core=normal (the dynamic core ends the
# emulator on some privileged instructions at ring 3) and DOSBox-X in real
# mode, under the project's test host BUILDDIR/dpmihost/DPMIHOST.COM. There
# each XTIME runs as the host's child, so that every program starts from the
# same real-mode program with the host installed (the extended ones as its
# clients, RMNULL.EXE as the plain DOS program it is) and the host's own
# load and end lie outside the times; the host must report nothing (no
# DPMIHOST.TXT) and count a client for each extended start (DPMIHOST.CNT,
# kept per run as NAME.CNT). A set-up whose emulator is missing is
# skipped, saying so. Also gives the extender's size. DOSBox 0.74's own
# core (auto) ends its time slice when a program first enters protected
# mode, so that every extended start there takes about 1 ms, whatever it
# does; QTAP_DOSBOX_CORE=normal shows what the starts cost in it.
#
# Each round starts each program STARTS times from a real-mode driver
# (XTIME) that creates a file before the first start and one after the
# last; the time between them is taken from the host's times of those
# files, since DOSBox does much of a start (loading the file, DOS's own
# work) outside the time it emulates, where the BIOS clock would not see
# it. Prints each one's median time per start; the driver's loop and its
# DOS calls are in every figure alike.
#
# Where an extended start goes, from timed variants in the same session:
#   the extender alone   DOS4GW.EXE without an argument: its load by DOS,
#                        the CPU checks, the tables, the first switch, the
#                        hooks, the usage line (to NUL) and its end
#   the launcher         PMNULL.EXE through it less the extender started on
#                        PMNULL.EXE directly
#   a round trip         PMTRIPS.EXE (1000 DOS calls that take no buffer)
#                        less PMNULL.EXE, over 1000: one switch down to
#                        real mode and back
#   zeroing              PMBSS.EXE (PMNULL.EXE with 100 KiB of zeroed data)
#                        less PMNULL.EXE
#   the runtime          PMRT.EXE (a program on the 32-bit runtime that does
#                        nothing) less PMNULL.EXE: its start and its load
#   a KiB of module      PMPAD.EXE (PMNULL.EXE with 24,000 bytes more of
#                        stored data) less PMNULL.EXE, per KiB: reading and
#                        copying a larger module
#   a fixup              PMFIX.EXE (PMNULL.EXE with 400 fixups more) less
#                        PMNULL.EXE, over 400
#   the module           the direct start less the extender alone: opening
#                        and reading the file, extended memory, the load,
#                        zeroing and fixups, the program's environment, its
#                        end and the memory given back
set -eu
. "$(dirname "$0")/../../tests/dos/dosboxlib.sh"
build=$(cd "${1:-build}" && pwd)
starts=${2:-300}
rounds=${3:-5}
for f in dos/DOS4GW.EXE dos/QTAP.EXE dos/QSAY.EXE dostest/PMNULL.EXE dostest/PMTRIPS.EXE dostest/PMBSS.EXE dostest/PMRT.EXE dostest/PMPAD.EXE dostest/PMFIX.EXE dostest/rmnull.exe dostest/xtime.exe dpmihost/DPMIHOST.COM; do
  [ -f "$build/$f" ] || { echo "$build/$f is missing: build first" >&2; exit 1; }
done
scratchdir
c=$w/c
mkdir -p "$c/BIN" "$c/B"
cp "$build/dos/DOS4GW.EXE" "$c/BIN/"
cp "$build/dos/QTAP.EXE" "$build/dos/QSAY.EXE" "$build/dostest/PMNULL.EXE" "$build/dostest/PMTRIPS.EXE" \
  "$build/dostest/PMBSS.EXE" "$build/dostest/PMRT.EXE" "$build/dostest/PMPAD.EXE" "$build/dostest/PMFIX.EXE" "$c/B/"
cp "$build/dostest/rmnull.exe" "$c/B/RMNULL.EXE"
cp "$build/dostest/xtime.exe" "$c/B/XTIME.EXE"
cp "$build/dpmihost/DPMIHOST.COM" "$c/B/"

# The extender's size: its file, and the memory DOS gives it (its load image
# and the minimum allocation of its MZ header).
x=$c/BIN/DOS4GW.EXE
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
last=$(u16 "$x" 2) pages=$(u16 "$x" 4) hdr=$(u16 "$x" 8) minalloc=$(u16 "$x" 10)
image=$((pages * 512 - (last ? 512 - last : 0) - hdr * 16))
printf 'DOS4GW.EXE: %d bytes on disk, %d bytes (%.1f KiB) of conventional memory while it runs\n' \
  "$(stat -c %s "$x")" $((image + minalloc * 16)) "$(awk -v b=$((image + minalloc * 16)) 'BEGIN { print b / 1024 }')"
for f in PMNULL QSAY QTAP; do printf '%s.EXE: %d bytes\n' $f "$(stat -c %s "$c/B/$f.EXE")"; done

# Each timed start: its name, the variables XTIME takes, the program and
# its arguments.
names=(REAL EMPTY QSAY QTAP USAGE DIRECT TRIPS BSS RT PAD FIX)
declare -A what line
what[REAL]="real-mode program (RMNULL.EXE)"
what[EMPTY]="PMNULL.EXE (an empty extended program)"
what[QSAY]="QSAY.EXE hello (output to NUL)"
what[QTAP]="QTAP.EXE on a missing file"
what[USAGE]="DOS4GW.EXE without an argument (status 127)"
what[DIRECT]="DOS4GW.EXE PMNULL.EXE (no launcher)"
what[TRIPS]="PMTRIPS.EXE (1000 DOS calls)"
what[BSS]="PMBSS.EXE (PMNULL.EXE with 100 KiB to zero)"
what[RT]="PMRT.EXE (the runtime, doing nothing)"
what[PAD]="PMPAD.EXE (PMNULL.EXE with 24,000 bytes more)"
what[FIX]="PMFIX.EXE (PMNULL.EXE with 400 fixups more)"
line[REAL]='C:\B\RMNULL.EXE'
line[EMPTY]='C:\B\PMNULL.EXE'
line[QSAY]='C:\B\QSAY.EXE hello'
line[QTAP]='C:\B\QTAP.EXE C:\B\NOFILE.TXT'
line[USAGE]='C:\BIN\DOS4GW.EXE'
line[DIRECT]='C:\BIN\DOS4GW.EXE C:\B\PMNULL.EXE'
line[TRIPS]='C:\B\PMTRIPS.EXE'
line[BSS]='C:\B\PMBSS.EXE'
line[RT]='C:\B\PMRT.EXE'
line[PAD]='C:\B\PMPAD.EXE'
line[FIX]='C:\B\PMFIX.EXE'
vars() {
  case $1 in
    QSAY) printf 'SET STDOUT=NUL\r\n' ;;
    QTAP) printf 'SET STDOUT=NUL\r\n' ;;
    USAGE) printf 'SET STDERR=NUL\r\nSET STATUS=127\r\n' ;;
  esac
}
# batch [HOST]: the session's batch file, each XTIME run as HOST's child
# and HOST's count of clients kept as NAME.CNT when HOST is given.
batch() {
  printf '@ECHO OFF\r\nSET PATH=C:\\BIN\r\nCD \\B\r\n'
  for ((r = 0; r < rounds; r++)); do
    for n in "${names[@]}"; do
      vars $n
      printf '%sXTIME.EXE %s%d %d %s\r\n' "${1:+$1 }" $n $r "$starts" "${line[$n]}"
      [ -z "${1:-}" ] || printf 'REN DPMIHOST.CNT %s%d.CNT\r\n' $n $r
      printf 'SET STDOUT=\r\nSET STDERR=\r\nSET STATUS=\r\n'
    done
  done
  printf 'EXIT\r\n'
}
batch >"$c/RUN.BAT"
batch 'C:\B\DPMIHOST.COM' >"$c/HOST.BAT"
# hostchecks: the test host reported nothing and counted one client for
# each extended start, none for the real-mode program's.
hostchecks() {
  local n want i
  for n in "${names[@]}"; do
    want=$starts
    [ $n = REAL ] && want=0
    for ((i = 0; i < rounds; i++)); do hostcheck "$c/B" "$n$i" $want; done
  done
}

printf '%d starts x %d rounds\n' "$starts" "$rounds"
for setup in ${QTAP_DOS_SETUPS:-xms raw xreal xvcpi dpmi dpmixreal}; do
  bat=RUN.BAT core=${QTAP_DOSBOX_CORE:-auto}
  case $setup in
    xms | raw) dosbed dosbox; speed="max, core=$core" ;;
    xreal | xvcpi) dosbed $setup; speed="${QTAP_DOSX_CYCLES:-fixed 50000}" ;;
    dpmi) dosbed dosbox; bat=HOST.BAT core=${QTAP_DOSBOX_CORE:-normal}; speed="max, core=$core, under the test host" ;;
    dpmixreal) dosbed xreal; bat=HOST.BAT; speed="${QTAP_DOSX_CYCLES:-fixed 50000}, under the test host" ;;
    *) echo "the set-ups are xms, raw, xreal, xvcpi, dpmi and dpmixreal, not '$setup'" >&2; exit 2 ;;
  esac
  echo "$setup (cycles=$speed):"
  if ! (needdosbox 1) >/dev/null 2>&1; then
    echo "  skipped: $(needdosbox 1 2>&1)"
    continue
  fi
  rm -f "$c"/B/*.BEG "$c"/B/*.END "$c"/B/*.BAD "$c"/B/*.CNT "$c"/B/DPMIHOST.TXT
  mkdir -p "$w/home"
  dosconf "$w/dosbox.conf" "$([ $setup = raw ] && echo false || echo true)" max 16 "$core"
  t0=$(date +%s%N)
  dosrun "$w/dosbox.conf" "$c" "$w/home" 900 "$w/dosbox.log" $bat ||
    { echo "DOSBox failed or timed out" >&2; exit 1; }
  t1=$(date +%s%N)
  [ $bat = RUN.BAT ] || hostchecks
  declare -A ms
  for n in "${names[@]}"; do
    ms[$n]=$(xtimed "$c/B" $n "$rounds" "$starts") || exit 1
    printf '  %-46s %8.3f ms per start\n' "${what[$n]}" "${ms[$n]}"
  done
  awk -v r="${ms[REAL]}" -v e="${ms[EMPTY]}" -v s="${ms[QSAY]}" -v q="${ms[QTAP]}" -v u="${ms[USAGE]}" \
    -v d="${ms[DIRECT]}" -v t="${ms[TRIPS]}" -v z="${ms[BSS]}" -v rt="${ms[RT]}" \
    -v pad="${ms[PAD]}" -v fix="${ms[FIX]}" 'BEGIN {
    printf "  QTAP.EXE / PMNULL.EXE: %.2fx   QSAY.EXE / PMNULL.EXE: %.2fx   PMNULL.EXE / RMNULL.EXE: %.1fx\n", q / e, s / e, e / r
    printf "  an empty extended start, %.3f ms beyond the real-mode one:\n", e - r
    printf "    the extender alone (load, checks, tables, switch, usage, end) %8.3f ms\n", u - r
    printf "    the module (file, memory, load, fixups, environment, end)     %8.3f ms\n", d - u
    printf "    the launcher                                                  %8.3f ms\n", e - d
    printf "  a round trip to real mode and back: %.4f ms\n", (t - e) / 1000
    printf "  zeroing 100 KiB: %.3f ms; the runtime, doing nothing, beyond PMNULL.EXE: %.3f ms\n", z - e, rt - e
    printf "  a KiB more of module: %.4f ms; a fixup: %.4f ms\n", (pad - e) / (24000 / 1024), (fix - e) / 400 }'
  echo "  (session: $(((t1 - t0) / 1000000)) ms)"
done
