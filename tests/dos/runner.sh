#!/usr/bin/env bash
# The runner on DOS, what the host cannot show: QRUN.EXE starting children of
# every kind from protected mode (real-mode programs, batch files through
# COMSPEC, extended programs nested two deep, one that crashes), a child of
# 500 KB fitting in the conventional memory left, and all memory given back
# after a line of 50 commands with option files and at the end (XMEM's
# record of memory and hooks the same as before, and its guards of the
# memory outside each case's kept), and a start that finds no handle left
# reported as that (XFILES takes all but one). In DOSBox 0.74 it runs once
# with XMS and once without (the extender then takes raw memory from INT
# 15h), one session each; in DOSBox-X once, with its XMS.
#   runner.sh DOSDIR DOSTESTDIR [SETUP [HOSTDIR]]
# SETUP is the test bed of dosboxlib.sh: dosbox (the default), xreal or
# xvcpi; or dpmi: DOSBox 0.74 (core=normal, with XMS) with each case the
# child of the DPMI test host HOSTDIR/DPMIHOST.COM, whose reports
# (DPMIHOST.TXT) fail it; or dpmixreal: the same in DOSBox-X in real mode.
set -u
. "$(dirname "$0")/dosboxlib.sh"
dos=$(cd "$1" && pwd)
dostest=$(cd "$2" && pwd)
setup=${3:-dosbox} hostdir=${4:-} core=auto hosted=false
if [ "$setup" = dpmi ] || [ "$setup" = dpmixreal ]; then
  hosted=true
  if [ "$setup" = dpmi ]; then dosbed dosbox && core=normal; else dosbed xreal; fi
  [ -f "${4:-}/DPMIHOST.COM" ] || { echo "FAIL: the DPMI test host was not built (no ${4:-}/DPMIHOST.COM)"; exit 1; }
else
  dosbed "$setup"
fi
needdosbox
scratchdir
CR=$'\r'

# session XMS: the cases in C:\ with xms=XMS; their files stay in $w/XMS.
session() {
  local c=$w/$1
  mkdir -p "$c/BIN" "$c/home"
  cp "$dos"/*.EXE "$dostest"/*.EXE "$dostest"/xmem.exe "$c/BIN/"
  cp "$dostest"/xfiles.exe "$c/BIN/XFILES.EXE"
  cp "$dostest/errto.exe" "$c/E.EXE"
  # Under the test host, the host runs each case's program.
  local run='C:\BIN\QRUN.EXE' pre="" ren=""
  if $hosted; then
    cp "$hostdir/DPMIHOST.COM" "$c/BIN/"
    run='C:\BIN\DPMIHOST.COM' pre=' C:\BIN\QRUN.EXE' ren='REN DPMIHOST.CNT C%d.CNT\r\n'
  fi
  # A line of 50 commands, each with an option file; before and after it,
  # what memory is free.
  # The lines: qrun joins the words of each file with blanks.
  local i
  for ((i = 1; i <= 50; i++)); do printf 'tp o%d;\n' $i; done >"$c/L50.TXT"
  printf 'xmem > CHILD.TXT; tp a b' >"$c/LMEM.TXT"
  printf 'B x y; tp after' >"$c/LBAT.TXT"
  printf '@ECHO OFF\r\nECHO batch %%1\r\n' >"$c/B.BAT"
  printf "qrun 'echo two deep|tp -'; tp back" >"$c/LNEST.TXT"
  printf 'xfault; tp survived' >"$c/LCRASH.TXT"
  printf 'cat A.TXT > F.TXT' >"$c/LFILES.TXT"
  printf 'a\n' >"$c/A.TXT"
  # Each case's output goes to O<n>.TXT: the variable that names it keeps
  # its length, so that the shell's environment, and with it the free
  # memory, stays the same from one case to the next. Around each case
  # XMEM notes memory (P<n>.TXT before, A<n>.TXT after) and guards the
  # memory outside the case's (its verdict in G<n>.TXT); BEFORE.TXT and
  # LAST.TXT note it at the start and the end.
  {
    printf '@ECHO OFF\r\nSET PATH=C:\\BIN\r\nSET RUN=%s\r\nSET STDOUT=O1.TXT\r\n' "$run"
    printf 'XMEM BEFORE.TXT\r\n'
    for ((i = 1; i <= 5; i++)); do
      printf 'SET STDOUT=O%d.TXT\r\nXMEM plant G.DAT P%d.TXT\r\nC:\\E.EXE%s @%s.TXT\r\n' $i $i "$pre" "${lines[i]}"
      printf 'XMEM check G.DAT G%d.TXT\r\nXMEM A%d.TXT\r\nREN RC.TXT R%d.TXT\r\nREN ERR.TXT E%d.TXT\r\n' $i $i $i $i
      [ -z "$ren" ] || printf "$ren" $i
    done
    printf 'XMEM LAST.TXT\r\n'
    # After the memory record: QRUN.EXE with one free handle, which the
    # handle it saves for the redirection takes, so that the start finds
    # none left.
    printf 'SET RUN=C:\\BIN\\XFILES.EXE\r\nSET STDOUT=O6.TXT\r\n'
    printf 'C:\\E.EXE 1 C:\\BIN\\QRUN.EXE @LFILES.TXT\r\nREN RC.TXT R6.TXT\r\nREN ERR.TXT E6.TXT\r\n'
    printf 'EXIT\r\n'
  } >"$c/RUN.BAT"
  dosconf "$c/dosbox.conf" "$1" max 16 "$core"
  dosrun "$c/dosbox.conf" "$c" "$c/home" 120 "$c/dosbox.log" ||
    bad "xms=$1: dosbox ended with status $? (124 or 137: timed out)"
}

# has FILE BYTES: the file holds exactly BYTES.
has() {
  if [ ! -f "$1" ]; then
    bad "no $1"
  elif ! cmp -s "$1" <(printf '%s' "$2"); then
    bad "$1 differs (got, then expected):"
    cat -A "$1"
    echo
    printf '%s' "$2" | cat -A
    echo
  fi
}

# The cases' lines, case n in L<n>.TXT's place.
lines=("" L50 LMEM LBAT LNEST LCRASH)
xmsways="true false"
[ $bed = dosbox ] || xmsways=true
# (The test host's memory blocks are XMS blocks: without XMS it has none.)
$hosted && xmsways=true
for xms in $xmsways; do
  session $xms
  c=$w/$xms
  want=""
  for ((i = 1; i <= 50; i++)); do want+="[o$i]$CR"$'\n'; done
  has "$c/O1.TXT" "$want"
  has "$c/R1.TXT" "0$CR"$'\n'
  has "$c/E1.TXT" ""
  # Memory after each case as before it (after 50 commands among them),
  # every guard kept, and at the end as at the start.
  [ $xms = true ] && kinds=conv,xms || kinds=conv,raw
  for ((i = 1; i <= 5; i++)); do guarded "xms=$xms: ${lines[i]}" "$c/P$i.TXT" "$c/G$i.TXT" "$c/A$i.TXT" $kinds; done
  cmp -s "$c/BEFORE.TXT" "$c/LAST.TXT" || bad "xms=$xms: memory at the end: $(cat "$c/LAST.TXT"), at the start: $(cat "$c/BEFORE.TXT")"
  [ -z "$(cd "$c" && ls | grep -i '^#')" ] || bad "xms=$xms: scratch files left: $(cd "$c" && ls | grep -i '^#')"
  # A real-mode child sees the memory a child of 500 KB needs (under the
  # test host less what the host holds below QRUN: its .COM and PSP, about
  # 3,400 paragraphs, and the 723 paragraphs of private data it asks QRUN's
  # extender for, which DOSBox-X's 1,660 paragraphs less of conventional
  # memory leave no room for otherwise).
  conv=$(sed -n 's/.*low=\([0-9A-F]*\).*/\1/p' "$c/CHILD.TXT")
  need=32000
  $hosted && need=$((32000 - ($(stat -c %s "$hostdir/DPMIHOST.COM") + 256 + 15) / 16 - 723))
  [ -n "$conv" ] && [ $((16#$conv)) -ge $need ] || bad "xms=$xms: a child of QRUN has $conv paragraphs: $(cat "$c/CHILD.TXT")"
  has "$c/O2.TXT" "[a][b]$CR"$'\n'
  # A batch file gets its options in an option file too, as every command.
  has "$c/O3.TXT" "batch @.\\#0000001.tmp$CR"$'\n'"[after]$CR"$'\n'
  has "$c/E3.TXT" ""
  has "$c/O4.TXT" "[-]$CR"$'\n'"two deep$CR"$'\n'"[back]$CR"$'\n'
  has "$c/E4.TXT" ""
  # A child that crashes is ended by its extender; the line goes on.
  has "$c/O5.TXT" "[survived]$CR"$'\n'
  has "$c/R5.TXT" "0$CR"$'\n'
  grep -q "^dos4gw.exe: exception 0Dh (general protection) at EIP=" "$c/E5.TXT" ||
    bad "xms=$xms: the crashing child's report: $(cat -A "$c/E5.TXT")"
  rm -f "$c/FAULT.TMP"
  # No handle left for the start: DOS's reason, not "No such file or
  # directory" for a program that is there.
  has "$c/E6.TXT" "DAZoro: Can't reassign file$CR"$'\n'"DAZoro: Too many open files$CR"$'\n'
  has "$c/R6.TXT" "1$CR"$'\n'
  has "$c/O6.TXT" ""
  # Under the test host: no report, and the host ended each case, every
  # extended program of it having entered through the host once: QRUN and
  # the 50 TP of L50; QRUN and TP in LMEM (XMEM is a real-mode program)
  # and in LBAT (B.BAT's ECHO is the shell's); QRUN, the QRUN it runs, its
  # echo (QSAY) and TP, then TP in LNEST; QRUN, XFAULT and TP in LCRASH.
  if $hosted; then
    [ -z "$(cd "$c" && ls | grep -i '^dpmihost.txt$')" ] || bad "xms=$xms: the DPMI test host reported: $(cat "$c"/[Dd][Pp][Mm][Ii][Hh][Oo][Ss][Tt].[Tt][Xx][Tt])"
    counts=("" 51 2 2 5 3)
    for ((i = 1; i <= 5; i++)); do
      n=$(find "$c" -maxdepth 1 -iname "C$i.CNT" -print -quit)
      [ -n "$n" ] && [ "$(tr -dc 0-9 <"$n")" = "${counts[i]}" ] || bad "xms=$xms: ${lines[i]}: DPMIHOST.CNT ${n:+is $(cat "$n"), }not ${counts[i]}"
    done
  fi
done

if [ $fails -ne 0 ]; then
  echo "$fails failed checks"
  exit 1
fi
echo "the runner's children on DOS: all checks passed"
