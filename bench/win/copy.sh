#!/usr/bin/env bash
# Copy speed of qtap32.exe under wine against the ceiling of any copy on
# Windows: a plain ReadFile/WriteFile loop of 64 KiB (bench/win/rwcopy.cpp,
# built by the Windows build), in one run, taking turns.
#
#   bench/win/copy.sh [WINBUILDDIR] [MIB] [ROUNDS]   (default build/win, 256, 5)
#
# Runs each program through tests/win/wine.sh in the prefix WINEPREFIX, by
# default the wineprefix beside WINBUILDDIR (made first when missing). Makes
# two inputs of MIB MiB on /dev/shm where it exists, text of lines of 10 to
# 70 bytes with LF ends and random bytes, and copies each, as a named file,
# to a file and to a pipe (read by cat). Every run pays wine's own start,
# which has nothing to do with the copy: each program also copies an empty
# file, and that median is taken off its times. Prints, per input and
# output, each one's median time, its speed in MiB/s of input with the
# start taken off, and qtap32.exe's time over the loop's.
set -eu
mib=${2:-256}
rounds=${3:-5}
. "$(dirname "$0")/lib.sh" "${1:-build/win}" qtapwinbench bin/qtap32.exe bench/rwcopy.exe
qtap32=$win/bin/qtap32.exe rwcopy=$win/bench/rwcopy.exe
size=$((mib * 1048576))

awk 'BEGIN { srand(1); for (i = 0; i < 20000; i++) { n = 9 + int(rand() * 61); s = "";
       for (j = 0; j < n; j++) s = s sprintf("%c", 32 + int(rand() * 95)); print s } }' > unit
while [ "$(stat -c %s unit)" -lt "$size" ]; do cat unit unit > unit2 && mv unit2 unit; done
head -c $((size - 1)) unit > text
printf '\n' >> text
rm unit
head -c $((size + size / 128)) /dev/urandom | tr -d '\032' | head -c "$size" > random
: > empty

kinds=(text random)
outs=(file pipe)
names=("rwcopy.exe" "qtap32.exe")
progs=("$rwcopy" "$qtap32")

# Each program must give the right bytes before it is timed: the loop the
# file itself, qtap32.exe each LF as CR LF.
for k in "${kinds[@]}"; do
  $wine "$rwcopy" $k > out
  cmp -s out $k || { echo "rwcopy.exe $k gives wrong bytes" >&2; exit 1; }
  perl -pe 's/\n/\r\n/g' $k > want
  $wine "$qtap32" $k > out
  cmp -s out want || { echo "qtap32.exe $k gives wrong bytes" >&2; exit 1; }
done
rm -f want out

# Runs program $1 on input $2 to output $3; gives its time in microseconds.
timed() {
  local t0 t1
  rm -f out
  t0=$(date +%s%N)
  case $3 in
    file) $wine "$1" "$2" > out 2> /dev/null ;;
    pipe) $wine "$1" "$2" 2> /dev/null | cat > /dev/null ;;
  esac
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}

declare -A times
for ((r = 0; r < rounds; r++)); do
  for p in "${!progs[@]}"; do
    for o in "${outs[@]}"; do
      times[$p,empty,$o]+="$(timed "${progs[$p]}" empty $o) "
    done
  done
  for k in "${kinds[@]}"; do
    for o in "${outs[@]}"; do
      for p in "${!progs[@]}"; do
        times[$p,$k,$o]+="$(timed "${progs[$p]}" $k $o) "
      done
    done
  done
done
rm -f out

median() { tr ' ' '\n' | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

printf '%d MiB, %d rounds, on %s, under %s; medians\n' "$mib" "$rounds" "$base" "$(wine --version 2>/dev/null)"
for p in "${!progs[@]}"; do
  printf 'start of %-11s (an empty file): to a file %.1f ms, to a pipe %.1f ms\n' "${names[$p]}" \
    "$(echo "${times[$p,empty,file]}" | median | awk '{ print $1 / 1000 }')" \
    "$(echo "${times[$p,empty,pipe]}" | median | awk '{ print $1 / 1000 }')"
done
printf '%-8s %-5s %12s %10s %12s %10s %8s\n' input out "rwcopy ms" "MiB/s" "qtap32 ms" "MiB/s" ratio
for k in "${kinds[@]}"; do
  for o in "${outs[@]}"; do
    a=$(echo "${times[0,$k,$o]}" | median) b=$(echo "${times[1,$k,$o]}" | median)
    a0=$(echo "${times[0,empty,$o]}" | median) b0=$(echo "${times[1,empty,$o]}" | median)
    awk -v k=$k -v o=$o -v a=$a -v b=$b -v a0=$a0 -v b0=$b0 -v m=$mib 'BEGIN {
      printf "%-8s %-5s %12.1f %10.0f %12.1f %10.0f %8.2f\n", k, o, a / 1000, m / ((a - a0) / 1e6),
        b / 1000, m / ((b - b0) / 1e6), (b - b0) / (a - a0) }'
  done
done
echo "ratio: qtap32.exe's time over rwcopy.exe's, each with its start taken off"
