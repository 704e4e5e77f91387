#!/usr/bin/env bash
# Launchers that run at once in one directory, all through "DidAzi.tmp":
# eight at a time for a hundred rounds, and every one of them copies its own
# file and nothing else.
# Usage: parallel.sh BINDIR [ROUNDS]
set -u
bin=$(cd "$1" && pwd)
rounds=${2:-100}
top=$(mktemp -d -t qtappar.XXXXXX)
trap 'rm -rf "$top"' EXIT
. "$(dirname "$0")/../e2elib.sh"

fresh parallel
# Each launcher names its own file and a word that sends it the
# response-file way (a file of that name does not exist: it is skipped).
long=$(head -c 150 /dev/zero | tr '\0' p)
for i in 1 2 3 4 5 6 7 8; do
  seq $((i * 1000)) $((i * 1000 + 300)) > in$i
  sed 's/$/\r/' in$i > want$i
done
wrong=0
for round in $(seq "$rounds"); do
  for i in 1 2 3 4 5 6 7 8; do
    "$bin/qtap" in$i "$long" < /dev/null > out$i 2> err$i &
  done
  wait
  for i in 1 2 3 4 5 6 7 8; do
    if ! cmp -s want$i out$i || [ -s err$i ]; then
      wrong=$((wrong + 1))
      [ $wrong -le 3 ] && echo "round $round, launcher $i: $(head -c 200 err$i)"
    fi
  done
done
expect "wrong outputs of $((rounds * 8))" 0 "$wrong"
gone() { if [ -e "$1" ]; then fail "$1 is left"; else pass; fi; }
gone DidAzi.tmp
finish
