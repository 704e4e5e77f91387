#!/usr/bin/env bash
# Start-up cost of the launcher road: qtap (launcher, extender stand-in,
# program) against the program alone (qtap32) and against cat, on a small
# file, in one run, taking turns.
# Usage: bench/startup.sh [BINDIR] [RUNS] [ROUNDS]
# Each round starts each command RUNS times from a shell loop; the loop's
# own cost is the same for all of them. Prints each one's median time per
# run and the extra time the launcher road costs per run, in the direct way
# and in the response-file way (an argument list past 126 characters).
set -eu
bin=$(cd "${1:-build/bin}" && pwd)
runs=${2:-300}
rounds=${3:-7}
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/qtapstart.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

printf 'a small file\n' > small
long=$(head -c 130 /dev/zero | tr '\0' m)  # names no file: skipped in silence

# Checks that every road gives what it must before timing it.
printf 'a small file\r\n' > want
for cmd in "$bin/qtap small" "$bin/qtap32 small" "$bin/qtap small $long" \
  "$bin/qtap32 small $long"; do
  $cmd > out
  cmp -s out want || { echo "$cmd gives wrong bytes" >&2; exit 1; }
done
[ ! -e DidAzi.tmp ] || { echo "DidAzi.tmp is left" >&2; exit 1; }

names=("cat" "qtap32" "qtap" "qtap32, long list" "qtap, long list")
cmds=("cat small" "$bin/qtap32 small" "$bin/qtap small" "$bin/qtap32 small $long"
  "$bin/qtap small $long")

declare -A times
for ((r = 0; r < rounds; r++)); do
  for i in "${!cmds[@]}"; do
    cmd=${cmds[$i]}
    t0=$(date +%s%N)
    for ((k = 0; k < runs; k++)); do $cmd > /dev/null; done
    t1=$(date +%s%N)
    times[$i]+="$(((t1 - t0) / runs)) "
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
for i in "${!cmds[@]}"; do med[$i]=$(echo "${times[$i]}" | median); done

printf '%d runs x %d rounds, on %s\n' "$runs" "$rounds" "$base"
printf '%-20s %14s\n' command "median ms/run"
for i in "${!cmds[@]}"; do
  awk -v n="${names[$i]}" -v ns="${med[$i]}" 'BEGIN { printf "%-20s %14.3f\n", n, ns / 1e6 }'
done
awk -v a="${med[2]}" -v b="${med[1]}" -v c="${med[0]}" -v d="${med[4]}" -v e="${med[3]}" 'BEGIN {
  printf "launcher road, direct way:        %.3f ms extra per run (%.3f ms over cat)\n",
    (a - b) / 1e6, (a - c) / 1e6
  printf "launcher road, response-file way: %.3f ms extra per run\n", (d - e) / 1e6 }'
