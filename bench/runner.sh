#!/usr/bin/env bash
# The runner against dash on the same line, in the same run: a line of N
# commands through qrun and through dash -c, once as "qsay x; qsay x; ..."
# (every command through qrun also writes, passes and deletes an option
# file) and once as "qsay; qsay; ..." (no options, no file). Prints the
# time per command of each (best of ROUNDS runs, taken in turns) and the
# ratios qrun/dash with and without options.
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

declare -A best
keep() { if [ -z "${best[$1]:-}" ] || (($2 < best[$1])); then best[$1]=$2; fi; }
for ((r = 0; r < rounds; r++)); do
  keep qrun-opts "$(elapsed qrun "$opts")"
  keep dash-opts "$(elapsed dash -c "$opts")"
  keep qrun-bare "$(elapsed qrun "$bare")"
  keep dash-bare "$(elapsed dash -c "$bare")"
done
if [ -n "$(ls -A)" ]; then
  echo "files left behind: $(ls -A)" >&2
  exit 1
fi

printf 'commands per line: %d, best of %d, on %s\n' "$n" "$rounds" "$(df -T . | awk 'NR == 2 { print $2 }')"
printf '%-16s %12s %12s %8s\n' line "qrun us" "dash -c us" ratio
for k in opts bare; do
  awk -v q="${best[qrun-$k]}" -v d="${best[dash-$k]}" -v n="$n" -v k="$k" 'BEGIN {
    printf "%-16s %12.1f %12.1f %8.2f\n", (k == "opts" ? "qsay x (option)" : "qsay (none)"),
      q / n / 1000, d / n / 1000, q / d }'
done
