#!/usr/bin/env bash
# The shared streams build for a 386 without a C library: compiled
# freestanding for 32-bit DOS, the object may need nothing but the raw
# handle operations and the few string functions the DOS runtime has.
# Usage: freestanding.sh CXX SOURCE_DIR
set -eu
cxx=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! echo 'int f() { return 0; }' | "$cxx" -m32 -march=i386 -ffreestanding -x c++ -c - -o "$work/probe.o" 2> /dev/null; then
  echo "$cxx cannot make 32-bit code: skipped"
  exit 77
fi
"$cxx" -std=c++17 -m32 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -fno-pic \
  -fno-stack-protector -fno-asynchronous-unwind-tables -Wall -Wextra -Wshadow -Werror \
  -DQTAP_DOS32 -I"$src/platform" -I"$src/platform/dos32" -c "$src/platform/stream.cpp" -o "$work/stream.o"
allowed=' hopen hread hwrite hclose hdup2 hsame hlimit rawalloc rawfree perrno memcpy memmove memset memchr strlen strchr '
bad=0
for sym in $(nm -u -C "$work/stream.o" | awk '{ print $2 }' | sed 's/(.*//'); do
  case "$allowed" in
    *" $sym "*) ;;
    *) echo "stream.cpp needs $sym, which DOS does not have"; bad=1 ;;
  esac
done
exit $bad
