#!/usr/bin/env bash
# End-to-end cases of the Windows programs under wine: the launcher road
# (the direct way, the DidAzi.tmp way and their limits, where dos4gw.exe is
# looked for, a stored program that is damaged or missing, the stand-in
# refusing a file that is not ours), file names in letters beyond ASCII,
# and why the tables run each case through stdh.exe. The messages are the
# Linux build's, with the Windows path of the program.
#   e2e.sh BINDIR WINBIN PREFIX
# BINDIR holds the host programs, for a runner line's output on Linux.
set -u
bin=$(cd "$1" && pwd)
winbin=$(cd "$2" && pwd)
prefix=$(cd "$3" && pwd)
. "$(dirname "$0")/winlib.sh" qtapwin stdh.exe
export WINEPATH=""  # no PATH of wine's own but its system directories

# run PROGRAM ARGS...: the program under wine with the Unix descriptors of
# this script; leaves the output in out, the messages in err and the
# status in rc.
run() {
  wine "$@" </dev/null >out 2>err
  rc=$?
}

# gone NAME FILE: the file must not exist.
gone() { if [ -e "$2" ]; then fail "$1: $2 is left"; else pass; fi; }

pad() { head -c "$1" /dev/zero | tr '\0' p; }
long=$(pad 150)

# ---------------------------------------------------------- the two ways
fresh ways
cp "$winbin/qtap.exe" "$winbin/dos4gw.exe" .
self=$(winpath "$dir/qtap.exe")
printf 'one\ntwo\n' >a.txt
printf 'b\n' >b.txt
want 'one\r\ntwo\r\nb\r\n'
for way in direct response; do
  args=(a.txt b.txt)
  [ $way = response ] && args=(a.txt "$long" b.txt)
  run ./qtap.exe "${args[@]}"
  check "$way way: the bytes" want out
  check "$way way: no message" /dev/null err
  expect "$way way: status" 0 "$rc"
  gone "$way way" DidAzi.tmp
done
# Entry 0 and a blank count too: a word of 124 - |entry 0| bytes makes 126,
# the direct way's last sum; one byte more takes the DidAzi.tmp way, which
# a directory of that name makes fail.
mkdir DidAzi.tmp
n=$((124 - ${#self}))
printf 'w\n' >"$(pad "$n")"
run ./qtap.exe "$(pad "$n")"
want 'w\r\n'
check "sum 126: the direct way" want out
expect "sum 126: status" 0 "$rc"
run ./qtap.exe "$(pad $((n + 1)))"
wanterr "Kestrane stub failed: can't create 'DidAzi.tmp'\r\n"
check "sum 127: the DidAzi.tmp way" wanterr err
expect "sum 127: status" 2 "$rc"
rmdir DidAzi.tmp

x=()
for i in $(seq 124); do x+=(a.txt); done
run ./qtap.exe "${x[@]}"
printf 'one\r\ntwo\r\n%.0s' "${x[@]}" >want
check "124 arguments: all copied" want out
expect "124 arguments: status" 0 "$rc"
run ./qtap.exe "${x[@]}" a.txt
wanterr 'Kestrane stub failed: %s\r\nError 0\r\n' "$self"
check "125 arguments: the report with Error 0" wanterr err
expect "125 arguments: status" 1 "$rc"
check "125 arguments: nothing copied" /dev/null out
gone "125 arguments" DidAzi.tmp

# --------------------------------------------- where dos4gw.exe is found
# tp.exe as a stand-in that shows it was found: it writes its arguments,
# the words of @DidAzi.tmp in the DidAzi.tmp way.
fresh search
mkdir -p alone inst/bin inst/libexec/qtap onpath cwd/libexec/qtap cwd/sub
cp "$winbin/qtap.exe" alone/
cp "$winbin/qtap.exe" "$winbin/dos4gw.exe" inst/bin/
cp "$winbin/tp.exe" inst/libexec/qtap/dos4gw.exe
cp "$winbin/tp.exe" onpath/dos4gw.exe
cp "$winbin/tp.exe" cwd/dos4gw.exe
cp "$winbin/tp.exe" cwd/libexec/qtap/dos4gw.exe
printf 'x\n' >cwd/x
alone=$(winpath "$dir/alone/qtap.exe") inst=$(winpath "$dir/inst/bin/qtap.exe")
cd cwd
run ../inst/bin/qtap.exe x
want 'x\r\n'
check "beside qtap.exe, before ..\\libexec\\qtap" want out
rm ../inst/bin/dos4gw.exe
export WINEPATH
WINEPATH=$(winpath "$dir/onpath")
for way in direct response; do
  args=(x)
  [ $way = response ] && args=(x "$long")
  run ../inst/bin/qtap.exe "${args[@]}"
  printf '[%s]' "$inst" "${args[@]}" >want
  printf '\r\n' >>want
  check "..\\libexec\\qtap before PATH, $way way" want out
  run ../alone/qtap.exe "${args[@]}"
  printf '[%s]' "$alone" "${args[@]}" >want
  printf '\r\n' >>want
  check "on PATH, $way way" want out
done
WINEPATH=$(winpath "$dir/none")
for way in direct response; do
  args=(x)
  [ $way = response ] && args=(x "$long")
  (cd sub && run ../../alone/qtap.exe "${args[@]}" && echo "$rc" >rc)
  wanterr 'Kestrane stub failed: %s\r\nNo such file or directory\r\n' "$alone"
  check "nowhere, $way way: the report (none from the current directory or its ..\\libexec\\qtap)" \
    wanterr sub/err
  expect "nowhere, $way way: status" 1 "$(cat sub/rc)"
  gone "nowhere, $way way" sub/DidAzi.tmp
  run ../alone/qtap.exe "${args[@]}"
  check "nowhere, $way way: dos4gw.exe in the current directory not run" wanterr err
  expect "nowhere, $way way, from the current directory: status" 1 "$rc"
  gone "nowhere, $way way, from the current directory" DidAzi.tmp
done
WINEPATH=""
cd "$dir"

# -------------------------------------- the stored program and the stand-in
fresh stored
cp "$winbin/dos4gw.exe" .
printf 'x\n' >x
# sealed FILE: the offset of the seal in FILE.
sealat() { LC_ALL=C grep -obUaP 'QTAPIMG2' "$1" | tail -1 | cut -d: -f1; }
seal=$(sealat "$winbin/qtap.exe")
# poke FILE OFFSET: changes the byte there.
poke() {
  local b
  b=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "\\$(printf '%03o' $(((b + 1) & 255)))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
cp "$winbin/qtap.exe" sum.exe
poke sum.exe $((seal + 16))
cp "$winbin/qtap.exe" length.exe
poke length.exe $((seal + 8))
cp "$winbin/qtap.exe" grown.exe
printf 'z' >>grown.exe
cp "$winbin/qtap.exe" nosect.exe
sect=$(LC_ALL=C grep -obUaP '\.qtapimg' nosect.exe | head -1 | cut -d: -f1)
if [ -n "$sect" ] && [ "$sect" -lt 4096 ]; then pass; else fail "no .qtapimg in the section table"; fi
poke nosect.exe $((sect + 7))
for f in sum:damaged length:damaged grown:damaged nosect:missing; do
  exe=${f%:*}.exe
  why="the stored program is damaged"
  [ "${f#*:}" = missing ] && why="no program stored in it"
  for way in direct response; do
    args=(x)
    [ $way = response ] && args=(x "$long")
    run "./$exe" "${args[@]}"
    wanterr "dos4gw.exe: can't run '%s': %s\r\n" "$(winpath "$dir/$exe")" "$why"
    check "$exe ($why), $way way: the stand-in's refusal" wanterr err
    check "$exe, $way way: no output" /dev/null out
    expect "$exe, $way way: status" 127 "$rc"
    gone "$exe, $way way" DidAzi.tmp
  done
done
printf 'plain\n' >plain
cp "$winbin/tp.exe" notours.exe
for f in plain notours.exe nosuch .; do
  why="no program stored in it"
  [ $f = nosuch ] && why="No such file or directory"
  [ $f = . ] && why="Is a directory"
  run ./dos4gw.exe "$f" x
  wanterr "dos4gw.exe: can't run '%s': %s\r\n" "$f" "$why"
  check "the stand-in given $f" wanterr err
  check "the stand-in given $f: nothing run" /dev/null out
  expect "the stand-in given $f: status" 127 "$rc"
done
run ./dos4gw.exe "$(winpath "$winbin/qtap.exe")" x
want 'x\r\n'
check "the stand-in given a sealed qtap.exe runs its program" want out

# ------------------------------------------------- names beyond ASCII
# On the command line (through stdh.exe, which hands the tail over in
# UTF-8, and from here through wine), in a response file, in DidAzi.tmp,
# and in a runner line, as a file read and as a file written.
fresh names
cp "$winbin/qtap.exe" "$winbin/dos4gw.exe" "$winbin/qrun.exe" "$winbin/qsay.exe" .
n1='Grüße-Ä.txt' n2='файл.txt' n3='ǅ-ñ→.txt'
printf 'g\n' >"$n1"
printf 'f\n' >"$n2"
printf "\"$n1\" $n2\r\n" >r.txt
want 'g\r\nf\r\n'
printf '%s' "$n1 $n2" >tail
wine "$winbin/stdh.exe" -o out -e err -s rc -t "$(winpath "$dir/tail")" "$(winpath "$dir/qtap.exe")" </dev/null
check "on the command line (Win32 handles)" want out
check "on the command line (Win32 handles): no message" /dev/null err
run ./qtap.exe "$n1" "$n2"
check "on the command line" want out
run ./qtap.exe "$n1" "$long" "$n2"
check "in DidAzi.tmp" want out
run ./qtap.exe @r.txt
check "in a response file" want out
# The line on Linux gives the bytes to compare with.
printf "'cat $n1 $n2 > $n3; tp $n3 - < $n3 | tp -'" >l.txt
mkdir linux
cp "$n1" "$n2" l.txt linux/
(cd linux && PATH=$bin:$PATH "$bin/qrun" @l.txt </dev/null >out 2>err)
WINEPATH=$(winpath "$winbin") run ./qrun.exe @l.txt
check "in a runner line: the output" linux/out out
check "in a runner line: no message" /dev/null err
expect "in a runner line: status" 0 "$rc"
check "in a runner line: the file it wrote" "linux/$n3" "$n3"

# ------------------------------------------------- why the tables use stdh
# Standard input that is the output too (both a file appended to): with
# Win32 handles the file ids show it and the copy is refused, as on Linux.
# With the Unix descriptors that wine hands on, no id is seen, and the
# copy ends only because a named file is read no further than the size it
# had when it was opened.
fresh stdh
cp "$winbin/qtap.exe" "$winbin/dos4gw.exe" .
printf 'q\n' >in.txt
wine "$winbin/stdh.exe" -i in.txt -a in.txt -e err -s rc "$(winpath "$dir/qtap.exe")" </dev/null
printf '\r\nEnter:\r\nqtap: Input file '"'-'"' is the output file\r\n' >wanterr
check "Win32 handles: the refusal" wanterr err
printf '1\r\n' >want
check "Win32 handles: status" want rc
printf 'q\n' >want
check "Win32 handles: the file untouched" want in.txt
wine ./qtap.exe <in.txt >>in.txt 2>err
expect "Unix descriptors: status" 0 "$?"
printf 'q\nq\r\n' >want
check "Unix descriptors: no refusal, the copy bounded" want in.txt

finish
