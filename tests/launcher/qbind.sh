#!/usr/bin/env bash
# qbind: for an MZ launcher the bound file is the launcher's load image
# with the doubleword at 0x3C set to the module's offset, then the module;
# bad input is refused without leaving an output behind.
#   qbind.sh QBIND WORKDIR
set -u
qbind=$1
w=$(mktemp -d "${2:-/tmp}/bind.XXXXXX")
trap 'rm -rf "$w"' EXIT
cd "$w"
fails=0
bad() {
  echo "FAIL $*"
  fails=$((fails + 1))
}

# An MZ file of 3 pages, 0x134 bytes in the last: 1332 bytes, of which the
# first 64 are the header; 20 bytes past the image must not be copied.
mz() {
  printf 'MZ\x34\x01\x03\x00\x00\x00\x04\x00'
  head -c 1322 /dev/zero | tr '\0' 'L'
  printf 'trailing bytes here.'
}
mz >launcher.exe
printf 'LE module bytes' >module.bin
if ! "$qbind" launcher.exe module.bin out.exe; then
  bad "binding a good launcher failed"
else
  [ "$(stat -c %s out.exe)" -eq $((1332 + 15)) ] || bad "size $(stat -c %s out.exe)"
  off=$(od -An -tu4 -j60 -N4 out.exe | tr -d ' ')
  [ "$off" = 1332 ] || bad "offset at 0x3C is $off"
  cmp -s <(tail -c +1333 out.exe) module.bin || bad "module not at its offset"
  cmp -s <(head -c 60 out.exe) <(head -c 60 launcher.exe) || bad "header changed"
  cmp -s <(head -c 1332 out.exe | tail -c +65) <(head -c 1332 launcher.exe | tail -c +65) ||
    bad "image changed"
  # Binding the bound file again replaces the module.
  printf 'LE other' >other.bin
  "$qbind" out.exe other.bin again.exe && cmp -s <(tail -c +1333 again.exe) other.bin ||
    bad "rebinding"
fi

# Refused: the message names the file, the status is 1, no output is left.
refuse() {
  local what=$1
  shift
  if "$qbind" "$@" bad.exe 2>err.txt; then
    bad "$what: accepted"
  elif ! grep -q "$what" err.txt; then
    bad "$what: message was: $(cat err.txt)"
  fi
  [ ! -e bad.exe ] || bad "$what: bad.exe left behind"
  rm -f bad.exe
}
printf 'NE not an MZ file at all, but long enough to hold a header of sixty-four.' >notmz.exe
refuse "not an MZ or ELF executable" notmz.exe module.bin
printf 'MZ short' >short.exe
refuse "not an MZ or ELF executable" short.exe module.bin
{ printf 'MZ\x34\x01\x03\x00\x00\x00\x02\x00'; head -c 1400 /dev/zero; } >hdr32.exe
refuse "shorter than 64 bytes" hdr32.exe module.bin
head -c 1000 launcher.exe >cut.exe
refuse "shorter than its MZ header says" cut.exe module.bin
: >empty.bin
refuse "empty module" launcher.exe empty.bin
refuse "cannot open" missing.exe module.bin
refuse "cannot open" launcher.exe missing.bin
# An ELF launcher gains a section; one whose section headers are gone or lie
# outside the file is refused.
{ printf '\177ELF\002\001\001'; head -c 57 /dev/zero; } >nosect.elf
refuse "an ELF file without section headers" nosect.elf module.bin
{ printf '\177ELF\002\001\001'; head -c 33 /dev/zero; printf '\377\377\377\000'; head -c 14 /dev/zero
  printf '\100\000\002\000\001\000'; } >farsect.elf
refuse "damaged section headers" farsect.elf module.bin
mkdir dir.exe
"$qbind" launcher.exe module.bin dir.exe 2>err.txt && bad "a directory as output accepted"
grep -q "cannot create" err.txt || bad "directory as output: $(cat err.txt)"
"$qbind" launcher.exe module.bin /dev/full 2>err.txt && bad "a full disk accepted"
[ -c /dev/full ] || bad "/dev/full is no longer the device"
grep -q "write error" err.txt || bad "full disk: $(cat err.txt)"

[ $fails -eq 0 ] || exit 1
echo "qbind: all cases passed"
