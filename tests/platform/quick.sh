#!/usr/bin/env bash
# The quick starts run before the C library is set up: their objects may
# need nothing from outside but the C library's own entry, where they go
# on when their road does not serve.
# Usage: quick.sh NM OBJECT...
set -eu
nm=$1
shift
bad=0
for obj in "$@"; do
  for sym in $("$nm" -u "$obj" | awk '{ print $2 }'); do
    [ "$sym" = _start ] || { echo "$(basename "$obj") needs $sym"; bad=1; }
  done
done
exit $bad
