#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build at once, each in an empty
# directory of its own, for a given time or number of runs, then prints a
# line per target: its runs, their rate and the time they took, its
# coverage (libFuzzer's cov: and ft:) and whether it found a fault. Each
# target's corpus lives in the build and grows from run to run; logs and
# crashing inputs go beside it.
#
#   fuzz/run.sh BUILD seconds N [TARGET...]   each target for N seconds
#   fuzz/run.sh BUILD runs N [TARGET...]      each target for N runs
#
# BUILD is a build made with -DQTAP_FUZZ=ON and the target "fuzzers";
# TARGETs (fuzz_le, ...) pick some, all of them by default. The status is
# 0 when no target found a fault.
#
# 10,000,000 runs take, with the corpora starting empty, on a 15-core
# machine running up to seven targets at once (a rate falls as its corpus
# grows longer inputs):
#   fuzz_le         3 min   50,000 runs a second
#   fuzz_elf2le     3 min   48,800
#   fuzz_bound      7 min   24,100
#   fuzz_expand     7 min   22,500
#   fuzz_vector    10 min   17,200
#   fuzz_tmpword   14 min   11,800
#   fuzz_stream    29 min    5,800
#   fuzz_launcher  33 min    5,100
#   fuzz_parse     33 min    5,000 (14,000 at first, 2,000 at the end: a
#                           line of a thousand bytes makes scores of
#                           scratch and option files)
#   fuzz_run       48 min    3,500 (5,000 at first, 3,000 at the end: its
#                           lines grow to 80 tokens, and each command
#                           makes real files, its option file, its
#                           redirections and its pipe's scratch file)
set -u
if [ $# -lt 3 ] || { [ "$2" != seconds ] && [ "$2" != runs ]; }; then
  echo "usage: fuzz/run.sh BUILD seconds|runs N [TARGET...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
case $2 in
  seconds) limit=-max_total_time=$3 ;;
  runs) limit=-runs=$3 ;;
esac
shift 3
if [ $# -gt 0 ]; then
  targets=()
  for name in "$@"; do targets+=("$build/bin/$name"); done
else
  targets=("$build"/bin/fuzz_*)
fi
for t in "${targets[@]}"; do
  if [ ! -x "$t" ]; then
    echo "fuzz/run.sh: no fuzz target $t" >&2
    exit 2
  fi
done
out=$build/fuzz
mkdir -p "$out/logs" "$out/crashes"
# The targets that make files make them in their directory, thousands a
# second: in memory (/dev/shm) where the machine has it.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d -p /dev/shm)
else
  work=$(mktemp -d)
fi
trap 'rm -rf "$work"' EXIT

for t in "${targets[@]}"; do
  name=${t##*/}
  mkdir -p "$out/corpus/$name" "$work/$name"
  rm -f "$out/logs/$name.time"
  (began=$(date +%s)
   (cd "$work/$name" && exec "$t" "$limit" -timeout=10 -print_final_stats=1 \
     -artifact_prefix="$out/crashes/$name-" "$out/corpus/$name") > "$out/logs/$name.log" 2>&1
   echo $(($(date +%s) - began)) > "$out/logs/$name.time") &
done
wait

status=0
printf '%-14s %12s %8s %8s %8s %8s  %s\n' target runs exec/s time cov ft result
for t in "${targets[@]}"; do
  name=${t##*/}
  log=$out/logs/$name.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  took=$(cat "$out/logs/$name.time" 2>/dev/null)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(printf '%s' "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(printf '%s' "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  if grep -qE '^(==[0-9]+== ?ERROR|SUMMARY): ' "$log"; then
    result="FAULT, see $log"
    status=1
  elif ! grep -q '^Done [0-9]* runs\|DONE' "$log"; then
    result="did not finish, see $log"
    status=1
  else
    result=ok
  fi
  printf '%-14s %12s %8s %7ss %8s %8s  %s\n' "$name" "${runs:-?}" "${rate:-?}" "${took:-?}" "${cov:-?}" \
    "${ft:-?}" "$result"
done
exit $status
