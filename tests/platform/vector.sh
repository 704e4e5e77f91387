#!/usr/bin/env bash
# The vector loops of a Windows build, where the stack is aligned to 16
# bytes only: the object code of platform/vector.cpp holds AVX2 code and no
# aligned move of a ymm register to or from memory (which faults on a
# stack slot that is not 32-byte aligned), and under wine the stream tests
# reach every level that this CPU has (SSE2, SSSE3, AVX2).
# Usage: vector.sh OBJDUMP EMULATOR PLATFORM_TEST VECTOR_OBJECT
set -u
objdump=$1 emulator=$2 test=$3 obj=$4
code=$("$objdump" -d --no-show-raw-insn "$obj") || exit 1
fail=0
wide=$(grep -c '%ymm' <<<"$code")
if [ "$wide" -eq 0 ]; then
  echo "FAIL: no ymm instruction in $obj: the AVX2 loops are missing"
  fail=1
fi
aligned=$(grep -E '\s(v?movdqa(32|64)?|v?movap[sd])\s' <<<"$code" | grep '%ymm' | grep '(')
if [ -n "$aligned" ]; then
  echo "FAIL: aligned 32-byte moves with memory in $obj:"
  echo "$aligned"
  fail=1
else
  echo "$obj: $wide ymm instructions, no aligned 32-byte move with memory"
fi

# The levels the CPU offers, from the host's flags; wine runs the program
# on the same CPU.
want=" 1"
grep -qw ssse3 /proc/cpuinfo && want="$want 2"
grep -qw ssse3 /proc/cpuinfo && grep -qw avx2 /proc/cpuinfo && grep -qw popcnt /proc/cpuinfo &&
  want="$want 3"
out=$("$emulator" "$test" --gtest_filter=Stream.VectorLevelsOfThisCPU 2>&1)
got=$(sed -n 's/^vector levels://p' <<<"$out" | tr -d '\r')
if [ "$got" != "$want" ]; then
  echo "FAIL: levels under the emulator:$got, the CPU's:$want"
  echo "$out"
  fail=1
else
  echo "levels under the emulator:$got, as the CPU's"
fi
exit $fail
