#!/usr/bin/env bash
# Start-up cost of the launcher road: qtap (launcher, extender stand-in,
# program) against the program alone (qtap32) and against cat, on a small
# file, in one run, taking turns; and the runner's line of ten cat stages
# ("cat small | cat | ... | cat", each stage a qtap through the road).
# Usage: bench/startup.sh [BINDIR] [RUNS] [ROUNDS]
# Each round starts each command RUNS times, with hyperfine where it is
# installed (NOHYPERFINE=1 to do without), else from a shell loop whose own
# cost is the same for all of them. Prints each one's median time per run
# over the rounds, the ratios of qtap to cat and to qtap32, and the extra
# time the launcher road costs per run, in the direct way and in the
# response-file way (an argument list past 126 characters).
set -eu
bin=$(cd "${1:-build/bin}" && pwd)
runs=${2:-300}
rounds=${3:-7}
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/qtapstart.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# The runner finds its "cat" (qtap) on PATH.
export PATH="$bin:$PATH"

printf 'a small file\n' > small
long=$(head -c 130 /dev/zero | tr '\0' m)  # names no file: skipped in silence
ten="cat small"
for ((i = 1; i < 10; i++)); do ten+=" | cat"; done

# Checks that every road gives what it must before timing it.
printf 'a small file\r\n' > want
for cmd in "$bin/qtap small" "$bin/qtap32 small" "$bin/qtap small $long" \
  "$bin/qtap32 small $long"; do
  $cmd > out
  cmp -s out want || { echo "$cmd gives wrong bytes" >&2; exit 1; }
done
"$bin/qrun" "$ten" > out 2> /dev/null
cmp -s out want || { echo "the line of ten cat stages gives wrong bytes" >&2; exit 1; }
[ -z "$(ls -A | grep -v -x -e small -e want -e out)" ] || { echo "files left: $(ls -A)" >&2; exit 1; }

names=("cat" "qtap32" "qtap" "qtap32, long list" "qtap, long list" "ten cat stages")
cmds=("cat small" "$bin/qtap32 small" "$bin/qtap small" "$bin/qtap32 small $long"
  "$bin/qtap small $long" "$bin/qrun '$ten'")
# Fewer runs of the line, which starts ten programs and more.
reps=("$runs" "$runs" "$runs" "$runs" "$runs" $(((runs + 9) / 10)))

hf=
if [ -z "${NOHYPERFINE:-}" ] && command -v hyperfine > /dev/null; then hf=hyperfine; fi
declare -A times
for ((r = 0; r < rounds; r++)); do
  if [ -n "$hf" ]; then
    # One hyperfine run a command, in the same turns as the loop below.
    for i in "${!cmds[@]}"; do
      hyperfine -N -w 5 -r "${reps[$i]}" --export-csv hf.csv "${cmds[$i]}" > /dev/null 2>&1
      times[$i]+="$(awk -F, 'NR == 2 { printf "%.0f", $4 * 1e9 }' hf.csv) "
    done
  else
    for i in "${!cmds[@]}"; do
      if [ "$i" = 5 ]; then cmd=("$bin/qrun" "$ten"); else read -ra cmd <<< "${cmds[$i]}"; fi
      t0=$(date +%s%N)
      for ((k = 0; k < reps[i]; k++)); do "${cmd[@]}" > /dev/null 2>&1; done
      t1=$(date +%s%N)
      times[$i]+="$(((t1 - t0) / reps[i])) "
    done
  fi
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
spread() { tr ' ' '\n' | grep . | sort -n | awk '{ a[NR] = $1 } END { printf "%.3f-%.3f", a[1] / 1e6, a[NR] / 1e6 }'; }
for i in "${!cmds[@]}"; do med[$i]=$(echo "${times[$i]}" | median); done

printf '%d runs x %d rounds, on %s, %s\n' "$runs" "$rounds" "$base" "${hf:-shell loop}"
printf '%-20s %14s %16s\n' command "median ms/run" "rounds' range"
for i in "${!cmds[@]}"; do
  awk -v n="${names[$i]}" -v ns="${med[$i]}" -v s="$(echo "${times[$i]}" | spread)" \
    'BEGIN { printf "%-20s %14.3f %16s\n", n, ns / 1e6, s }'
done
awk -v a="${med[2]}" -v b="${med[1]}" -v c="${med[0]}" -v d="${med[4]}" -v e="${med[3]}" \
  -v t="${med[5]}" 'BEGIN {
  printf "qtap / cat:    %.2f\n", a / c
  printf "qtap / qtap32: %.2f\n", a / b
  printf "ten cat stages: %.3f ms, %.3f ms a stage\n", t / 1e6, t / 10e6
  printf "launcher road, direct way:        %.3f ms extra per run (%.3f ms over cat)\n",
    (a - b) / 1e6, (a - c) / 1e6
  printf "launcher road, response-file way: %.3f ms extra per run\n", (d - e) / 1e6 }'
