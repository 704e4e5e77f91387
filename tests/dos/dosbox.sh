#!/usr/bin/env bash
# Runs the real-mode launcher in DOSBox, headless, through the DOS test
# programs: every case below runs in one DOSBox session, each in a directory
# of its own on drive C, and the files that the cases wrote are checked
# afterwards. Exits 77 (skipped) only when dosbox is not installed.
#   dosbox.sh DOSDIR TESTDIR QBIND
set -u
. "$(dirname "$0")/dosboxlib.sh"
dos=$1 dostest=$2 qbind=$3
needdosbox
if [ ! -f "$dos/stub.exe" ]; then
  echo "FAIL: the DOS programs were not built"
  exit 1
fi

w=$(mktemp -d)
[ -n "${QTAP_KEEP:-}" ] || trap 'chattr -i "$w"/c/*/DIDAZI.TMP 2>/dev/null; rm -rf "$w"' EXIT
c=$w/c
mkdir -p "$w/home" "$c/BIN" "$c/T" "$c/XBIN" "$c/NONE"
CR=$'\r'

# Drive C: C:\BIN\TOOL.EXE is the launcher bound with a module (its path
# has 15 characters, so it adds 16 to the sum); C:\BIN\PLAIN.EXE is the
# launcher alone; C:\XBIN\DOS4GW.EXE the stand-in extender with the tag P;
# a case's own directory may hold one with the tag C.
module="LEqtap module fixture, behind the launcher$CR"
printf '%s' "$module" >"$w/module.bin"
"$qbind" "$dos/stub.exe" "$w/module.bin" "$c/BIN/TOOL.EXE" || exit 1
cp "$dos/stub.exe" "$c/BIN/PLAIN.EXE"
cp "$dostest/errto.exe" "$c/T/ERRTO.EXE"
cp "$dostest/nofpu.exe" "$c/T/NOFPU.EXE"
tagged() { LC_ALL=C sed "s/XTAG0/XTAG$1/" "$dostest/fake4gw.exe" >"$2"; }
tagged P "$c/XBIN/DOS4GW.EXE"
tagged P "$c/BIN/BASE.EXE"  # started directly, under a path as long

# le16 N: a little-endian word.
le16() { printf "$(printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8)))"; }
# big FILE: the stand-in with the tag B, its header grown to 5 paragraphs
# for one relocation, its load image padded with zeros to 64K and then with
# 128K whose first word is relocated (0x1234 plus the load segment) and
# whose byte k is k % 251 after that: an image of 192K, as large as an
# extender's, that a start in place must load, relocate and move whole.
big() {
  local src=$w/tagb.exe isz
  if [ -f "$w/big.exe" ]; then
    cp "$w/big.exe" "$1"
    return
  fi
  tagged B "$src"
  isz=$(($(stat -c %s "$src") - 64))
  local esc="" x
  for ((i = 0; i < 251; i++)); do
    printf -v x '\\x%02x' $i
    esc+=$x
  done
  printf "$esc" >"$w/pat"
  for i in 1 2 3 4 5 6 7 8 9 10; do
    cat "$w/pat" "$w/pat" >"$w/pat2" && mv "$w/pat2" "$w/pat"
  done
  {
    head -c 2 "$src"
    le16 $(((0x50 + 0x30000) % 512))
    le16 $(((0x50 + 0x30000 + 511) / 512))
    le16 1
    le16 5
    head -c 24 "$src" | tail -c +11
    le16 0x40
    head -c 64 "$src" | tail -c +27
    le16 0
    le16 0x1000
    head -c 12 /dev/zero
    tail -c +65 "$src"
    head -c $((0x10000 - isz)) /dev/zero
    printf '\x34\x12'
    tail -c +3 "$w/pat" | head -c $((0x20000 - 2))
  } >"$w/big.exe"
  cp "$w/big.exe" "$1"
}

dosconf "$w/dosbox.conf" false

# ---------------------------------------------------------------- cases
#   run NAME PROGRAM PATH XCODE SETUP TAIL
# runs PROGRAM (a DOS path) in C:\NAME through ERRTO with the command tail
# TAIL, PATH and XCODE set (empty: unset). SETUP holds words among:
#   local    the stand-in with the tag C in the directory
#   big      the 192K stand-in there instead, and BIG set
#   badfmt   a DOS4GW.EXE there that is no program
#   nomem    one that asks for 960K beyond its image
#   tmpdir   a directory named DIDAZI.TMP there
#   oldtmp   a file DIDAZI.TMP holding "old"
#   rotmp    a DIDAZI.TMP holding "kept" that the host makes immutable, so
#            that DOSBox cannot write it (it keeps no read-only attribute)
#   nofpu    the coprocessor bit cleared for this case
#   rodrive  the program runs in D:\, a read-only drive, and ERRTO writes
#            its files to C:\NAME
bat=$c/RUN.BAT
mkdir "$w/ro"
printf '@ECHO OFF\r\nMOUNT D "%s" -t cdrom\r\n' "$w/ro" >"$bat"
run() {
  local name=$1 prog=$2 path=$3 code=$4 setup=$5 tail=$6
  mkdir "$c/$name"
  for s in $setup; do
    case $s in
      local) tagged C "$c/$name/DOS4GW.EXE" ;;
      tmpdir) mkdir "$c/$name/DIDAZI.TMP" ;;
      oldtmp) printf old >"$c/$name/DIDAZI.TMP" ;;
      rotmp)
        printf kept >"$c/$name/DIDAZI.TMP"
        chattr +i "$c/$name/DIDAZI.TMP" 2>/dev/null || rotmp=
        ;;
      big) big "$c/$name/DOS4GW.EXE" ;;
      badfmt) printf 'not a program\r\n' >"$c/$name/DOS4GW.EXE" ;;
      nomem)
        tagged C "$c/$name/DOS4GW.EXE"
        printf '\x00\xf0' | dd of="$c/$name/DOS4GW.EXE" bs=1 seek=10 conv=notrunc status=none
        ;;
    esac
  done
  {
    printf 'CD \\%s\r\nSET RUN=%s\r\nSET PATH=%s\r\nSET XCODE=%s\r\n' "$name" "$prog" "$path" "$code"
    [[ " $setup " == *" nofpu "* ]] && printf 'C:\\T\\NOFPU.EXE\r\n'
    [[ " $setup " == *" big "* ]] && printf 'SET BIG=1\r\n'
    [[ " $setup " == *" rodrive "* ]] && printf 'SET OUT=C:\\%s\\\r\nD:\r\n' "$name"
    printf 'C:\\T\\ERRTO.EXE%s\r\n' "$tail"
    [[ " $setup " == *" nofpu "* ]] && printf 'C:\\T\\NOFPU.EXE ON\r\n'
    [[ " $setup " == *" rodrive "* ]] && printf 'C:\r\nSET OUT=\r\n'
    [[ " $setup " == *" big "* ]] && printf 'SET BIG=\r\n'
  } >>"$bat"
}

# Arguments of 10 characters: ten of them and a blank each come to 110, so
# with the path's 16 the sum is 126; one more character makes it 127.
a110=""
for i in 0 1 2 3 4 5 6 7 8 9; do a110+=" arg${i}567890"; done
a111="$a110"x
words111=${a111# }" "
tool='C:\BIN\TOOL.EXE'
xbin='C:\NONE;C:\XBIN'
# What the launcher splits from the mixed tail, and that tail padded so that
# it takes the response-file way: every argument reaches the extender whole,
# in double quotes where it holds a blank, and "" for an empty one; the file
# quotes the same way and drops the empty one.
mixed=' "a b" '"'"'x y'"'"' @list "" "q\"r" plain'
mixargs='"a b" '"'"'x y'"'"' @list "" q"r plain'
mixfile='"a b" "'"'"'x" y'"'"' @list  q"r plain '
# A sum of 126 that the quotes of "a b" make 128: the response-file way.
qfall=' "a b" q1234567890 q1234567890 q1234567890 q1234567890 q1234567890 q1234567890 q1234567890 q1234567890 q12345678'
qfallfile='"a b" q1234567890 q1234567890 q1234567890 q1234567890 q1234567890 q1234567890 q1234567890 q1234567890 q12345678 '
pad=' pad4567890 pad4567890 pad4567890 pad4567890 pad4567890 pad4567890 pad4567890 pad4567890'
padwords='pad4567890 pad4567890 pad4567890 pad4567890 pad4567890 pad4567890 pad4567890 pad4567890 '

rotmp=yes
run BASE 'C:\BIN\BASE.EXE' "$xbin" "" "" ""
run T126 "$tool" "$xbin" "" "" "$a110"
run T127 "$tool" "$xbin" "" "" "$a111"
run NOARGS "$tool" "$xbin" "" "" ""
run MIXD "$tool" "$xbin" "" "" "$mixed"
run MIXR "$tool" "$xbin" "" "" "$mixed$pad"
run QFALL "$tool" "$xbin" "" "" "$qfall"
run X99D "$tool" "$xbin" 99 "" " a b"
run X99R "$tool" "$xbin" 99 "" "$a111"
run NONED "$tool" 'C:\NONE;C:\BIN' "" "" " a b"
run NONER "$tool" 'C:\NONE;C:\BIN' "" "" "$a111"
run NOPATH "$tool" "" "" "" " a"
run LOCALD "$tool" "$xbin" "" local " a"
run LOCALR "$tool" "$xbin" "" local "$a111"
run BSLASH "$tool" 'C:\NONE;;C:\XBIN\' "" "" " a"
run FSLASH "$tool" 'C:\NONE;C:\XBIN/' "" "" "$a111"
run FPUD "$tool" "$xbin" "" "nofpu local" " a"
run FPUR "$tool" "$xbin" "" "nofpu local" "$a111"
run TMPDIRR "$tool" "$xbin" "" tmpdir "$a111"
run TMPDIRD "$tool" "$xbin" "" tmpdir "$a110"
run ROTMPR "$tool" "$xbin" "" rotmp "$a111"
run ROTMPD "$tool" "$xbin" "" rotmp " a"
run OLDD "$tool" "$xbin" "" oldtmp " a"
run OLDR "$tool" "$xbin" "" oldtmp "$a111"
run PLAIN 'C:\BIN\PLAIN.EXE' "$xbin" "" "" "$a111"
run BIGD "$tool" "$xbin" 77 big "$a110"
run BIGR "$tool" "$xbin" 78 big "$a111"
run BADFMT "$tool" "$xbin" "" badfmt " a"
run NOMEMD "$tool" "$xbin" "" nomem " a"
run NOMEMR "$tool" "$xbin" "" nomem "$a111"
run RODRIVER "$tool" "$xbin" "" rodrive "$a111"
run RODRIVED "$tool" "$xbin" "" rodrive " a"
printf 'EXIT\r\n' >>"$bat"

start=$(date +%s%N)
dosrun "$w/dosbox.conf" "$c" "$w/home" 60 "$w/dosbox.log"
st=$?
ms=$((($(date +%s%N) - start) / 1000000))
echo "DOSBox session of the DOS cases: $ms ms"

# --------------------------------------------------------------- checks
# A program that hangs or crashes leaves DOSBox running until the timeout;
# the checks below then show the first case that did not finish.
if [ $st -ne 0 ]; then
  bad "dosbox ended with status $st (124 or 137: timed out)"
  cat "$w/dosbox.log"
fi
none() { [ -z "$(casefile "$1" "$2")" ] || bad "$1: $2 should not exist"; }
# rec TAG TAIL [FILE]: sets R to the stand-in's record; TOOL.EXE's bound
# module is found through its doubleword at 0x3C.
rec() {
  R="tag=XTAG$1$CR"$'\n'"tail=[$2]$CR"$'\n'
  [ $# -gt 2 ] && R+="file=$3$CR"$'\n'
  [[ $2 == " $tool"* ]] && R+="mod=[${module:0:16}]$CR"$'\n'
}
# ran NAME RC REC: the extender ran and left REC, nothing went to standard
# error, the status was RC and no DIDAZI.TMP is left.
ran() {
  hasbytes "$1" RC.TXT "$2$CR"$'\n'
  hasbytes "$1" ERR.TXT ""
  hasbytes "$1" REC.TXT "$3"
  none "$1" DIDAZI.TMP
}
# failed NAME RC STDERR: the launcher failed before the extender ran.
failed() {
  hasbytes "$1" RC.TXT "$2$CR"$'\n'
  hasbytes "$1" ERR.TXT "$3"
  none "$1" REC.TXT
}
notfound="Kestrane stub failed: $tool$CR"$'\n'"No such file or directory$CR"$'\n'

rec P " $tool$a110"; ran T126 0 "$R"
rec P " $tool @DidAzi.tmp" "[$words111]"; ran T127 0 "$R"
rec P " $tool"; ran NOARGS 0 "$R"
rec P " $tool $mixargs" none; ran MIXD 0 "$R"
rec P " $tool @DidAzi.tmp" "[$mixfile$padwords]"; ran MIXR 0 "$R"
rec P " $tool @DidAzi.tmp" "[$qfallfile]"; ran QFALL 0 "$R"
rec P " $tool a b"; ran X99D 99 "$R"
rec P " $tool @DidAzi.tmp" "[$words111]"; ran X99R 99 "$R"
failed NONED 1 "$notfound"
none NONED DIDAZI.TMP
failed NONER 1 "$notfound"
none NONER DIDAZI.TMP
failed NOPATH 1 "$notfound"
rec C " $tool a"; ran LOCALD 0 "$R"
rec C " $tool @DidAzi.tmp" "[$words111]"; ran LOCALR 0 "$R"
rec P " $tool a"; ran BSLASH 0 "$R"
rec P " $tool @DidAzi.tmp" "[$words111]"; ran FSLASH 0 "$R"
failed FPUD 3 "No math coprocessor found.$CR"$'\n'
none FPUD DIDAZI.TMP
failed FPUR 3 "No math coprocessor found.$CR"$'\n'
none FPUR DIDAZI.TMP
failed TMPDIRR 2 "Kestrane stub failed: can't create 'DidAzi.tmp'$CR"$'\n'
[ -d "$(casefile TMPDIRR DIDAZI.TMP)" ] || bad "TMPDIRR: the directory DIDAZI.TMP is gone"
hasbytes TMPDIRD RC.TXT "0$CR"$'\n'
rec P " $tool$a110"; hasbytes TMPDIRD REC.TXT "$R"
if [ -n "$rotmp" ]; then
  failed ROTMPR 2 "Kestrane stub failed: can't create 'DidAzi.tmp'$CR"$'\n'
  hasbytes ROTMPR DIDAZI.TMP kept
  rec P " $tool a"; hasbytes ROTMPD REC.TXT "$R"
  hasbytes ROTMPD DIDAZI.TMP kept
else
  echo "note: no immutable files here, so no read-only DIDAZI.TMP case"
fi
hasbytes OLDD RC.TXT "0$CR"$'\n'
rec P " $tool a"; hasbytes OLDD REC.TXT "$R"
hasbytes OLDD DIDAZI.TMP old
rec P " $tool @DidAzi.tmp" "[$words111]"; ran OLDR 0 "$R"
rec P ' C:\BIN\PLAIN.EXE @DidAzi.tmp' "[$words111]"; ran PLAIN 0 "$R"
rec B " $tool$a110"; R+="big=ok$CR"$'\n'; ran BIGD 77 "$R"
rec B " $tool @DidAzi.tmp" "[$words111]"; R+="big=ok$CR"$'\n'; ran BIGR 78 "$R"
# A start that fails for another reason than a missing file ends the
# search there, with the DOS error's text. (In the response-file way DOS
# itself would start a file that is no MZ program as a COM image.)
failed BADFMT 1 "Kestrane stub failed: $tool$CR"$'\n'"Exec format error$CR"$'\n'
failed NOMEMD 1 "Kestrane stub failed: $tool$CR"$'\n'"Not enough memory$CR"$'\n'
failed NOMEMR 1 "Kestrane stub failed: $tool$CR"$'\n'"Not enough memory$CR"$'\n'
for n in BADFMT NOMEMD NOMEMR; do none $n DIDAZI.TMP; done
# On a read-only drive the response-file way cannot create its file; the
# direct way creates none and runs (the stand-in cannot leave a record).
failed RODRIVER 2 "Kestrane stub failed: can't create 'DidAzi.tmp'$CR"$'\n'
hasbytes RODRIVED RC.TXT "0$CR"$'\n'
hasbytes RODRIVED ERR.TXT ""
[ -z "$(ls -A "$w/ro")" ] || bad "files left on the read-only drive: $(ls -A "$w/ro")"

# Memory: in the direct way the extender runs in the launcher's place, so
# it sees the PSP and free memory of a program started directly; in the
# response-file way the launcher keeps only its own small block below it.
read -r bpsp bfree < <(sed 's/psp=\(....\) free=\(....\).*/\1 \2/' "$(casefile BASE MEM.TXT)")
for n in T126 NOARGS LOCALD; do
  cmp -s "$(casefile $n MEM.TXT)" "$(casefile BASE MEM.TXT)" ||
    bad "$n: the extender's memory differs from a direct start: $(cat "$(casefile $n MEM.TXT)")"
done
for n in T127 X99R LOCALR; do
  read -r psp free < <(sed 's/psp=\(....\) free=\(....\).*/\1 \2/' "$(casefile $n MEM.TXT)")
  kept=$((0x$psp - 0x$bpsp))
  if [ $((0x$psp + 0x$free)) -ne $((0x$bpsp + 0x$bfree)) ] || [ $kept -le 0 ] || [ $kept -gt $((0x300)) ]; then
    bad "$n: the extender at $psp with $free free paragraphs; started directly, at $bpsp with $bfree"
  fi
done

if [ $fails -ne 0 ]; then
  echo "$fails failed checks"
  exit 1
fi
echo "all DOS cases passed"
