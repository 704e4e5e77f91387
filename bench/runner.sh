#!/usr/bin/env bash
# The runner against dash on the same line, in the same run: a line of N
# commands through qrun and through dash -c, once as "qsay x; qsay x; ..."
# (every command through qrun also writes, passes and deletes an option
# file) and once as "qsay; qsay; ..." (no options, no file). Prints the
# time per command of each and the
# ratios qrun/dash with and without options. Each figure is the median of
# ROUNDS runs, the four taken in turns, qrun first in one round and dash
# first in the next: a best run picks the luckiest of a noisy few, and
# whichever runs first in a round pays for what the machine was doing.
#
#   bench/runner.sh [BINDIR]     (default build/bin; N=200, ROUNDS=15)
set -eu
bin=$(cd "${1:-build/bin}" && pwd)
n=${N:-200}
rounds=${ROUNDS:-15}
command -v dash >/dev/null || { echo "dash not found" >&2; exit 1; }
work=$(mktemp -d /tmp/qrunbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
export PATH="$bin:$PATH"
unset TRACEDOS

opts="qsay x"
bare="qsay"
for ((i = 1; i < n; i++)); do
  opts+="; qsay x"
  bare+="; qsay"
done

# Nanoseconds that one run of the command takes.
elapsed() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null
  t1=$(date +%s%N)
  echo $((t1 - t0))
}

declare -A times
keep() { times[$1]+=" $2"; }
for ((r = 0; r < rounds; r++)); do
  if ((r % 2 == 0)); then
    keep qrun-opts "$(elapsed qrun "$opts")"
    keep dash-opts "$(elapsed dash -c "$opts")"
    keep qrun-bare "$(elapsed qrun "$bare")"
    keep dash-bare "$(elapsed dash -c "$bare")"
  else
    keep dash-opts "$(elapsed dash -c "$opts")"
    keep qrun-opts "$(elapsed qrun "$opts")"
    keep dash-bare "$(elapsed dash -c "$bare")"
    keep qrun-bare "$(elapsed qrun "$bare")"
  fi
done
median() { printf '%s\n' $1 | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
if [ -n "$(ls -A)" ]; then
  echo "files left behind: $(ls -A)" >&2
  exit 1
fi

printf 'commands per line: %d, median of %d, on %s\n' "$n" "$rounds" "$(df -T . | awk 'NR == 2 { print $2 }')"
printf '%-16s %12s %12s %8s\n' line "qrun us" "dash -c us" ratio
for k in opts bare; do
  awk -v q="$(median "${times[qrun-$k]}")" -v d="$(median "${times[dash-$k]}")" -v n="$n" -v k="$k" 'BEGIN {
    printf "%-16s %12.1f %12.1f %8.2f\n", (k == "opts" ? "qsay x (option)" : "qsay (none)"),
      q / n / 1000, d / n / 1000, q / d }'
done
