#!/usr/bin/env bash
# The runner against dash on the same line, in the same run: a line of N
# commands "qsay x; qsay x; ..." through qrun and through dash -c. Every
# command through qrun also writes and deletes an option file. Prints the
# time per command of each (best of ROUNDS runs, interleaved) and the ratio.
#
#   bench/runner.sh [BINDIR]     (default build/bin; N=200, ROUNDS=7)
set -eu
bin=$(cd "${1:-build/bin}" && pwd)
n=${N:-200}
rounds=${ROUNDS:-7}
command -v dash >/dev/null || { echo "dash not found" >&2; exit 1; }
work=$(mktemp -d /tmp/qrunbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
export PATH="$bin:$PATH"
unset TRACEDOS

line="qsay x"
for ((i = 1; i < n; i++)); do line+="; qsay x"; done

# Nanoseconds that one run of the command takes.
elapsed() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null
  t1=$(date +%s%N)
  echo $((t1 - t0))
}

best_qrun=0
best_dash=0
for ((r = 0; r < rounds; r++)); do
  q=$(elapsed qrun "$line")
  d=$(elapsed dash -c "$line")
  if ((best_qrun == 0 || q < best_qrun)); then best_qrun=$q; fi
  if ((best_dash == 0 || d < best_dash)); then best_dash=$d; fi
done
if [ -n "$(ls -A)" ]; then
  echo "files left behind: $(ls -A)" >&2
  exit 1
fi

awk -v q="$best_qrun" -v d="$best_dash" -v n="$n" 'BEGIN {
  printf "commands per line: %d\n", n
  printf "qrun:    %8.1f us per command\n", q / n / 1000
  printf "dash -c: %8.1f us per command\n", d / n / 1000
  printf "ratio qrun/dash: %.2f\n", q / d
}'
