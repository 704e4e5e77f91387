#!/usr/bin/env bash
# Launchers under wine that run at once in one directory, all through
# "DidAzi.tmp": sixteen at a time, for a few rounds, and every one of them
# copies its own file and nothing else, and no DidAzi.tmp is left.
#   parallel.sh WINBIN PREFIX [ROUNDS]
set -u
winbin=$(cd "$1" && pwd)
prefix=$(cd "$2" && pwd)
rounds=${3:-6}
. "$(dirname "$0")/winlib.sh" qtapwinpar qtap.exe

fresh parallel
cp "$winbin/qtap.exe" "$winbin/dos4gw.exe" .
# Each launcher names its own file and a word that sends it the
# response-file way (a file of that name does not exist: it is skipped).
long=$(head -c 150 /dev/zero | tr '\0' p)
n=16
for i in $(seq $n); do
  seq $((i * 1000)) $((i * 1000 + 300)) >in$i
  sed 's/$/\r/' in$i >want$i
done
wrong=0
start=$(date +%s%N)
for round in $(seq "$rounds"); do
  for i in $(seq $n); do
    wine ./qtap.exe in$i "$long" </dev/null >out$i 2>err$i &
  done
  wait
  for i in $(seq $n); do
    if ! cmp -s want$i out$i || [ -s err$i ]; then
      wrong=$((wrong + 1))
      [ $wrong -le 3 ] && echo "round $round, launcher $i: $(head -c 200 err$i)"
    fi
  done
done
echo "$((rounds * n)) launchers in $((($(date +%s%N) - start) / 1000000)) ms"
expect "wrong outputs of $((rounds * n))" 0 "$wrong"
if [ -e DidAzi.tmp ]; then fail "DidAzi.tmp is left"; else pass; fi
finish
