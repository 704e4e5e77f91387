#!/usr/bin/env bash
# Runs the extender DOS4GW.EXE in DOSBox, headless, with the 32-bit test
# programs bound behind the launcher: the INT 21h and INT 31h services, the
# command line, exit codes, exceptions, Ctrl-C and critical errors, the BIOS
# tick, nesting, and every refusal. One DOSBox session runs all the cases,
# each in a directory of its own on drive C, and a second one with little
# memory the cases that need that; the files the cases wrote are checked
# afterwards. Around every case a real-mode program notes what DOS sees of
# extended memory, the vectors the extender hooks and the state of A20,
# which must be the same after the case as before it, and guards memory
# outside the case's, which must keep its pattern.
#   extender.sh DOSDIR TESTDIR ELFDIR SETUP [HOSTDIR]
# SETUP is "xms" (DOSBox's XMS driver) or "raw" (no driver: the memory that
# INT 15h function 88h reports), or "xreal" or "xvcpi": DOSBox-X with its
# XMS driver, in real mode or in virtual 8086 mode with VCPI (the test beds
# of dosboxlib.sh), or "dpmi": DOSBox 0.74 (core=normal) with XMS, every
# case run as the client of the DPMI test host HOSTDIR/DPMIHOST.COM, whose
# rule reports (its DPMIHOST.TXT) fail the case, or "dpmixreal": the same
# in DOSBox-X in real mode. Exits 77 (skipped) only when the emulator is
# not installed.
set -u
. "$(dirname "$0")/dosboxlib.sh"
dos=$1 dostest=$2 doself=$3 setup=$4 hostdir=${5:-}
core=auto hosted=false
case $setup in
  xms) xms=true ;;
  dpmi) xms=true core=normal hosted=true ;;
  dpmixreal) xms=true hosted=true && dosbed xreal ;;
  raw) xms=false ;;
  xreal | xvcpi) xms=true && dosbed $setup ;;
  *)
    echo "FAIL: SETUP is xms, raw, xreal, xvcpi, dpmi or dpmixreal, not '$setup'"
    exit 1
    ;;
esac
needdosbox
for f in "$dos/DOS4GW.EXE" "$dos/QTAP.EXE" "$dostest/XDOS.EXE" "$dostest/xmem.exe" "$doself/xfault.elf"; do
  if [ ! -f "$f" ]; then
    echo "FAIL: the DOS programs were not built ($f is missing)"
    exit 1
  fi
done

scratchdir
CR=$'\r'

# Drive C: C:\BIN\DOS4GW.EXE, the extender, on PATH; C:\X the 32-bit test
# programs; C:\T the real-mode helpers; C:\R the damaged programs.
c=$w/c
mkdir -p "$c/BIN" "$c/T" "$c/X" "$c/R"
cp "$dos/DOS4GW.EXE" "$dos/QRUN.EXE" "$dos/QSAY.EXE" "$c/BIN/"
for p in XSTART XDOS XDPMI XARGS XCODE XFAULT XTICK XNEST XBIG HELLO; do cp "$dostest/$p.EXE" "$c/X/"; done
for p in errto xmem xchild xcodes xvcpi; do cp "$dostest/$p.exe" "$c/T/${p^^}.EXE"; done
if $hosted; then
  [ -f "$hostdir/DPMIHOST.COM" ] || { echo "FAIL: the DPMI test host was not built (no $hostdir/DPMIHOST.COM)"; exit 1; }
  cp "$hostdir/DPMIHOST.COM" "$c/T/"
fi

# ------------------------------------------------------ damaged programs
# u32 FILE OFFSET: the little-endian doubleword there.
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
# put FILE OFFSET BYTES...: writes the bytes (hex) there.
put() {
  local f=$1 off=$2
  shift 2
  local esc=""
  for b in "$@"; do esc+="\\x$b"; done
  printf "$esc" | dd of="$f" bs=1 seek="$off" conv=notrunc status=none
}
# The fields of the format by the names and offsets that le/le.h gives them.
leh=$(dirname "$0")/../../le/le.h
for n in LEMZOFF LEESP LEPAGESIZE LEOBJTAB LEFIXRECS LENIMPMOD LEDATAPAGES \
  LEOFIRST LEOFLAGS; do
  v=$(sed -n "s/^constexpr uint32_t $n = \(0x[0-9A-Fa-f]*\|[0-9]*\);.*/\1/p" "$leh")
  if [ -z "$v" ]; then
    echo "FAIL: $leh names no $n"
    exit 1
  fi
  declare "$n=$((v))"
done
good=$c/X/HELLO.EXE
le=$(u32 "$good" $LEMZOFF)
objtab=$((le + $(u32 "$good" $((le + LEOBJTAB)))))
fixrecs=$((le + $(u32 "$good" $((le + LEFIXRECS)))))
datapages=$(u32 "$good" $((le + LEDATAPAGES)))
damaged() { cp "$good" "$c/R/$1.EXE"; }
printf 'not a program\r\n' >"$c/R/NOTMZ.EXE"
damaged NOLE && put "$c/R/NOLE.EXE" $LEMZOFF 00 00 00 00
damaged LEAT && put "$c/R/LEAT.EXE" $LEMZOFF 40 00 00 00
damaged BADHDR && put "$c/R/BADHDR.EXE" $((le + LEPAGESIZE)) 00 20  # page size 8192
damaged BADOBJ && put "$c/R/BADOBJ.EXE" $((objtab + LEOFIRST)) 05  # first page 5
damaged BADFIX && put "$c/R/BADFIX.EXE" "$fixrecs" 55              # no such source type
damaged ESP0 && put "$c/R/ESP0.EXE" $((le + LEESP)) 00 00 00 00    # initial ESP at its object's start
damaged IMPMOD && put "$c/R/IMPMOD.EXE" $((le + LENIMPMOD)) 01     # an imported module
damaged EIPDATA && put "$c/R/EIPDATA.EXE" $((objtab + LEOFLAGS)) 03  # its object readable and writable, not executable
# The first fixup record's target offset, after its source type and flags,
# source offset and 8-bit object number.
damaged FIXTGT && put "$c/R/FIXTGT.EXE" $((fixrecs + 5)) ff ff  # FFFFh
damaged STACKRO && put "$c/R/STACKRO.EXE" $((objtab + LEOFLAGS)) 05  # its object readable and executable, not writable
head -c $(((datapages + $(stat -c %s "$good")) / 2)) "$good" >"$c/R/CUTOFF.EXE"  # in its pages
# The tool itself cut off in its module's pages, as a user starts it.
q=$dos/QTAP.EXE
qle=$(u32 "$q" $LEMZOFF)
head -c $((($(u32 "$q" $((qle + LEDATAPAGES))) + $(stat -c %s "$q")) / 2)) "$q" >"$c/R/QCUT.EXE"

# ---------------------------------------------------------------- cases


# run BAT NAME PROGRAM TAIL [GUARD]: a case in the batch file BAT: PROGRAM
# runs in C:\NAME through ERRTO with the command tail TAIL, ERRTO writing
# its standard error to ERR.TXT and its status to RC.TXT, XMEM noting
# memory in MEM0.TXT before and MEM1.TXT after. Around it XMEM guards the
# memory outside the case's (GUARD: plant, or tight for a case that takes
# all the raw extended memory) and writes its verdict to GUARD.TXT.
run() {
  local bat=$1 name=$2 prog=$3 tail=$4 guard=${5:-plant}
  mkdir -p "$c/$name"
  # Under the test host: the host runs the case's program as its child.
  if $hosted; then
    tail=" $prog$tail"
    prog='C:\T\DPMIHOST.COM'
  fi
  echo "$name $guard" >>"$w/${bat##*/}.cases"
  printf 'CD \\%s\r\nSET RUN=%s\r\nC:\\T\\XMEM.EXE %s GUARD.DAT MEM0.TXT\r\nC:\\T\\ERRTO.EXE%s\r\n' \
    "$name" "$prog" "$guard" "$tail" >>"$bat"
  printf 'C:\\T\\XMEM.EXE check GUARD.DAT GUARD.TXT\r\nC:\\T\\XMEM.EXE MEM1.TXT\r\n' >>"$bat"
}
# start BAT, end BAT: the batch file's first and last lines, XMEM noting
# memory at its start in C:\BAT0.TXT and at its end in C:\BAT1.TXT.
start() { printf '@ECHO OFF\r\nSET PATH=C:\\BIN\r\nSET XV=seen\r\nC:\\T\\XMEM.EXE C:\\%s0.TXT\r\n' "$(basename "$1" .BAT)" >"$1"; }
end() { printf 'SET RUN=\r\nC:\\T\\XMEM.EXE C:\\%s1.TXT\r\nEXIT\r\n' "$(basename "$1" .BAT)" >>"$1"; }

bat=$c/RUN.BAT
start "$bat"
x='C:\BIN\DOS4GW.EXE'
run "$bat" XSTART 'C:\X\XSTART.EXE' ""
run "$bat" XDOS 'C:\X\XDOS.EXE' ""
# Under the test host XDPMI is told so: INT 31h is the host's there.
if $hosted; then run "$bat" XDPMI 'C:\X\XDPMI.EXE' " host"; else run "$bat" XDPMI 'C:\X\XDPMI.EXE' ""; fi
# The command line: both launcher ways, and the extender started directly.
# Arguments of 112 characters: with XARGS's path of 14 and its blank, one
# past the 126 of a DOS command tail.
long=""
for i in 0 1 2 3 4 5 6 7 8 9; do long+=" arg${i}567890"; done
long+=xy
run "$bat" ARGSD 'C:\X\XARGS.EXE' " one two  three"
# (Not under the test host: its own name takes 18 of the 126 that the
# DOS command tail holds, so the host's child gets the tail cut short.)
$hosted || run "$bat" ARGSR 'C:\X\XARGS.EXE' "$long"
run "$bat" ARGSX "$x" ' "C:\X\XARGS.EXE" a  b'
run "$bat" ARGSN "$x" ' C:\X\XARGS.EXE'
run "$bat" CODES 'C:\T\XCODES.EXE' ' C:\X\XCODE.EXE'
# (Not under the test host: ss edits the descriptor table itself, which
# only privilege level 0 may; df and int12 are a program's INT 8 and INT
# 0Ch, which a host serves as the software interrupts they are, the
# timer's and the serial port's real-mode handlers.)
faults="gp ud de bp ss stk16 df int12"
$hosted && faults="gp ud de bp stk16"
for k in $faults ctrlc crit int20 dos00 tsr int27; do run "$bat" "F${k^^}" 'C:\X\XFAULT.EXE' " $k"; done
run "$bat" TICK 'C:\X\XTICK.EXE' ""
run "$bat" NEST 'C:\X\XNEST.EXE' ""
run "$bat" BIG 'C:\X\XBIG.EXE' ""
# Refusals, all but one with the extender started directly.
run "$bat" RUSAGE "$x" ""
run "$bat" RNONE "$x" ' C:\R\NONE.EXE'
for r in NOTMZ NOLE LEAT BADHDR BADOBJ BADFIX ESP0 EIPDATA STACKRO FIXTGT IMPMOD CUTOFF; do run "$bat" "R$r" "$x" " C:\\R\\$r.EXE"; done
run "$bat" RBOUND 'C:\R\BADFIX.EXE' " a"
run "$bat" RQCUT 'C:\R\QCUT.EXE' " a.txt"
# Under VCPI, a server that fails a call it answered DE00h for (XVCPI
# makes it fail through INT 67h), none at all, and too few pages: each a
# refusal with nothing of the server's left taken (the memory records
# note its free pages).
if [ "$setup" = xvcpi ]; then
  for fn in DE0A DE01 DE06 DE0C DE00; do run "$bat" "V$fn" 'C:\T\XVCPI.EXE' " fail $fn C:\X\HELLO.EXE"; done
  run "$bat" VFEW 'C:\T\XVCPI.EXE' ' leave 8 C:\X\HELLO.EXE'
fi
end "$bat"

# With little memory: memsize=2 leaves about 1 MiB of extended memory, all
# of which HELLO's extender takes without XMS: no raw guard there. (Under
# the test host memsize=3: the host takes a 64 KiB block for each client's
# locked stack and a guard page after each block, so that in DOSBox-X,
# whose EMS leaves 576 KiB of XMS at memsize=2, SNEST's two clients do not
# fit, and in DOSBox 0.74 SNEST3's three do not; XBIG stays out of reach
# either way.)
smallmem=2
$hosted && smallmem=3
small=$c/SMALL.BAT
start "$small"
run "$small" SHELLO 'C:\X\HELLO.EXE' "" tight
run "$small" SBIG 'C:\X\XBIG.EXE' ""
# Two extenders nested there: each takes memory as its program asks, so
# that the next still finds some; they take nearly all of it.
run "$small" SNEST 'C:\BIN\QRUN.EXE' " @L.TXT" tight
printf 'echo deep > DEEP.TXT' >"$c/SNEST/L.TXT"
# Three: QRUN starts QRUN, which starts QSAY; they fit in DOSBox-X's 576 KiB
# of XMS as well, as no level holds stream buffers it has not used.
run "$small" SNEST3 'C:\BIN\QRUN.EXE' " @L.TXT" tight
printf "qrun 'qsay deep > DEEP.TXT'" >"$c/SNEST3/L.TXT"
# A nested program that does not fit is refused in its own extender.
run "$small" SNESTBIG 'C:\BIN\QRUN.EXE' " @L.TXT" tight
printf 'C:\\X\\XBIG.EXE' >"$c/SNESTBIG/L.TXT"
end "$small"

# session MEMSIZE BAT: one DOSBox session, with a home of its own; gives
# its status.
session() {
  dosconf "$w/dosbox$1.conf" "$xms" max "$1" "$core"
  dosrun "$w/dosbox$1.conf" "$c" "$w/home$1" 120 "$w/dosbox$1.log" "$2"
}
t0=$(date +%s%N)
session $smallmem SMALL.BAT &
spid=$!
session 16 RUN.BAT
st=$?
echo "DOSBox session of the extender's cases ($setup): $((($(date +%s%N) - t0) / 1000000)) ms"
wait $spid
sst=$?

# --------------------------------------------------------------- checks
# A program that hangs leaves DOSBox running until the timeout; the checks
# below then show the first case that did not finish.
for s in "16 $st" "$smallmem $sst"; do
  set -- $s
  if [ "$2" -ne 0 ]; then
    bad "the DOSBox session with memsize=$1 ended with status $2 (124 or 137: timed out)"
    cat "$w/dosbox$1.log"
  fi
done
# ended NAME RC STDERR: the status and standard error of a case.
ended() {
  hasbytes "$1" RC.TXT "$2$CR"$'\n'
  hasbytes "$1" ERR.TXT "$3"
}

# same NAME FILE EXPECTED: the file holds what the file EXPECTED holds.
same() { hasbytes "$1" "$2" "$(cat "$3")"$'\n'; }

# The start-up state, and the services: each program's record against
# what it must be.
ended XSTART 0 ""
x32=$(dirname "$0")/x32
ended XDOS 0 ""
same XDOS DOS.TXT "$x32/xdos.out"
hasbytes XDOS CHILD1.TXT "tail=[ A.B C:D.E more]$CR
fcb1=[0A       B  ]$CR
fcb2=[3D       E  ]$CR
xv=[seen]$CR
"
hasbytes XDOS CHILD2.TXT "$(sed 's/xv=\[seen\]/xv=[given]/' "$(casefile XDOS CHILD1.TXT)")"$'\n'
ended XDPMI 0 ""
# xdpmi.out marks the lines that differ under the test host ("host: ") from
# those of the extender's own INT 31h ("own: "); "#" begins a comment.
if $hosted; then mine=host other=own; else mine=own other=host; fi
hasbytes XDPMI DPMI.TXT "$(sed -e '/^#/d' -e "/^$other: /d" -e "s/^$mine: //" "$x32/xdpmi.out")"$'\n'

# The command line as the program sees it.
# args NAME TAIL ARGV...: the record of XARGS run in C:\NAME for that
# vector and PSP tail, with the environment of the batch file.
args() {
  local name=$1 tail=$2 out="argc=$(($# - 2))"$'\n' i=0
  shift 2
  for a in "$@"; do
    out+="argv[$i]=[$a]"$'\n'
    i=$((i + 1))
  done
  printf '%stail=[%s]\nXV=[seen]\ncwd=[%s]\n' "$out" "$tail" "$name"
}
ended ARGSD 0 ""
hasbytes ARGSD ARGS.TXT "$(args ARGSD ' one two three' 'C:\X\XARGS.EXE' one two three)"$'\n'
if ! $hosted; then
  ended ARGSR 0 ""
  hasbytes ARGSR ARGS.TXT "$(args ARGSR ' @DidAzi.tmp' 'C:\X\XARGS.EXE' @DidAzi.tmp)
@DidAzi.tmp=[${long# } ]
"
  [ -z "$(casefile ARGSR DIDAZI.TMP)" ] || bad "ARGSR: DIDAZI.TMP is left"
fi
ended ARGSX 0 ""
hasbytes ARGSX ARGS.TXT "$(args ARGSX ' a  b' 'C:\X\XARGS.EXE' a b)"$'\n'
ended ARGSN 0 ""
hasbytes ARGSN ARGS.TXT "$(args ARGSN '' 'C:\X\XARGS.EXE')"$'\n'
ended CODES 0 ""
hasbytes CODES CODES.TXT "runs=512 wrong=0$CR"$'\n'

# Exceptions: the report with the link address of the faulting instruction
# (after it for INT 3, a trap), whose offset in its page the run-time EIP
# shares; Ctrl-C and critical errors.
while read -r k vec name; do
  n=F${k^^}
  link=$(nm "$doself/xfault.elf" | awk -v s="xfault_$k" '$3 == s { print toupper($1) }')
  case $k in
    bp) link=$(printf '%08X' $((0x$link + 1))) ;;
    df | int12) link=$(printf '%08X' $((0x$link + 2))) ;;
  esac
  hasbytes $n RC.TXT "125$CR"$'\n'
  f=$(casefile $n ERR.TXT)
  re="^dos4gw\.exe: exception ${vec}h \($name\) at EIP=[0-9A-F]{5}${link:5} \(link address $link\)$CR\$"
  if [ -z "$link" ] || [ -z "$f" ] || [ "$(wc -l <"$f")" -ne 1 ] || ! grep -Eq "$re" "$f"; then
    bad "$n: the report is not one line of exception $vec with EIP and the link address $link: $(cat -A "$f" 2>/dev/null)"
  fi
done < <(grep -E "^($(echo $faults | tr ' ' '|')) " <<'FAULTS'
gp 0D general protection
ud 06 invalid opcode
de 00 divide error
bp 03 breakpoint
ss 0C stack fault
stk16 0D general protection
df 08 double fault
int12 0C stack fault
FAULTS
)
ended FCTRLC 124 "dos4gw.exe: ended by Ctrl-C$CR"$'\n'
ended FCRIT 124 "dos4gw.exe: ended by a critical error$CR"$'\n'
# DOS's other ends, staying resident among them, end the program as 4Ch.
for k in INT20 DOS00 INT27; do ended F$k 0 ""; done
ended FTSR 9 ""

ended TICK 0 ""
hasbytes TICK TICK.TXT "tick: advanced by 18 while computing
sum: right
FS and GS: kept
"
# Nesting: each child wrote all its memory and kept it through its own
# child; the parent's memory and state came through all three, the one
# that faulted among them.
hasbytes NEST RC.TXT "0$CR"$'\n'
grep -Eqx "dos4gw\.exe: exception 0Dh \(general protection\) at EIP=[0-9A-F]{8} \(link address [0-9A-F]{8}\)$CR" \
  "$(casefile NEST ERR.TXT)" || bad "NEST: the faulting child's report is not all of ERR.TXT: $(cat -A "$(casefile NEST ERR.TXT)")"
after="after it: block kept, data kept, largest free block the same
after it: INT 31h 0002h gives the same selector
"
kid="grandchild: wrote N KiB in N blocks
child: wrote N KiB in N blocks, kept through its grandchild
child 1: exit code 33
"
f=$(casefile NEST NEST.TXT)
if [ -z "$f" ] || ! cmp -s <(sed -E 's/[0-9]+ (KiB|blocks)/N \1/g' "$f") <(printf '%s' "$kid$after${kid/1:/2:}${after}child 3: exit code 125
$after"); then
  bad "NEST: NEST.TXT is not as it must be: $(cat "$f" 2>/dev/null)"
fi
for k in $(grep -Eo '[0-9]+ KiB' "$f" | grep -Eo '[0-9]+'); do
  [ "$k" -ge 1024 ] || bad "NEST: a child or grandchild wrote only $k KiB"
done
ended BIG 0 ""

# Refusals.
cant() { ended "$1" 127 "dos4gw.exe: can't run '$2': $3$CR"$'\n'; }
ended RUSAGE 127 "usage: dos4gw.exe FILE [ARGUMENT...]$CR"$'\n'
cant RNONE 'C:\R\NONE.EXE' "No such file or directory"
cant RNOTMZ 'C:\R\NOTMZ.EXE' "not an MZ file"
cant RNOLE 'C:\R\NOLE.EXE' "no program stored in it"
cant RLEAT 'C:\R\LEAT.EXE' "not an LE module"
cant RBADHDR 'C:\R\BADHDR.EXE' "damaged LE header"
cant RBADOBJ 'C:\R\BADOBJ.EXE' "damaged object table"
cant RBADFIX 'C:\R\BADFIX.EXE' "damaged fixup table"
cant RESP0 'C:\R\ESP0.EXE' "damaged LE header"
cant REIPDATA 'C:\R\EIPDATA.EXE' "damaged LE header"
cant RSTACKRO 'C:\R\STACKRO.EXE' "damaged LE header"
cant RFIXTGT 'C:\R\FIXTGT.EXE' "damaged fixup table"
cant RIMPMOD 'C:\R\IMPMOD.EXE' "imports other modules"
cant RCUTOFF 'C:\R\CUTOFF.EXE' "module cut off"
cant RBOUND 'C:\R\BADFIX.EXE' "damaged fixup table"
cant RQCUT 'C:\R\QCUT.EXE' "module cut off"

if [ "$setup" = xvcpi ]; then
  for fn in DE0A DE01 DE06 DE0C; do ended "V$fn" 126 "dos4gw.exe: the VCPI server failed$CR"$'\n'; done
  ended VDE00 126 "dos4gw.exe: the CPU is in virtual 8086 mode$CR"$'\n'
  cant VFEW 'C:\X\HELLO.EXE' "not enough memory"
fi

# Little memory: a small program runs in what there is, a large one is
# refused.
ended SHELLO 7 ""
cant SBIG 'C:\X\XBIG.EXE' "not enough memory"
ended SNEST 0 ""
hasbytes SNEST DEEP.TXT "deep$CR"$'\n'
ended SNEST3 0 ""
hasbytes SNEST3 DEEP.TXT "deep$CR"$'\n'
# The runner's status says that every command was started.
ended SNESTBIG 0 "dos4gw.exe: can't run 'C:\X\XBIG.EXE': not enough memory$CR"$'\n'

# Under the test host: no case broke one of its rules, and the host ended
# each case (its count written). The extender is the host's client in
# real mode too, and refuses only after its switch: every extended program
# a case ran entered protected mode through the host, once each. That is
# one for a case but these: CODES starts XCODE 512 times from real mode,
# NEST its program and three children, the first two with a child of
# their own, SNEST QRUN and the extended program it runs (QSAY's echo),
# SNEST3 QRUN, the QRUN it runs and that one's QSAY, SNESTBIG QRUN and
# the XBIG it cannot fit.
if $hosted; then
  while read -r n guard; do
    case $n in
      CODES) want=512 ;;
      NEST) want=6 ;;
      SNEST) want=2 ;;
      SNEST3) want=3 ;;
      SNESTBIG) want=2 ;;
      *) want=1 ;;
    esac
    r=$(casefile "$n" DPMIHOST.TXT)
    [ -z "$r" ] || bad "$n: the DPMI test host reported: $(tr -d '\r' <"$r")"
    r=$(casefile "$n" DPMIHOST.CNT)
    [ -n "$r" ] || { bad "$n: no DPMIHOST.CNT"; continue; }
    [ "$(tr -dc 0-9 <"$r")" = "$want" ] || bad "$n: DPMIHOST.CNT is $(cat "$r"), not $want"
  done < <(cat "$w/RUN.BAT.cases" "$w/SMALL.BAT.cases")
fi

# Memory: the same after every case as before it, and every guard kept.
# (The conventional memory XMEM finds free depends on the size of the
# environment, which differs from case to case.) Tight cases plant no raw
# guard. At the end of each session, memory as at its start.
while read -r n guard; do
  if [ "$xms" = true ]; then kinds=conv,xms; elif [ "$guard" = tight ]; then kinds=conv; else kinds=conv,raw; fi
  guarded "$n" "$(casefile "$n" MEM0.TXT)" "$(casefile "$n" GUARD.TXT)" "$(casefile "$n" MEM1.TXT)" "$kinds"
done < <(cat "$w/RUN.BAT.cases" "$w/SMALL.BAT.cases")
for b in RUN SMALL; do
  m0=$(cat "$c/${b}0.TXT" 2>/dev/null) m1=$(cat "$c/${b}1.TXT" 2>/dev/null)
  [ -n "$m0" ] && [ "$m0" = "$m1" ] || bad "$b.BAT: memory at its end: ${m1:-not noted}, at its start: ${m0:-not noted}"
done

if [ $fails -ne 0 ]; then
  echo "$fails failed checks"
  exit 1
fi
echo "all extender cases passed ($setup)"
