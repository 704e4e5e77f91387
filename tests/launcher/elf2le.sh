#!/usr/bin/env bash
# End-to-end tests of elf2le: the tool on ELF files that the machine's
# assembler and linker make, in a fresh temporary directory.
# Usage: elf2le.sh ELF2LE
set -u
elf2le=$(realpath "$1")
top=$(mktemp -d -t qtapelf2le.XXXXXX)
trap 'rm -rf "$top"' EXIT
. "$(dirname "$0")/../e2elib.sh"

fresh files
cat > a.s <<'EOF'
	.text
	.globl start
start:	movl $word, %eax
	call next
next:	ret
	.data
word:	.long word
	.bss
	.space 64
	.globl _stacktop
_stacktop:
EOF
if ! as --32 -o a.o a.s 2> log; then
  echo "no 32-bit assembler here: $(cat log)"
  exit 77
fi
ld -m elf_i386 -q -e start -o good.elf a.o && ld -m elf_i386 -e start -o norel.elf a.o || exit 2
# 33 segments of one word each: one object more than the loader takes.
{
  echo 'PHDRS {'
  for i in $(seq 0 32); do echo "p$i PT_LOAD;"; done
  echo '}'
  echo 'SECTIONS {'
  for i in $(seq 0 32); do printf '.s%d 0x%x : { *(.s%d) } :p%d\n' "$i" $((0x10000 + i * 0x1000)) "$i" "$i"; done
  echo '}'
} > many.ld
{
  echo '.globl start, _stacktop'
  echo '.section .s0,"aw"'
  echo 'start:'
  for i in $(seq 0 32); do printf '.section .s%d,"aw"\n.long .s%d\n' "$i" "$i"; done
  echo '_stacktop:'
} > many.s
as --32 -o many.o many.s && ld -m elf_i386 -q --no-warn-rwx-segments -T many.ld -e start -o many.elf many.o || exit 2
printf 'hello\n' > text.txt
mkdir adir

# t NAME STATUS MESSAGE ARGS...: elf2le ARGS ends with STATUS, writes
# MESSAGE on standard error and nothing on standard output.
t() {
  local name=$1 st=$2 msg=$3
  shift 3
  "$elf2le" "$@" > out 2> err
  expect "$name: status" "$st" "$?"
  expect "$name: message" "$msg" "$(cat err)"
  check "$name: standard output" /dev/null out
}

t "converts" 0 "" good.elf good.le
t "no input" 1 "elf2le: nope.elf: cannot open" nope.elf nope.le
t "a directory for input" 1 "elf2le: adir: cannot read" adir adir.le
t "not ELF" 1 "elf2le: text.txt: not an i386 ELF executable" text.txt text.le
t "no relocations kept" 1 "elf2le: norel.elf: linked without --emit-relocs" norel.elf norel.le
t "more objects than the loader takes" 1 \
  "elf2le: many.elf: the module fails the loader's check: too many LE objects" many.elf many.le
t "output in a missing directory" 1 "elf2le: nodir/x.le: cannot create" good.elf nodir/x.le
t "output on a full device" 1 "elf2le: /dev/full: write error" good.elf /dev/full
t "usage" 2 "usage: elf2le IN.elf OUT.le" good.elf
printf 'old' > keep.le
t "a failed conversion" 1 "elf2le: norel.elf: linked without --emit-relocs" norel.elf keep.le

expect "the module begins with its header" "LE" "$(head -c 2 good.le)"
for f in nope.le adir.le text.le norel.le many.le; do
  if [ -e "$f" ]; then fail "$f is left"; else pass; fi
done
expect "a failed conversion leaves the output as it was" "old" "$(cat keep.le)"
if [ -c /dev/full ]; then pass; else fail "/dev/full was removed"; fi
finish
