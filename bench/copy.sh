#!/usr/bin/env bash
# Copy speed of qtap32 against the ceiling of any buffered copy: a plain
# read/write loop (bench/ceiling.c, built here), in one run, taking turns.
# The ceiling is a fair one on every output: the loop is timed with blocks
# of 32, 64, 128 and 256 KiB, and each cell takes the best of them (a pipe
# holds 64 KiB; /dev/null likes large blocks). The same loop with -c,
# reading 128 KiB and copying each block through an output buffer of 64
# KiB before writing it, is timed too: the floor of any translator that
# makes its output in a buffer, as qtap32 does.
#
#   bench/copy.sh [BINDIR] [MIB] [ROUNDS]      (default build/bin, 256, 5)
#   OLD=OTHERBINDIR bench/copy.sh ...          also times another build's
#                                              qtap32, in the same turns
#   PIN=CPUS bench/copy.sh ...                 runs on those CPUs alone
#                                              (taskset -c CPUS; give two
#                                              or more for the pipe cells)
#
# Makes inputs of MIB MiB on /dev/shm where it exists: text of lines of 10
# to 70 bytes with LF ends, the same with CR LF ends, lines of 8 bytes (seq),
# lines of 4 KB, nothing but LF, and random bytes (without 0x1A, so that the
# text input road copies them all). Each is copied as a named file and as
# standard input, to /dev/null, to a file on the same file system and to a
# pipe (read by the ceiling loop). Prints one table of ratios, qtap32's
# median time over the fair ceiling's median time for the same input and
# output, a table of the floor's ratios, and qtap32's peak resident size
# at several input sizes.
set -eu
if [ -n "${PIN:-}" ] && [ -z "${PINNED:-}" ]; then
  PINNED=1 exec taskset -c "$PIN" bash "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-build/bin}" && pwd)
mib=${2:-256}
rounds=${3:-5}
old=${OLD:+$(cd "$OLD" && pwd)}
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/qtapbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
cc -O2 -o ceiling "$here/ceiling.c"
size=$((mib * 1048576))

# Repeats the lines of a unit file up to exactly size bytes, the last one
# cut to end with an LF, into $1.
grow() {
  while [ "$(stat -c %s unit)" -lt "$size" ]; do cat unit unit > unit2 && mv unit2 unit; done
  head -c $((size - 1)) unit > "$1"
  printf '\n' >> "$1"
  rm unit
}
awk 'BEGIN { srand(1); for (i = 0; i < 20000; i++) { n = 9 + int(rand() * 61); s = "";
       for (j = 0; j < n; j++) s = s sprintf("%c", 32 + int(rand() * 95)); print s } }' > unit
grow text
sed 's/$/\r/' text > crlf
seq 1 $((size / 7)) > unit
grow seq
awk 'BEGIN { srand(2); for (i = 0; i < 64; i++) { s = "";
       for (j = 0; j < 4095; j++) s = s sprintf("%c", 32 + int(rand() * 95)); print s } }' > unit
grow long
head -c "$size" /dev/zero | tr '\0' '\n' > lf
head -c $((size + size / 128)) /dev/urandom | tr -d '\032' | head -c "$size" > random

kinds=(text crlf seq long lf random)
declare -A label=([text]="text, lines 10-70" [crlf]="CR LF text" [seq]="lines of 8 (seq)"
  [long]="lines of 4 KB" [lf]="all LF" [random]="random bytes")
roads=(file stdin)
outs=(null file pipe)

# The command that copies input $2 by road $3 to output $4 with program $1
# (a command line, quoted as it needs).
cmd() {
  local c
  if [ "$3" = file ]; then c="$1 $2"; else c="$1 < $2"; fi
  case $4 in
    null) echo "$c > /dev/null 2> /dev/null" ;;
    file) echo "$c > out 2> /dev/null" ;;
    pipe) echo "$c 2> /dev/null | ./ceiling > /dev/null" ;;
  esac
}

# Each road must give the right bytes before it is timed: LF as CR LF, and
# on standard input a CR dropped before the byte it precedes.
perl -pe 's/\n/\r\n/g' random > want
"$bin/qtap32" random > out
cmp -s out want || { echo "qtap32 random gives wrong bytes" >&2; exit 1; }
perl -0777 -pe 's/\r(.|\z)/$1/gs; s/\n/\r\n/g' random > want
"$bin/qtap32" < random > out 2> /dev/null
cmp -s out want || { echo "qtap32 < random gives wrong bytes" >&2; exit 1; }
for k in text crlf; do
  "$bin/qtap32" < $k > out 2> /dev/null
  cmp -s out crlf || { echo "qtap32 < $k gives wrong bytes" >&2; exit 1; }
done
rm -f want

# The ceiling's block sizes in KiB; the floor, qtap32 and the other build
# come after them.
blocks=(32 64 128 256)
progs=()
for b in "${blocks[@]}"; do progs+=("./ceiling -b $b"); done
nb=${#blocks[@]}
floor=$nb qtap=$((nb + 1)) other=$((nb + 2))
progs+=("./ceiling -c" "'$bin/qtap32'")
[ -n "$old" ] && progs+=("'$old/qtap32'")
declare -A times
for ((r = 0; r < rounds; r++)); do
  for k in "${kinds[@]}"; do
    for road in "${roads[@]}"; do
      for o in "${outs[@]}"; do
        for p in "${!progs[@]}"; do
          c=$(cmd "${progs[$p]}" "$k" "$road" "$o")
          rm -f out
          t0=$(date +%s%N)
          eval "$c"
          t1=$(date +%s%N)
          times[$p,$k,$road,$o]+="$(((t1 - t0) / 1000)) "
        done
      done
    done
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# The fair ceiling of a cell: the best median of the block sizes, and the
# block size that gave it.
declare -A ceil ceilblock
for k in "${kinds[@]}"; do
  for road in "${roads[@]}"; do
    for o in "${outs[@]}"; do
      for ((p = 0; p < nb; p++)); do
        m=$(echo "${times[$p,$k,$road,$o]}" | median)
        if [ -z "${ceil[$k,$road,$o]:-}" ] || ((m < ceil[$k,$road,$o])); then
          ceil[$k,$road,$o]=$m
          ceilblock[$k,$road,$o]=${blocks[$p]}
        fi
      done
    done
  done
done

table() {
  local p=$1 k road o c q
  printf '%-20s %-6s %10s %10s %10s\n' input road /dev/null file pipe
  for k in "${kinds[@]}"; do
    for road in "${roads[@]}"; do
      printf '%-20s %-6s' "${label[$k]}" "$road"
      for o in "${outs[@]}"; do
        c=${ceil[$k,$road,$o]}
        q=$(echo "${times[$p,$k,$road,$o]}" | median)
        awk -v q="$q" -v c="$c" 'BEGIN { printf " %10.2f", q / c }'
      done
      printf '\n'
    done
  done
}

printf '%d MiB, %d rounds, on %s: qtap32 time / fair ceiling time (medians)\n' "$mib" "$rounds" "$base"
table $qtap
printf 'ceiling MiB/s (best block, KiB), text from a named file:'
for o in "${outs[@]}"; do
  c=${ceil[text,file,$o]}
  awk -v c="$c" -v s="$size" -v o="$o" -v b="${ceilblock[text,file,$o]}" \
    'BEGIN { printf " %s %.0f (%d)", o, s / 1048576 / (c / 1e6), b }'
done
printf '\n'
if [ -n "$old" ]; then
  printf '\nthe same for %s/qtap32, in the same turns\n' "$old"
  table $other
fi
printf '\nthe floor (the ceiling loop with -c) / fair ceiling time\n'
table $floor

if [ -x /usr/bin/time ]; then
  printf '\npeak resident size of qtap32, KiB:\n'
  for m in 1 16 "$mib"; do
    head -c $((m * 1048576)) text > part
    a=$(/usr/bin/time -f %M "$bin/qtap32" part 2>&1 > /dev/null | tail -1)
    b=$(/usr/bin/time -f %M "$bin/qtap32" < part 2>&1 > /dev/null | tail -1)
    printf '%6d MiB: named file %6d, standard input %6d\n' "$m" "$a" "$b"
  done
fi
