#!/usr/bin/env bash
# Copy speed of qtap against cat, unix2dos and sed, in one run, taking turns.
# Usage: bench/copy.sh [BINDIR] [MIB] [ROUNDS]
# Makes a text file of MIB MiB (LF line ends, lines of about 60 bytes) and
# the same text with CR LF line ends, on /dev/shm where it exists, and
# times each command with its output on the same file system. Prints each
# one's median wall time, throughput and ratio to cat, and qtap's peak
# resident size.
set -eu
bin=$(cd "${1:-build/bin}" && pwd)
mib=${2:-256}
rounds=${3:-7}
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/qtapbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Lines of 50 to 69 bytes of varied text, repeated up to the size.
awk 'BEGIN { srand(1); for (i = 0; i < 20000; i++) { n = 49 + int(rand() * 20); s = "";
       for (j = 0; j < n; j++) s = s sprintf("%c", 32 + int(rand() * 95)); print s } }' > unit
while [ "$(stat -c %s unit)" -lt $((mib * 1048576)) ]; do cat unit unit > unit2 && mv unit2 unit; done
head -c $((mib * 1048576 - 1)) unit > text
printf '\n' >> text
rm unit
sed 's/$/\r/' text > crlf
size=$(stat -c %s text)

names=("cat FILE" "qtap FILE" "qtap < CRLFFILE" "sed 's/\$/\\r/' FILE")
cmds=("cat text > out" "'$bin/qtap' text > out" "'$bin/qtap' < crlf > out 2> /dev/null"
      "sed 's/\$/\\r/' text > out")
if command -v unix2dos > /dev/null; then
  names+=("unix2dos < FILE")
  cmds+=("unix2dos < text > out 2> /dev/null")
fi

# Checks that both qtap roads give what they must before timing them.
"$bin/qtap" text > out
cmp -s out crlf || { echo "qtap FILE gives wrong bytes" >&2; exit 1; }
"$bin/qtap" < crlf > out 2> /dev/null
cmp -s out crlf || { echo "qtap < CRLFFILE gives wrong bytes" >&2; exit 1; }

declare -A times
for ((r = 0; r < rounds; r++)); do
  for i in "${!cmds[@]}"; do
    rm -f out
    t0=$(date +%s%N)
    eval "${cmds[$i]}"
    t1=$(date +%s%N)
    times[$i]+="$(( (t1 - t0) / 1000 )) "
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

catus=$(echo "${times[0]}" | median)
printf '%d MiB, %d rounds, on %s\n' "$mib" "$rounds" "$base"
printf '%-22s %12s %12s %8s\n' command "median ms" "MiB/s" "x cat"
for i in "${!cmds[@]}"; do
  us=$(echo "${times[$i]}" | median)
  printf '%-22s' "${names[$i]}"
  awk -v us="$us" -v cat="$catus" -v size="$size" 'BEGIN {
    printf " %12.1f %12.0f %8.2f\n", us / 1000, size / 1048576 / (us / 1e6), us / cat }'
done

if [ -x /usr/bin/time ]; then
  for road in "text" "stdin"; do
    if [ "$road" = text ]; then
      kb=$(/usr/bin/time -f %M "$bin/qtap" text 2>&1 > out | tail -1)
    else
      kb=$(/usr/bin/time -f %M "$bin/qtap" < crlf 2>&1 > out | tail -1)
    fi
    printf 'peak resident size, qtap %s: %s KiB\n' "$road" "$kb"
  done
fi
