#!/usr/bin/env bash
# le.cpp builds freestanding, as the extender builds it: 32-bit and 16-bit
# code with no C library, and it calls nothing outside itself but memcpy,
# memset or memcmp.
# Usage: lefree.sh SOURCEDIR [G++]
set -u
src=$1/le/le.cpp
gxx=${2:-g++}
dir=$(mktemp -d -t qtaplefree.XXXXXX)
trap 'rm -rf "$dir"' EXIT
flags="-std=c++17 -march=i386 -O2 -ffreestanding -nostdlib -fno-exceptions -fno-rtti -fno-pic -fno-pie
  -fno-stack-protector -Wall -Wextra -Wshadow -Werror"
echo 'int x;' > "$dir/probe.cpp"
if ! $gxx -m32 -c "$dir/probe.cpp" -o "$dir/probe.o" 2> "$dir/log"; then
  echo "$gxx cannot make 32-bit code here: $(cat "$dir/log")"
  exit 77
fi
status=0
for m in -m32 -m16; do
  if ! $gxx $m $flags -c "$src" -o "$dir/le.o"; then
    echo "FAIL $m: le.cpp does not build freestanding"
    status=1
    continue
  fi
  calls=$(nm -u "$dir/le.o" | awk '{print $2}' | grep -vxE 'memcpy|memset|memcmp')
  if [ -n "$calls" ]; then
    echo "FAIL $m: le.cpp calls" $calls
    status=1
  fi
done
[ $status -eq 0 ] && echo "le.cpp builds freestanding, -m32 and -m16"
exit $status
