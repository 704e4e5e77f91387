#!/usr/bin/env bash
# End-to-end tests of the launcher road: build/bin/qtap, through the
# launcher, the extender and the program, on real files in a fresh
# temporary directory. A copy of qtap with a recording dos4gw.exe beside it
# shows what the launcher hands to the extender.
# Usage: e2e.sh BINDIR
set -u
bin=$(cd "$1" && pwd)
qtap=$bin/qtap
top=$(mktemp -d -t qtaplaunch.XXXXXX)
top=$(realpath "$top")
trap 'chattr -i "$top"/*/DidAzi.tmp 2> /dev/null; rm -rf "$top"' EXIT
. "$(dirname "$0")/../e2elib.sh"

# gone NAME FILE: the file must not exist.
gone() {
  if [ -e "$2" ] || [ -L "$2" ]; then fail "$1: $2 is left"; else pass; fi
}

# wantargs ARGS...: what the recorder should have received, NUL-separated.
wantargs() { printf '%s\0' "$@" > wantargs; }

# The recording launcher: a copy of qtap with a dos4gw.exe script beside it.
# The script writes its arguments and a copy of "DidAzi.tmp" (if any) into
# $rec, then ends with $RECEXIT, or is killed by signal $RECKILL, or with
# $RECSLEEP set writes its process id into $rec/pid and sleeps that long.
rec=$top/rec
mkdir -p "$rec"
cp "$qtap" "$rec/qtap"
cat > "$rec/dos4gw.exe" <<'EOF'
#!/bin/bash
printf '%s\0' "$@" > "$RECDIR/args"
if [ -e DidAzi.tmp ]; then cp DidAzi.tmp "$RECDIR/tmp"; else rm -f "$RECDIR/tmp"; fi
[ -n "${RECKILL:-}" ] && kill -"$RECKILL" $$
if [ -n "${RECSLEEP:-}" ]; then
  echo $$ > "$RECDIR/pid.new" && mv "$RECDIR/pid.new" "$RECDIR/pid"
  exec sleep "$RECSLEEP"
fi
exit "${RECEXIT:-0}"
EOF
chmod 755 "$rec/dos4gw.exe"
export RECDIR=$rec
self=$(printf '%s' "$rec/qtap" | tr / '\\')  # the launcher's entry 0
pathlen=${#self}

# run PROGRAM ARGS...: leaves the output in out, the messages in err and
# the status in rc; the recorder's files are cleared first.
run() {
  rm -f "$rec/args" "$rec/tmp"
  "$@" < /dev/null > out 2> err
  rc=$?
}

# pad N: a word of N bytes.
pad() { head -c "$1" /dev/zero | tr '\0' p; }

# ---------------------------------------------------------- the whole road
fresh road
printf 'one\ntwo\n' > a.txt
printf 'b\n' > b.txt
run "$qtap" a.txt b.txt
want 'one\r\ntwo\r\nb\r\n'
check "qtap a.txt b.txt: the bytes" want out
check "qtap a.txt b.txt: no message" /dev/null err
expect "qtap a.txt b.txt: status" 0 "$rc"

long=$(pad 150)
run "$qtap" a.txt "$long" b.txt
check "response-file way: the same bytes" want out
check "response-file way: no message" /dev/null err
expect "response-file way: status" 0 "$rc"
gone "response-file way" DidAzi.tmp

run "$qtap" @nosuch
wanterr '\r\nqtap: Cannot open response file '"'nosuch'"'\r\n\r\nEnter:\r\n'
check "the program is named after the file it came from" wanterr err

# A backslash is an ordinary byte in a host name: the launcher's own path
# goes out in DOS form, with '/' for it, and comes back whole. In the
# program's name it stays a '/'.
mkdir 'a\b'
cp "$qtap" "$bin/dos4gw.exe" 'a\b/'
cp "$qtap" 'a\b/My\Tool.x'
for way in direct response; do
  args=(a.txt b.txt)
  [ $way = response ] && args=(a.txt "$long" b.txt)
  run 'a\b/qtap' "${args[@]}"
  want 'one\r\ntwo\r\nb\r\n'
  check "a backslash in the launcher's path, $way way: the bytes" want out
  expect "a backslash in the launcher's path, $way way: status" 0 "$rc"
done
run 'a\b/My\Tool.x' @nosuch
wanterr '\r\nmy/tool: Cannot open response file '"'nosuch'"'\r\n\r\nEnter:\r\n'
check "a backslash in the file's name: the program's name" wanterr err

# --------------------------------------------------------------- threshold
fresh threshold
# Entry 0 and a blank count too: a word of 124-pathlen bytes makes 126.
w126=$(pad $((124 - pathlen)))
run "$rec/qtap" "$w126"
wantargs "$self" "$w126"
check "sum 126: direct way, arguments as given" wantargs "$rec/args"
gone "sum 126: no DidAzi.tmp seen" "$rec/tmp"
run "$rec/qtap" x "${w126:2}"
wantargs "$self" x "${w126:2}"
check "sum 126 over two arguments: direct way" wantargs "$rec/args"

w127=${w126}p
run "$rec/qtap" "$w127"
wantargs "$self" @DidAzi.tmp
check "sum 127: response-file way" wantargs "$rec/args"
printf '%s ' "$w127" > want
check "sum 127: the word and a blank" want "$rec/tmp"
gone "sum 127: DidAzi.tmp deleted" DidAzi.tmp
expect "sum 127: status" 0 "$rc"

run "$rec/qtap"
wantargs "$self"
check "no arguments: direct way" wantargs "$rec/args"

# An argument that a DOS command tail carries in quotes counts with them,
# as DOS gets it: "a b" is 5 characters and its blank.
q126=$(pad $((118 - pathlen)))
run "$rec/qtap" 'a b' "$q126"
wantargs "$self" 'a b' "$q126"
check "sum 126 with quotes: direct way" wantargs "$rec/args"
run "$rec/qtap" 'a b' "${q126}p"
wantargs "$self" @DidAzi.tmp
check "sum 127 with quotes: response-file way" wantargs "$rec/args"
printf '"a b" %s ' "${q126}p" > want
check "sum 127 with quotes: the words" want "$rec/tmp"

# ---------------------------------------------------- the response file
fresh tmpfile
run "$rec/qtap" a b c "$long"
printf 'a b c %s ' "$long" > want
check "DidAzi.tmp: each argument and a blank" want "$rec/tmp"
gone "DidAzi.tmp: gone after the run" DidAzi.tmp

printf 'old contents\n' > DidAzi.tmp
run "$rec/qtap" a b
printf 'old contents\n' > want
check "an existing DidAzi.tmp is untouched in the direct way" want DidAzi.tmp
expect "direct way with an existing DidAzi.tmp: status" 0 "$rc"
run "$rec/qtap" a "$long"
printf 'a %s ' "$long" > want
check "an existing DidAzi.tmp is written anew" want "$rec/tmp"
gone "an existing DidAzi.tmp is deleted at the end" DidAzi.tmp

# ------------------------------------------- DidAzi.tmp cannot be written
cantcreate='Kestrane stub failed: can'"'"'t create '"'"'DidAzi.tmp'"'"'\r\n'

# fault NAME: the launcher ended with status 2 and the message, without
# starting the extender.
fault() {
  wanterr "$cantcreate"
  check "$1: the message" wanterr err
  expect "$1: status" 2 "$rc"
  gone "$1: the extender did not run" "$rec/args"
}

fresh readonly
printf 'kept\n' > DidAzi.tmp
if chattr +i DidAzi.tmp 2> /dev/null; then
  run "$rec/qtap" "$long"
  fault "read-only DidAzi.tmp"
  run "$rec/qtap" a
  expect "read-only DidAzi.tmp, direct way: status" 0 "$rc"
  chattr -i DidAzi.tmp
  printf 'kept\n' > want
  check "read-only DidAzi.tmp: kept" want DidAzi.tmp
else
  echo "skip: no immutable files here"
fi

fresh directory
mkdir DidAzi.tmp
run "$rec/qtap" "$long"
fault "a directory named DidAzi.tmp"
run "$rec/qtap" a
expect "a directory named DidAzi.tmp, direct way: status" 0 "$rc"

fresh symlink
printf 'target\n' > target
ln -s target DidAzi.tmp
run "$rec/qtap" "$long"
fault "DidAzi.tmp as a symbolic link"
printf 'target\n' > want
check "DidAzi.tmp as a symbolic link: the target is untouched" want target

fresh removed
rm -f "$rec/args"
(mkdir gone && cd gone && rmdir ../gone && exec "$rec/qtap" "$long") < /dev/null > out 2> err
rc=$?
fault "removed current directory"

# A write that fails past the file-size limit (512 bytes): the file is
# deleted and the launcher ends with status 2.
fresh fullwrite
big=()
for i in 1 2 3 4 5 6; do big+=("$(pad 200)"); done
rm -f "$rec/args"
(trap '' XFSZ; ulimit -f 1; exec "$rec/qtap" "${big[@]}") < /dev/null > out 2> err
rc=$?
fault "a failed write of DidAzi.tmp"
gone "a failed write of DidAzi.tmp: deleted" DidAzi.tmp

# The same limit with SIGXFSZ at its default action: the write ends the
# launcher by that signal, and the file goes first.
rm -f "$rec/args"
(ulimit -f 1; exec "$rec/qtap" "${big[@]}") < /dev/null > out 2> err
rc=$?
expect "a write past the file-size limit: ends by SIGXFSZ" $((128 + $(kill -l XFSZ))) "$rc"
gone "a write past the file-size limit: DidAzi.tmp deleted" DidAzi.tmp

# ------------------------------------------------ a limit on file sizes
# The stand-in's copy of the stored program does not count against a limit
# on the size of files below the program's size: within the hard limit the
# program runs, and gets the limit as it was; beneath the hard limit the
# stand-in says so. Both ways, the output into a pipe.
fresh fsize
printf 'a\n' > a.txt
a25=()
for i in $(seq 25); do a25+=(a.txt); done
for way in direct response; do
  args=(a.txt)
  [ $way = response ] && args=("${a25[@]}")
  prlimit --fsize=64512:unlimited "$qtap" "${args[@]}" < /dev/null 2> err | cat > out
  rc=${PIPESTATUS[0]}
  printf 'a\r\n%.0s' "${args[@]}" > want
  check "soft limit of 63 KiB, $way way: the bytes" want out
  check "soft limit of 63 KiB, $way way: no message" /dev/null err
  expect "soft limit of 63 KiB, $way way: status" 0 "$rc"
  gone "soft limit of 63 KiB, $way way: DidAzi.tmp" DidAzi.tmp
  prlimit --fsize=64512 "$qtap" "${args[@]}" < /dev/null 2> err | cat > out
  rc=${PIPESTATUS[0]}
  wanterr "dos4gw.exe: can't run '%s': File too large\r\n" "$(printf '%s' "$qtap" | tr / '\\')"
  check "hard limit of 63 KiB, $way way: the message" wanterr err
  check "hard limit of 63 KiB, $way way: no output" /dev/null out
  expect "hard limit of 63 KiB, $way way: status" 127 "$rc"
  gone "hard limit of 63 KiB, $way way: DidAzi.tmp" DidAzi.tmp
done
# The program's own output file stops at the limit.
head -c 70000 /dev/zero > big
prlimit --fsize=64512:unlimited "$qtap" big < /dev/null > out 2> err
rc=$?
expect "the program's own file: ends by SIGXFSZ" $((128 + $(kill -l XFSZ))) "$rc"
expect "the program's own file: cut at the limit" 64512 "$(stat -c %s out)"

# ------------------------------------------------ the extender not found
fresh nowhere
mkdir alone
cp "$qtap" alone/qtap
ln -s "$rec/dos4gw.exe" dos4gw.exe  # in the current directory: not searched
noself=$(printf '%s' "$dir/alone/qtap" | tr / '\\')
for way in direct response; do
  args=(a)
  [ $way = response ] && args=(a "$long")
  run env PATH="::$dir/none" "$dir/alone/qtap" "${args[@]}"
  wanterr 'Kestrane stub failed: %s\r\nNo such file or directory\r\n' "$noself"
  check "extender nowhere, $way way: the report" wanterr err
  expect "extender nowhere, $way way: status" 1 "$rc"
  gone "extender nowhere, $way way: not run from the current directory" "$rec/args"
  gone "extender nowhere, $way way: no DidAzi.tmp" DidAzi.tmp
done

mkdir onpath
ln -s "$rec/dos4gw.exe" onpath/dos4gw.exe
run env PATH="$dir/none:$dir/onpath" "$dir/alone/qtap" a
wantargs "$noself" a
check "extender found on PATH" wantargs "$rec/args"

# An installed qtap: the extender in the package's directory, ../libexec/qtap
# seen from the launcher's own file (symbolic links followed), before PATH.
# The same path seen from the current directory is not searched.
mkdir -p inst/bin inst/libexec/qtap link cwd/libexec/qtap cwd/sub
cp "$qtap" inst/bin/qtap
ln -s "$rec/dos4gw.exe" inst/libexec/qtap/dos4gw.exe
ln -s "$dir/inst/bin/qtap" link/qtap
inst=$(printf '%s' "$dir/inst/bin/qtap" | tr / '\\')
for how in "$dir/inst/bin/qtap" "$dir/link/qtap" qtap; do
  run env PATH="$dir/none:$dir/inst/bin" "$how" a
  wantargs "$inst" a
  check "extender in ../libexec/qtap, qtap started as $how" wantargs "$rec/args"
done
ln -s "$rec/dos4gw.exe" cwd/libexec/qtap/dos4gw.exe
(cd cwd/sub && run env PATH="$dir/none" "$dir/alone/qtap" a)
wanterr 'Kestrane stub failed: %s\r\nNo such file or directory\r\n' "$noself"
check "../libexec/qtap from the current directory: not searched" wanterr cwd/sub/err
gone "../libexec/qtap from the current directory: not run" "$rec/args"

# ------------------------------------------------------------- no /proc
# Without /proc (a mount namespace with an empty file system on it, as root)
# the launcher finds its own file by the name it was started under, made
# absolute and its links resolved: started by its bare name from PATH, by a
# relative path or through a link, it names its file to the extender.
fresh noproc
noproc() { unshare -m sh -c 'mount -t tmpfs none /proc && exec "$@"' sh "$@"; }
if noproc "$bin/qsay" x > /dev/null 2>&1 && ! noproc test -e /proc/self; then
  printf 'one\n' > a.txt
  run noproc env PATH="$dir/none:$bin" qtap a.txt
  want 'one\r\n'
  check "no /proc, qtap by its bare name: the bytes" want out
  check "no /proc, qtap by its bare name: no message" /dev/null err
  expect "no /proc, qtap by its bare name: status" 0 "$rc"
  run noproc env PATH="$dir/none:$bin" qtap a.txt "$long"
  check "no /proc, response-file way: the bytes" want out
  gone "no /proc, response-file way: DidAzi.tmp" DidAzi.tmp
  run noproc env PATH="$dir/none:$rec" qtap a
  wantargs "$self" a
  check "no /proc, by its bare name: the launcher's path" wantargs "$rec/args"
  (cd "$rec" && run noproc ./qtap a)
  check "no /proc, by a relative path: the launcher's path" wantargs "$rec/args"
  mkdir -p inst/bin inst/libexec/qtap link
  cp "$qtap" inst/bin/qtap
  ln -s "$rec/dos4gw.exe" inst/libexec/qtap/dos4gw.exe
  ln -s "$dir/inst/bin/qtap" link/qtap
  run noproc env PATH="$dir/none:$dir/link" qtap a
  wantargs "$(printf '%s' "$dir/inst/bin/qtap" | tr / '\\')" a
  check "no /proc, through a link: the file it leads to, the extender beside it" wantargs "$rec/args"
else
  echo "skip: nothing runs without /proc here (no mount namespace as root, or the sanitizers' runtime, which reads /proc)"
fi

# ------------------------------------------------------- the 124-argument rule
fresh count
many=()
for i in $(seq 1 124); do many+=(x); done
run "$rec/qtap" "${many[@]}"
expect "124 arguments: status" 0 "$rc"
printf 'x %.0s' "${many[@]}" > want
check "124 arguments: all in DidAzi.tmp" want "$rec/tmp"
run "$rec/qtap" "${many[@]}" x
wanterr 'Kestrane stub failed: %s\r\nError 0\r\n' "$self"
check "125 arguments: the report with Error 0" wanterr err
expect "125 arguments: status" 1 "$rc"
gone "125 arguments: nothing started" "$rec/args"
gone "125 arguments: no DidAzi.tmp" DidAzi.tmp

# 124 arguments of 255 bytes each, each naming a file, through the whole road.
many=()
: > want
for i in $(seq 1 124); do
  n=$(printf '%03d' "$i")$(pad 252)
  printf '%d\r\n' "$i" >> want
  printf '%d\n' "$i" > "$n"
  many+=("$n")
done
run "$qtap" "${many[@]}"
check "124 arguments of 255 bytes reach the program" want out
expect "124 arguments of 255 bytes: status" 0 "$rc"
gone "124 arguments of 255 bytes: no DidAzi.tmp" DidAzi.tmp

# ------------------------------------------------- the extender's exit code
fresh status
run env RECEXIT=99 "$rec/qtap" a
expect "exit code 99, direct way" 99 "$rc"
run env RECEXIT=99 "$rec/qtap" a "$long"
expect "exit code 99, response-file way" 99 "$rc"
gone "exit code 99: DidAzi.tmp deleted" DidAzi.tmp
run env RECKILL=KILL "$rec/qtap" a "$long"
expect "extender killed by signal 9, response-file way" 137 "$rc"
gone "extender killed: DidAzi.tmp deleted" DidAzi.tmp

# ------------------------------------------------------ ending signals
# Each run leads a process group of its own, as a shell's job does, so that
# a signal can go to the launcher alone or to the group as Ctrl-C sends it.

# sleeping ARGS...: starts the launcher with a sleeping recorder in the
# background; $pid is the launcher's, and the recorder has started.
sleeping() {
  rm -f "$rec/args" "$rec/pid"
  set -m
  RECSLEEP=10 "$rec/qtap" "$@" < /dev/null > out 2> err &
  pid=$!
  set +m
  for i in $(seq 1000); do
    [ -e "$rec/pid" ] && break
    sleep 0.01
  done
}

# ended NAME SIGNAL: the launcher ended by that signal; the recorder is
# ended too.
ended() {
  wait "$pid" 2> /dev/null
  rc=$?
  kill -KILL -- -"$pid" 2> /dev/null
  expect "$1: ends by the signal" $((128 + $(kill -l "$2"))) "$rc"
}

fresh signals
for to in INT:group TERM:launcher HUP:launcher TERM:group; do
  sig=${to%:*}
  sleeping a "$long"
  check "signal $sig to the $to: DidAzi.tmp written" "$rec/tmp" DidAzi.tmp
  if [ "${to#*:}" = group ]; then kill -"$sig" -- -"$pid"; else kill -"$sig" "$pid"; fi
  ended "signal $sig to the ${to#*:}" "$sig"
  gone "signal $sig to the ${to#*:}: DidAzi.tmp deleted" DidAzi.tmp
done

# A second launcher in the directory waits until the first is done with
# DidAzi.tmp; a signal while it waits deletes nothing of the first's.
sleeping a "$long"
first=$pid
rm -f "$rec/pid"
"$rec/qtap" b "$long" < /dev/null > out2 2> err2 &
second=$!
sleep 0.3
gone "a second launcher waits: its extender has not started" "$rec/pid"
kill -TERM "$second"
wait "$second"
expect "a signal while the second waits: it ends by the signal" 143 $?
check "a signal while the second waits: the first's DidAzi.tmp stays" "$rec/tmp" DidAzi.tmp
pid=$first
kill -TERM "$pid"
ended "the first launcher, signal TERM" TERM
gone "the first launcher, signal TERM: DidAzi.tmp deleted" DidAzi.tmp

# ------------------------------------------ DidAzi.tmp that is not a file
# A FIFO (with or without a reader) or a device named DidAzi.tmp is refused
# at once, as a symbolic link is, and left as it is: the launcher neither
# waits in the open for the other end nor writes into it. Each run is
# bounded by a timeout.
fresh notafile
for kind in fifo reader device; do
  rm -f DidAzi.tmp "$rec/args"
  case $kind in
    fifo | reader) mkfifo DidAzi.tmp ;;
    device) mknod DidAzi.tmp c 1 3 2> /dev/null || { echo "skip: no device nodes here"; continue; } ;;
  esac
  reader=
  if [ $kind = reader ]; then
    timeout 10 cat DidAzi.tmp > got &
    reader=$!
    sleep 0.1
  fi
  timeout -s KILL 10 "$rec/qtap" a "$long" < /dev/null > out 2> err
  rc=$?
  fault "DidAzi.tmp as a $kind"
  [ -n "$reader" ] && wait "$reader"
  [ -n "$reader" ] && check "DidAzi.tmp as a $kind: nothing written into it" /dev/null got
  if [ $kind = device ]; then t=c; else t=p; fi
  [ -$t DidAzi.tmp ]
  expect "DidAzi.tmp as a $kind: left as it is" 0 $?
done
rm -f DidAzi.tmp

# A signal soon after the start finds the launcher gone already, not stuck
# in the open of a FIFO.
mkfifo DidAzi.tmp
printf 'a\n' > a.txt
a25=()
for i in $(seq 25); do a25+=(a.txt); done
timeout -s KILL 10 "$qtap" "${a25[@]}" < /dev/null > out 2> err &
pid=$!
sleep 0.5
kill -TERM "$pid" 2> /dev/null
wait "$pid"
rc=$?
wanterr "$cantcreate"
check "a FIFO and SIGTERM: the message" wanterr err
expect "a FIFO and SIGTERM: status" 2 "$rc"
rm -f DidAzi.tmp

# The direct way never owns a DidAzi.tmp.
printf 'old\n' > DidAzi.tmp
sleeping a
kill -TERM "$pid"
ended "direct way, signal TERM" TERM
printf 'old\n' > want
check "direct way, signal TERM: an existing DidAzi.tmp is untouched" want DidAzi.tmp
rm DidAzi.tmp

# ------------------------------------------- arguments of awkward bytes
# Each argument names a file that holds its number, so the output shows
# which arguments the program received, in which order.
fresh awkward
names=("'x y'" '"q' "it's" 'say "hi"' 'a b' $'tab\there' $'\xff\xfe' 'a"b'"'"'c'
  '@' "$(pad 255)" $'ctl\x1a')
want=
i=0
for n in "${names[@]}"; do
  i=$((i + 1))
  printf '%d\n' "$i" > "$n"
  want=$want$i'\r\n'
done
run "$qtap" "${names[@]}"
printf "$want" > want
check "awkward arguments reach the program unchanged" want out
check "awkward arguments: no message" /dev/null err
expect "awkward arguments: status" 0 "$rc"
gone "awkward arguments: no DidAzi.tmp" DidAzi.tmp

for n in "'x y'" '"q' 'a b' '@' ''; do
  run "$rec/qtap" "$n"
  wantargs "$self" "$n"
  check "direct way hands over [$n] as it is" wantargs "$rec/args"
done
run "$rec/qtap" "'x y'" '"q' "it's" 'a b' '' '@list' "$long"
printf '%s ' "\"'x y'\"" "'\"q'" "it's" '"a b"' '' '@list' "$long" > want
check "response-file way: quoting as the reader needs it" want "$rec/tmp"

printf 'L\n' > f
printf 'f\n' > list
printf 'AT\n' > @list
run "$qtap" @list
want 'L\r\n'
check "direct way: an @ argument is expanded" want out
run "$qtap" @list "" "$long"
want 'AT\r\n'
check "response-file way: an @ argument arrives as it is, an empty one not at all" want out
check "response-file way, @ and empty arguments: no message" /dev/null err

# What the response file cannot carry is refused before anything is written.
for n in $'a\nb' $'a\rb' "a 'b\"" "'a\"b" '"a'"'"; do
  run "$rec/qtap" "$n" "$long"
  wanterr 'Kestrane stub failed: %s\r\nInvalid argument\r\n' "$self"
  check "refused argument [$n]: the report" wanterr err
  expect "refused argument [$n]: status" 1 "$rc"
  gone "refused argument [$n]: nothing started" "$rec/args"
  gone "refused argument [$n]: no DidAzi.tmp" DidAzi.tmp
done
run "$rec/qtap" a $'x\ny' b
wantargs "$self" a $'x\ny' b
check "direct way hands over a line end as it is" wantargs "$rec/args"

run "$rec/qtap" "$(pad 256)"
wanterr 'Kestrane stub failed: %s\r\nArgument list too long\r\n' "$self"
check "256-byte argument: the report" wanterr err
expect "256-byte argument: status" 1 "$rc"
gone "256-byte argument: nothing started" "$rec/args"
gone "256-byte argument: no DidAzi.tmp" DidAzi.tmp

# -------------------------------------------------- the stand-in extender
fresh standin
printf 'plain\n' > plain
run "$bin/dos4gw.exe" plain
wanterr "dos4gw.exe: can't run 'plain': no program stored in it\r\n"
check "stand-in: a file without a program" wanterr err
expect "stand-in: a file without a program: status" 127 "$rc"
run "$bin/dos4gw.exe" nosuch
wanterr "dos4gw.exe: can't run 'nosuch': No such file or directory\r\n"
check "stand-in: a missing file" wanterr err
# A directory opens, but reading it fails: that is the reason given.
mkdir adir
run "$bin/dos4gw.exe" adir
wanterr "dos4gw.exe: can't run 'adir': Is a directory\r\n"
check "stand-in: a file that cannot be read" wanterr err
expect "stand-in: a file that cannot be read: status" 127 "$rc"
# The program lives in a section of the launcher's ELF file, found through
# the section headers at the end: a cut file has none left; a byte changed
# inside the stored program fails its checksum.
head -c $(($(stat -c %s "$qtap") - 1)) "$qtap" > cut
run "$bin/dos4gw.exe" cut
wanterr "dos4gw.exe: can't run 'cut': no program stored in it\r\n"
check "stand-in: a cut file" wanterr err
cp "$bin/dos4gw.exe" noimage
run "$bin/dos4gw.exe" noimage
check "stand-in: an executable without a stored program" /dev/null out
wanterr "dos4gw.exe: can't run 'noimage': no program stored in it\r\n"
check "stand-in: an executable without a stored program: message" wanterr err
img=$(LC_ALL=C grep -obUaP 'QTAPIMG2' "$qtap" | tail -1 | cut -d: -f1)
cp "$qtap" damaged
# The byte is turned into its complement: a fixed value may be what is
# there already.
at=$((img + 24 + 5000))
byte=$(dd if=damaged bs=1 skip=$at count=1 2> /dev/null | od -An -tu1 | tr -d ' ')
printf "\\$(printf %03o $((byte ^ 255)))" | dd of=damaged bs=1 seek=$at conv=notrunc 2> /dev/null
run "$bin/dos4gw.exe" damaged
wanterr "dos4gw.exe: can't run 'damaged': the stored program is damaged\r\n"
check "stand-in: a changed byte of the stored program" wanterr err
expect "stand-in: a changed byte of the stored program: status" 127 "$rc"
cp "$qtap" damaged
printf '\001' | dd of=damaged bs=1 seek=$((img + 9)) conv=notrunc 2> /dev/null
run "$bin/dos4gw.exe" damaged
check "stand-in: a wrong length in the stored header" wanterr err
# strip rewrites the file by its section headers and keeps the program.
cp "$qtap" stripped
cp "$bin/dos4gw.exe" .
strip stripped
printf 'x\n' > x
run ./stripped x
want 'x\r\n'
check "a stripped qtap still runs its program" want out
# ... on a page boundary still, where the stand-in maps it from: the
# section keeps its alignment, and the program lies a page into it.
sect=$(readelf -S -W stripped | awk '{ for (i = 1; i < NF; i++) if ($i == ".qtapimg") print $(i + 3) }')
expect "a stripped qtap's program on a page boundary" 0 $(((16#${sect:-1} + 4096) % 4096))
run "$bin/dos4gw.exe"
expect "stand-in without a file: status" 127 "$rc"
cp "$qtap" q
run "$bin/dos4gw.exe" '.\q' x
want 'x\r\n'
check "stand-in: a DOS-form name and the arguments after it" want out

# ------------------------------------------ odd parents and failing calls
# Started with SIGCHLD ignored, the launcher still waits for the extender
# and keeps DidAzi.tmp until it has ended; the program gets SIGCHLD as the
# launcher got it, in both ways, through the stand-in.
fresh sigchld
printf 'a\n' > a.txt
a25=()
for i in $(seq 25); do a25+=(a.txt); done
run env --ignore-signal=CHLD "$qtap" "${a25[@]}"
printf 'a\r\n%.0s' "${a25[@]}" > want
check "SIGCHLD ignored, response-file way: the bytes" want out
check "SIGCHLD ignored, response-file way: no message" /dev/null err
expect "SIGCHLD ignored, response-file way: status" 0 "$rc"
gone "SIGCHLD ignored, response-file way: DidAzi.tmp deleted" DidAzi.tmp
cp "$bin/dos4gw.exe" .
"$bin/qbind" "$qtap" "$bin/sigstate" sigtap && chmod 755 sigtap
for way in direct response; do
  args=(a)
  [ $way = response ] && args=(a "$long")
  for how in default ignored; do
    ign=()
    [ $how = ignored ] && ign=(--ignore-signal=CHLD)
    run env "${ign[@]}" ./sigtap "${args[@]}"
    printf 'INT default TERM default HUP default PIPE default XFSZ default CHLD %s\n' $how > want
    check "SIGCHLD $how, $way way: as the program gets it" want out
    expect "SIGCHLD $how, $way way: status" 0 "$rc"
  done
done

# No lock on the directory (a drop box: a current directory that can be
# written but not read, so that it cannot be opened to lock it): the
# launcher says so and goes on. Root reads every directory; the case runs
# as nobody then.
fresh nolock
mkdir l box
cp "$qtap" l/qtap
cp "$bin/sigstate" l/dos4gw.exe
as=()
if [ "$(id -u)" = 0 ]; then
  chmod 711 "$top"
  chown 65534:65534 box
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
chmod 300 box
(cd box && exec "${as[@]}" ../l/qtap "$long") < /dev/null > out 2> err
rc=$?
chmod 700 box
wanterr "Kestrane stub: can't lock the current directory: Permission denied\r\n"
check "no lock: the message" wanterr err
want 'INT default TERM default HUP default PIPE default XFSZ default CHLD default\n'
check "no lock: the extender runs" want out
expect "no lock: status" 0 "$rc"
gone "no lock: DidAzi.tmp deleted" box/DidAzi.tmp

# A DidAzi.tmp that cannot be deleted (the extender has put a directory in
# its place) is reported; the status stays the extender's. One that the
# extender deleted is no failure.
fresh nodelete
mkdir l
cp "$qtap" l/qtap
printf '#!/bin/sh\nrm DidAzi.tmp\n[ -n "$MKDIR" ] && mkdir DidAzi.tmp\nexit 5\n' > l/dos4gw.exe
chmod 755 l/dos4gw.exe
run env MKDIR=1 l/qtap "$long"
wanterr "Kestrane stub: can't delete 'DidAzi.tmp': Is a directory\r\n"
check "DidAzi.tmp cannot be deleted: the message" wanterr err
expect "DidAzi.tmp cannot be deleted: status" 5 "$rc"
rmdir DidAzi.tmp
run env MKDIR= l/qtap "$long"
check "DidAzi.tmp deleted by the extender: no message" /dev/null err
expect "DidAzi.tmp deleted by the extender: status" 5 "$rc"

finish
