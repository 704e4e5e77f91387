#!/usr/bin/env bash
# Start-up cost of the launcher road on Windows, under wine: qtap.exe (the
# launcher, which starts the stand-in dos4gw.exe, which starts qtap.exe
# again as the program, each waiting for the next) against the program
# alone, qtap32.exe, on a small file, in the direct way and in the
# response-file way (an argument list past 126 characters), in one run.
#
#   bench/win/startup.sh [WINBUILDDIR] [RUNS]       (default build/win, 30)
#
# Runs each program through tests/win/wine.sh in the prefix WINEPREFIX, by
# default the wineprefix beside WINBUILDDIR (made first when missing). With
# hyperfine installed it times the four commands (RUNS runs each, after a
# warm-up); otherwise the script takes turns itself, RUNS rounds of one run
# of each. Every run pays wine's own start of a process from Linux, the same
# for all; the launcher road adds two Windows process starts inside wine.
# Prints each one's median time per run and the extra time the launcher
# road costs per run.
set -eu
runs=${2:-30}
. "$(dirname "$0")/lib.sh" "${1:-build/win}" qtapwinstart bin/qtap.exe bin/qtap32.exe bin/dos4gw.exe

printf 'a small file\n' > small
long=$(head -c 130 /dev/zero | tr '\0' m)  # names no file: skipped in silence

names=("qtap32.exe" "qtap.exe" "qtap32.exe, long list" "qtap.exe, long list")
cmds=("$wine $win/bin/qtap32.exe small" "$wine $win/bin/qtap.exe small"
  "$wine $win/bin/qtap32.exe small $long" "$wine $win/bin/qtap.exe small $long")

# Checks that every road gives what it must before timing it.
printf 'a small file\r\n' > want
for cmd in "${cmds[@]}"; do
  $cmd > out
  cmp -s out want || { echo "$cmd gives wrong bytes" >&2; exit 1; }
done
[ ! -e DidAzi.tmp ] || { echo "DidAzi.tmp is left" >&2; exit 1; }
rm -f out want

median() { tr ' ' '\n' | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

if command -v hyperfine > /dev/null; then
  how="hyperfine, $runs runs each"
  hyperfine -N -w 3 -r "$runs" --style none --export-csv times.csv \
    -n c0 "${cmds[0]}" -n c1 "${cmds[1]}" -n c2 "${cmds[2]}" -n c3 "${cmds[3]}" > hyperfine.log
  # The columns: command, mean, stddev, median, user, system, min, max, in s.
  for i in "${!cmds[@]}"; do
    med[$i]=$(awk -F, -v n="c$i" 'NR > 1 && $1 == n { printf "%.0f", $4 * 1e9 }' times.csv)
  done
else
  how="the script's own turns, $runs rounds"
  declare -A times
  for ((r = 0; r < runs; r++)); do
    for i in "${!cmds[@]}"; do
      t0=$(date +%s%N)
      ${cmds[$i]} > /dev/null
      t1=$(date +%s%N)
      times[$i]+="$((t1 - t0)) "
    done
  done
  for i in "${!cmds[@]}"; do med[$i]=$(echo "${times[$i]}" | median); done
fi

printf '%s, on %s, under %s\n' "$how" "$base" "$(wine --version 2>/dev/null)"
printf '%-24s %14s\n' command "median ms/run"
for i in "${!cmds[@]}"; do
  awk -v n="${names[$i]}" -v ns="${med[$i]}" 'BEGIN { printf "%-24s %14.1f\n", n, ns / 1e6 }'
done
awk -v a="${med[1]}" -v b="${med[0]}" -v d="${med[3]}" -v e="${med[2]}" 'BEGIN {
  printf "launcher road, direct way:        %.1f ms extra per run\n", (a - b) / 1e6
  printf "launcher road, response-file way: %.1f ms extra per run\n", (d - e) / 1e6 }'
