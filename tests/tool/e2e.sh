#!/usr/bin/env bash
# End-to-end tests of qtap: runs build/bin/qtap on real files in a fresh
# temporary directory and compares the bytes of its output, its messages
# and its status.
# Usage: e2e.sh BINDIR
set -u
bin=$(cd "$1" && pwd)
export PATH="$bin:$PATH"
qtap=$bin/qtap
top=$(mktemp -d -t qtape2e.XXXXXX)
trap 'rm -rf "$top"' EXIT
. "$(dirname "$0")/../e2elib.sh"

# run ARGS...: runs qtap with stdin from ./in (empty when absent); leaves
# its output in out, its messages in err and its status in rc.
run() {
  [ -e in ] || : > in
  "$qtap" "$@" < in > out 2> err
  rc=$?
}

# ------------------------------------------------------------ named files
fresh files
printf 'one\ntwo\n' > lf.txt
printf 'one\r\ntwo\r\n' > crlf.txt
printf 'a\x1Ab\n' > eof.txt
printf 'no end' > noend.txt
: > empty.txt
printf 'x\0y\377\n' > bin.dat
printf 'dash\n' > -
run lf.txt missing crlf.txt eof.txt empty.txt noend.txt bin.dat - lf.txt
want 'one\r\ntwo\r\none\r\r\ntwo\r\r\na\x1Ab\r\nno endx\0y\377\r\ndash\r\none\r\ntwo\r\n'
check "files: bytes of each file, LF as CR LF" want out
check "files: no message" /dev/null err
expect "files: status" 0 "$rc"

fresh missing
printf 'never read\n' > in
run nosuch1 nosuch2
check "all missing: nothing written" /dev/null out
check "all missing: no prompt" /dev/null err
expect "all missing: status" 0 "$rc"

fresh directory
mkdir adir
printf 'after\n' > after.txt
run adir after.txt
want 'after\r\n'
check "a directory is skipped" want out
expect "a directory: status" 0 "$rc"

# ----------------------------------------------------------- standard input
fresh stdin
printf 'a\r\nb\x1Ac' > in
run
want 'a\r\nb'
check "stdin: CR LF kept, copy stops at 0x1A" want out
wanterr '\r\nEnter:\r\n'
check "stdin: the prompt" wanterr err
expect "stdin: status" 0 "$rc"

printf 'x\r\r\ny\rz\n\r' > in
run
want 'x\r\r\nyz\r\n'
check "stdin: CR rules" want out

# A CR as the last byte of a read, and the byte after it in the next read;
# through a file (whole buffers) and through a pipe (smaller pieces).
fresh boundary
block=131072
for tail in '\r\n' '\r\r\n' '\r\x1Az' 'x\r\x1A' '\r\rq' '\x1A'; do
  for lead in $((block - 1)) $((block - 2)) $((block * 2 - 1)) 65535; do
    head -c "$lead" /dev/zero | tr '\0' a > in
    printf "$tail" >> in
    printf 'rest\n' >> in
    head -c "$lead" /dev/zero | tr '\0' a > want
    case $tail in
      '\r\n') printf '\r\nrest\r\n' >> want ;;
      '\r\r\n') printf '\r\r\nrest\r\n' >> want ;;
      '\r\x1Az') ;;
      'x\r\x1A') printf 'x' >> want ;;
      '\r\rq') printf '\rqrest\r\n' >> want ;;
      '\x1A') ;;
    esac
    run
    check "stdin file at $lead: $tail" want out
    cat in | "$qtap" > out 2> /dev/null
    check "stdin pipe at $lead: $tail" want out
  done
done

# ----------------------------------------------------------- response files
fresh response
printf 'A\n' > 'a b'
printf 'C\n' > 'c d'
printf 'E\n' > e
printf 'AT\n' > @e
printf '"a b"\t'"'c d'"' e\r\n@e ""\n' > list
: > emptylist
run @list
want 'A\r\nC\r\nE\r\nAT\r\n'
check "response: quoted and plain words, @ word not expanded again" want out
check "response: no message" /dev/null err

printf 'typed\n' > in
run @emptylist
want 'typed\r\n'
check "empty response file: standard input" want out
wanterr '\r\nEnter:\r\n'
check "empty response file: the prompt" wanterr err

run @nosuch e
want 'E\r\n'
check "missing response file: the rest is copied" want out
wanterr '\r\nqtap: Cannot open response file '"'nosuch'"'\r\n'
check "missing response file: the message" wanterr err
expect "missing response file: status" 0 "$rc"

run @
wanterr '\r\nqtap: Cannot open response file '"''"'\r\n\r\nEnter:\r\n'
check "@ alone: message, then the prompt" wanterr err

# A response file that names itself: its words are not expanded again.
printf '@self self' > self
run @self
want '@self self'
check "a response file naming itself is read once" want out

# Words of 255 bytes name files of 255 bytes; a longer word is cut there.
fresh longwords
long=$(head -c 255 /dev/zero | tr '\0' L)
printf 'long\n' > "$long"
printf '%s%s next\n' "$long" MORE > list
printf 'N\n' > next
run @list
want 'long\r\nN\r\n'
check "a word over 255 bytes is cut to 255" want out

fresh manywords
: > list
for i in $(seq 1 130); do
  printf '%d\n' "$i" > "f$i"
  printf 'f%d ' "$i" >> list
done
run @list @list
seq 1 126 | sed 's/$/\r/' > want
check "127 entries at most" want out
check "127 entries: no message" /dev/null err

# ---------------------------------------------------------- the program name
fresh progname
mkdir sub
cp "$qtap" sub/MY.TOOL
./sub/MY.TOOL @nosuch < /dev/null > /dev/null 2> err
wanterr '\r\nmy: Cannot open response file '"'nosuch'"'\r\n\r\nEnter:\r\n'
check "progname of a copy named MY.TOOL" wanterr err
(cd sub && PATH="$PWD:$PATH" MY.TOOL @nosuch < /dev/null > /dev/null 2> ../err)
check "progname when found on PATH" wanterr err
"$dir/sub/MY.TOOL" @nosuch < /dev/null > /dev/null 2> err
check "progname by absolute path" wanterr err

# ------------------------------------------------- the output is an input
fresh selfcopy
printf 'self\n' > a
printf 'other\n' > b
"$qtap" a b >> a 2> err
rc=$?
printf 'self\nother\r\n' > want
check "output file as input: the others are copied" want a
wanterr 'qtap: Input file '"'a'"' is the output file\r\n'
check "output file as input: the message" wanterr err
expect "output file as input: status" 1 "$rc"

printf 'self\n' > s
"$qtap" < s >> s 2> err
rc=$?
wanterr '\r\nEnter:\r\nqtap: Input file '"'-'"' is the output file\r\n'
check "standard input as the output file" wanterr err
expect "standard input as the output file: status" 1 "$rc"

: > e
"$qtap" e >> e 2> err
rc=$?
check "an empty file may be its own output" /dev/null err
expect "an empty file as output: status" 0 "$rc"

# ------------------------------------------------- a failed write to output
fresh full
head -c 300000 /dev/zero > big
"$qtap" big > /dev/full 2> err
rc=$?
wanterr 'qtap: Cannot write standard output\r\n'
check "full device: one message" wanterr err
expect "full device: status" 1 "$rc"
printf 'x\n' > small
"$qtap" small > /dev/full 2> err
rc=$?
check "full device, small file: one message" wanterr err
expect "full device, small file: status" 1 "$rc"
"$qtap" small >&- 2> err
rc=$?
check "closed output: one message" wanterr err
expect "closed output: status" 1 "$rc"

finish
